/*
 * Checks the conversions between ECEF and a local east-north-up frame, then the tracker that moves
 * such a frame along with the vehicle. The tracker counts its calls and compares the distance only
 * on some of them, so the tests must feed it thousands of positions.
 */
#include <gtest/gtest.h>

#include "imuSubsystem/ane/xmenuframe.h"
#include "imuSubsystem/tools/xmutils.h"

TEST(XmEnuFrame, QuaternionAndRoundTrip) {
    // On the equator at longitude zero the axes merely swap places, which gives a quaternion with
    // four equal halves.
    const double o[3] = {6378137.0, 0, 0};
    ENUframe f(o);
    EXPECT_NEAR(f.qEnu2Ecef.q0, 0.5, 1e-15);
    EXPECT_NEAR(f.qEnu2Ecef.q1, 0.5, 1e-15);
    EXPECT_NEAR(f.qEnu2Ecef.q2, 0.5, 1e-15);
    EXPECT_NEAR(f.qEnu2Ecef.q3, 0.5, 1e-15);
    const IMatrix<3, 3> R = f.qEnu2Ecef.rotation();
    EXPECT_NEAR((R * vec3(1, 0, 0))(1), 1.0, 1e-15) << "east is ECEF y";
    EXPECT_NEAR((R * vec3(0, 1, 0))(2), 1.0, 1e-15) << "north is ECEF z";
    EXPECT_NEAR((R * vec3(0, 0, 1))(0), 1.0, 1e-15) << "up is ECEF x";

    double lla[3] = {0.8, -1.9, 250};
    double p[3];
    LLA2ecef(lla, p);
    f.setOrigin(p);
    const IMatrix<3, 1> zero = f.getEnuCoord(p);
    EXPECT_EQ(zero(0), 0.0);
    double back[3];
    f.getECEFCoord(zero, back);
    // Exact equality holds because a zero offset adds nothing to the origin.
    EXPECT_EQ(back[0], p[0]);
    // The quaternion and the matrix describe the same rotation.
    const IMatrix<3, 3> q = f.qEnu2Ecef.rotation();
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(q.a[i], f.R_n2e.a[i], 1e-15);
    }
    const float v[3] = {1, 2, 3};
    const IMatrix<3, 1> ve = f.getEnuVelocity(v);
    const IMatrix<3, 1> vb = f.getECEFVelocity(ve);
    EXPECT_NEAR(vb(2), 3.0, 1e-12);
    double l2[3];
    // Ten metres up from an origin at 250 m.
    f.getLLACoord(vec3(0, 0, 10), l2);
    EXPECT_NEAR(l2[2], 260.0, 1e-6);
}

TEST(XmEnuFrame, TrackerMovesOnlyPast500mOnItsCheck) {
    double lla[3] = {0.8, 0.2, 100};
    double p[3];
    LLA2ecef(lla, p);
    const IMatrix<3, 1> origin = vec3(p[0], p[1], p[2]);
    ENUTracker fresh;
    EXPECT_TRUE(fresh.etUpdate(origin)) << "first call checks against (0, 0, 0)";

    const struct {
        double distance;
        bool moves;
    } cases[] = {{499.9, false}, {500.0, true}};
    for (const auto& c : cases) {
        ENUTracker t;
        t.reset(origin);
        IMatrix<3, 1> far = origin;
        far(2) += c.distance;
        // After a reset 2500 calls return false whatever the distance; call 2501 does the check,
        // and exactly 500 m already counts.
        for (int i = 0; i < 2500; ++i) {
            ASSERT_FALSE(t.etUpdate(far));
        }
        EXPECT_EQ(t.etUpdate(far), c.moves) << c.distance;
        EXPECT_EQ(t.frame.originEcef[2] == far(2), c.moves);
    }
}
