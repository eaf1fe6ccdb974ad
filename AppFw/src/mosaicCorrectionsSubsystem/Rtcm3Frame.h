#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "correctionsSubsystem/rtcm3/Checksum.h"

namespace RTCMv3 {

constexpr unsigned char kPreamble = 0xD3;
// Header (preamble and length) and CRC around the payload.
constexpr std::size_t kFrameOverhead = 6;
constexpr std::size_t kMaxPayload = 1023;

enum class FrameCheck { NeedMore, BadHeader, BadCrc, Good };

// Checks the frame that begins at bytes[0] (which must be the preamble): the six reserved bits,
// the 10-bit length and the CRC. `length` is set to the frame's whole length once the header is read.
FrameCheck checkFrame(std::string_view bytes, std::size_t& length);

}  // namespace RTCMv3
