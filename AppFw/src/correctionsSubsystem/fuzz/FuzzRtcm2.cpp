// libFuzzer target: the RTCM 2 framer and the service messages. The first byte picks the mode: a
// raw 6-of-8 stream, or the rest taken as the data words of parity-valid frames of the service
// types (so the message decoding, not the parity, sees most inputs).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "correctionsSubsystem/NavDecoder.h"
#include "correctionsSubsystem/rtcm2/RTCM_Decoder.h"

namespace {

class Client : public RTCM_Decoder_Client {};

constexpr int kTypes[] = {38, 39, 44, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 34, 9};

void appendWord(std::vector<std::uint8_t>& bits, std::uint32_t data24, int& last) {
    int w = static_cast<int>((data24 & 0xFFFFFFu) << 6);
    GpsParity::addParity(&w, 1, last);
    for (int i = 29; i >= 0; --i) bits.push_back(static_cast<std::uint8_t>((static_cast<std::uint32_t>(w) >> i) & 1u));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Client client;
    RTCM_Decoder kernel(nullptr, &client);
    NAV_Decoder front;
    front.setDecoder(&kernel, RCV_PORT_DEFAULT);
    if (data[0] & 1) {
        front.putData(data + 1, static_cast<int>(size - 1));
        return 0;
    }
    std::vector<std::uint8_t> bits;
    int last = 0;
    std::size_t pos = 1;
    int seq = 0;
    while (pos < size) {
        const int type = kTypes[data[pos] % (sizeof kTypes / sizeof kTypes[0])];
        const int words = std::min<int>(31, static_cast<int>((size - pos - 1) / 3));
        const int length = words > 0 ? data[pos] % (words + 1) : 0;
        ++pos;
        appendWord(bits, 0x66u << 16 | static_cast<std::uint32_t>(type) << 10 | 5u, last);
        appendWord(bits, static_cast<std::uint32_t>(seq++ % 8) << 8 | static_cast<std::uint32_t>(length) << 3, last);
        for (int j = 0; j < length; ++j, pos += 3) {
            appendWord(bits, static_cast<std::uint32_t>(data[pos]) << 16 | data[pos + 1] << 8 | data[pos + 2], last);
        }
    }
    appendWord(bits, 0, last);
    appendWord(bits, 0, last);
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 6 <= bits.size(); i += 6) {
        std::uint8_t b = 0x40;
        for (int k = 0; k < 6; ++k) b = static_cast<std::uint8_t>(b | bits[i + static_cast<std::size_t>(k)] << k);
        bytes.push_back(b);
    }
    front.putData(bytes.data(), static_cast<int>(bytes.size()));
    return 0;
}
