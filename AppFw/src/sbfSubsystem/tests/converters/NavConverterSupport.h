#pragma once

// Fixture of the navigation-data converter tests: one SBF centre with the converters under test
// subscribed, and readers of the posted frames.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ConverterTestSupport.h"

namespace convtest {

struct NavCentre {
    ZekCentre zek;
    std::shared_ptr<zek::NotificationCenter> sbf = std::make_shared<zek::NotificationCenter>();

    template <class N>
    void post(std::vector<std::uint8_t> bytes) {
        sbf->postNotification(notify<N>(std::move(bytes)));
    }
    // Texts posted with a TYPE since the last call, in order.
    std::vector<std::string> posted(int type) {
        std::vector<std::string> out;
        for (auto& n : zek.take())
            if (n->getType() == static_cast<util::notification::TYPE>(type))
                out.push_back(n->getMessage());
        return out;
    }
};

// Splits a published text into its frames of one length.
inline std::vector<std::string> framesOf(const std::string& text, std::size_t frameLength) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at + frameLength <= text.size(); at += frameLength)
        out.push_back(text.substr(at, frameLength));
    return out;
}

// Little-endian field of a frame at a payload offset (the payload starts after id and length).
template <typename T>
T payloadAt(const std::string& frame, std::size_t offset) {
    T v{};
    std::memcpy(&v, frame.data() + 5 + offset, sizeof v);  // the test hosts are little-endian
    return v;
}

// True when the frame's checksum byte matches its bytes and it ends with a line feed.
inline bool frameIsWhole(const std::string& f) {
    return f.size() >= 7 && f.back() == '\n' &&
           static_cast<unsigned char>(f[f.size() - 2]) == TOLK::tolkChecksum(std::string_view(f).substr(0, f.size() - 2));
}

}  // namespace convtest
