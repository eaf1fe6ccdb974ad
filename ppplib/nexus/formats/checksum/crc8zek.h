#pragma once

#include <cstdint>

namespace nexus::formats {
// Per byte: crc = rotLeft2(crc ^ b); from 0 it is the receiver's own 8-bit message checksum.
std::uint8_t crc8zek(const std::uint8_t* buf, int count, std::uint8_t crc);
}
