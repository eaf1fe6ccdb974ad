#pragma once

// The base station's RTCM 3 messages.

#include <cstdint>
#include <vector>

#include "Epochs.h"
#include "rtkpair/RtkPair.h"

namespace rtkpair {

// The MSM7 frames of one epoch: 1077, 1087, 1097, 1127, 1117 in that order, each system's
// satellites split so that no message has more than 64 cells. The multiple-message bit is set on
// every frame but the epoch's last.
std::vector<std::vector<std::uint8_t>> msm7Frames(const Epoch& e, std::uint16_t stationId, int leapSeconds,
                                                  Counts& counts);

}  // namespace rtkpair
