/*
 * Rotates after each XOR, so unlike a plain XOR the result depends on byte order.
 */
#include "nexus/formats/checksum/crc8zek.h"

namespace nexus::formats {

std::uint8_t crc8zek(const std::uint8_t* buf, int count, std::uint8_t crc) {
    for (int i = 0; i < count; ++i) {
        const unsigned v = static_cast<std::uint8_t>(crc ^ buf[i]);
        // 0x61 from 0: 0x184 | 1, cut to 0x85.
        crc = static_cast<std::uint8_t>((v << 2) | (v >> 6));
    }
    return crc;
}

}  // namespace nexus::formats
