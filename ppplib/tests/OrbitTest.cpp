/*
 * Tests how broadcast navigation records become satellite positions and clocks for GPS, Galileo,
 * BeiDou, SBAS and GLONASS. A Kepler record first goes through finalizeKepler, then a calculator
 * checks issue, health and age and fills an ApproximantData with five samples around the requested
 * time; convert turns these into the polynomial of an ApproximantSlot. SBAS writes that polynomial
 * directly, while GLONASS integrates the equations of motion and keeps reference states per
 * satellite between calls. Limits are probed in pairs, the last accepted second and the first
 * refused one. Calculators take times as seconds of day, so many cases depend on wrapping at
 * 86400.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "spacecraft/ApproximantData.h"
#include "spacecraft/Calculator/KeplerSamples.h"
#include "spacecraft/Calculator/bds/CalculatorBDS.h"
#include "spacecraft/Calculator/gal/CalculatorGAL.h"
#include "spacecraft/Calculator/gln/CalculatorGLN.h"
#include "spacecraft/Calculator/gps/CalculatorGPS.h"
#include "spacecraft/Calculator/sbas/CalculatorSBAS.h"
#include "spacecraft/localPredict.h"

namespace orbittest {

// A GPS-like orbit with its reference time at the given second of the week.
template <class E>
E keplerRecord(long long toe, double ecc = 0.01) {
    // Issue number, frame time and GEO flag are left for the caller to set. finalizeKepler must
    // run after the last orbital element is changed, since it derives the mean motion and node
    // terms from them.
    E e;
    // The semi-major axis is the square, about 26560 km, which the radius check in the GPS test
    // relies on.
    e.rootA = 5153.65;
    e.ecc = ecc;
    e.m0 = 1.1;
    e.dn = 4.5e-9;
    e.argPer = 0.7;
    e.omega0 = -2.1;
    e.omegaDot = -8e-9;
    e.inc0 = 0.96;
    e.incDot = 1e-10;
    e.crc = 250.0f;
    e.crs = -30.0f;
    e.cuc = -1.5e-6f;
    e.cus = 8e-6f;
    e.cic = 1e-7f;
    e.cis = -5e-8f;
    e.toe = toe;
    // Clock and orbit share one reference time, so a test can tell their age limits apart just by
    // the issue numbers.
    e.toc = toe;
    e.af0 = 1e-4;
    e.af1 = 1e-11;
    e.isHealthy = 1;
    return e;
}

// Counts right-hand side calls and remembers nothing else: a constant zero derivative.
struct CountingRhs {
    // A pointer, so the count outlives the temporary functor handed to the integrator and can grow
    // inside a const call operator.
    int* calls;
    void operator()(const double*, double* dx) const {
        ++*calls;
        // All six derivatives are written because the integrator reads them; zeros leave position
        // and velocity unchanged.
        for (int i = 0; i < 6; ++i) dx[i] = 0.0;
    }
};

double norm(const phx::XYZ& a, const phx::XYZ& b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z)); }

}  // namespace orbittest

using orbittest::keplerRecord;

TEST(OrbitCalculators, DayDifferenceWrapsAroundMidnight) {
    // The raw difference is 86380 s, more than half a day, so one day is taken off: 86380 - 86400
    // = -20.
    EXPECT_DOUBLE_EQ(spacecraft::dayDifference(86390, 10), -20.0);
    EXPECT_DOUBLE_EQ(spacecraft::dayDifference(10, 86390), 20.0);
    EXPECT_DOUBLE_EQ(spacecraft::dayDifference(10, 86390 + 3 * 86400), 20.0);  // toe in seconds of week
}

TEST(OrbitCalculators, FinalizeKeplerFillsTheDerivedPart) {
    // Eccentricity 0.6 makes sqrt(1 - 0.36) exactly 0.8, the value expected in coEcc.
    auto e = keplerRecord<spacecraft::zek::GpsEphemeris>(345600, 0.6);
    e.finalizeKepler(spacecraft::orbit::gpsOrbitConst);
    const double a = 5153.65 * 5153.65;
    // Mean motion is sqrt(GM) / a^1.5 plus the broadcast correction; a^1.5 is written as a times
    // its root.
    EXPECT_NEAR(e.meanMotion, 19964981.843217388 / (a * 5153.65) + 4.5e-9, 1e-20);
    // The node is moved to the Earth-fixed frame by subtracting the Earth's rotation since the
    // start of the week, so toe has to be in seconds of week here, not of day.
    EXPECT_DOUBLE_EQ(e.extOmega, -2.1 - 7.2921151467e-05 * 345600);
    EXPECT_DOUBLE_EQ(e.extOmegaDot, -8e-9 - 7.2921151467e-05);
    EXPECT_DOUBLE_EQ(e.relCoef, -4.442807633e-10 * 0.6);
    EXPECT_DOUBLE_EQ(e.coEcc, 0.8);
    auto g = keplerRecord<spacecraft::zek::BdsEphemeris>(345600);
    g.isGeo = 1;
    g.finalizeKepler(spacecraft::orbit::bdsOrbitConst);
    // For a GEO the Earth's rate stays out of the node rate, because evaluate applies that
    // rotation separately after tilting the orbit.
    EXPECT_DOUBLE_EQ(g.extOmegaDot, -8e-9);
}

TEST(OrbitCalculators, GpsAgeLimitValidityAndSamples) {
    spacecraft::CalculatorGPS calc;
    // Day three of the week is chosen so that the expected 7200 and 7000 below show both times
    // being reduced to seconds of day.
    auto e = keplerRecord<spacecraft::zek::GpsEphemeris>(3 * 86400 + 7200);
    e.iode = 17;
    e.tow = 3 * 86400 + 7000;
    e.fitInterval = 14400;
    e.finalizeKepler(spacecraft::orbit::gpsOrbitConst);
    spacecraft::ApproximantData d;
    // First sample (t - 2h) exactly 14400 s after toe passes; a second more fails.
    ASSERT_TRUE(calc.evaluate(e, 7200 + 14400 + 10, 5, d));
    EXPECT_EQ(d.eid, 17);
    EXPECT_EQ(d.timeOfEphemeris, 7200);
    EXPECT_EQ(d.timeOfFrame, 7000);
    // The result points at the caller's record and holds no copy, so the record has to outlive any
    // use of origin.
    EXPECT_EQ(d.origin, &e);
    EXPECT_DOUBLE_EQ(d.clockCoeffs[2], 0.0);
    EXPECT_FALSE(calc.evaluate(e, 7200 + 14401 + 10, 5, d));
    // A refused call also wipes what the previous success left in d, so old samples can't be taken
    // for new ones.
    EXPECT_EQ(d.eid, -1);
    EXPECT_EQ(d.origin, nullptr);
    EXPECT_EQ(d.timeOfEphemeris, -1);
    // The limit works on both sides of toe, and t may be negative: t is -7190, the first sample
    // -7200, exactly 14400 s before toe.
    ASSERT_TRUE(calc.evaluate(e, 7200 - 14400 + 10, 5, d));

    // Radius of a GPS orbit, samples 5 s apart about 3.9 km/s, and the clock polynomial.
    ASSERT_TRUE(calc.evaluate(e, 7300, 5, d));
    // With eccentricity 0.01 the radius varies by about 0.27e6 m around the semi-major axis; the
    // tolerance leaves room for the harmonic corrections too.
    for (const phx::PosXYZ& p : d.positions) EXPECT_NEAR(std::sqrt(phx::dot(p, p)), 26.56e6, 0.35e6);
    const double step = orbittest::norm(d.positions[2], d.positions[3]);
    EXPECT_GT(step, 5 * 2.8e3);
    EXPECT_LT(step, 5 * 4.1e3);
    // The clock is taken 100 s after toc and scaled to metres. The relativistic term of the
    // eccentric orbit is not in these coefficients; it is carried in relativisticBiases.
    EXPECT_NEAR(d.clockCoeffs[0], (1e-4 + 1e-11 * 100) * 299792458.0, 1e-9);
    EXPECT_NEAR(d.clockCoeffs[1], 1e-11 * 299792458.0, 1e-12);

    // A sample right across midnight: toe at 86390 of a day, t at 10 s of the next.
    auto m = keplerRecord<spacecraft::zek::GpsEphemeris>(86390);
    m.iode = 1;
    m.finalizeKepler(spacecraft::orbit::gpsOrbitConst);
    spacecraft::ApproximantData across, same;
    ASSERT_TRUE(calc.evaluate(m, 10, 5, across));
    // Moving both toe and t back half a day keeps the time since toe at 20 s: 43210 - 43190 here,
    // and 10 - 86390 + 86400 across midnight. The two orbits must therefore coincide.
    auto n = keplerRecord<spacecraft::zek::GpsEphemeris>(86390 - 43200);
    n.iode = 1;
    n.m0 = m.m0;
    n.omega0 = m.omega0 - 7.2921151467e-05 * 43200;  // the same node in the Earth-fixed frame
    n.finalizeKepler(spacecraft::orbit::gpsOrbitConst);
    ASSERT_TRUE(calc.evaluate(n, 10 + 43200, 5, same));
    EXPECT_LT(orbittest::norm(across.positions[0], same.positions[0]), 1e-6);

    // Invalid issue and unhealthy satellite.
    e.iode = -1;
    EXPECT_FALSE(calc.evaluate(e, 7300, 5, d));
    // A valid issue is put back first, so the health flag is the sole reason for the next refusal.
    e.iode = 3;
    e.isHealthy = 0;
    EXPECT_FALSE(calc.evaluate(e, 7300, 5, d));
}

TEST(OrbitCalculators, KeplerWithoutConvergenceFails) {
    spacecraft::CalculatorGPS calc;
    auto e = keplerRecord<spacecraft::zek::GpsEphemeris>(0, 0.999);
    e.iode = 1;
    e.m0 = 0.01;  // Newton from E = M near perigee of a nearly parabolic orbit needs many steps
    e.finalizeKepler(spacecraft::orbit::gpsOrbitConst);
    spacecraft::ApproximantData d;
    // Issue, health and age are all acceptable (the first sample falls on toe), so the refusal
    // comes from the Kepler iteration, and no half-converged position is handed out.
    EXPECT_FALSE(calc.evaluate(e, 10, 5, d));
    EXPECT_EQ(d.eid, -1);
}

TEST(OrbitCalculators, GalileoAgeAndMetadata) {
    spacecraft::CalculatorGAL calc;
    auto e = keplerRecord<spacecraft::zek::GalEphemeris>(600);
    e.iod = 80;
    e.tow = 500;
    e.finalizeKepler(spacecraft::orbit::galOrbitConst);
    spacecraft::ApproximantData d;
    // The first sample is again 10 s before t, which puts it exactly 9300 s after toe; one more
    // second is refused below.
    EXPECT_TRUE(calc.evaluate(e, 600 + 9300 + 10, 5, d));
    EXPECT_EQ(d.eid, 80);
    EXPECT_FALSE(calc.evaluate(e, 600 + 9301 + 10, 5, d));
    e.iod = -1;
    EXPECT_FALSE(calc.evaluate(e, 700, 5, d));
}

TEST(OrbitCalculators, BeiDouTimeAgeLimitsAndGeoRotation) {
    using spacecraft::details::bdsAgeLimit;
    // The limit is a 300 s margin plus a validity that depends on the issue number: one hour for 0
    // and 1, a day for 24, two days for 25, and nothing beyond the margin for 32.
    EXPECT_EQ(bdsAgeLimit(0), 3900.0);
    EXPECT_EQ(bdsAgeLimit(1), 3900.0);
    EXPECT_EQ(bdsAgeLimit(24), 300 + 3600 * 24.0);
    EXPECT_EQ(bdsAgeLimit(25), 300 + 172800.0);
    EXPECT_EQ(bdsAgeLimit(31), 300 + 86400 * 8.0);
    EXPECT_EQ(bdsAgeLimit(32), 300.0);

    spacecraft::CalculatorBDS calc;
    auto e = keplerRecord<spacecraft::zek::BdsEphemeris>(36000);
    // Orbit and clock have separate limits, from iode and iodc. Issue 0 gives the orbit 3900 s, so
    // the orbit is the one that runs out first here.
    e.iode = 0;
    e.iodc = 2;  // 7500 s for the clock
    e.tow = 35000;
    e.finalizeKepler(spacecraft::orbit::bdsOrbitConst);
    spacecraft::ApproximantData d;
    // BeiDou time is 14 s behind: the first sample in BDT is t - 14 - 10.
    ASSERT_TRUE(calc.evaluate(e, 36000 + 3900 + 24, 5, d));
    // Ephemeris and frame times are reported in GPS time, 14 s more than in the record, and the
    // reference time stays the t that was passed in.
    EXPECT_EQ(d.timeOfEphemeris, 36014);
    EXPECT_EQ(d.timeOfFrame, 35014);
    EXPECT_EQ(d.eid, 2);
    EXPECT_DOUBLE_EQ(d.referenceTime.value(), 36000 + 3900 + 24);
    EXPECT_FALSE(calc.evaluate(e, 36000 + 3901 + 24, 5, d));
    // Now the orbit may be 173100 s old and the clock decides. Clock age is measured at t itself
    // and not at the first sample, hence 14 s is added below where the orbit case added 24.
    e.iode = 25;
    e.iodc = 1;  // the clock's own limit: 3900 s from toc
    EXPECT_TRUE(calc.evaluate(e, 36000 + 3900 + 14, 5, d));
    EXPECT_FALSE(calc.evaluate(e, 36000 + 3901 + 14, 5, d));
    e.iode = 25;
    e.iodc = 25;
    EXPECT_TRUE(calc.evaluate(e, 36000 + 43000, 5, d));

    // A GEO at dt = 0 is only tilted by -5 degrees about X.
    auto plain = keplerRecord<spacecraft::zek::BdsEphemeris>(36000);
    plain.iode = plain.iodc = 1;
    // Copied before finalizeKepler, because the derived node rate depends on isGeo and each record
    // has to get its own.
    auto geo = plain;
    geo.isGeo = 1;
    plain.finalizeKepler(spacecraft::orbit::bdsOrbitConst);
    geo.finalizeKepler(spacecraft::orbit::bdsOrbitConst);
    spacecraft::ApproximantData p, g;
    ASSERT_TRUE(calc.evaluate(plain, 36000 + 14 + 10, 5, p));
    ASSERT_TRUE(calc.evaluate(geo, 36000 + 14 + 10, 5, g));
    // Cosine and sine of 5 degrees. At t = 36024 the first sample is 36010 - 10 = 36000 in BeiDou
    // time, exactly toe, so no turn about Z has built up yet.
    const double c5 = 0.9961946980917455, s5 = 0.08715574274765817;
    EXPECT_NEAR(g.positions[0].x, p.positions[0].x, 1e-6);
    EXPECT_NEAR(g.positions[0].y, p.positions[0].y * c5 - p.positions[0].z * s5, 1e-6);
    EXPECT_NEAR(g.positions[0].z, p.positions[0].y * s5 + p.positions[0].z * c5, 1e-6);
    // Later samples turn about Z as well.
    EXPECT_GT(std::fabs(g.positions[4].x - p.positions[4].x), 1.0);
}

TEST(OrbitCalculators, SbasWritesTheTaylorFormDirectly) {
    spacecraft::CalculatorSBAS calc;
    spacecraft::zek::SbasEphemeris e;
    e.r[0] = -19147812.0;
    e.r[1] = -37564725.0;
    e.r[2] = -113.0;
    e.v[0] = 1.5f;
    e.w[0] = 0.001f;
    e.af0 = 1e-8f;
    e.af1 = 1e-12f;
    e.tod = 130;
    e.tow = 120;
    e.iod = 3;
    e.ura = 4;
    spacecraft::ApproximantSlot s;
    ASSERT_TRUE(calc.evaluate(e, 230, s));
    EXPECT_EQ(s.eid, 2);
    EXPECT_EQ(s.timeOfEphemeris, 130);
    // Coefficients run from the highest power down, with the constant term at index 4. At 100 s
    // after tod the offset is 1.5 * 100 + 0.001 * 10000 / 2 = 155 m.
    EXPECT_NEAR(s.position[4].x, -19147812.0 + 1.5 * 100 + 0.001 * 100 * 100 / 2, 1e-6);
    EXPECT_NEAR(s.position[3].x, 1.5 + 0.001 * 100, 1e-7);
    // Half the acceleration, since this is the factor of tau squared.
    EXPECT_NEAR(s.position[2].x, 0.0005, 1e-9);
    EXPECT_EQ(s.position[0].x, 0.0);
    EXPECT_NEAR(s.clock[2], (double(1e-8f) + double(1e-12f) * 100) * 299792458.0, 1e-9);
    // The samples of the same polynomial convert back to it.
    spacecraft::ApproximantData d;
    spacecraft::ApproximantSlot back;
    ASSERT_TRUE(calc.evaluate(&e, spacecraft::Time(230), 5.0, back, &d));
    // Sample 0 lies two steps of 5 s before the reference time, so it is compared with the
    // polynomial at -10.
    EXPECT_NEAR(d.positions[0].x, s.positionAt(-10).x, 1e-6);
    e.ura = 15;
    EXPECT_FALSE(calc.evaluate(e, 230, s));
    e.ura = 4;
    e.iod = -1;
    EXPECT_FALSE(calc.evaluate(e, 230, s));
}

TEST(Approximant, FivePointConversionEdgeCases) {
    // A cubic comes back exactly, with no fourth-order term.
    spacecraft::ApproximantData d;
    auto cubic = [](double tau) { return 3.0 - 2.0 * tau + 0.25 * tau * tau - 0.01 * tau * tau * tau; };
    for (int k = 0; k < 5; ++k) {
        // Sample offsets are -10, -5, 0, 5 and 10 s, with the reference time at index 2.
        const double tau = (k - 2) * 5.0;
        d.positions[k] = phx::PosXYZ(cubic(tau), 7.0, -cubic(tau));
        // Half the cubic contributes 1.5, -1.0 and 0.125 to the constant, linear and quadratic
        // clock terms. The clock has just three terms, so the bias's cubic part is dropped without
        // altering the others.
        d.relativisticBiases[k] = 0.5 * cubic(tau);
    }
    d.clockCoeffs[0] = 100;
    d.clockCoeffs[1] = 0.1;
    d.eid = 4;
    d.frequencyNumber = -3;
    d.referenceTime = 500;
    d.timeOfEphemeris = 480;
    spacecraft::ApproximantSlot s;
    spacecraft::convert(s, d);
    EXPECT_NEAR(s.position[0].x, 0.0, 1e-15);
    EXPECT_NEAR(s.position[1].x, -0.01, 1e-14);
    EXPECT_NEAR(s.position[2].x, 0.25, 1e-13);
    EXPECT_NEAR(s.position[3].x, -2.0, 1e-12);
    EXPECT_NEAR(s.position[4].x, 3.0, 1e-12);
    EXPECT_NEAR(s.position[4].z, -3.0, 1e-12);
    // Equal samples: the value alone.
    EXPECT_EQ(s.position[4].y, 7.0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(s.position[k].y, 0.0);
    EXPECT_NEAR(s.clock[2], 100 + 1.5, 1e-12);
    EXPECT_NEAR(s.clock[1], 0.1 - 1.0, 1e-12);
    EXPECT_NEAR(s.clock[0], 0.125, 1e-12);
    EXPECT_EQ(s.eid, 4);
    EXPECT_EQ(s.frequencyNumber, -3);
    EXPECT_EQ(s.timeOfEphemeris, 480);
    // A point between two samples shows that the polynomial, not just its nodes, is right: 3 + 15
    // + 14.0625 + 4.21875 = 36.28125.
    EXPECT_NEAR(s.positionAt(-7.5).x, cubic(-7.5), 1e-12);

    // A negative eid copies the times and id only.
    spacecraft::ApproximantData none;
    none.referenceTime = 900;
    spacecraft::convert(s, none);
    EXPECT_EQ(s.eid, -1);
    EXPECT_EQ(s.referenceTime.value(), 900);
    // Coefficients and frequency number still belong to the earlier conversion, so a reader has to
    // check eid before using them.
    EXPECT_NEAR(s.position[4].x, 3.0, 1e-12);
    EXPECT_EQ(s.frequencyNumber, -3);

    const auto& l = spacecraft::l2tPosition;
    // Weights of the five-point central differences for a spacing h of 5 s: 1/(12h), 1/(24h^2),
    // 1/(12h^3) and 1/(24h^4). A different sample spacing needs different weights.
    EXPECT_DOUBLE_EQ(l.s1, 1.0 / 60);
    EXPECT_DOUBLE_EQ(l.s2, 1.0 / 600);
    EXPECT_DOUBLE_EQ(l.s3, 1.0 / 1500);
    EXPECT_DOUBLE_EQ(l.s4, 1.0 / 15000);
}

TEST(GlonassIntegration, SubStepsAndLocalPrediction) {
    struct Case {
        double D;
        int steps;
    };
    // The step counts fit sub-steps of at most 5 s in either direction: 12 s takes three steps of
    // 4 s, and each step calls the right-hand side four times, so 12 calls.
    for (const Case c : {Case{12, 3}, Case{-5, 1}, Case{0, 0}, Case{7, 2}, Case{-20, 4}}) {
        int calls = 0;
        double x[6] = {};
        spacecraft::gln::RungeKutta4 rk;
        rk.integrate(orbittest::CountingRhs{&calls}, x, c.D);
        EXPECT_EQ(calls, 4 * c.steps) << c.D;
    }
    // localPrecict over 7 s is two steps of 3.5 s with the Earth's field alone.
    const phx::PosXYZ p0(15e6, 10e6, 18e6);
    const phx::VecXYZ v0(1500, -2500, 300);
    // localPrecict changes its arguments in place, so the start state is kept apart for the
    // comparisons.
    phx::PosXYZ p = p0;
    phx::VecXYZ v = v0;
    spacecraft::localPrecict(7.0, p, v);
    double x[6] = {p0.x, p0.y, p0.z, v0.x, v0.y, v0.z};
    spacecraft::gln::RungeKutta4 rk;
    rk.step(spacecraft::GeoidRhs(), x, 3.5);
    rk.step(spacecraft::GeoidRhs(), x, 3.5);
    // Compared exactly, so localPrecict has to perform the same arithmetic as the two explicit
    // steps.
    EXPECT_EQ(p.x, x[0]);
    EXPECT_EQ(v.z, x[5]);
    // Forward and back again returns to the start; zero leaves the state as it is.
    spacecraft::localPrecict(-7.0, p, v);
    // Runge-Kutta is not exactly reversible, hence a tolerance and not equality.
    EXPECT_LT(orbittest::norm(p, p0), 1e-6);
    spacecraft::localPrecict(0.0, p, v);
    EXPECT_LT(orbittest::norm(p, p0), 1e-6);
    // The luni-solar term adds its constant acceleration.
    double dx[6], dg[6];
    const double state[6] = {p0.x, p0.y, p0.z, v0.x, v0.y, v0.z};
    spacecraft::GeoidRhs()(state, dg);
    spacecraft::GlnRhs(1e-6, 2e-6, 3e-6)(state, dx);
    EXPECT_NEAR(dx[3] - dg[3], 1e-6, 1e-15);
    EXPECT_NEAR(dx[5] - dg[5], 3e-6, 1e-15);
    EXPECT_EQ(dx[0], v0.x);
}

TEST(GlonassIntegration, CalculatorTimesCacheAndLimits) {
    // A global that glonassToGps reads; it is set back to 0 at the end because other tests share
    // it.
    spacecraft::leapSecond = 18;
    // Moscow time is three hours ahead of UTC: 900 - 10800 + 18 = -9882, and one day added gives
    // 76518.
    EXPECT_DOUBLE_EQ(spacecraft::glonassToGps(900), 76518.0);

    spacecraft::zek::GlnEphemeris e;
    e.svIndex = 5;
    e.fcn = -4;
    e.tb = 900 * 40;  // 10:00 Moscow
    e.tk = 900 * 40 - 30;
    // Record positions are in kilometres and velocities in km/s, unlike the metres used by the
    // integrator.
    e.r[0] = 15000.0;
    e.r[1] = -8000.0;
    e.r[2] = 19000.0;
    e.v[0] = 1.2f;
    e.v[1] = 2.5f;
    e.v[2] = -0.3f;
    e.tau = 1e-5f;
    e.gamma = 1e-12f;
    e.isHealthy = true;
    const double tb = spacecraft::glonassToGps(e.tb);

    spacecraft::CalculatorGLN calc;
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(calc.cached(i).data[0].time, -1.0);
        EXPECT_EQ(calc.cached(i).data[1].eid, -1);
        EXPECT_EQ(calc.cached(i).index, 0);
    }
    spacecraft::ApproximantData d;
    ASSERT_TRUE(calc.evaluate(e, tb + 1190, 5, d));
    EXPECT_FALSE(calc.evaluate(e, tb + 2391, 5, d));
    EXPECT_EQ(d.eid, -1);
    ASSERT_TRUE(calc.evaluate(e, tb - 1190, 5, d));
    // The issue is the quarter-hour number of tb: 36000 / 900 = 40.
    EXPECT_EQ(d.eid, 40);
    EXPECT_EQ(d.frequencyNumber, -4);
    EXPECT_EQ(d.timeOfEphemeris, static_cast<long long>(tb));
    EXPECT_EQ(d.timeOfFrame, static_cast<long long>(tb) - 30);
    // The broadcast tau enters with a minus sign, and gamma is multiplied by the time from tb to
    // t, not to the first sample.
    EXPECT_NEAR(d.clockCoeffs[0], (-double(1e-5f) + double(1e-12f) * -1190) * 299792458.0, 1e-9);
    for (double b : d.relativisticBiases) EXPECT_EQ(b, 0.0);

    // The cache moves with each call: the reference now sits at this call's first sample.
    const auto& slot = calc.cached(5);
    const auto& ref = slot.data[slot.index];
    EXPECT_DOUBLE_EQ(ref.time, tb - 1200);
    EXPECT_EQ(ref.position.x, d.positions[0].x);
    // A fresh calculator integrating straight from t_b lands within millimetres of the cached path.
    spacecraft::CalculatorGLN fresh;
    spacecraft::ApproximantData f;
    // The first sample is at tb + 290: calc gets there over 1490 s from its reference at tb -
    // 1200, fresh over 290 s from tb.
    ASSERT_TRUE(calc.evaluate(e, tb + 300, 5, d));
    ASSERT_TRUE(fresh.evaluate(e, tb + 300, 5, f));
    EXPECT_LT(orbittest::norm(d.positions[2], f.positions[2]), 0.01);

    // Two issues alternate in the two references; a third replaces the older.
    spacecraft::zek::GlnEphemeris e2 = e, e3 = e;
    e2.tb = e.tb + 1800;
    e3.tb = e.tb + 3600;
    ASSERT_TRUE(calc.evaluate(e2, tb + 1800, 5, d));
    // An issue not yet cached is written to the reference that index does not point at, and index
    // then moves to it.
    const int i2 = calc.cached(5).index;
    ASSERT_TRUE(calc.evaluate(e, tb + 10, 5, d));
    EXPECT_EQ(calc.cached(5).index, i2);  // found in the other reference: nothing flips
    EXPECT_EQ(calc.cached(5).data[1 - i2].eid, 40);
    // The reference was moved to the first sample of the last call, tb + 10 - 10.
    EXPECT_DOUBLE_EQ(calc.cached(5).data[1 - i2].time, tb);
    ASSERT_TRUE(calc.evaluate(e3, tb + 3600, 5, d));
    // The entry replaced is the one index does not point at, not the least recently used: e was
    // evaluated last, yet e3 overwrites it because index still pointed at e2.
    EXPECT_EQ(calc.cached(5).index, 1 - i2);
    EXPECT_EQ(calc.cached(5).data[1 - i2].eid, 44);
    EXPECT_EQ(calc.cached(5).data[i2].eid, 42);

    // Refused: satellite index outside the cache, unhealthy, no reference time.
    spacecraft::zek::GlnEphemeris bad = e;
    bad.svIndex = 64;
    EXPECT_FALSE(calc.evaluate(bad, tb, 5, d));
    // Starting again from the good record leaves one defect per case.
    bad = e;
    bad.isHealthy = false;
    EXPECT_FALSE(calc.evaluate(bad, tb, 5, d));
    bad = e;
    bad.tb = -1;
    EXPECT_FALSE(calc.evaluate(bad, tb, 5, d));
    spacecraft::leapSecond = 0;
}
