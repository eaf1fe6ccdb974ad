#include "notificationCacheSubsystem/RTCMv2Encoder.h"

namespace RTCMv2 {
namespace {

// Parity bits D25..D30 as xor over the data bits d1..d24 (d1 most significant), with the
// previous word's D29 or D30 folded in.
struct ParityRule {
    bool useD29;  // else D30 of the previous word
    unsigned char bits[16];
};

constexpr ParityRule kParity[6] = {
    {true, {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}},
    {false, {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}},
    {true, {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}},
    {false, {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}},
    {false, {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}},
    {true, {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}},
};

unsigned dataBit(std::uint32_t data, unsigned i) {
    return (data >> (24 - i)) & 1u;
}

}  // namespace

void Encoder::encodeWords(const void* data, void* out, unsigned words) {
    const auto* in = static_cast<const unsigned char*>(data);
    auto* o = static_cast<unsigned char*>(out);
    for (unsigned w = 0; w < words; ++w, in += 3) {
        const std::uint32_t d = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        const unsigned d29 = (_last >> 1) & 1u;
        const unsigned d30 = _last & 1u;
        std::uint32_t parity = 0;
        for (const auto& rule : kParity) {
            unsigned p = rule.useD29 ? d29 : d30;
            for (unsigned char b : rule.bits)
                if (b)
                    p ^= dataBit(d, b);
            parity = (parity << 1) | p;
        }
        // Data bits go out complemented after a word that ended in 1.
        const std::uint32_t sent = d30 ? (~d & 0xFFFFFFu) : d;
        _last = (sent << 6) | parity;
        for (int g = 4; g >= 0; --g) {
            const unsigned six = (_last >> (6 * g)) & 0x3Fu;
            unsigned rolled = 0;
            for (int b = 0; b < 6; ++b)
                rolled |= ((six >> b) & 1u) << (5 - b);
            *o++ = static_cast<unsigned char>(0x40 | rolled);
        }
    }
}

}  // namespace RTCMv2
