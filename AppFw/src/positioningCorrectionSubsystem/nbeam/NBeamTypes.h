#pragma once

#include <cstdint>
#include <limits>

// One laser-sensor record, filled from an NB message (or a text line) and handed to the client.
struct Ndata {
    std::uint8_t tag = 0;
    double angle = 0.0;  // degrees; NaN once the client has rejected it
    std::uint8_t id = 0;  // transmitter number 1 to 4; anything else means none
    std::uint8_t channel = 0;
    double offset0 = 0.0;
    double offset1 = 0.0;
    double offset2 = 0.0;
    double timeOffset = 0.0;  // seconds added to the receiver clock to date the measurement
    std::uint8_t trBatInf = 0;
    std::uint8_t rcvBatInf = 0;
    std::uint8_t errInf = 0;
};

// The client's result of one epoch.
struct NBeamSol {
    static constexpr double kNoAngle = 19191.0;

    double angle = std::numeric_limits<double>::quiet_NaN();
    double lat = std::numeric_limits<double>::quiet_NaN();
    double lon = std::numeric_limits<double>::quiet_NaN();
    double hgt = std::numeric_limits<double>::quiet_NaN();
    double nAlt = std::numeric_limits<double>::quiet_NaN();
    double nSigma = std::numeric_limits<double>::quiet_NaN();
    std::uint8_t id = 0;
    std::uint8_t errInf = 0;
    std::uint8_t status = 0;

    void reset() { *this = NBeamSol(); }
};

// Where the client's commands to the sensor go; `iface` is the aid's port setting.
class NBeamSensor {
  public:
    virtual ~NBeamSensor() = default;
    virtual unsigned long long write(int iface, const char* data, unsigned long long length) = 0;
};
