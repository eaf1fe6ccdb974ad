#pragma once

#include <cstdint>

// What the IMU sensor reader keeps of each data stream for the debug statistics.
class ImuSensorReader {
  public:
    enum ImuDataSource : int { Imu = 0, Inclinometer = 1 };

    // All zero, no temperature and no sample until the first sample of the source arrives.
    struct ImuDebugInfo {
        std::int32_t received = 0;
        std::int32_t lost = 0;
        std::int32_t twin = 0;
        std::int32_t delta = 0;
        std::int32_t rcvtime = 0;
        std::uint32_t srctime = 0;
        double acceleration[3] = {0.0, 0.0, 0.0};
        double rotation[3] = {0.0, 0.0, 0.0};
        double temperature = -273.0;
        bool noSample = true;
    };
};
