/*
 * Checks the Vect3d type: plain vector arithmetic, conversion between geodetic and Earth-centred
 * coordinates, local north-east-up frames, rotations and spherical angles. Many methods read the
 * object and write into an output argument, so tests call them on temporaries and inspect out.
 * Expected values come from points that can be worked out by hand, and a random round trip covers
 * the rest of the globe. Angles are in radians, and geodetic vectors hold latitude, longitude and
 * height in that order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "mathlib/3dUtil.h"

namespace {
// WGS-84 semi-major axis in metres.
constexpr double kA = 6378137.0;
constexpr double kB = 6356752.314245;  // WGS-84 semi-minor axis

TEST(Vect3d, AliasesShareTheirPosition) {
    Vect3d v(1.0, 2.0, 3.0);
    EXPECT_EQ(v.n, 1.0);
    EXPECT_EQ(v.lat, 1.0);
    EXPECT_EQ(v.rho, 1.0);
    EXPECT_EQ(v.lon, 2.0);
    EXPECT_EQ(v.elv, 2.0);
    EXPECT_EQ(v.hgt, 3.0);
    EXPECT_EQ(v.azi, 3.0);
    // A write through one name must show up through the others; the size check below confirms that
    // no name has storage of its own.
    v.u = 7.0;
    EXPECT_EQ(v[2], 7.0);
    const double* p = v;
    EXPECT_EQ(p[1], 2.0);
    EXPECT_EQ(sizeof(Vect3d), 3 * sizeof(double));
}

TEST(Vect3d, ValueOperations) {
    const Vect3d a(1, 2, 3), b(4, -5, 6);
    // Between two vectors, * is the dot product and ^ the cross product.
    EXPECT_DOUBLE_EQ(a * b, 4 - 10 + 18);
    const Vect3d c = a ^ b;
    EXPECT_DOUBLE_EQ(c.x, 2 * 6 - 3 * -5);
    EXPECT_DOUBLE_EQ(c.y, 3 * 4 - 1 * 6);
    EXPECT_DOUBLE_EQ(c.z, 1 * -5 - 2 * 4);
    EXPECT_DOUBLE_EQ((a + b).y, -3);
    EXPECT_DOUBLE_EQ((a - b).z, -3);
    EXPECT_DOUBLE_EQ((-a).x, -1);
    EXPECT_DOUBLE_EQ((a / 2).z, 1.5);
    EXPECT_DOUBLE_EQ(b.normInf(), 6);
    EXPECT_DOUBLE_EQ(Vect3d(3, 4, 12).norm2(), 13);
    // Scaling by the largest component would divide zero by zero here, so the zero vector has to
    // yield 0 and not NaN.
    EXPECT_EQ(Vect3d(0, 0, 0).norm2(), 0.0);
    // The scaled form survives components whose squares overflow.
    EXPECT_DOUBLE_EQ(Vect3d(3e200, 4e200, 0).norm2(), 5e200);
}

TEST(Vect3d, GeodeticConversionsAtKnownPoints) {
    Vect3d out;
    Vect3d(0, 0, 0).llhxyz(out);
    EXPECT_NEAR(out.x, kA, 1e-9);
    EXPECT_NEAR(out.y, 0, 1e-9);
    EXPECT_NEAR(out.z, 0, 1e-9);
    Vect3d(M_PI / 2, 0, 0).llhxyz(out);
    EXPECT_NEAR(out.z, kB, 1e-5);
    EXPECT_NEAR(out.x, 0, 1e-6);
}

TEST(Vect3d, ZeroVectorDoesNotConverge) {
    // Starts at 5 so that the zeros below must have been written by the failing call.
    Vect3d out(5, 5, 5);
    EXPECT_FALSE(Vect3d(0, 0, 0).xyzllh(out));
    EXPECT_EQ(out.x, 0.0);
    EXPECT_EQ(out.y, 0.0);
    EXPECT_EQ(out.z, 0.0);
}

TEST(Vect3d, PointsOnTheAxisTakeThePolarBranch) {
    for (double sign : {1.0, -1.0}) {
        Vect3d out;
        ASSERT_TRUE(Vect3d(0, 0, sign * 6400000.0).xyzllh(out));
        EXPECT_DOUBLE_EQ(out.lat, sign * M_PI / 2);
        // Longitude is undefined on the axis, and the polar branch settles on 0.
        EXPECT_EQ(out.lon, 0.0);
        // The subtracted term is the semi-minor axis, about 6356752.3, so the height is close to
        // 43247.7 m.
        EXPECT_NEAR(out.hgt, 6400000.0 - kA * std::sqrt(0.99330562000986), 1e-6);
    }
}

TEST(Vect3d, RoundTripOverTheGlobe) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> latD(-M_PI / 2, M_PI / 2), lonD(-M_PI, M_PI), hD(-500, 20000);
    int compared = 0;
    for (int i = 0; i < 2000; ++i) {
        const Vect3d llh(latD(rng), lonD(rng), hD(rng));
        Vect3d xyz, back;
        llh.llhxyz(xyz);
        ASSERT_TRUE(xyz.xyzllh(back));
        EXPECT_NEAR(back.lat, llh.lat, 1e-11);
        EXPECT_NEAR(back.lon, llh.lon, 1e-12);
        // Height is held to 0.1 mm, far looser than the angles, because it comes from differences
        // of lengths in the millions of metres.
        EXPECT_NEAR(back.hgt, llh.hgt, 1e-4);
        ++compared;
    }
    EXPECT_EQ(compared, 2000);
}

TEST(Vect3d, LocalFrameAndAngles) {
    // At latitude 0, longitude 0: north is +Z, east is +Y, up is +X.
    Vect3d R[3];
    // Fills the frame that the neudxyz and dxyzrea calls below read, so it has to come first.
    Vect3d(0, 0, 0).llhneu(R);
    Vect3d out;
    Vect3d(1, 2, 3).neudxyz(R, out);
    EXPECT_NEAR(out.x, 3, 1e-15);
    EXPECT_NEAR(out.y, 2, 1e-15);
    EXPECT_NEAR(out.z, 1, 1e-15);

    // A satellite due west, 45 degrees up: azimuth 3pi/2, horizontal (not slant) distance.
    Vect3d rea;
    Vect3d(0, -10, 10).dxyzrea(R, rea);  // up 0, east -10, north 10
    EXPECT_NEAR(rea.rho, std::sqrt(200.0), 1e-12);
    EXPECT_NEAR(rea.elv, 0.0, 1e-15);
    // atan2(-10, 10) is -pi/4; adding a full turn brings it into the range from 0 to 2 pi.
    EXPECT_NEAR(rea.azi, 2 * M_PI - M_PI / 4, 1e-12);

    Vect3d(10, -10, 0).dxyzrea(R, rea);
    // Up 10 and east -10: the horizontal distance is 10, while the slant range would be about
    // 14.14.
    EXPECT_NEAR(rea.rho, 10, 1e-12);
    EXPECT_NEAR(rea.elv, M_PI / 4, 1e-12);
    EXPECT_NEAR(rea.azi, 3 * M_PI / 2, 1e-12);

    Vect3d viaStation;
    Vect3d(0, 0, 0).xyzrea(Vect3d(10, -10, 0), viaStation);
    EXPECT_EQ(viaStation.azi, rea.azi);

    // Input order is east, north, up. East and north of -1 point south-west, which is 225 degrees
    // or 5 pi / 4.
    Vect3d(-1, -1, 2).enurea(rea);
    EXPECT_NEAR(rea.rho, std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(rea.azi, 5 * M_PI / 4, 1e-12);
    EXPECT_GE(rea.azi, 0.0);
    EXPECT_LT(rea.azi, 2 * M_PI);
}

TEST(Vect3d, NeuOffsetFromEcefPosition) {
    const Vect3d llh(0.8, 0.2, 300);
    Vect3d xyz;
    llh.llhxyz(xyz);
    // The offset is turned into the frame at xyz and returned as a difference, not as a new
    // position, so it is compared with the step between two heights.
    const Vect3d d = xyz.neudxyz(Vect3d(0, 0, 1));  // one metre up
    Vect3d xyzUp;
    Vect3d(llh.lat, llh.lon, llh.hgt + 1).llhxyz(xyzUp);
    EXPECT_NEAR(d.x, xyzUp.x - xyz.x, 1e-6);
    EXPECT_NEAR(d.y, xyzUp.y - xyz.y, 1e-6);
    EXPECT_NEAR(d.z, xyzUp.z - xyz.z, 1e-6);
}

TEST(Vect3d, Rotations) {
    const Vect3d v(1, 2, 3);
    const double a = 0.3;
    // Axis rotations agree with Rodrigues about the unit axis, and unknown axes give zero.
    const Vect3d axes[3] = {Vect3d(1, 0, 0), Vect3d(0, 1, 0), Vect3d(0, 0, 1)};
    for (int ax = 0; ax < 3; ++ax) {
        const Vect3d r1 = v.rotate(a, ax), r2 = v.rotate(a, axes[ax]);
        EXPECT_NEAR(r1.x, r2.x, 1e-14) << ax;
        EXPECT_NEAR(r1.y, r2.y, 1e-14) << ax;
        EXPECT_NEAR(r1.z, r2.z, 1e-14) << ax;
        EXPECT_NEAR(r1.norm2(), v.norm2(), 1e-14);
    }
    // Axes are numbered 0 to 2, so 3 is the first unknown one.
    const Vect3d zero = v.rotate(a, 3);
    EXPECT_EQ(zero.x, 0.0);
    EXPECT_EQ(zero.y, 0.0);
    EXPECT_EQ(zero.z, 0.0);
    // A quarter turn about z takes +X to +Y, which fixes the sense of rotation as well as its
    // size.
    const Vect3d r = Vect3d(1, 0, 0).rotate(M_PI / 2, 2);
    EXPECT_NEAR(r.y, 1, 1e-15);
}

TEST(Vect3d, SphericalAngles) {
    Vect3d out;
    // Both angles are 45 degrees, since the horizontal length sqrt(2) equals z, and the radius is
    // sqrt(1 + 1 + 2) = 2.
    Vect3d(1, 1, std::sqrt(2.0)).cart2sph(out);
    EXPECT_NEAR(out.x, M_PI / 4, 1e-15);
    EXPECT_NEAR(out.y, M_PI / 4, 1e-15);
    EXPECT_NEAR(out.z, 2, 1e-15);
}

TEST(Vect3d, DeltaVelocityInLocalFrame) {
    // At latitude 0, longitude 0 a horizontal speed along azimuth 0 points north (+Z).
    Vect3d out;
    // The point on the x axis has latitude and longitude 0, so its east is +Y; the result there is
    // 2 * 1 * 1 * 1 = 2.
    Vect3d(kA, 0, 0).deltaVel(1.0, 0.0, 0.0, 0.0, 2.0, out);
    EXPECT_NEAR(out.x, 0, 1e-12);
    EXPECT_NEAR(out.y, 2, 1e-12);  // east = c * a * cos(beta) * cos(alpha)
    EXPECT_NEAR(out.z, 0, 1e-12);
    Vect3d(kA, 0, 0).deltaVel(0.0, 1.0, 0.0, 0.0, 1.0, out);
    EXPECT_NEAR(out.x, 1, 1e-12);  // up = c * b * cos(beta)
}
}  // namespace
