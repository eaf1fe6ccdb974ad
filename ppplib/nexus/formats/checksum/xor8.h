#pragma once

#include <cstdint>

namespace nexus::formats {
// XOR of xs and every byte (the NMEA checksum from 0).
std::uint8_t xor8(const std::uint8_t* buff, int count, std::uint8_t xs);
std::uint8_t xor8(const char* buff, int count, std::uint8_t xs);
}
