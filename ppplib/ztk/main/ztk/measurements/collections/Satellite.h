/*
 * Holds what is known of one satellite in its slot, with two separate bit words: one for what has
 * been set or observed, one for why the satellite is excluded. A zero status marks the slot as
 * unused to the tropospheric term, which then drops the residual.
 */
#pragma once

#include <cstdint>

#include "mathlib/3dUtil.h"
#include "ztk/main/ztk/measurements/rtkppp_utils.h"

namespace mm {

// One satellite slot of a system: geometry, models and corrections of the epoch.
struct Satellite {
    // Reasons for exclusion this epoch (masks).
    enum ExtStatusEnum : unsigned int {
        // Each reason is a single bit, so several can stand together: HALF_CYCLE with
        // LOW_ELEVATION reads 0xA0.
        HALF_CYCLE = 0x0020,
        LOW_SNR = 0x0040,
        LOW_ELEVATION = 0x0080,
        ECLIPSED = 0x0100,
        NOT_PRECISE = 0x0200,
        NO_POSITION = 0x0400,
        NO_EPHEMERIS = 0x0800,
        SIGNAL_MISMATCH = 0x1000,
        NO_GEOMETRY = 0x2000,
        NO_CORRECTIONS = 0x4000,
        ANOMALY = 0x8000,
    };
    // Bits of `status`.
    enum StatusBits : uint32_t {
        POSITION_SET = 0x1,
        VELOCITY_SET = 0x2,
        BROADCAST_IONO = 0x8,
        IN_VIEW = 0x10,
        TRACKED = 0x20,
        GEOMETRY_INVALID = 0x40,
        GEOMETRIC_CORRECTION = 0x100,
        WIND_UP = 0x200,
        SERVICE_IONO = 0x400,
    };

    // Drops the satellite from its slot; geometry and models stay.
    void clear() {
        correctionA = correctionB = rangeCorrection = 0.0;
        // Back to the initial value of the field, which is -2 and not 0, like issue with -1.
        rangeOffset = -2.0;
        number = 0;
        issue = -1;
        // Position, elevation, mapping factors and wind-up keep their old values, so status has to
        // be tested before they are used.
        status = 0;
        extStatus.clear();
        epochs = 0;
    }

    int epochs = 0;
    uint32_t status = 0;
    rtkppp_utils::BitSet<ExtStatusEnum, unsigned int> extStatus;
    Vect3d position;
    Vect3d velocity;
    Vect3d lineOfSight;
    double range = 0.0;
    double sinElevation = 0.0;
    double troposphere = 0.0;
    double wetMapping = 0.0;
    double dryMapping = 0.0;
    double ionosphere = 0.0;
    double ionosphereSigma = 0.0;
    double windUp = 0.0;
    double rangeOffset = -2.0;
    long eclipseTime = 0;
    double elevation = 0.0;
    int issue = -1;
    double correctionA = 0.0;
    double correctionB = 0.0;
    double rangeCorrection = 0.0;
    double azimuth = 0.0;
    double antennaCorrection[3] = {0.0, 0.0, 0.0};
    int16_t number = 0;
};

}  // namespace mm
