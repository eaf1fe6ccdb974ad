#pragma once

#include <array>
#include <cstdint>

namespace Poco {
class Logger;
}

// The activity check of the IMU path: twelve counters of the driver (nine) and the sensor reader
// (three), read every 30 s; a channel whose rate changes or stops is logged on "ImuMonitor".
class ImuActivityMonitor {
  public:
    static constexpr int kChannels = 12;
    static const char* const kChannelNames[kChannels];

    // One check over the counters just read, in channel order.
    void check(const std::array<std::uint32_t, kChannels>& counters, Poco::Logger& logger);

  private:
    struct Channel {
        std::uint32_t previousDelta = 0;
        std::uint32_t previousValue = 0;
        std::uint32_t repeats = 0;
    };
    std::array<Channel, kChannels> _channels{};
};
