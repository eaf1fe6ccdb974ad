#pragma once

#include <cstdint>
#include <string_view>

// The epoch time field of an MSM frame: the 30 bits behind the message number and the station id,
// as sent (GPS: time of week in ms; GLONASS: day of week and time of day together).
class RTCMMsm3Header {
  public:
    // A frame too short to hold the field (under 10 bytes) gives 0.
    explicit RTCMMsm3Header(std::string_view frame);

    std::uint32_t epochTime = 0;
};
