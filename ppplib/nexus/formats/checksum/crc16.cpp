/*
 * Folds one byte at a time into a 16-bit CRC through a 256-entry table; passing an earlier result
 * back in as crc continues over the next piece.
 */
#include "nexus/formats/checksum/crc16.h"

namespace nexus::formats {

namespace {
struct Crc16Table {
    static constexpr int WIDTH = 16;
    static constexpr int POLY = 4129;
    static constexpr int BYTE_BITS = 8;
    static constexpr int CO_BYTE_BITS = WIDTH - BYTE_BITS;
    static constexpr int TABLE_SIZE = 256;
    static constexpr int MSB_MASK = 32768;

    std::uint16_t entry[TABLE_SIZE];

    constexpr Crc16Table() : entry{} {
        for (int i = 0; i < TABLE_SIZE; ++i) {
            unsigned c = static_cast<unsigned>(i) << CO_BYTE_BITS;
            // Only bit 15 is tested, so bits pushed above it have no effect and the cast drops
            // them: entry[1] runs from 0x0100 to 0x8000, then 0x10000 ^ 0x1021, stored as 0x1021.
            for (int b = 0; b < BYTE_BITS; ++b) c = (c & MSB_MASK) ? ((c << 1) ^ POLY) : (c << 1);
            entry[i] = static_cast<std::uint16_t>(c);
        }
    }
};
// Built at compile time: nothing writes it afterwards.
constexpr Crc16Table crc16Table;
}  // namespace

std::uint16_t crc16(const std::uint8_t* data, int count, std::uint16_t crc) {
    for (int i = 0; i < count; ++i)
        crc = static_cast<std::uint16_t>(crc16Table.entry[((crc >> 8) ^ data[i]) & 0xFFu] ^ (crc << 8));
    return crc;
}

}  // namespace nexus::formats
