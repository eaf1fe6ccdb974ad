#pragma once

#include <cstdint>

#include "phx/3d/phx_types.h"
#include "phx/phx_Periodic.h"

namespace gnx::types {
using EphemerisId = std::int32_t;  // negative: none
}

namespace spacecraft {

using Time = phx::DSecondsOfDay;  // GPS time of day
using duration = double;
// GPS seconds of day in [0, 86400), or -1 when unset (which a periodic time could not hold).
using SecondsOfDay = std::int64_t;

inline constexpr int positionDegree = 4;
inline constexpr int positionSize = positionDegree + 1;
inline constexpr int clockDegree = 2;
inline constexpr int clockSize = clockDegree + 1;
inline constexpr int relativisticDegree = 4;
inline constexpr int relativisticSize = relativisticDegree + 1;
// The sample spacing the approximant conversion assumes.
inline constexpr double timeStep = 5.0;

// Five samples of one ephemeris around a reference time t, at t - 2h .. t + 2h.
struct ApproximantData {
    phx::PosXYZ positions[positionSize];  // ECEF of each sample's own epoch, m
    double relativisticBiases[relativisticSize] = {0, 0, 0, 0, 0};  // m
    double clockCoeffs[clockSize] = {0, 0, 0};  // offset (m), rate (m/s), 0
    Time referenceTime;
    SecondsOfDay timeOfEphemeris = -1;
    SecondsOfDay timeOfFrame = -1;
    gnx::types::EphemerisId eid = -1;
    int frequencyNumber = 0;
    const void* origin = nullptr;  // the ephemeris record, not owned

    // The state every calculator starts from: nothing usable yet.
    void invalidate() {
        eid = -1;
        timeOfEphemeris = timeOfFrame = -1;
        origin = nullptr;
    }
};

// The Taylor form around the reference time, highest order first.
struct ApproximantSlot {
    phx::VecXYZ position[positionSize];  // c4 .. c0
    double clock[clockSize] = {0, 0, 0};  // k2, k1, k0 (relativistic term included)
    Time referenceTime;
    SecondsOfDay timeOfEphemeris = -1;
    SecondsOfDay timeOfFrame = -1;
    gnx::types::EphemerisId eid = -1;
    int frequencyNumber = 0;

    // Position and clock (m) tau seconds after the reference time.
    phx::PosXYZ positionAt(double tau) const;
    double clockAt(double tau) const;
};

class Calculator {
public:
    virtual ~Calculator() = default;
    virtual bool evaluate(const void* ephemeris, Time t, duration h, ApproximantData& data) = 0;
    // The samples converted to the Taylor form; data, when given, receives the samples too.
    virtual bool evaluate(const void* ephemeris, Time t, duration h, ApproximantSlot& slot, ApproximantData* data);

    bool operator()(const void* ephemeris, Time t, duration h, ApproximantData& data) {
        return evaluate(ephemeris, t, h, data);
    }
    bool operator()(const void* ephemeris, Time t, duration h, ApproximantSlot& slot, ApproximantData* data = nullptr) {
        return evaluate(ephemeris, t, h, slot, data);
    }
};

// Difference a - b of two times of day given in any seconds (of day or of week), wrapped into half a day.
inline double dayDifference(double a, double b) {
    return phx::DSecondsOfDay::wrap(phx::DSecondsOfDay::reduce(a) - phx::DSecondsOfDay::reduce(b));
}

}  // namespace spacecraft
