#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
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
            // Some forty arrays an epoch: the three length digits and the elements are written
            // straight into the text, without a formatting call or an append each.
            static constexpr char kHex[] = "0123456789ABCDEF";
            const unsigned digits = length & 0xFFFu;
            lengthText[0] = kHex[digits >> 8];
            lengthText[1] = kHex[(digits >> 4) & 0xFu];
            lengthText[2] = kHex[digits & 0xFu];
            text.append(id, 2);
            text.append(lengthText, 3);
            // An element count past the data throws, never reads stray memory.
            if (numSats > data.size())
                throw std::out_of_range("SatDataZekMsgType: more satellites counted than held");
            const std::size_t at = text.size();
            text.resize(at + numSats * sizeof(T));
            char* out = text.data() + at;
            for (std::size_t k = 0; k < numSats; ++k, out += sizeof(T))
                putElement(out, data[k]);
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
        // Little-endian, IEEE 754 bits for float and double.
        static void putElement(char* out, T v) {
            using U = std::conditional_t<sizeof(T) == 8, std::uint64_t,
                                         std::conditional_t<sizeof(T) == 4, std::uint32_t,
                                                            std::conditional_t<sizeof(T) == 2, std::uint16_t,
                                                                               std::uint8_t>>>;
            U bits;
            if constexpr (std::is_floating_point_v<T>)
                std::memcpy(&bits, &v, sizeof bits);
            else
                bits = static_cast<U>(v);
            for (std::size_t b = 0; b < sizeof(T); ++b) {
                out[b] = static_cast<char>(bits & 0xFF);
                bits = static_cast<U>(bits >> 7 >> 1);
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
