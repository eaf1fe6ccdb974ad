#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gnsssim {

std::uint32_t crc24q(const std::uint8_t* data, std::size_t size);

// Takes complete, CRC-valid RTCM 3 frames off the front of `buffer`; bytes that cannot start a
// frame are dropped.
std::vector<std::vector<std::uint8_t>> takeRtcm3Frames(std::vector<std::uint8_t>& buffer);

// Frames an RTCM 3 message body (preamble, length, CRC-24Q).
std::vector<std::uint8_t> rtcm3Frame(const std::vector<std::uint8_t>& body);

// Message 1005 (stationary antenna reference point), or 1006 with an antenna height, for a
// station at the given Earth-centred position.
std::vector<std::uint8_t> rtcm1005(std::uint16_t stationId, double x, double y, double z);
std::vector<std::uint8_t> rtcm1006(std::uint16_t stationId, double x, double y, double z, double antennaHeight);

}  // namespace gnsssim
