#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "bluetoothSubsystem/BtSvcAuthKey.h"

// The long-range link's handshake: the four sets of port status bits that base and rover
// exchange before any user data flows, the time of day both keys are built on and the base's
// window of candidate times. Port status bits as the adapter reports them: 1 ready to receive,
// 2 ready to communicate, 4 incoming call, 8 data valid.
namespace zek::bluetooth::farsel {

// The agreed signal: set in the rover's request, clear in its completion.
constexpr std::uint8_t kMarker = 0x04;
constexpr std::uint8_t kRoverOpening = 0x03;
constexpr std::uint8_t kRoverRequest = 0x03 | kMarker;
constexpr std::uint8_t kBaseAnswer = 0x0B;
constexpr std::uint8_t kRoverCompletion = 0x0B;

constexpr unsigned kSecondsPerDay = 86400;
// How far apart (whole seconds) the two receivers' clocks may be.
constexpr unsigned kWindowSeconds = 3;

constexpr std::uint32_t kBaseTimeoutMs = 30000;
constexpr std::uint32_t kRoverRequestDelayMs = 1000;

// Seconds of the day of a GPS time of week in milliseconds.
constexpr unsigned timeOfDay(std::uint32_t gpsTowMs) {
    return (gpsTowMs / 1000) % kSecondsPerDay;
}

// The base's candidates around t, latest first, each brought back into the day.
std::vector<unsigned> candidateTimes(unsigned t);

// Both keys take the base's address first and the rover's second.
BtSvcAuthKey roverKey(unsigned time, const std::uint8_t* baseAddress, const std::uint8_t* roverAddress);
BtSvcAuthKey baseConfirmation(unsigned time, const std::uint8_t* baseAddress, const std::uint8_t* roverAddress);

// The candidate time whose rover key equals the received one, or none.
std::optional<unsigned> matchRoverKey(const BtSvcAuthKey& received, unsigned t, const std::uint8_t* baseAddress,
                                      const std::uint8_t* roverAddress);

}  // namespace zek::bluetooth::farsel
