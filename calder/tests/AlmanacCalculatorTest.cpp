// The almanac calculator on almanacs built here: satellites placed where the geometry is known,
// the recompute policy with its count of orbit computations, the week and day arithmetic, and
// damaged almanacs that must come back.
#include <cmath>
#include <limits>
#include <memory>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "Calculators/AlmanacCalculator.h"
#include "Calculators/AlmanacOrbits.h"

namespace almanaccalculatortest {

namespace pt = boost::posix_time;
namespace gr = boost::gregorian;
using namespace almanac_data;

// Metres from the Earth's centre to the observer that equator() builds.
constexpr double kR = 6378137.0;
// Start of GPS week 0. Times in these tests are counted from it in plain weeks and seconds,
// without leap seconds.
const pt::ptime kGpsEpoch(gr::date(1980, 1, 6));
// Week 2367, 100000 s into it.
const pt::ptime kT = kGpsEpoch + pt::hours(24 * 7 * 2367) + pt::seconds(100000);

// On the equator at longitude 0.
Position::Whole equator(double dx = 0) {
    // At this place up is +X, east is +Y and north is +Z, which makes the expected angles easy to
    // work out by hand. dx lifts the observer straight up, so 101 means a move of 101 m.
    Position::Whole p;
    p.XYZ.valid = true;
    p.XYZ.x = kR + dx;
    p.GEO.valid = true;
    return p;
}

// Everything not set stays zero, eccentricity and angles included, which gives a circular orbit
// starting at the node. Callers pass the week as the almanac would carry it, reduced modulo 1024
// where it matters.
std::shared_ptr<Almanac> gps(unsigned sv, int wna, int toa) {
    auto a = std::make_shared<GpsAlmanac>();
    a->_Data = {};
    a->_Data.sv = static_cast<std::uint8_t>(sv);
    a->_Data.wna = static_cast<std::int16_t>(wna);
    a->_Data.toa = toa;
    // Root of the orbit radius: squared, it is about 26 561.6 km.
    a->_Data.rootA = 5153.7955f;
    return a;
}

// A satellite at rest or in straight flight: position at kT, velocity.
std::shared_ptr<Almanac> sbas(double x, double y, double z, float vx = 0, float vy = 0, float vz = 0) {
    auto a = std::make_shared<WaasAlmanac>();
    a->_Data = {};
    // The tests look this satellite up under 131, whatever its position.
    a->_Data.WAAS_PRN = 131;
    a->_Data.xg = static_cast<std::int32_t>(x);
    a->_Data.yg = static_cast<std::int32_t>(y);
    a->_Data.zg = static_cast<std::int32_t>(z);
    a->_Data.vxg = vx;
    a->_Data.vyg = vy;
    a->_Data.vzg = vz;
    // Time of week and week number together are kT, so at kT the satellite stands exactly at the
    // given position and the velocity has had no effect yet.
    a->_Data.tow = 100000;
    a->_Data.wn = 2367;
    return a;
}

// With sn 5 the calculator files this almanac under id 42, the number used in the lookups below.
// The health of 1 matters, since 0 makes the orbit fail. The eccentricity is a parameter so that
// an extreme one can be tried.
std::shared_ptr<Almanac> glonass(float ecc = 0.001f) {
    auto a = std::make_shared<GlonassAlmanac>();
    a->_Data = {};
    a->_Data.sn = 5;
    a->_Data.dna = 200;
    a->_Data.tlam = 30000;
    a->_Data.health = 1;
    a->_Data.ecc = ecc;
    a->_Data.lambda = 0.1f;
    a->_Data.argPer = 0.2f;
    a->_Data.delT = -2655.0f;
    a->_Data.deli = 0.01f;
    return a;
}

// Fixes the starting point of the orbit computation, where the answer is known without any
// propagation.
TEST(AlmanacCalculator, CircularOrbitAtItsReferenceTimeStandsOverTheNode) {
    // M = 0 and argument of latitude 0 at the week's start: the satellite is at (A, 0, 0).
    CAlmanacCalculator calculator;
    // 2367 % 1024 is 319, so the calculator has to bring the short week and the full date
    // together. With toa 0 and the time at the week's start, no time has passed since the
    // reference.
    auto a = gps(3, 2367 % 1024, 0);
    ASSERT_TRUE(calculator.addAlmanac(a));
    double az = -1, el = -1;
    const pt::ptime weekStart = kGpsEpoch + pt::hours(24 * 7 * 2367);
    ASSERT_TRUE(calculator.calculateAzimuthAndElevation(3, weekStart, equator(), az, el));
    // Only the elevation is checked, because straight overhead the azimuth has no meaning.
    EXPECT_NEAR(el, M_PI / 2, 1e-9);
    EXPECT_EQ(calculator.getAlmanaccById(3), a);
    EXPECT_EQ(calculator.getAlmanaccById(4), nullptr);
}

// Seen from the observer the satellite is 1000 m west and 1e7 m north, an angle of -1e-4 rad. It
// has to be wrapped to 2 pi - 1e-4, and the result must stay below a full turn.
TEST(AlmanacCalculator, AzimuthJustWestOfNorthIsJustUnderTwoPi) {
    CAlmanacCalculator calculator;
    auto a = sbas(kR + 1e7, -1000, 1e7);
    ASSERT_TRUE(calculator.addAlmanac(a));
    double az = 0, el = 0;
    ASSERT_TRUE(calculator.calculateAzimuthAndElevation(131, kT, equator(), az, el));
    EXPECT_LT(az, 2 * M_PI);
    EXPECT_NEAR(az, 2 * M_PI - 1e-4, 1e-6);
}

// Results are kept while time and place change little; the counter shows whether an orbit was
// really computed again.
TEST(AlmanacCalculator, RecomputePolicyAndCountOfOrbitComputations) {
    CAlmanacCalculator calculator;
    auto a = sbas(kR + 2e7, 0, -1e6, 0, 0, 100);  // rising through the zenith
    ASSERT_TRUE(calculator.addAlmanac(a));
    double az = 0, el0 = 0, el = 0;
    ASSERT_TRUE(calculator.calculateAzimuthAndElevation(131, kT, equator(), az, el0));
    EXPECT_EQ(calculator.orbitComputations(), 1u);
    struct Case {
        int seconds;
        double metres;
        bool moved;
        std::uint64_t orbits;
    } cases[] = {
        {19, 50, false, 1},   // within both thresholds: the stored angles
        {0, 100, false, 1},   // exactly 100 m is not beyond it
        {0, 101, true, 1},    // beyond the distance: new angles from the stored orbit
        {21, 0, true, 2},     // beyond the time: the orbit again
    };
    // The rows run in order on one calculator and build on what the previous row left stored, so
    // they cannot be rearranged.
    for (const auto& c : cases) {
        el = el0;
        ASSERT_TRUE(calculator.calculateAzimuthAndElevation(131, kT + pt::seconds(c.seconds), equator(c.metres), az, el));
        // Exact comparison is intended: stored angles come back bit for bit, so any difference
        // means a new calculation.
        EXPECT_EQ(el != el0, c.moved) << c.seconds << " s " << c.metres << " m";
        EXPECT_EQ(calculator.orbitComputations(), c.orbits) << c.seconds << " s " << c.metres << " m";
        // The next row is compared with this row's result, not with the first one.
        el0 = el;
    }

    // A trend costs at most three orbits, and none more while within 20 s and 100 m.
    CAlmanacCalculator fresh;
    // A new calculator, because the limit of three needs a count that starts at zero and no stored
    // orbit to draw on.
    ASSERT_TRUE(fresh.addAlmanac(a));
    EXPECT_EQ(fresh.calculateElevationTrend(131, equator(), kT), eetAscending);
    EXPECT_LE(fresh.orbitComputations(), 3u);
    const auto after = fresh.orbitComputations();
    // Runs at 1, 6, 11 and 16 s with a shift of 50 m, all inside both thresholds.
    for (int s = 1; s <= 20; s += 5) {
        EXPECT_EQ(fresh.calculateElevationTrend(131, equator(50), kT + pt::seconds(s)), eetAscending);
    }
    EXPECT_EQ(fresh.orbitComputations(), after);
    // 25 s is past the time threshold, so a new trend may cost up to three orbits again.
    fresh.calculateElevationTrend(131, equator(), kT + pt::seconds(25));
    EXPECT_LE(fresh.orbitComputations(), after + 3);
}

// Each satellite is placed so that its elevation peaks, rises, falls, bottoms out or stands still
// at kT. In the "nearest" case it lies 1000 km under the horizon plane and 1000 km north; its
// sideways motion is just then at the closest point, so the elevation of -45 degrees is the
// lowest.
TEST(AlmanacCalculator, TrendSteps) {
    struct Case {
        const char* what;
        std::shared_ptr<Almanac> almanac;
        EElevationTrend trend;
    } cases[] = {
        {"at the zenith", sbas(kR + 2e7, 0, 0, 0, 0, 100), eetApogee},
        {"rising", sbas(kR + 2e7, 0, -1e6, 0, 0, 100), eetAscending},
        {"setting", sbas(kR + 2e7, 0, -1e6, 0, 0, -100), eetDescending},
        {"below the horizon, nearest", sbas(kR - 1e6, 0, 1e6, 0, 100, 0), eetPit},
        {"still", sbas(kR + 3e7, 1e6, 1e6), eetGeostationary},
    };
    // All rows use id 131, so each gets its own calculator and no stored trend leaks into the
    // next.
    for (auto& c : cases) {
        CAlmanacCalculator calculator;
        ASSERT_TRUE(calculator.addAlmanac(c.almanac));
        EXPECT_EQ(calculator.calculateElevationTrend(131, equator(), kT), c.trend) << c.what;
    }
    CAlmanacCalculator calculator;
    // Without an almanac for the id the answer is unknown, not an error.
    EXPECT_EQ(calculator.calculateElevationTrend(131, equator(), kT), eetUnknown);
    auto a = sbas(kR + 2e7, 0, -1e6, 0, 0, 100);
    ASSERT_TRUE(calculator.addAlmanac(a));
    // An invalid time also gives unknown, and the next line shows that it does not spoil later
    // calls.
    EXPECT_EQ(calculator.calculateElevationTrend(131, equator(), pt::ptime(pt::not_a_date_time)), eetUnknown);
    EXPECT_EQ(calculator.calculateElevationTrend(131, equator(), kT), eetAscending);
    // The current orbit fails (a week too far): unknown.
    EXPECT_EQ(calculator.calculateElevationTrend(131, equator(), kT + pt::hours(24 * 7 * 6)), eetUnknown);
}

// Checks the signed time from almanac reference to now, in seconds, for systems that number their
// weeks differently.
TEST(AlmanacCalculator, WeekArithmetic) {
    CAlmanacCalculator calculator;
    auto a = gps(1, 0, 0);
    // The orbit object is made directly, without going through the calculator, so that retEpoch
    // can be called with chosen weeks.
    auto compute = KeplerCompute::create<KeplerAlmanacData, GPSCompute>(a, calculator,
                                                                         static_cast<GpsAlmanac&>(*a)._Data);
    ASSERT_TRUE(compute);
    auto& kepler = static_cast<KeplerCompute&>(*compute);
    struct Case {
        unsigned week;
        int wna;
        bool ok;
        double tk;
    } cases[] = {
        {103, 100, true, 5 + 3 * 604800 - 10},
        {105, 100, false, 0},
        {1025, 1023, true, 5 + 2 * 604800 - 10},
        {100, 103, true, 5 - 3 * 604800 - 10},
    };
    // With second 5 and toa 10, weeks 103 and 100 give 5 + 1814400 - 10 = 1814395. A gap of three
    // weeks is accepted in both directions, one of five is refused, and 1025 against 1023 is two
    // weeks although the short week number has wrapped between them.
    for (const auto& c : cases) {
        KeplerCompute::NormalizedAlmanac n;
        n.wna = c.wna;
        n.toa = 10;
        double tk = 0;
        EXPECT_EQ(kepler.retEpoch(c.week, 5, n, tk), c.ok) << c.week << " " << c.wna;
        // After a refusal tk has no agreed value.
        if (c.ok) {
            EXPECT_EQ(tk, c.tk) << c.week;
        }
    }
    auto b = std::make_shared<BeiDouAlmanac>();
    b->_Data = {};
    b->_Data.Sv = 20;
    b->_Data.RootA = 5282.6f;
    std::shared_ptr<Almanac> ab = b;
    auto bds = KeplerCompute::create<BeiDouData, BeiDouCompute>(ab, calculator, b->_Data);
    ASSERT_TRUE(bds);
    KeplerCompute::NormalizedAlmanac n;
    n.wna = 42;
    double tk = 0;
    // The expected two weeks fit a comparison modulo 256: 300 leaves 44, and 44 - 42 = 2.
    ASSERT_TRUE(static_cast<KeplerCompute&>(*bds).retEpoch(300, 0, n, tk));
    EXPECT_EQ(tk, 2 * 604800);
    auto g = std::make_shared<GalileoAlmanac>();
    g->_Data = {};
    g->_Data.nSvNum = 11;
    std::shared_ptr<Almanac> ag = g;
    auto gal = KeplerCompute::create<GalileoData, GalileoCompute>(ag, calculator, g->_Data);
    ASSERT_TRUE(gal);
    n.wna = 1300;
    ASSERT_TRUE(static_cast<KeplerCompute&>(*gal).retEpoch(1310, 0, n, tk));  // no age limit
    EXPECT_EQ(tk, 10 * 604800);

    // Starting at 1 shows that the zeros below were really written.
    unsigned short week = 1;
    long ms = 1;
    EXPECT_TRUE(kepler.convertSysTime(kGpsEpoch, week, ms));
    EXPECT_EQ(week, 0);
    EXPECT_EQ(ms, 0);
    // A time before the epoch has no week number, and even one microsecond early is refused.
    EXPECT_FALSE(kepler.convertSysTime(kGpsEpoch - pt::microseconds(1), week, ms));
}

// A week without an offset of its own may borrow one from a neighbouring week, counted round the
// 1024-week cycle.
TEST(AlmanacCalculator, UtcOffsetByWeek) {
    CAlmanacCalculator calculator;
    char offset = 0;
    EXPECT_FALSE(calculator.getUtcToGpsTimeOffset(0, offset));
    calculator.addUtcToGpsTimeOffset(1023, 18);
    calculator.addUtcToGpsTimeOffset(1025, 19);
    // Week 0 has no entry and takes 18 from 1023, the week before it in the cycle.
    EXPECT_TRUE(calculator.getUtcToGpsTimeOffset(0, offset));
    EXPECT_EQ(offset, 18);
    offset = 0;
    EXPECT_FALSE(calculator.getUtcToGpsTimeOffset(1025, offset));  // 1, 0 and 2: stored weeks are not reduced
    // A failed lookup leaves the output as it was.
    EXPECT_EQ(offset, 0);
    calculator.addUtcToGpsTimeOffset(2, 17);
    // The query 1025 reduces to 1 and now finds its neighbour, week 2.
    EXPECT_TRUE(calculator.getUtcToGpsTimeOffset(1025, offset));
    EXPECT_EQ(offset, 17);
}

// Covers the day number within the four-year interval and the seconds of the day, both after a
// shift of three hours and the stored offset.
TEST(AlmanacCalculator, GlonassDayAndTime) {
    CAlmanacCalculator calculator;
    auto a = glonass();
    auto compute = GLONASCompute::create(a, calculator, static_cast<GlonassAlmanac&>(*a)._Data);
    ASSERT_TRUE(compute);
    auto& glo = static_cast<GLONASCompute&>(*compute);
    int day = 0;
    float seconds = 0;
    const pt::ptime evening(gr::date(2023, 12, 31), pt::time_duration(21, 30, 0));
    EXPECT_FALSE(glo.glonassDayAndTime(evening, day, seconds));  // no leap seconds stored yet
    // Fills the whole week cycle, so no date below can fail for want of an offset.
    for (unsigned short w = 0; w < 1024; ++w) calculator.addUtcToGpsTimeOffset(w, 18);
    struct Case {
        pt::ptime t;
        int day;
        float seconds;
    } cases[] = {
        {evening, 1462, 1818},
        {pt::ptime(gr::date(2024, 12, 31), pt::time_duration(21, 30, 0)), 367, 1818},
        {pt::ptime(gr::date(2025, 3, 1)), 366 + 31 + 28 + 1, 10818},
        {pt::ptime(gr::date(2100, 1, 1)), 366 + 3 * 365 + 1, 10818},  // from 2096: 2100 is no leap year
    };
    // 21:30 plus three hours and 18 s is 00:30:18 of the next day, or 1818 s. In the first row the
    // count runs on past the 1461 days of 2020 to 2023 and gives 1462 instead of starting again at
    // 1.
    for (const auto& c : cases) {
        ASSERT_TRUE(glo.glonassDayAndTime(c.t, day, seconds)) << c.t;
        EXPECT_EQ(day, c.day) << c.t;
        EXPECT_EQ(seconds, c.seconds) << c.t;
    }
    // Day 2 of the next interval is more than 1000 days from an almanac of day 1461.
    auto late = glonass();
    static_cast<GlonassAlmanac&>(*late)._Data.dna = 1461;
    ASSERT_TRUE(calculator.addAlmanac(late));
    double az = 0, el = 0;
    EXPECT_FALSE(calculator.calculateAzimuthAndElevation(42, pt::ptime(gr::date(2024, 1, 2)), equator(), az, el));
    // 30 December 2023 is day 1460, one day from the almanac, so the same almanac works here.
    EXPECT_TRUE(calculator.calculateAzimuthAndElevation(42, pt::ptime(gr::date(2023, 12, 30)), equator(), az, el));
}

// A test view of a GLONASS orbit's coordinates.
struct GlonassProbe : GLONASCompute {
    using GLONASCompute::GLONASCompute;
    // The length is the same in whatever rotated frame the coordinates are given.
    double radius() const { return std::sqrt(satX * satX + satY * satY + satZ * satZ); }
    // Supplies the data and number directly, as the probe is not made by create. Only a pointer is
    // kept, so the almanac must outlive the probe, and later changes to its fields are seen
    // without binding again.
    void bind(GlonassData const& d) {
        data = &d;
        satelliteNumber = d.sn;
    }
};

TEST(AlmanacCalculator, GlonassOrbitRadiusAndHealth) {
    CAlmanacCalculator calculator;
    for (unsigned short w = 0; w < 1024; ++w) calculator.addUtcToGpsTimeOffset(w, 18);
    auto a = glonass();
    GlonassProbe probe(a, calculator);
    probe.bind(static_cast<GlonassAlmanac&>(*a)._Data);
    const pt::ptime t(gr::date(2024, 7, 18), pt::time_duration(8, 0, 0));  // day 200 of 2024
    ASSERT_TRUE(probe.calcSatCoord(t));
    // An eccentricity of 0.001 moves the radius by about 25 km either way, well within the
    // tolerance of 100 km.
    EXPECT_NEAR(probe.radius(), 25.51e6, 0.1e6);
    // The health is read on each computation: 0 is refused, while 1 above and 3 below are
    // accepted.
    static_cast<GlonassAlmanac&>(*a)._Data.health = 0;
    EXPECT_FALSE(probe.calcSatCoord(t));
    static_cast<GlonassAlmanac&>(*a)._Data.health = 3;
    EXPECT_TRUE(probe.calcSatCoord(t));
}

// Broken values must lead to a clean refusal or finite angles, and never to an endless
// calculation.
TEST(AlmanacCalculator, DamagedAlmanacsReturn) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const pt::ptime t(gr::date(2024, 7, 18), pt::time_duration(8, 0, 0));
    const auto tryOne = [&](std::shared_ptr<Almanac> a, unsigned char usi) {
        CAlmanacCalculator calculator;
        for (unsigned short w = 0; w < 1024; ++w) calculator.addUtcToGpsTimeOffset(w, 18);
        // The result is ignored on purpose: a damaged almanac may be refused here or fail later in
        // the calculation.
        calculator.addAlmanac(a);
        double az = 0, el = 0;
        const bool ok = calculator.calculateAzimuthAndElevation(usi, t, equator(), az, el);
        if (ok) {
            EXPECT_TRUE(std::isfinite(az) && std::isfinite(el));
        }
        // Called only to see that it returns; its answer is not checked.
        calculator.calculateElevationTrend(usi, equator(), t);
        return ok;
    };
    // The date falls in week 2323, so the GPS almanacs below carry 2323 % 1024 = 275. They are
    // current, which leaves the NaN as the reason for failure.
    const unsigned week = (t - kGpsEpoch).hours() / (24 * 7);
    // Named field by field: a member pointer into the packed records loses their packing, and its
    // unaligned store faults on ARM.
    using SetGps = void (*)(KeplerAlmanacData&, float);
    for (SetGps set : {SetGps([](KeplerAlmanacData& d, float v) { d.m0 = v; }),
                       SetGps([](KeplerAlmanacData& d, float v) { d.deli = v; }),
                       SetGps([](KeplerAlmanacData& d, float v) { d.omegaDot = v; })}) {
        auto a = gps(7, static_cast<int>(week % 1024), 0);
        set(static_cast<GpsAlmanac&>(*a)._Data, nan);
        EXPECT_FALSE(tryOne(a, 7));
    }
    using SetGlonass = void (*)(GlonassData&, float);
    for (SetGlonass set : {SetGlonass([](GlonassData& d, float v) { d.delT = v; }),
                           SetGlonass([](GlonassData& d, float v) { d.delTdt = v; }),
                           SetGlonass([](GlonassData& d, float v) { d.deli = v; })}) {
        auto a = glonass();
        set(static_cast<GlonassAlmanac&>(*a)._Data, nan);
        EXPECT_FALSE(tryOne(a, 42));
    }
    // Nearly parabolic but still an ellipse: success and failure are both allowed, as long as the
    // call ends and any angles are finite.
    tryOne(glonass(0.999f), 42);
    auto healthy = glonass();
    // The control case: with sound values the same setup succeeds, so the failures above come from
    // the damaged fields.
    EXPECT_TRUE(tryOne(healthy, 42));
}

// A refused almanac must leave the stored one in place, while a valid one for the same id replaces
// it.
TEST(AlmanacCalculator, RefusedAlmanacsKeepTheEarlierOne) {
    CAlmanacCalculator calculator;
    auto good = gps(9, 0, 0);
    ASSERT_TRUE(calculator.addAlmanac(good));
    auto bad = gps(9, 0, 0);
    // An eccentricity of 1 or more is not a closed orbit.
    static_cast<GpsAlmanac&>(*bad)._Data.ecc = 1.5f;
    EXPECT_FALSE(calculator.addAlmanac(bad));
    EXPECT_EQ(calculator.getAlmanaccById(9), good);
    auto qzss = std::make_shared<QzssAlmanac>();
    qzss->_Data = static_cast<GpsAlmanac&>(*good)._Data;
    qzss->_Data.sv = 193;
    qzss->_Data.ecc = 0.95f;  // 1.01 with its offset
    std::shared_ptr<Almanac> q = qzss;
    // The raw 0.95 alone would look valid, so the check has to use the value after the offset is
    // added.
    EXPECT_FALSE(calculator.addAlmanac(q));
    std::shared_ptr<Almanac> none;
    EXPECT_FALSE(calculator.addAlmanac(none));
    auto second = gps(9, 0, 0);
    ASSERT_TRUE(calculator.addAlmanac(second));
    // Both almanacs have equal contents; comparing pointers shows that the newer object is the one
    // held.
    EXPECT_EQ(calculator.getAlmanaccById(9), second);
}

}  // namespace almanaccalculatortest
