#pragma once

#include <cstdint>

namespace nexus::formats {
// CRC-24Q of RTCM 3 (polynomial 0x1864CFB, MSB first, no reflection, no final XOR), continuing from crc.
std::uint32_t crc24q(const std::uint8_t* data, int count, std::uint32_t crc);
}
