#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "zekMessages/ZekFrame.h"
#include "zekMessages/ZekMsgTypes.h"

namespace TOLK {

// Per-satellite array messages: identifier, L, one element per satellite (little-endian, IEEE 754
// for float and double), checksum, line feed. L = fixed length + numSats * sizeof(T).
template <class T>
struct SatDataType {
    struct SatDataZekMsgType {
        SatDataZekMsgType(const ZekMsgTypes& descriptor, unsigned char n)
            : id{descriptor.id[0], descriptor.id[1]},
              data(n, T{}),
              length(static_cast<std::uint16_t>(descriptor.fixedLength + n * sizeof(T))),
              numSats(n),
              fixedLength(descriptor.fixedLength) {}

        // As newly built for n satellites, keeping the buffers of earlier epochs.
        void renew(unsigned char n) {
            data.assign(n, T{});
            length = static_cast<std::uint16_t>(fixedLength + n * sizeof(T));
            numSats = n;
            checksum = 0;
            std::memset(lengthText, 0, sizeof lengthText);
            text.clear();
        }

        void generateZekMessage() {
            text.clear();
            text.reserve(static_cast<std::size_t>(length) + 6);
            char digits[4];
            std::snprintf(digits, sizeof digits, "%03X", static_cast<unsigned>(length & 0xFFF));
            std::memcpy(lengthText, digits, 3);
            text.append(id, 2);
            text.append(lengthText, 3);
            for (std::size_t k = 0; k < numSats; ++k)
                appendElement(data.at(k));  // an element past the end throws, never reads stray memory
            const std::size_t covered = std::min<std::size_t>(static_cast<std::size_t>(length) + 4, text.size());
            checksum = tolkChecksum(std::string_view(text.data(), covered));
            text.push_back(static_cast<char>(checksum));
            text.push_back('\n');
        }

        char id[2];
        char lengthText[3] = {0, 0, 0};
        std::vector<T> data;
        std::uint8_t checksum = 0;
        std::uint16_t length;
        std::uint8_t numSats;
        std::uint32_t fixedLength;
        std::string text;

      private:
        void appendElement(T v) {
            if constexpr (std::is_same_v<T, float>)
                putF32(text, v);
            else if constexpr (std::is_same_v<T, double>)
                putF64(text, v);
            else {
                using U = std::make_unsigned_t<T>;
                auto bits = static_cast<U>(v);
                for (std::size_t b = 0; b < sizeof(T); ++b) {
                    text.push_back(static_cast<char>(bits & 0xFF));
                    bits = static_cast<U>(bits >> 7 >> 1);
                }
            }
        }
    };
};

// The per-satellite values of one ChannelStatus block, each array ready to frame.
struct ChannelStatusConvertedData {
    explicit ChannelStatusConvertedData(unsigned char n)
        : numSats(n),
          siMsg(ZekMsgTypes::ZEK_SI, n),
          nnMsg(ZekMsgTypes::ZEK_NN, n),
          elMsg(ZekMsgTypes::ZEK_EL, n),
          azMsg(ZekMsgTypes::ZEK_AZ, n) {}

    // As newly built for n satellites, keeping every array's buffers.
    void renew(unsigned char n) {
        numSats = n;
        siMsg.renew(n);
        nnMsg.renew(n);
        elMsg.renew(n);
        azMsg.renew(n);
    }

    std::uint8_t numSats;
    SatDataType<unsigned char>::SatDataZekMsgType siMsg;
    SatDataType<unsigned char>::SatDataZekMsgType nnMsg;
    SatDataType<signed char>::SatDataZekMsgType elMsg;
    SatDataType<unsigned char>::SatDataZekMsgType azMsg;
};

// A converter's record for n satellites: the kept one refilled in place while nobody else holds
// it, a new one otherwise.
template <class Record>
void renewRecord(std::shared_ptr<Record>& kept, unsigned char n) {
    if (kept && kept.use_count() == 1)
        kept->renew(n);
    else
        kept = std::make_shared<Record>(n);
}

}  // namespace TOLK
