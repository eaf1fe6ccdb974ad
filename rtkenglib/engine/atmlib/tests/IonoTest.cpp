#include <gtest/gtest.h>

#include <cmath>

#include "atmlib/Atm.h"

namespace {

constexpr double kDeg = M_PI / 180.0;

TEST(IonoModel, ZeroCoefficientsGiveTheNightValue) {
    ATM::IonoModel m;
    Vect3d neu(1, 0, 0), llh(0.5, 0.2, 0);
    for (double t : {0.0, 30000.0, 50400.0}) {
        // The elevation is a float: pi/2 is off in the seventh digit.
        EXPECT_NEAR(m.getIonoDelay(t, static_cast<float>(M_PI / 2), neu, llh), 1.000432 * 5e-9, 1e-16);
        EXPECT_NEAR(m.getIonoDelay(t, 0.0f, neu, llh), 3.382032 * 5e-9, 1e-20);
    }
}

ATM::IonoModel broadcast() {
    ATM::IonoModel m;
    const float a[4] = {0.1118e-07f, -0.7451e-08f, -0.5961e-07f, 0.1192e-06f};
    const float b[4] = {0.1167e+06f, -0.2294e+06f, -0.1311e+06f, 0.1049e+07f};
    for (int i = 0; i < 4; ++i) {
        m.alpha[i] = a[i];
        m.beta[i] = b[i];
    }
    return m;
}

TEST(IonoModel, DaytimeValueFromTheFormulas) {
    // Worked by hand from the broadcast model: 40 N, 100 W, elevation 20, azimuth 210, local afternoon.
    const ATM::IonoModel m = broadcast();
    Vect3d neu(std::cos(210 * kDeg), std::sin(210 * kDeg), 0.3), llh(40 * kDeg, -100 * kDeg, 100);
    EXPECT_NEAR(m.getIonoDelay(74000, static_cast<float>(20 * kDeg), neu, llh), 2.7307773765359376e-08,
                1e-18);
    // Night: only the constant term.
    EXPECT_NEAR(m.getIonoDelay(50000, static_cast<float>(20 * kDeg), neu, llh), 1.088012447082469e-08, 1e-18);
    // Whole days and negative times give the same delay.
    const double d = m.getIonoDelay(74000, static_cast<float>(20 * kDeg), neu, llh);
    EXPECT_NEAR(m.getIonoDelay(74000 + 3 * 86400, static_cast<float>(20 * kDeg), neu, llh), d, 1e-20);
    EXPECT_NEAR(m.getIonoDelay(74000 - 2 * 86400, static_cast<float>(20 * kDeg), neu, llh), d, 1e-20);
    // Only the direction of the horizontal components counts.
    Vect3d longer(neu.n * 7, neu.e * 7, -4);
    EXPECT_EQ(m.getIonoDelay(74000, static_cast<float>(20 * kDeg), longer, llh), d);
}

TEST(IonoModel, LatitudeClampAndLimits) {
    const ATM::IonoModel m = broadcast();
    const float el = static_cast<float>(10 * kDeg);
    // Far north looking north: the pierce latitude is clamped; any further north gives the same.
    Vect3d north(1, 0, 0), a(80 * kDeg, 0.3, 0), b(85 * kDeg, 0.3, 0);
    EXPECT_EQ(m.getIonoDelay(45000, el, north, a), m.getIonoDelay(45000, el, north, b));
    Vect3d south(-1, 0, 0), c(-80 * kDeg, 0.3, 0), d(-88 * kDeg, 0.3, 0);
    EXPECT_EQ(m.getIonoDelay(45000, el, south, c), m.getIonoDelay(45000, el, south, d));

    // A negative amplitude polynomial gives the night value; a short period is taken as 72000 s.
    ATM::IonoModel neg;
    neg.alpha[0] = -1e-7f;
    Vect3d up(1, 0, 0), here(0.2, 0.1, 0);
    const double F = 1 + 16 * std::pow(0.53 - el / M_PI, 3);
    EXPECT_NEAR(neg.getIonoDelay(50400, el, up, here), F * 5e-9, 1e-20);
    ATM::IonoModel shortPer, floorPer;
    shortPer.alpha[0] = floorPer.alpha[0] = 5e-8f;
    shortPer.beta[0] = 1000.0f;
    floorPer.beta[0] = 72000.0f;
    EXPECT_EQ(shortPer.getIonoDelay(52000, el, up, here), floorPer.getIonoDelay(52000, el, up, here));
}

TEST(IonoModel, StraightUpIsTakenAsNorth) {
    const ATM::IonoModel m = broadcast();
    Vect3d zenith(0, 0, 1), north(1, 0, 0), llh(0.5, 0.2, 0);
    const float el = static_cast<float>(M_PI / 2);
    EXPECT_EQ(m.getIonoDelay(60000, el, zenith, llh), m.getIonoDelay(60000, el, north, llh));
}

TEST(FKP3, AreaCorrections) {
    Vect3d base(0.8, 0.2, 100);
    ATM::FKP3 f;
    f.bLLH = &base;
    FKPParam p;
    p.N0 = 2.0f;
    p.E0 = -1.0f;
    p.Ni = 3.0f;
    p.Ei = 0.5f;
    Vect3d same(0.8, 0.2, 500);
    EXPECT_EQ(f.EvalIonoFree(same, p), 0.0);
    EXPECT_EQ(f.EvalIono(same, 0.3, p), 0.0);
    Vect3d rover(0.8 + 1e-4, 0.2 - 2e-4, 0);
    EXPECT_NEAR(f.EvalIonoFree(rover, p), 6.37 * (2.0 * 1e-4 + 1.0 * 2e-4 * std::cos(0.8)), 1e-15);
    const double H = 1 + 16 * std::pow(0.53 - 0.3 / M_PI, 3);
    EXPECT_NEAR(f.EvalIono(rover, 0.3, p), 6.37 * 120 / 154 * H * (3.0 * 1e-4 - 0.5 * 2e-4 * std::cos(0.8)),
                1e-15);
}

}  // namespace
