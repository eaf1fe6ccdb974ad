/*
 * Checks the stores built on Keplerian orbits for GPS, Galileo and NavIC: week handling, age
 * limits, record checks, the orbit itself and the clock terms. Records are changed one field at a
 * time and either inserted or passed straight to a check. Position requests leave a cached point
 * in the store, so earlier requests affect how later ones are computed, and tests that need an
 * independent result use a second store.
 */
#include <gtest/gtest.h>

#include "Records.h"
#include "ephemeris/KeplerEph.h"

namespace {

using namespace testrec;

// The week is chosen so that toe lies nearest to the reception time. Received at 604000 with toe
// 1000, the gap of -603000 s means week 102 + 1 = 103. Weeks are reduced modulo 1024, so a step
// past either end must wrap.
TEST(Kepler, ReferenceWeekOfToeAcrossWeekBoundaries) {
    // Received late on Saturday, toe early in the next week.
    EXPECT_EQ(ephRefTime(2150, 1024, 604000, 1000).week(), 2150 % 1024 + 1);
    // Received early on Sunday, toe late on the previous Saturday; from week 0 the week before is 1023.
    EXPECT_EQ(ephRefTime(2048, 1024, 100, 603000).week(), 1023);
    EXPECT_EQ(ephRefTime(2149, 1024, 100, 7200).week(), 2149 % 1024);
    // The next week of 1023 is week 0.
    EXPECT_EQ(ephRefTime(1023, 1024, 604000, 1000).week(), 0);
}

TEST(Kepler, AgeAcrossThe1024WeekRollOver) {
    SvEphGps s(2);
    GpsEphData r = gpsRecord();
    r.week = 2047;  // week 1023 of the second cycle
    r.rxTow = 604000;
    r.toe = r.toc = 604000;
    s.insert(r);
    s.approximation(gpsAt(2048, 0));
    SvClockOut c;
    ASSERT_EQ(s.svClock(gpsAt(2048, 100), c, -1), kEphOk);
    // 800 s remain in week 2047 and 100 s have passed in 2048. Reduced weeks 1023 and 0 must count
    // as neighbours.
    EXPECT_DOUBLE_EQ(c.age, 900.0);
}

// The limit is half the fit interval plus 2100 s. Without the flag the interval is 4 h whatever
// iodc says: 7200 + 2100 = 9300. With it, iodc picks the length, so 240 means 8 h and 14400 + 2100
// = 16500. An iodc outside the listed ranges, such as 2000, falls back to 4 h.
TEST(Kepler, GpsMaximumAgeFromFitInterval) {
    GpsEphData r = gpsRecord();
    struct Case {
        uint32_t fit;
        int iodc;
        double maxAge;
    } cases[] = {{0, 1021, 9300},   {1, 1021, 48900},  {1, 1000, 12900}, {1, 240, 16500},
                 {1, 496, 27300},   {1, 505, 92100},   {1, 511, 135300}, {1, 760, 178500},
                 {1, 1009, 221700}, {1, 1015, 264900}, {1, 2000, 9300}};
    for (const Case& c : cases) {
        r.fitInterval = c.fit;
        r.iodc = c.iodc;
        EXPECT_EQ(SvEphGps::maxAge(r), c.maxAge) << c.fit << " " << c.iodc;
    }
}

TEST(Kepler, GpsRecordValidityAndRangeAccuracy) {
    SvEphGps s(0);
    GpsEphData r = gpsRecord();
    // A record is refused when toc and toe differ, or when the low eight bits of iodc do not match
    // iode: 302 leaves 46 against 45, while 301 leaves 45 and is stored.
    r.toc = r.toe + 16;
    s.insert(r);
    r = gpsRecord();
    r.iodc = 45 + 256 + 1;
    s.insert(r);
    EXPECT_EQ(s.ephCount(), 0);
    r.iodc = 45 + 256;
    s.insert(r);
    EXPECT_EQ(s.ephCount(), 1);
    r.ura = 15;
    EXPECT_EQ(s.getRangeRMS(r), 10000.0f);
    r.ura = 6;
    EXPECT_EQ(s.getRangeRMS(r), 16.0f);
    IrnssEphData n;
    n.ura = 15;
    EXPECT_EQ(SvEphIrnss(0).getRangeRMS(n), 10000.0f);
}

TEST(Kepler, GalileoStoresOnlyUsableInavRecords) {
    SvEphGal s(0);
    GalEphData r;
    r.navSource = 4;  // F/NAV
    r.toe = r.toc = 600;
    s.insert(r);
    EXPECT_EQ(s.ephCount(), 0);
    r.navSource = 3;
    // One usable signal is enough for storing, even though checkHealth refuses the same record.
    r.dvs = 0x01;  // E1-B without guarantee, E5b fine
    s.insert(r);
    EXPECT_EQ(s.ephCount(), 1);
    // Health follows the first signal named: E1-B here.
    EXPECT_FALSE(s.checkHealth(r));
    r.dvs = 0;
    r.health = 0x04;  // E5b unhealthy, E1-B fine
    EXPECT_TRUE(s.checkHealth(r));
    // Source 2 names E5b alone, so its health bit now counts. Source 0 names no signal and is
    // never healthy.
    r.navSource = 2;
    EXPECT_FALSE(s.checkHealth(r));
    r.navSource = 0;
    EXPECT_FALSE(s.checkHealth(r));
}

TEST(Kepler, VelocityAndAccelerationAreDerivativesOfPosition) {
    SvEphGps s(2);
    s.insert(gpsRecord());
    s.approximation(gpsAt(2150, 0));
    // Steps of one second are too long for extrapolation from the cached point, so all three
    // positions are full evaluations. Extrapolated ones would agree with their derivatives by
    // construction.
    const double t0 = 9000.0, h = 1.0;
    SvPosOut m, c, p;
    ASSERT_EQ(s.svPos(gpsAt(2150, t0 - h), m, -1), kEphOk);
    ASSERT_EQ(s.svPos(gpsAt(2150, t0), c, -1), kEphOk);
    ASSERT_EQ(s.svPos(gpsAt(2150, t0 + h), p, -1), kEphOk);
    const double r = std::sqrt(c.pos[0] * c.pos[0] + c.pos[1] * c.pos[1] + c.pos[2] * c.pos[2]);
    EXPECT_NEAR(r, 26.56e6, 0.5e6);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(c.vel[i], (p.pos[i] - m.pos[i]) / (2 * h), 1e-3);
        EXPECT_NEAR(c.acc[i], (p.vel[i] - m.vel[i]) / (2 * h), 1e-6);
    }
}

TEST(Kepler, CachedPointIsExtrapolatedWithinTwoTenthsOfASecond) {
    SvEphGps s(2);
    s.insert(gpsRecord());
    s.approximation(gpsAt(2150, 0));
    SvPosOut a, b, full;
    ASSERT_EQ(s.svPos(gpsAt(2150, 9000), a, -1), kEphOk);
    ASSERT_EQ(s.svPos(gpsAt(2150, 9000.1), b, -1), kEphOk);
    for (int i = 0; i < 3; ++i) {
        // Second-order step from the cached point: velocity times 0.1 s plus half the acceleration
        // times 0.1 squared.
        EXPECT_DOUBLE_EQ(b.pos[i], a.pos[i] + (a.vel[i] + 0.05 * a.acc[i]) * 0.1);
    }
    // With no cached point, this store has to evaluate the orbit in full.
    SvEphGps fresh(2);
    fresh.insert(gpsRecord());
    fresh.approximation(gpsAt(2150, 0));
    ASSERT_EQ(fresh.svPos(gpsAt(2150, 9000.1), full, -1), kEphOk);
    EXPECT_NEAR(b.pos[0], full.pos[0], 1e-3);
    // 0.3 s later: a full evaluation.
    ASSERT_EQ(s.svPos(gpsAt(2150, 9000.4), b, -1), kEphOk);
    ASSERT_EQ(fresh.svPos(gpsAt(2150, 9000.4), full, -1), kEphOk);
    EXPECT_DOUBLE_EQ(b.pos[0], full.pos[0]);
}

TEST(Kepler, NonConvergingOrbitFails) {
    SvEphGps s(2);
    GpsEphData r = gpsRecord();
    // With an eccentricity this close to 1 and a small anomaly, iterating Kepler's equation hardly
    // gains per step and runs out of tries.
    r.ecc = 0.999999;
    r.m0 = 0.001;
    s.insert(r);
    s.approximation(gpsAt(2150, 0));
    SvPosOut p;
    EXPECT_EQ(s.svPos(gpsAt(2150, 7200), p, -1), kEphOrbitFailed);
    // A start value of 1 shows that the rate is written on failure too.
    double rate = 1.0;
    EXPECT_EQ(s.getRelCor(0.0, r, rate), 0.0);
    EXPECT_EQ(rate, 0.0);
}

TEST(Kepler, RelativisticTermAndItsRate) {
    SvEphGps s(2);
    GpsEphData r = gpsRecord();
    double rate = 0, rm = 0, rp = 0;
    const double rel = s.getRelCor(100.0, r, rate);
    // The cube of sqrtA is the axis to the power 1.5, as Kepler's third law needs. The loop below
    // then solves for E independently of the store.
    const double n = std::sqrt(3.986005e14) / std::pow(r.sqrtA, 3) + r.deltaN;
    double E = r.m0 + n * 100.0;
    for (int i = 0; i < 20; ++i) {
        E = r.m0 + n * 100.0 + r.ecc * std::sin(E);
    }
    EXPECT_NEAR(rel, -4.442807633e-10 * r.ecc * r.sqrtA * std::sin(E), 1e-15);
    const double h = 10.0;
    const double d = (s.getRelCor(100.0 + h, r, rp) - s.getRelCor(100.0 - h, r, rm)) / (2 * h);
    EXPECT_NEAR(rate, d, 1e-14);
}

}  // namespace

namespace {

// NavIC limits and health, worked by hand.
TEST(Kepler, NavicAgeLimitFromReceptionAndHealth) {
    IrnssEphData r;
    r.week = 1100;
    r.rxTow = 1000;
    r.toe = 7200;
    r.toc = 3600;
    // The age counts from toe, so the 6200 s from reception to toe are part of the limit: 11900 s
    // in all.
    EXPECT_EQ(SvEphIrnss::maxAge(r), 6200.0 + 5400.0 + 300.0);
    SvEphIrnss s(2);
    r.health = 0x04;
    EXPECT_FALSE(s.checkHealth(r));
    r.health = 0x03;
    EXPECT_TRUE(s.checkHealth(r));
    r.ura = 2;
    EXPECT_EQ(s.getRangeRMS(r), 4.85f);
    r.af0 = 1e-5;
    r.af1 = 2e-12;
    r.af2 = 1e-18;
    // At 100 s the drift adds 2e-10 and the quadratic term 1e-14; in the rate that term counts
    // twice, 2 * 1e-18 * 100.
    EXPECT_DOUBLE_EQ(s.computeTimeCor(r, 100.0), 1e-5 + 2e-10 + 1e-14);
    EXPECT_DOUBLE_EQ(s.computeTimeCorDt(r, 100.0), 2e-12 + 2e-16);
    IodData d;
    getIodData(r, d);
    // The time of day comes from reception, the clock issue from toc, not toe.
    EXPECT_EQ(d.timeOfDay, 1000);
    EXPECT_EQ(d.clockIssue, 3600);
}

}  // namespace
