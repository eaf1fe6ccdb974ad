/*
 * Checks the helpers that translate receiver data into the program's own terms: satellite numbers,
 * signal slots, small bit fields, time scales and coordinates. They are plain functions without
 * shared state, so the tests need no order. Most work is done by tables that pair an input with
 * its expected result and include inputs that have no valid translation.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ephemeris/RtkConversions.h"

namespace {

using namespace rtkppp;

// Blocks of svid map to a system code and a number, with gaps that have to stay gaps. 61 gives 61
// - 37 = 24, but 62 is unknown, so 63 gives 63 - 38 = 25. Some systems own two separate blocks:
// 180 is number 40 and 223 carries on with 41. An unknown svid yields code 16 and number 0.
TEST(Conversions, SbfSatelliteNumbers) {
    struct Case {
        int svid, code, number;
    } cases[] = {{1, 5, 1},     {37, 5, 37},   {38, 6, 1},    {61, 6, 24},   {63, 6, 25},   {68, 6, 30},
                 {71, 8, 1},    {106, 8, 36},  {120, 0, 120}, {140, 0, 140}, {141, 7, 1},   {180, 7, 40},
                 {181, 4, 193}, {187, 4, 199}, {191, 10, 1},  {197, 10, 7},  {198, 0, 141}, {215, 0, 158},
                 {216, 10, 8},  {222, 10, 14}, {223, 7, 41},  {245, 7, 63},  {0, 16, 0},    {62, 16, 0},
                 {69, 16, 0},   {70, 16, 0},   {107, 16, 0},  {119, 16, 0},  {188, 16, 0},  {190, 16, 0},
                 {246, 16, 0},  {255, 16, 0}};
    for (const Case& c : cases) {
        const SvIdInfo s = getSvId(static_cast<unsigned char>(c.svid));
        EXPECT_EQ(s.code, c.code) << c.svid;
        EXPECT_EQ(s.number, c.number) << c.svid;
    }
}

// Numbers are shifted to the usual satellite numbers: QZSS 86 becomes 193, SBAS 33 becomes 120.
// BeiDou arrives under two codes, 7 unshifted and 11 shifted by 95, so 96 is satellite 1. For an
// unknown code the result is false and the number passes through unchanged.
TEST(Conversions, ReceiverStateSatellites) {
    struct Case {
        int code, n;
        bool ok;
        SatSys sys;
        int number;
    } cases[] = {{5, 3, true, SAT_GPS, 3},      {6, 4, true, SAT_GLONASS, 4}, {8, 11, true, SAT_GALILEO, 11},
                 {4, 86, true, SAT_QZSS, 193},  {1, 33, true, SAT_SBAS, 120}, {7, 30, true, SAT_BEIDOU, 30},
                 {11, 96, true, SAT_BEIDOU, 1}, {10, 73, true, SAT_NAVIC, 2}, {12, 5, false, SAT_NONE, 5}};
    for (const Case& c : cases) {
        SatObsState o;
        o.system = static_cast<uint8_t>(c.code);
        o.sv = c.n;
        SatId id;
        EXPECT_EQ(getSatId(o, id), c.ok) << c.code;
        EXPECT_EQ(id.sys, c.sys) << c.code;
        EXPECT_EQ(id.number, c.number) << c.code;
    }
}

TEST(Conversions, SlotsAndTheirUse) {
    // Band and kind 0 are valid, so -1 marks an index without a slot.
    const RtkSlot none = getRtkSlot(5);
    EXPECT_EQ(none.band, -1);
    EXPECT_EQ(none.kind, -1);
    EXPECT_EQ(none.carrier, 0.0);
    const RtkSlot g2 = getRtkSlot(11);
    EXPECT_EQ(g2.band, 1);
    EXPECT_EQ(g2.kind, 0);
    EXPECT_EQ(g2.spacing, 0.4375);
    EXPECT_EQ(getRtkSlot(21).band, 0);
    EXPECT_EQ(getRtkSlot(21).kind, 1);
    EXPECT_EQ(getRtkSlot(34).carrier, 1207.14);
    EXPECT_EQ(getRtkSlot(35).band, -1);

    // Band and kind do not decide alone: 0, 0 is used with 0 but not with 10, and 2, 1 with 9 but
    // not with 0 or 5.
    EXPECT_TRUE(isUsedSlot(0, 0, 0));
    EXPECT_FALSE(isUsedSlot(0, 1, 0));
    EXPECT_FALSE(isUsedSlot(0, 2, 1));
    EXPECT_TRUE(isUsedSlot(4, 2, 0));
    EXPECT_FALSE(isUsedSlot(4, 0, 1));
    EXPECT_FALSE(isUsedSlot(5, 2, 1));
    EXPECT_TRUE(isUsedSlot(7, 1, 1));
    EXPECT_TRUE(isUsedSlot(10, 2, 0));
    EXPECT_FALSE(isUsedSlot(10, 0, 0));
    EXPECT_TRUE(isUsedSlot(9, 2, 1));
}

TEST(Conversions, SmallFieldsModesAndServices) {
    // Just the low bits count, and the top one of them is the sign: 4 - 8 = -4, 31 - 32 = -1,
    // while 8 and 32 have no low bits set and give 0.
    EXPECT_EQ(twosComplement3Bit(3), 3);
    EXPECT_EQ(twosComplement3Bit(4), -4);
    EXPECT_EQ(twosComplement3Bit(8), 0);
    EXPECT_EQ(twosComplement5Bit(15), 15);
    EXPECT_EQ(twosComplement5Bit(31), -1);
    EXPECT_EQ(twosComplement5Bit(32), 0);
    const int modes[16] = {0, 1, 2, 5, 4, 3, 2, 4, 3, 0, 17, 0, 0, 0, 0, 0};
    for (int m = 0; m < 16; ++m) {
        EXPECT_EQ(posModeToSolType(static_cast<unsigned char>(m)), modes[m]) << m;
    }
    // The mode sits in the low four bits, so 0x14 reads as mode 4.
    EXPECT_EQ(posModeToSolType(0x14), 4);
    EXPECT_EQ(getSbasServiceId(131), 0);
    EXPECT_EQ(getSbasServiceId(123), 1);
    EXPECT_EQ(getSbasServiceId(137), 2);
    EXPECT_EQ(getSbasServiceId(127), 3);
    EXPECT_EQ(getSbasServiceId(140), 9);
    EXPECT_EQ(getSbasServiceId(130), 16);
}

TEST(Conversions, TimeScales) {
    const util::DateTime t(util::Date(2024, 6, 24), util::Time(23, 0, 0));
    // 23:00:00 plus 3 h less 18 leap seconds is 01:59:42 on the next day. BeiDou stays 14 s behind
    // GPS whatever leap seconds are passed in, and Galileo needs no shift.
    util::DateTime g = getSysTime(t, 18, TS_GLONASS);
    EXPECT_EQ(g.date().day(), 25);
    EXPECT_DOUBLE_EQ(g.time().toSecondOfDay(), 10800 - 3600 - 18);
    g = getSysTime(t, 18, TS_BEIDOU);
    EXPECT_DOUBLE_EQ(g.time().toSecondOfDay(), 23 * 3600 - 14);
    EXPECT_DOUBLE_EQ(getSysTime(t, 18, TS_GALILEO).time().toSecondOfDay(), 23 * 3600);

    RecState s;
    s.year = 2024;
    s.month = 6;
    s.day = 24;
    s.msOfDay = 3600500;
    s.leapSeconds = 18;
    const util::DateTime o = getObsTime(s, TS_GLONASS);
    EXPECT_NEAR(o.time().toSecondOfDay(), 3600.5 + 10782, 1e-9);

    SatObsState obs;
    obs.svPos[0] = 5.0;
    obs.svVel[1] = 2.0;
    obs.iod = 7;
    obs.svPosValid = obs.precise = true;
    obs.dtsv = 1.0;
    obs.ddtsv = 0.5;
    resetPosData(obs);
    // The coordinates survive the reset, so callers must go by svPosValid before using them.
    EXPECT_EQ(obs.svPos[0], 5.0);
    EXPECT_EQ(obs.svVel[1], 0.0);
    EXPECT_EQ(obs.iod, -1);
    EXPECT_FALSE(obs.svPosValid || obs.precise);
    EXPECT_EQ(obs.dtsv + obs.ddtsv, 0.0);
}

TEST(Conversions, CoordinatesOnWgs84) {
    const double zero[3] = {0, 0, 0};
    double geo[3];
    // At the Earth's centre latitude has no meaning, so zero angles and a height of minus the
    // semi-major axis are returned. Converting that back must give the centre again.
    EXPECT_EQ(xyz2geo(zero, geo), -6378137.0);
    EXPECT_EQ(geo[0], 0.0);
    double xyz[3] = {1, 1, 1};
    geo2xyz(geo, xyz);
    EXPECT_EQ(xyz[0], 0.0);
    EXPECT_EQ(xyz[2], 0.0);

    // The known base position of the recorded pair.
    const double llh[3] = {35.134707705, 136.977577939, 104.853};
    geo2xyz(llh, xyz);
    EXPECT_NEAR(xyz[0], -3817681.121, 2e-3);
    EXPECT_NEAR(xyz[1], 3562839.431, 2e-3);
    EXPECT_NEAR(xyz[2], 3650159.159, 2e-3);
    EXPECT_NEAR(xyz2geo(xyz, geo), 104.853, 1e-4);
    // geo2xyz and xyz2geo work in degrees; 1e-9 degree of latitude is about 0.1 mm on the ground.
    EXPECT_NEAR(geo[0], llh[0], 1e-9);
    EXPECT_NEAR(geo[1], llh[1], 1e-12);

    const CoordConverter c(ELL_PARAMS{6378137.0, 298.257223563});
    EXPECT_NEAR(c.b, 6356752.314245179, 1e-6);
    EXPECT_NEAR(c.e2, 0.006694379990141316, 1e-15);
    EXPECT_NEAR(c.ep2, 0.006739496742276434, 1e-15);
    double n, e, u, dx, dy, dz;
    // XYZ_NEU takes radians. The last argument picks the direction: false turns a vector into
    // north, east, up, and true turns it back. A rotation keeps the length, which the first check
    // uses.
    const double lat = 0.6, lon = 2.4;
    c.XYZ_NEU(lat, lon, 10.0, -20.0, 30.0, n, e, u, false);
    EXPECT_NEAR(std::hypot(n, e, u), std::hypot(10.0, -20.0, 30.0), 1e-9);
    c.XYZ_NEU(lat, lon, n, e, u, dx, dy, dz, true);
    EXPECT_NEAR(dx, 10.0, 1e-9);
    EXPECT_NEAR(dy, -20.0, 1e-9);
    EXPECT_NEAR(dz, 30.0, 1e-9);
    // Up points along the ellipsoid normal.
    c.XYZ_NEU(lat, lon, std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat), n, e, u,
              false);
    EXPECT_NEAR(u, 1.0, 1e-12);

    // 500 km above the semi-major axis is still accepted, one millimetre more is not. Comparisons
    // with NaN are false, so the check has to accept what lies in range, not refuse what lies
    // outside.
    const double edge[3] = {0, 0, 6878137.0};
    const double over[3] = {0, 0, 6878137.001};
    const double nan[3] = {NAN, 0, 6378137.0};
    EXPECT_TRUE(checkPosQuality(edge));
    EXPECT_FALSE(checkPosQuality(over));
    EXPECT_FALSE(checkPosQuality(nan));
    EXPECT_FALSE(checkPosQuality(zero));
}

}  // namespace
