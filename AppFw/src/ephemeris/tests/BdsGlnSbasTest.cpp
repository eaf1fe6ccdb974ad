/*
 * Checks the BeiDou, GLONASS and SBAS ephemeris stores with hand-made records, from single
 * formulas up to whole requests. Store requests follow one path: insert a record, call
 * approximation for an epoch, then ask svPos or svClock and compare the status, age and values.
 * Geometry tests go round the store and call computePosition, which knows nothing of inserted
 * issues, so that two ways to the same point can be compared. Times are given on the system's own
 * scale, so a wrong day or week in a helper shows up as a wrong age or status.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Records.h"
#include "ephemeris/BdsEph.h"
#include "ephemeris/GlnEph.h"
#include "ephemeris/SbasEph.h"

namespace {

using namespace testrec;

// The limit is the validity named by the index plus a margin of 300 s. Up to 24 the index counts
// hours, so 24 gives 24 * 3600 + 300 = 86700; from 25 it counts days, 25 being two and 31 eight.
// Index 32 is outside the table and keeps just the margin.
TEST(Bds, AgeRuleIodAndGeoNumbers) {
    struct Case {
        int v;
        double age;
    } cases[] = {{0, 3900}, {24, 86700}, {25, 2 * 86400 + 300}, {31, 8 * 86400 + 300}, {32, 300}};
    for (const Case& c : cases) {
        EXPECT_EQ(bdsAgeLimit(c.v), c.age) << c.v;
    }
    SvEphBds s(5, 2);
    BdsEphDataEx r(bdsRecord());
    r.toe = 172800;
    // The issue number is toe in units of 720 s, modulo 240. 172800 / 720 = 240 wraps to 0, and
    // 172080 / 720 = 239 is the last value before the wrap.
    EXPECT_EQ(s.getIod(r), 0);
    r.toe = 172080;
    EXPECT_EQ(s.getIod(r), 239);
    // Satellite numbers on both sides of the two GEO boundaries, 5 | 6 and 58 | 59.
    EXPECT_TRUE(SvEphBds(5, 2).isGeo());
    EXPECT_TRUE(SvEphBds(59, 2).isGeo());
    EXPECT_FALSE(SvEphBds(6, 2).isGeo());
    EXPECT_FALSE(SvEphBds(58, 2).isGeo());
    r.ura = 15;
    EXPECT_EQ(s.getRangeRMS(r), 10000.0f);
}

TEST(Bds, IssueChecksumCoversEveryPackedField) {
    const BdsEphData base = bdsRecord();
    const uint32_t crc = calc_iod_crc(base);
    EXPECT_LE(crc, 0xFFFFFFu);
    BdsEphData r = base;
    // Health and group delay may change within an issue, so they must leave the checksum as it
    // was.
    r.health = 1;
    r.tgd1 = 3.0;
    EXPECT_EQ(calc_iod_crc(r), crc);
    // One least significant unit of a few fields at their broadcast scales.
    r = base;
    r.af0 += std::ldexp(1.0, -33);
    EXPECT_NE(calc_iod_crc(r), crc);
    r = base;
    // Angles are broadcast in semicircles but held in radians, hence the factor of pi. Without it
    // the change would be about a third of a unit and could vanish in rounding.
    r.omegaDot += std::ldexp(1.0, -43) * 3.1415926535898;
    EXPECT_NE(calc_iod_crc(r), crc);
    // A damaged block's values beyond any field, or not numbers, still give a checksum.
    r = base;
    r.af0 = -1.46151e+51;
    // Converting a NaN, an infinity or a far too large double to an integer is undefined in C++,
    // so such values need handling before they are packed. No particular checksum is asked for,
    // just one within 24 bits.
    r.m0 = std::nan("");
    r.sqrtA = HUGE_VAL;
    EXPECT_LE(calc_iod_crc(r), 0xFFFFFFu);
    r = base;
    r.sqrtA += std::ldexp(1.0, -19);
    EXPECT_NE(calc_iod_crc(r), crc);
}

TEST(Bds, GeoPointAtReferenceTimeIsOnlyTilted) {
    SvEphBds geo(3, 2), plain(6, 2);
    BdsEphDataEx r(bdsRecord());
    SvEphBds::Point a, b;
    const util::GpsWeekSecond toe(850, 7200);
    ASSERT_TRUE(geo.computePosition(r, toe, a));
    // The same orbit with the GEO node rate, without rotation.
    ASSERT_TRUE(plain.SvEphGpsBase::computePosition(r, toe, b));
    // Adding the Earth rate cancels the subtraction in the plain formula, which leaves the node
    // rate that the GEO formula starts from.
    BdsEphDataEx inertial = r;
    inertial.omegaDot = r.omegaDot + 7.292115e-5;  // plain store subtracts the Earth rate
    ASSERT_TRUE(plain.SvEphGpsBase::computePosition(inertial, toe, b));
    // A GEO point is turned by 5 degrees about X and then about Z by the Earth's rotation since
    // the reference time. At toe the second angle is zero, so X stays as it is and Y and Z mix
    // through the sine and cosine of 5 degrees.
    const double c5 = std::cos(5.0 * M_PI / 180), s5 = std::sin(5.0 * M_PI / 180);
    EXPECT_NEAR(a.pos[0], b.pos[0], 1e-6);
    EXPECT_NEAR(a.pos[1], b.pos[1] * c5 - b.pos[2] * s5, 1e-6);
    EXPECT_NEAR(a.pos[2], b.pos[1] * s5 + b.pos[2] * c5, 1e-6);
    // A GEO stays above one point of the Earth: small Earth-fixed velocity.
    ASSERT_TRUE(geo.computePosition(r, util::GpsWeekSecond(850, 9000), a));
    // A GEO moves at about 3 km/s in inertial space, so this bound fails if the turn about Z is
    // left out of the velocity.
    EXPECT_LT(std::hypot(a.vel[0], a.vel[1], a.vel[2]), 50.0);
    // Velocity and acceleration are derivatives of the rotated position.
    SvEphBds::Point m, p;
    // Points one second either side of 9000 give central differences over 2 s. The turn about Z
    // depends on time, so the velocity needs the derivative of the rotation as well as the rotated
    // orbital velocity.
    ASSERT_TRUE(geo.computePosition(r, util::GpsWeekSecond(850, 8999), m));
    ASSERT_TRUE(geo.computePosition(r, util::GpsWeekSecond(850, 9001), p));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(a.vel[i], (p.pos[i] - m.pos[i]) / 2, 1e-3);
        EXPECT_NEAR(a.acc[i], (p.vel[i] - m.vel[i]) / 2, 1e-6);
    }
}

TEST(Bds, CnavConversionAndStore) {
    EphBdsCnav in;
    in.prn = 30;
    in.status = 3 << 5;  // MEO, healthy
    in.iode = 7;
    in.iodc = 300;
    in.week = 850;
    in.rxTow = 7000;
    in.toe = in.toc = 7200;
    in.deltaA = 100.0f;
    in.ecc = 0.001;
    in.m0 = 0.25;
    in.i0 = 0.3;
    in.omega0 = -0.5;
    in.omegaDot = -2.0e-9;
    in.a0 = 1.0e-4f;
    in.tgdB1Cp = 1.0e-9f;
    in.tgdB2ap = 2.0e-9f;
    BdsEphDataCnav rec;
    convert(in, rec);
    // Angles come in semicircles and are stored in radians.
    EXPECT_DOUBLE_EQ(rec.m0, 0.25 * 3.1415926535898);
    EXPECT_EQ(rec.iodc, 300);
    SvEphBdsCnav s(2);
    s.insert(BdsEphDataCnavEx(rec));
    s.approximation(gpsAt(0, 0));
    SvPosOut p;
    SvClockOut c;
    // The request is a date-time on the BeiDou scale (the caller shifts GPS time).
    ASSERT_EQ(s.svPos(gpsAt(850 + 1356, 7200 + 3600), p, -1), kEphOk);
    // The expected radius is the MEO reference axis plus deltaA. An eccentricity of 0.001 moves it
    // by up to about 28 km, which the 50 km tolerance takes in.
    EXPECT_NEAR(std::hypot(p.pos[0], p.pos[1], p.pos[2]), 27906100.0 + 100.0, 50000.0);
    EXPECT_EQ(p.rangeRms, 1.0f);
    EXPECT_DOUBLE_EQ(p.age, 3600.0);
    // Issue numbers are not ages: a fixed limit applies to both.
    EXPECT_EQ(s.svClock(gpsAt(850 + 1356, 7200 + 7200), c, -1), kEphOk);
    // The limit is inclusive: 7200 s after the reference time still passes, one second more does
    // not.
    EXPECT_EQ(s.svClock(gpsAt(850 + 1356, 7200 + 7201), c, -1), kEphTooOld);
    ASSERT_EQ(s.svClock(gpsAt(850 + 1356, 7200), c, -1), kEphOk);
    // Both group delays enter the bias through g. Here (2 - 1.79327) / (1 - 1.79327) is about
    // -0.26, so the bias rises by some 2.6e-10 s. The expected values start from float literals
    // because the fields are floats; a double 1.0e-4 would miss the tolerance of 1e-18.
    const double g = 1.7932703213610588;
    const double b1 = 1.0e-9f, b2 = 2.0e-9f;
    EXPECT_NEAR(c.bias, static_cast<double>(1.0e-4f) - (b2 - g * b1) / (1 - g), 1e-18);
    // A semi-major axis that shrinks below zero gives a position that is not a number.
    rec.aDot = -1.0e4f;
    // After the requested hour the axis would be 27906200 - 10000 * 3600 = -8093800 m. The caller
    // must see this in the status, not find it in the coordinates.
    SvEphBdsCnav bad(2);
    bad.insert(BdsEphDataCnavEx(rec));
    bad.approximation(gpsAt(0, 0));
    EXPECT_EQ(bad.svPos(gpsAt(850 + 1356, 7200 + 3600), p, -1), kEphNotANumber);
}

TEST(Bds, CnavOrbitMatchesTheSameD1D2Orbit) {
    // One orbit written both ways: the satellite type of the CNAV record selects the GEO rotation as
    // the satellite number does for D1/D2.
    const BdsEphData d = bdsRecord();
    BdsEphDataCnav c;
    c.week = d.week;
    c.rxTow = d.rxTow;
    c.toe = c.toc = d.toe;
    // The CNAV record holds the axis as an offset from a reference that depends on the satellite
    // type; 42162200 m serves both types tried below. The offset is a float, so the position
    // tolerance also has to take in its rounding.
    c.deltaA = static_cast<float>(d.sqrtA * d.sqrtA - 42162200.0);
    c.deltaN0 = d.deltaN;
    c.m0 = d.m0;
    c.ecc = d.ecc;
    c.omega = d.omega;
    c.omega0 = d.omega0;
    c.omegaDot = d.omegaDot;
    c.i0 = d.i0;
    c.idot = d.idot;
    c.cuc = d.cuc;
    c.cus = d.cus;
    c.crc = d.crc;
    c.crs = d.crs;
    c.cic = d.cic;
    c.cis = d.cis;
    // This is 1800 s after toe, so the GEO turn about Z is not zero and gets compared too.
    const util::GpsWeekSecond t(850, 9000);
    // Type 1 goes with satellite 3, which is a GEO, and type 2 with satellite 6, which is not.
    for (const auto& [type, sv] : {std::pair{1, 3}, std::pair{2, 6}}) {
        c.status = static_cast<uint8_t>(type << 5);
        SvEphBdsCnav::Point pc;
        SvEphBds::Point pd;
        ASSERT_TRUE(SvEphBdsCnav(2).computePosition(BdsEphDataCnavEx(c), t, pc));
        ASSERT_TRUE(SvEphBds(sv, 2).computePosition(BdsEphDataEx(d), t, pd));
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(pc.pos[i], pd.pos[i], 0.05) << type;
            EXPECT_NEAR(pc.vel[i], pd.vel[i], 1e-4) << type;
        }
    }
}

TEST(GloDaySecond, Arithmetic) {
    using util::GloDaySecond;
    // Days count within a four-year interval of 1461, and a difference is folded to the nearer
    // side. 731 becomes 731 - 1461 = -730, while 730 stays. Day numbers run from 1 to 1461, so
    // module() turns 1462 into 1, never into 0.
    EXPECT_EQ(GloDaySecond(731, 0) - GloDaySecond(0, 0), -730 * 86400.0);
    EXPECT_EQ(GloDaySecond(730, 0) - GloDaySecond(0, 0), 730 * 86400.0);
    EXPECT_EQ(GloDaySecond(1461, 5).module().day, 1461);
    EXPECT_EQ(GloDaySecond(1462, 5).module().day, 1);
    const GloDaySecond origin =
        GloDaySecond::fromDateTime(util::DateTime(util::Date(1996, 1, 1), util::Time()));
    EXPECT_EQ(origin.day, 1);
    EXPECT_EQ(origin.seconds, 0.0);
    const util::DateTime dt = GloDaySecond(1, 3600).toDateTime();
    EXPECT_EQ(dt.date().julianDay(), util::Date(1996, 1, 1).julianDay());
    EXPECT_EQ(dt.time().hours(), 1);
    GloDaySecond a = GloDaySecond(5, 0).addSeconds(-1);
    EXPECT_EQ(a.day, 4);
    EXPECT_EQ(a.seconds, 86399.0);
    a = GloDaySecond(5, 10).addSeconds(86400);
    EXPECT_EQ(a.day, 6);
    EXPECT_EQ(a.seconds, 10.0);
    // Only an unreduced day count restores the calendar date.
    const util::DateTime now(util::Date(2024, 6, 24), util::Time(8, 0, 0));
    const GloDaySecond g = GloDaySecond::fromDateTime(now);
    // A reduced day falls in the first interval, 1996 to 1999, whatever the real year is.
    EXPECT_EQ(g.toDateTime().date().julianDay(), util::Date(2024, 6, 24).julianDay());
    EXPECT_LT(g.module().toDateTime().date().year(), 2000);
    // Day 1 of a new interval against day 1461 of the previous one: a day apart, not four years.
    EXPECT_EQ(GloDaySecond(1, 100) - GloDaySecond(1461, 86000), 500.0);
}

TEST(Gln, IdentityOrderAndChecks) {
    SvEphGln s(0);
    // With no record the slot is 0; the first insert brings in the record's own.
    EXPECT_EQ(s.getSlot(), 0);
    GlnEphData r = glnRecord();
    s.insert(r);
    // A record with the same reference time counts as the same issue, even when its coordinates
    // differ.
    GlnEphData dup = r;
    dup.x += 1.0;
    s.insert(dup);
    EXPECT_EQ(s.ephCount(), 1);
    EXPECT_EQ(s.getSlot(), -4);
    // The gap between toe and tb decides the day. With tb at 36000 on day 100, toe 43201 s ahead
    // gives day 99 and toe 21601 s behind gives day 101.
    r.toe = r.tb + 43201;
    EXPECT_EQ(glnRefEpoch(r).day, 99);
    r.toe = r.tb - 21601;
    EXPECT_EQ(glnRefEpoch(r).day, 101);
    r = glnRecord();
    // Both clock terms at zero count as no clock data.
    r.tauN = 0;
    r.gammaN = 0;
    EXPECT_FALSE(s.checkClock(r));
    r = glnRecord();
    EXPECT_TRUE(s.checkPos(r));
    r.vx = 10.0;
    EXPECT_FALSE(s.checkPos(r));
    IodData d;
    getIodData(glnRecord(), d);
    // The clock issue is tb in quarter hours: 36000 / 900 = 40.
    EXPECT_EQ(d.clockIssue, 40);
}

TEST(Gln, AgeLimitAndClock) {
    SvEphGln s(2);
    s.insert(glnRecord());
    s.approximation(gloAt(100, 0));
    SvPosOut p;
    SvClockOut c;
    EXPECT_EQ(s.svPos(gloAt(100, 36000 + 2100), p, -1), kEphOk);
    // The limit of 2100 s from tb is inclusive, and special mode lets the later request through.
    EXPECT_EQ(s.svPos(gloAt(100, 36000 + 2100.5), p, -1), kEphTooOld);
    s.setSpecMode(true);
    EXPECT_EQ(s.svPos(gloAt(100, 36000 + 2100.5), p, -1), kEphOk);
    ASSERT_EQ(s.svClock(gloAt(100, 36000 + 100), c, -1), kEphOk);
    // The bias is minus tauN plus gammaN times the elapsed time: 1e-5 + 1e-12 * 100. The broadcast
    // GLONASS terms already take in the relativistic effect, so a separate relCor would count it
    // twice.
    EXPECT_NEAR(c.bias, -static_cast<double>(-1.0e-5f) + static_cast<double>(1.0e-12f) * 100, 1e-20);
    EXPECT_FLOAT_EQ(c.drift, 1.0e-12f);
    EXPECT_EQ(c.relCor, 0.0);
}

TEST(Gln, IntegrationAgreesAcrossStepRegimes) {
    // The same point reached at once and in many small steps: the schemes agree.
    SvEphGln s(2);
    const GlnEphData r = glnRecord();
    for (double gap : {59.0, 60.0, 600.0, 900.0, 2100.0, -2100.0}) {
        SvEphGln::Point once, fine;
        ASSERT_TRUE(s.computePosition(r, util::GloDaySecond(100, 36000 + gap), once));
        ASSERT_TRUE(s.computePosition(r, util::GloDaySecond(100, 36000), fine));
        SvEphGln::Point out;
        const int n = static_cast<int>(std::fabs(gap));
        for (int k = 1; k <= n; ++k) {
            // predict moves the point it is given, so fine ends at the same time as once. The
            // target is computed from k, not summed, so the last step lands exactly on gap, also
            // when it runs backwards.
            s.predict(util::GloDaySecond(100, 36000 + gap * k / n), fine, out);
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(once.pos[i], fine.pos[i], 0.05) << gap;
            EXPECT_NEAR(once.vel[i], fine.vel[i], 1e-4) << gap;
        }
        EXPECT_NEAR(std::hypot(once.pos[0], once.pos[1], once.pos[2]), 2.449e7, 3e5);
    }
    // The number of steps does not grow in proportion to the gap: 599 s takes one, 600 s two and
    // 900 s twelve. A negative gap gives a positive count.
    EXPECT_EQ(SvEphGln::stepsFor(599), 1);
    EXPECT_EQ(SvEphGln::stepsFor(600), 2);
    EXPECT_EQ(SvEphGln::stepsFor(-900), 12);
}

TEST(Gln, CachedPointMovesWithEachRequest) {
    // One store reaches 36300 in thirty moves of its cached point, the other in a single
    // integration from tb. Errors must not pile up along the way.
    SvEphGln s(2), fresh(2);
    s.insert(glnRecord());
    fresh.insert(glnRecord());
    s.approximation(gloAt(100, 0));
    fresh.approximation(gloAt(100, 0));
    SvPosOut a, b;
    for (int k = 1; k <= 30; ++k) {
        ASSERT_EQ(s.svPos(gloAt(100, 36000 + 10 * k), a, -1), kEphOk);
    }
    ASSERT_EQ(fresh.svPos(gloAt(100, 36300), b, -1), kEphOk);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(a.pos[i], b.pos[i], 0.05);
    }
}

TEST(Sbas, ReferenceTimeAndLimits) {
    SbasEphData r;
    r.week = 2100;
    // t0 is a second of the day, so the day comes from the reception time. At 3600 s into the
    // week, 86000 belongs to the day before, which is 400 s before the week starts. Late on the
    // last day, 100 belongs to the next week.
    r.rxTow = 3600;
    r.t0 = 86000;
    util::GpsWeekSecond ref = sbasRefTime(r);
    EXPECT_EQ(ref.week(), 2100 % 1024 - 1);
    EXPECT_EQ(ref.second(), 604800 - 400);
    r.rxTow = 604800 - 800;
    r.t0 = 100;
    ref = sbasRefTime(r);
    EXPECT_EQ(ref.week(), 2100 % 1024 + 1);
    EXPECT_EQ(ref.second(), 100);

    SvEphSbas s(2);
    r.rxTow = 50000;
    r.t0 = 50000;
    r.x = 4.2e7;
    r.vx = 1.0f;
    r.ax = 0.5f;
    r.agf0 = 1.0e-6f;
    r.agf1 = 1.0e-11f;
    r.ura = 14;
    s.insert(r);
    SbasEphData dup = r;
    // The repeated t0 is dropped and the first record stays, as the position checked below shows.
    dup.x = 0;
    s.insert(dup);
    EXPECT_EQ(s.ephCount(), 1);
    s.approximation(gpsAt(0, 0));
    SvPosOut p;
    ASSERT_EQ(s.svPos(gpsAt(2100, 50000 + 1800), p, -1), kEphOk);
    // Motion with constant acceleration: 1800 s at 1 m/s plus half of 0.5 * 1800 * 1800 adds
    // 811800 m.
    EXPECT_DOUBLE_EQ(p.pos[0], 4.2e7 + 1800 + 0.25 * 1800 * 1800);
    EXPECT_DOUBLE_EQ(p.vel[0], 1.0 + 0.5 * 1800);
    EXPECT_EQ(p.rangeRms, 4096.0f);
    // The second request is evaluated, not extrapolated.
    ASSERT_EQ(s.svPos(gpsAt(2100, 50000 + 1799.9), p, -1), kEphOk);
    EXPECT_DOUBLE_EQ(p.pos[0], 4.2e7 + 1799.9 + 0.25 * 1799.9 * 1799.9);
    EXPECT_EQ(s.svPos(gpsAt(2100, 50000 + 1800.5), p, -1), kEphTooOld);
    SvClockOut c;
    ASSERT_EQ(s.svClock(gpsAt(2100, 50100), c, -1), kEphOk);
    EXPECT_NEAR(c.bias, static_cast<double>(1.0e-6f) + static_cast<double>(1.0e-11f) * 100, 1e-20);

    // A new store is needed because s would take this record for a repeat of the issue it holds.
    // Index 15 refuses the position even at age zero.
    SvEphSbas u(2);
    r.ura = 15;
    u.insert(r);
    u.approximation(gpsAt(0, 0));
    EXPECT_EQ(u.svPos(gpsAt(2100, 50000), p, -1), kEphUnhealthy);
    EXPECT_EQ(u.getRangeRMS(r), 10000.0f);
}

TEST(Sbas, ServiceTable) {
    for (int prn : {120, 139, 142, 145, 146, 149}) {
        EXPECT_EQ(SbasTag::getDefId(prn), SBAS_OTHER) << prn;
    }
    EXPECT_EQ(SbasTag::getDefId(129), SBAS_MSAS);
    EXPECT_EQ(SbasTag::getDefId(137), SBAS_MSAS);
    EXPECT_EQ(SbasTag::getDefId(131), SBAS_WAAS);
    EXPECT_EQ(SbasTag::getInfo().size(), 24u);
    // The table is looked up by satellite number: 125 could not be a position among 24 entries.
    EXPECT_EQ(SbasTag::getInfo().at(125).name, "SDCM (Luch-5B)");
}

}  // namespace
