/*
 * Checks the text of GGA sentences and the geometry of a circle that a position is held to. The
 * sentence cases turn latitude, longitude and height into a position, format it into a pre-filled
 * buffer and compare the result. The circle cases change single fields of one hand-made circle
 * between calls, so statement order matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "core/GgaCircle.h"

namespace {

constexpr double kDeg = M_PI / 180.0;

Vect3d ecef(double latDeg, double lonDeg, double h) {
    Vect3d xyz;
    Vect3d(latDeg * kDeg, lonDeg * kDeg, h).llhxyz(xyz);
    return xyz;
}

std::string gga(int timeMs, Vect3d p, int status, bool old, double hdop = 0.9, int ageMs = 1500) {
    char buf[RTK_UTILS::kGgaSize];
    std::memset(buf, 'x', sizeof buf);
    RTK_UTILS::formGGA(buf, timeMs, 18, p, status, old, 12, hdop, ageMs);
    return buf;
}

TEST(Gga, SentenceFields) {
    // 5000 ms less the 18 s passed in is -13 s, which must wrap to 23:59:47. Latitude -0.5 becomes
    // 30 minutes south, longitude 10.25 becomes 10 degrees 15 minutes east.
    const std::string s = gga(5000, ecef(-0.5, 10.25, 123.4567), 4, false);
    EXPECT_EQ(s.substr(0, 17), "$GPGGA,235947.00,");
    EXPECT_EQ(s.substr(17, 15), "0030.0000000,S,");
    EXPECT_EQ(s.substr(32, 16), "01015.0000000,E,");
    EXPECT_NE(s.find(",4,12,0.90,123.4567,M,0.0,M,1.5,0000*"), std::string::npos);
    // Checksum over everything before it, '$' and '*' left out.
    const size_t star = s.find('*');
    char expect[8];
    std::snprintf(expect, sizeof expect, "%02X\r\n", RTK_UTILS::checkSum(s.substr(0, star).c_str()));
    EXPECT_EQ(s.substr(star + 1), expect);
    EXPECT_LT(s.size(), 100u);

    // An old solution turns status 4 into quality 5, status 3 gives 5 too, and status 0 prints
    // zero height despite the 50 m passed in.
    EXPECT_NE(gga(5000, ecef(45, -1, 50), 4, true).find(",W,5,12,"), std::string::npos);
    EXPECT_NE(gga(5000, ecef(45, 1, 50), 0, false).find(",0,12,0.90,0.0000,M,"), std::string::npos);
    EXPECT_NE(gga(5000, ecef(45, 1, 50), 3, false).find(",5,12,"), std::string::npos);
}

TEST(Gga, CheckSumAndDegrees) {
    // Both texts give 0x61 ^ 0x62 = 3, so '$', '*' and '!' do not count.
    EXPECT_EQ(RTK_UTILS::checkSum("$ab*"), 3);
    EXPECT_EQ(RTK_UTILS::checkSum("a!b$"), 3);
    int deg;
    double min;
    bool positive;
    RTK_UTILS::radToDegMin(-10.5 * kDeg, deg, min, positive);
    EXPECT_EQ(deg, 10);
    EXPECT_NEAR(min, 30.0, 1e-9);
    EXPECT_FALSE(positive);
}

TEST(Gga, TooLongLeavesAnEmptyText) {
    char buf[RTK_UTILS::kGgaSize + 8];
    std::memset(buf, 'x', sizeof buf);
    Vect3d p = ecef(45, 1, 50);
    // An HDOP of 1e40 takes 44 characters with two decimals; the whole sentence is then dropped,
    // not cut short.
    EXPECT_EQ(RTK_UTILS::formGGA(buf, 5000, 18, p, 4, false, 12, 1e40, 1000), 0);
    EXPECT_EQ(buf[0], '\0');
    for (size_t i = RTK_UTILS::kGgaSize; i < sizeof buf; ++i) {
        EXPECT_EQ(buf[i], 'x');  // nothing beyond the field
    }
}

// A circle of 2 m in a vertical plane through (1, 2, 3).
RtkCircle circle() {
    RtkCircle c;
    c.set = 1;
    c.axes[0][0] = 1;  // row 0: x
    c.axes[1][2] = 1;  // row 1: z
    c.axes[2][1] = 1;  // normal: y
    c.centre[0] = 1;
    c.centre[1] = 2;
    c.centre[2] = 3;
    c.radius = 2.0;
    c.pointCount = 60;
    return c;
}

TEST(Circle, OnCircleTestAndProjection) {
    const RtkCircle none;
    EXPECT_TRUE(none.isValidPosition(Vect3d(1e6, 0, 0), 0.15, 0.15));
    EXPECT_EQ(none.radius, -1.0);
    EXPECT_EQ(none.mode, 85);

    RtkCircle c = circle();
    EXPECT_TRUE(c.isValidPosition(Vect3d(3, 2, 3), 0.15, 0.15));
    // Offsets exact in binary: the test is strict.
    EXPECT_FALSE(c.isValidPosition(Vect3d(3.25, 2, 3), 0.5, 0.25));
    EXPECT_TRUE(c.isValidPosition(Vect3d(3.125, 2, 3), 0.5, 0.25));
    // The second argument limits the offset along the normal, the third the radial one. Here 0.5 m
    // off the plane equals its limit and fails, while 0.375 m passes.
    EXPECT_FALSE(c.isValidPosition(Vect3d(3, 2.5, 3), 0.5, 0.25));
    EXPECT_TRUE(c.isValidPosition(Vect3d(3, 2.375, 3), 0.5, 0.25));
    EXPECT_FALSE(c.isValidPosition(Vect3d(3.1875, 2.4375, 3), 0.5, 0.25));  // each within, not together

    Vect3d p(1, 2.3, 3 + 4);  // above the centre, off the plane
    // The 0.3 m off the plane is removed and the in-plane 4 m shrinks to the radius, giving z = 3
    // + 2.
    ASSERT_TRUE(c.projectPosition(p));
    EXPECT_NEAR(p.x, 1, 1e-12);
    EXPECT_NEAR(p.y, 2, 1e-12);
    EXPECT_NEAR(p.z, 5, 1e-12);
    Vect3d nearCentre(1.05, 2, 3);
    EXPECT_FALSE(c.projectPosition(nearCentre));
    // One point fewer than the 60 accepted above is refused, and the refused call must leave the
    // position unchanged.
    c.pointCount = 59;
    Vect3d q(1, 2, 7);
    EXPECT_FALSE(c.projectPosition(q));
    EXPECT_EQ(q.z, 7);
}

TEST(Circle, CandidatePoints) {
    RtkCircle c = circle();
    Vect3d pts[3];
    EXPECT_EQ(c.getPointsFromVelocity(Vect3d(0, 5, 0), pts), 0);  // along the normal
    // A last angle with a small spread gives a candidate even without an in-plane velocity: x = 1
    // + 2 cos(pi) = -1.
    c.lastIndex = 0;
    c.lastAngle = static_cast<float>(M_PI);
    c.angleSpread = 0.05f;
    EXPECT_EQ(c.getPointsFromVelocity(Vect3d(0, 5, 0), pts), 1);
    EXPECT_NEAR(pts[0].x, -1, 1e-6);
    // A velocity along row 0 gives the point a quarter turn on and its mirror.
    ASSERT_EQ(c.getPointsFromVelocity(Vect3d(1, 0, 0), pts), 3);
    EXPECT_NEAR(pts[1].x, 1, 1e-12);
    EXPECT_NEAR(pts[1].z, 5, 1e-12);
    EXPECT_NEAR(pts[2].z, 1, 1e-12);
    c.angleSpread = 0.2f;
    EXPECT_EQ(c.getPointsFromVelocity(Vect3d(1, 0, 0), pts), 2);
    RtkCircle none;
    EXPECT_EQ(none.getPointsFromVelocity(Vect3d(1, 0, 0), pts), 0);
}

}  // namespace
