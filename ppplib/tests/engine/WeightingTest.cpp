/*
 * Checks the functions that turn elevation, SNR and smoothing count into the factor by which a
 * measurement's noise is scaled. A table covers the simple functions on both sides of their SNR
 * thresholds; the combined elevation and SNR function gets its own test, since its branches must
 * join without a jump.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ztk/main/ztk/measurements/interface/policy/WeightingFunctions.h"

namespace {

struct Case {
    const char* name;
    mm::WeightingFunction f;
    double sinElevation, snr;
    int smoothing;
    double mask, expected;
};

TEST(PppWeighting, FactorsAtTheEdges) {
    // Not the square root of 10, which differs by about 2e-8 and would fail the 1e-12 tolerance.
    const double lowSnr = 3.1622776814245577;
    const Case cases[] = {
        {"uniform", &mm::uniformMapping, 0.1, 10, 1, 10, 1.0},
        {"sin", &mm::sinElevationMapping, 0.25, 40, 1, 10, 2.0},
        {"civil at threshold", &mm::civilRapoportMapping, 0.5, 32, 1, 10, 1.0 / std::sqrt(0.5)},
        {"civil below", &mm::civilRapoportMapping, 0.5, 31, 1, 10, lowSnr},
        {"protected low elevation", &mm::protectedRapoportMapping, 0.05, 0, 1, 10, 1.0 / std::sqrt(0.05)},
        {"protected below", &mm::protectedRapoportMapping, 1.0, 28, 1, 10, lowSnr},
        {"civil smoothed", &mm::civilRapoportMappingSmoothedRange, 0.5, 45, 100, 10, 0.1 / std::sqrt(0.5)},
        {"protected smoothed", &mm::protectedRapoportMappingSmoothedRange, 0.81, 45, 4, 10, 1.0 / std::sqrt(4 * 0.81)},
        {"smoothed below", &mm::civilRapoportMappingSmoothedRange, 0.5, 20, 100, 10, lowSnr},
        {"wlif below", &mm::wlifDefaultMapping, 0.4, 20, 1, 10, 10000.0},
        {"wlif low", &mm::wlifDefaultMapping, 0.4, 45, 1, 10, 1.0 / (2.8302642113690952 * 0.16)},
        {"wlif high", &mm::wlifDefaultMapping, 0.64, 45, 1, 10, 1.25},
    };
    // Smoothing divides the factor by the square root of the count, 0.1 for 100. The protected
    // function ignores the SNR at a low elevation, so 0 still gives 1 / sqrt(0.05).
    for (const Case& c : cases) {
        mm::Measurement m;
        m.snr = static_cast<uint16_t>(c.snr);
        m.smoothingCount = c.smoothing;
        mm::Satellite s;
        s.sinElevation = c.sinElevation;
        s.elevation = std::asin(c.sinElevation);
        EXPECT_NEAR(c.f(m, s, c.mask), c.expected, 1e-12) << c.name;
    }
}

TEST(PppWeighting, ElevationAndSnr) {
    mm::Measurement m;
    mm::Satellite s;
    const double mask = 10.0, maskRad = mask * M_PI / 180.0;
    s.elevation = maskRad;
    s.sinElevation = std::sin(maskRad);
    m.snr = 28;
    EXPECT_NEAR(mm::mappingElevationAndSNR(m, s, mask), 100.0, 1e-12);  // 10 / 0.1
    m.snr = 29;
    // The SNR weight rises linearly from 0.1 at 28 by 0.9 / 22 per unit: 0.1 + 0.0409 = 0.1409.
    EXPECT_NEAR(mm::mappingElevationAndSNR(m, s, mask), 10.0 / 0.1409090909090909, 1e-9);
    m.snr = 60;
    // The weight stops at 1, which leaves the elevation factor of 10 at the mask.
    EXPECT_NEAR(mm::mappingElevationAndSNR(m, s, mask), 10.0, 1e-12);
    // The line meets the 1/sqrt(e) branch at 0.35 rad.
    s.elevation = 0.35 - 1e-12;
    s.sinElevation = std::sin(0.35);
    // Just below the join the factor has fallen from 10 to about 1.708.
    const double below = mm::mappingElevationAndSNR(m, s, mask);
    s.elevation = 0.35;
    EXPECT_NEAR(below, mm::mappingElevationAndSNR(m, s, mask), 1e-9);
    EXPECT_NEAR(below, 1.0 / std::sqrt(std::sin(0.35)), 1e-9);
    s.sinElevation = -0.1;
    // A negative sine is not clamped; its square root makes the factor NaN.
    EXPECT_TRUE(std::isnan(mm::sinElevationMapping(m, s, mask)));
}

}  // namespace
