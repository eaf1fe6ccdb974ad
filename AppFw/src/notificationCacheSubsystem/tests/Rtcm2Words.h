#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads an RTCM 2 stream back the way an independent receiver does: six bits per byte, least
// significant first, parity by the Hamming masks, data un-complemented after a word ending in 1.
// Returns the 24-bit data words; `parityOk` is false at the first word whose parity fails.
inline std::vector<std::uint32_t> decodeRtcm2(const std::string& stream, bool& parityOk,
                                              std::uint32_t previous = 0) {
    static const std::uint32_t hamming[] = {0xBB1F3480, 0x5D8F9A40, 0xAEC7CD00,
                                            0x5763E680, 0x6BB1F340, 0x8B7A89C0};
    std::vector<std::uint32_t> words;
    parityOk = true;
    std::uint32_t word = previous & 3;  // D29*, D30*
    for (std::size_t i = 0; i + 5 <= stream.size(); i += 5) {
        for (std::size_t k = 0; k < 5; ++k) {
            unsigned char c = static_cast<unsigned char>(stream[i + k]);
            if ((c & 0xC0) != 0x40)
                parityOk = false;
            for (int b = 0; b < 6; ++b, c >>= 1)
                word = (word << 1) | (c & 1u);
        }
        std::uint32_t w = word;
        if (w & 0x40000000)
            w ^= 0x3FFFFFC0;
        std::uint32_t parity = 0;
        for (std::uint32_t mask : hamming) {
            parity <<= 1;
            for (std::uint32_t v = (w & mask) >> 6; v; v >>= 1)
                parity ^= v & 1;
        }
        if (parity != (w & 0x3F))
            parityOk = false;
        words.push_back((w >> 6) & 0xFFFFFF);
    }
    return words;
}
