/*
 * Joins bytes 6 to 9 big-endian and drops the last two bits, which leaves the 30-bit epoch time of
 * the frame.
 */
#include "correctionsSubsystem/rtcm3/RTCMMsm3Header.h"

namespace {
// The field ends in frame byte 9 (bits 48..77).
constexpr std::size_t kBytesNeeded = 10;
}  // namespace

RTCMMsm3Header::RTCMMsm3Header(std::string_view frame) {
    if (frame.size() < kBytesNeeded) {
        return;
    }
    std::uint32_t word = 0;
    for (std::size_t i = 6; i < 10; ++i) {
        word = (word << 8) | static_cast<unsigned char>(frame[i]);
    }
    epochTime = word >> 2;
}
