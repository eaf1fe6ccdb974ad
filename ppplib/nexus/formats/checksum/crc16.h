#pragma once

#include <cstdint>

namespace nexus::formats {
// CRC with polynomial 0x1021, MSB first, no reflection, no final XOR, continuing from crc
// (0 gives CRC-16/XMODEM, 0xFFFF CRC-16/IBM-3740).
std::uint16_t crc16(const std::uint8_t* data, int count, std::uint16_t crc);
}
