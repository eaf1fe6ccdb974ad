/*
 * Turns a satellite's elevation and a signal's SNR into a factor on the zenith sigma, where 1
 * means full weight. The functions share one signature, so a MeasurementParameters entry can hold
 * any of them as a pointer and its owner can swap the weighting without touching callers. They
 * keep no state, and arguments a mapping doesn't need are left unnamed.
 */
#include "ztk/main/ztk/measurements/interface/policy/WeightingFunctions.h"

#include <cmath>

namespace mm {
namespace {
// sqrt(10) to seven digits: ten times the variance below the SNR threshold.
constexpr double kLowSnrFactor = 3.1622776814245577;

// The limit rises with the sine of elevation e: at e = 0.5 an SNR under 32 is low, at the zenith
// one under 41.
bool belowCivil(const Measurement& m, double e) {
    return m.snr < 23.0 + 18.0 * e;
}
// Much more lenient than the civil limit: 11 at e = 0.5 and 29 at the zenith. Below e = 7/36 the
// limit is negative, so no SNR counts as low there.
bool belowProtected(const Measurement& m, double e) {
    return m.snr < 36.0 * e - 7.0;
}
}  // namespace

double uniformMapping(const Measurement&, const Satellite&, double) {
    return 1.0;
}

double sinElevationMapping(const Measurement&, const Satellite& s, double) {
    return 1.0 / std::sqrt(s.sinElevation);
}

double civilRapoportMapping(const Measurement& m, const Satellite& s, double) {
    const double e = s.sinElevation;
    return belowCivil(m, e) ? kLowSnrFactor : 1.0 / std::sqrt(e);
}

double protectedRapoportMapping(const Measurement& m, const Satellite& s, double) {
    const double e = s.sinElevation;
    return belowProtected(m, e) ? kLowSnrFactor : 1.0 / std::sqrt(e);
}

double civilRapoportMappingSmoothedRange(const Measurement& m, const Satellite& s, double) {
    const double e = s.sinElevation;
    // Averaging over smoothingCount epochs shrinks sigma with the square root of the count, so
    // four epochs halve it.
    return belowCivil(m, e) ? kLowSnrFactor : 1.0 / std::sqrt(m.smoothingCount * e);
}

double protectedRapoportMappingSmoothedRange(const Measurement& m, const Satellite& s, double) {
    const double e = s.sinElevation;
    return belowProtected(m, e) ? kLowSnrFactor : 1.0 / std::sqrt(m.smoothingCount * e);
}

// Below 0.35 rad a straight line from 10 at the mask to 1/sqrt(sin 0.35) at 0.35 rad; SNR scales by b,
// linear from 0.1 at 28 dB-Hz to 1 at 50 dB-Hz.
double mappingElevationAndSNR(const Measurement& m, const Satellite& s, double elevationMask) {
    const double n = m.snr;
    double b;
    if (n >= 50.0) {
        b = 1.0;
    } else if (n > 28.0) {
        // Example: 39 dB-Hz gives b = 0.55, which raises the factor by about 1.8.
        b = 1.0 + (n - 50.0) * 0.04090909090909091;
    } else {
        b = 0.1;
    }
    const double mask = elevationMask * M_PI / 180.0;
    if (s.elevation < 0.35) {
        return (10.0 + 8.29227614169844 / (mask - 0.35) * (s.elevation - mask)) / b;
    }
    return 1.0 / (b * std::sqrt(s.sinElevation));
}

double wlifDefaultMapping(const Measurement& m, const Satellite& s, double) {
    const double e = s.sinElevation;
    if (belowCivil(m, e)) {
        // Large enough to leave the measurement practically without weight while still returning a
        // finite sigma factor.
        return 10000.0;
    }
    // The two branches nearly meet at e = 0.5 (1.413 and 1.414); below it the factor grows with
    // 1/e², much faster than the root law.
    return e < 0.5 ? 1.0 / (2.8302642113690952 * e * e) : 1.0 / std::sqrt(e);
}

}  // namespace mm
