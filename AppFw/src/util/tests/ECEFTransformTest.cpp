/*
 * Checks the conversion between geodetic coordinates and Earth-centred XYZ metres in both
 * directions: points on the axes with known answers, round trips at ordinary places, and a datum
 * the converter does not know. The fixture points the platform root at a temporary folder before
 * each test and sets it back afterwards, while the folder still exists.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/RootPath.h"
#include "util/ECEFTransform.h"

namespace {

class Ecef : public ::testing::Test {
  protected:
    void SetUp() override { platform::setRootDirForTesting(dir.path()); }
    void TearDown() override { platform::setRootDirForTesting(""); }
    testsupport::TempDir dir{"ecef"};
};

TEST_F(Ecef, EquatorAndMeridians) {
    ECEFTransform t;
    LLA origin;
    origin.latHemisphere = 'N';
    origin.lonHemisphere = 'E';
    // Latitude, longitude and height 0 lie on the X axis, one WGS84 semi-major axis (6378137 m)
    // from the centre.
    const auto xyz = t.llaToECEF(origin, Datum::WGS84);
    ASSERT_EQ(xyz.size(), 3u);
    EXPECT_NEAR(xyz[0], 6378137.0, 1e-6);
    EXPECT_NEAR(xyz[1], 0.0, 1e-6);
    EXPECT_NEAR(xyz[2], 0.0, 1e-6);
    const LLA back = t.ecefToLLA(xyz, Datum::WGS84);
    EXPECT_EQ(back.latHemisphere, 'N');
    EXPECT_EQ(back.lonHemisphere, 'E');
    EXPECT_EQ(back.latDegrees, 0);
    EXPECT_NEAR(back.height, 0.0, 1e-6);

    // The negative Y axis is longitude -90: the sign goes into the hemisphere letter and the
    // degrees stay positive. Latitude 0 counts as north.
    const LLA west = t.ecefToLLA({0.0, -6378137.0, 0.0}, Datum::WGS84);
    EXPECT_EQ(west.lonHemisphere, 'W');
    EXPECT_EQ(west.lonDegrees, 90);
    EXPECT_EQ(west.lonMinutes, 0);
    EXPECT_NEAR(west.lonSeconds, 0.0, 1e-6);
    EXPECT_EQ(west.latHemisphere, 'N');

    // On the 180 degree meridian either letter would name the same place; the converter answers W.
    const LLA dateLine = t.ecefToLLA({-6378137.0, 0.0, 0.0}, Datum::WGS84);
    EXPECT_EQ(dateLine.lonHemisphere, 'W');
    EXPECT_EQ(dateLine.lonDegrees, 180);
}

TEST_F(Ecef, RoundTripAwayFromThePoles) {
    ECEFTransform t;
    const LLA places[] = {{'N', 46, 3, 12.345678, 'E', 14, 30, 1.5, 312.25},
                          {'S', 33, 52, 7.0, 'E', 151, 12, 33.3, 58.0},
                          {'N', 64, 8, 0.25, 'W', 21, 56, 59.75, -40.0}};
    for (const LLA& p : places) {
        const LLA back = t.ecefToLLA(t.llaToECEF(p, Datum::WGS84), Datum::WGS84);
        EXPECT_EQ(back.latHemisphere, p.latHemisphere);
        EXPECT_EQ(back.lonHemisphere, p.lonHemisphere);
        EXPECT_EQ(back.latDegrees, p.latDegrees);
        EXPECT_EQ(back.latMinutes, p.latMinutes);
        // 1e-5 arc seconds of latitude is about 0.3 mm on the ground. Degrees and minutes can be
        // compared exactly because no seconds value in the table is close enough to 0 or 60 for
        // rounding to carry.
        EXPECT_NEAR(back.latSeconds, p.latSeconds, 1e-5);
        EXPECT_EQ(back.lonDegrees, p.lonDegrees);
        EXPECT_EQ(back.lonMinutes, p.lonMinutes);
        EXPECT_NEAR(back.lonSeconds, p.lonSeconds, 1e-5);
        EXPECT_NEAR(back.height, p.height, 1e-3);
    }
}

TEST_F(Ecef, UnknownDatumGivesEmptyResults) {
    ECEFTransform t;
    EXPECT_TRUE(t.llaToECEF(LLA{}, static_cast<Datum>(1)).empty());
    const LLA none = t.ecefToLLA({1.0, 2.0, 3.0}, static_cast<Datum>(1));
    // A zero hemisphere, neither 'N' nor 'S', tells the empty result from a real position.
    EXPECT_EQ(none.latHemisphere, 0);
    EXPECT_EQ(none.height, 0.0);
}

}  // namespace
