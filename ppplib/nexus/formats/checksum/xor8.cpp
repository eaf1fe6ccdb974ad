#include "nexus/formats/checksum/xor8.h"

#include <cstring>

namespace nexus::formats {

std::uint8_t xor8(const std::uint8_t* buff, int count, std::uint8_t xs) {
    // Eight bytes at a time, folded at the end; XOR does not care about byte order.
    std::uint64_t wide = 0;
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, buff + i, 8);
        wide ^= w;
    }
    wide ^= wide >> 32;
    wide ^= wide >> 16;
    wide ^= wide >> 8;
    xs = static_cast<std::uint8_t>(xs ^ static_cast<std::uint8_t>(wide));
    for (; i < count; ++i) xs = static_cast<std::uint8_t>(xs ^ buff[i]);
    return xs;
}

std::uint8_t xor8(const char* buff, int count, std::uint8_t xs) {
    return xor8(reinterpret_cast<const std::uint8_t*>(buff), count, xs);
}

}  // namespace nexus::formats
