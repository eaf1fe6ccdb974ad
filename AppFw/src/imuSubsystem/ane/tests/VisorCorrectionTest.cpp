/*
 * Feeds single VHD measurements to the visor correction and compares the attitude, covariance and
 * flags left in the navigation state. The fixture builds a configuration, a state at a known ECEF
 * point and the corrector, in that order; a test then sets the attitude with pointAt(), calls
 * vcUpdate() and reads the heading back. Because an update changes the shared state, tests that
 * compare two updates call SetUp() again between them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "imuSubsystem/ane/xmvisorcorrection.h"
#include "imuSubsystem/tools/tests/XmCapture.h"
#include "imuSubsystem/tools/xmutils.h"

namespace {

constexpr double kVisorTestDeg = M_PI / 180.0;

// The IMU's forward axis points at the given heading, level; the VHD looks along it (zero angles).
struct VisorFixture : testing::Test {
    void SetUp() override {
        xmCapturedStdout([&] {
            cfg = std::make_unique<XIMUCFG>();
            cfg->visorParams.visorPresentedFlag = 1;
            cfg->visorParams.visorCalibrated = 1;
            cfg->visorParams.headingRmsScale = 1.0;
            state = std::make_unique<NavState>(cfg.get());
            state->nsReset();
            vc = std::make_unique<XMVisorCorrection>(*cfg, *state);
            vc->vcInit();
        });
        double lla[3] = {0.9, 0.1, 200};
        double p[3];
        LLA2ecef(lla, p);
        frame.setOrigin(p);
        for (int i = 0; i < 3; ++i) {
            state->x[i] = p[i];
        }
        state->ok = 1;
        state->time = 5000;
    }
    // Heading grows clockwise from north while a positive turn about up is counter-clockwise,
    // hence the minus sign.
    void pointAt(double heading) { state->setAttitude(frame.qEnu2Ecef * Qua(vec3(0, 0, -heading), "h")); }
    double predictedHeading() const {
        const IMatrix<3, 1> v = frame.R_e2n * state->Cbn * vec3(0, 1, 0);
        // atan2(east, north) lies within -pi..pi; adding a turn before fmod brings it to 0..2 pi,
        // so -0.005 reads as about 6.278.
        return std::fmod(std::atan2(v(0), v(1)) + 2 * M_PI, 2 * M_PI);
    }
    XVisorData vhd(double heading, double rmsDeg) const {
        XVisorData d{};
        d.heading = heading;
        d.inclination = 0.0;
        d.headingRms = rmsDeg * kVisorTestDeg;
        d.inclinationRms = 1.0 * kVisorTestDeg;
        d.time = 5000;
        d.status = 1;
        return d;
    }
    // Members are destroyed in reverse order, so vc goes before the state and configuration it was
    // built from.
    std::unique_ptr<XIMUCFG> cfg;
    std::unique_ptr<NavState> state;
    std::unique_ptr<XMVisorCorrection> vc;
    ENUframe frame;
};

}  // namespace

TEST(XmVisorGeometry, VectorsAndAnglesFromDcm) {
    const IMatrix<3, 1> a = visorVectorInBF(0, 0);
    EXPECT_EQ(a(1), 1.0);
    const IMatrix<3, 1> angles = visorAnglesFromDCM(IMatrix<3, 3>::identity());
    EXPECT_EQ(angles(0), 0.0);
    EXPECT_EQ(angles(1), 0.0);
    EXPECT_EQ(angles(2), 0.0);
    XVisorData d{};
    d.heading = M_PI / 2;
    EXPECT_NEAR(visorVectorInENU(d)(0), 1.0, 1e-15);
}

TEST_F(VisorFixture, HeadingInnovationTakesTheShortWayRound) {
    // Predicted just west of north, measured just east: 0.01 rad apart, not 6.27.
    const double predicted = 2 * M_PI - 0.005;
    pointAt(predicted);
    vc->vcUpdate(vhd(0.005, 0.3), frame, true);
    ASSERT_TRUE(vc->correctionApplied);
    // The corrected heading may land on either side of north, so the difference is wrapped to
    // -pi..pi before it is compared.
    const double moved = std::remainder(predictedHeading() - predicted, 2 * M_PI);
    EXPECT_GT(moved, 0.009);
    EXPECT_LT(moved, 0.01);
}

TEST_F(VisorFixture, RmsFloorAndOutlierInflation) {
    // Floor: with 0.3 degrees and floorRms the variance is (0.4 deg)^2, so the update is weaker.
    pointAt(1.0);
    vc->vcUpdate(vhd(1.01, 0.3), frame, true);
    const double withFloor = std::remainder(predictedHeading() - 1.0, 2 * M_PI);
    SetUp();
    pointAt(1.0);
    vc->vcUpdate(vhd(1.01, 0.3), frame, false);
    const double without = std::remainder(predictedHeading() - 1.0, 2 * M_PI);
    // The initial heading deviation is 1.6 degrees, so the gain is 2.56 / (2.56 + 0.16) = 0.941
    // with the floor and 2.56 / (2.56 + 0.09) = 0.966 without; the 2e-5 tolerance keeps the two
    // apart.
    const double p = 0.027925268031909273 * 0.027925268031909273;
    EXPECT_NEAR(withFloor, 0.01 * p / (p + 4.873878716587338e-05), 2e-5);
    EXPECT_NEAR(without, 0.01 * p / (p + std::pow(0.3 * kVisorTestDeg, 2)), 2e-5);

    IMatrix<2, 2> R = IMatrix<2, 2>::identity() * 1e-6;
    IMatrix<2, 1> z;
    z(0) = 0.1;
    z(1) = 0.001;
    vc->gateHoldCount = 0;
    // A fresh P replaces the one the update left, so the earlier correction has no part in the
    // gate check.
    state->P = IMatrix<15, 15>();
    EXPECT_TRUE(vc->checkVisorSolution(z, R));
    XMVisorCorrection::correctVisorCovMatrix(R, z);
    // Each diagonal element becomes (16 * z)^2: 1.6^2 = 2.56 and 0.016^2 = 0.000256. The former
    // 1e-6 is replaced, not added to.
    EXPECT_DOUBLE_EQ(R(0, 0), 2.56);
    EXPECT_DOUBLE_EQ(R(1, 1), 0.000256);
    vc->gateHoldCount = 3;
    EXPECT_FALSE(vc->checkVisorSolution(z, R)) << "no gating while held";
}

TEST_F(VisorFixture, StandingLeavesBiasRowsMovingChangesThem) {
    for (const int ms : {3, 4}) {
        SetUp();
        pointAt(2.0);
        state->ms = static_cast<ximu::MotionStatus>(ms);
        // Correlates states 2 and 12, on both sides to keep P symmetric, so that a heading
        // correction has a path into the bias. Standing must block that path.
        state->P(2, 12) = state->P(12, 2) = 1e-6;
        const double before = state->P(12, 12);
        vc->vcUpdate(vhd(2.02, 0.5), frame, true);
        ASSERT_TRUE(vc->correctionApplied);
        if (ms == 3) {
            EXPECT_EQ(state->P(12, 12), before);
            EXPECT_EQ(vc->dx[12], 0.0);
        } else {
            EXPECT_LT(state->P(12, 12), before);
            EXPECT_NE(vc->dx[12], 0.0);
        }
    }
    XVisorData off = vhd(2.0, 0.5);
    off.status = 0;
    vc->vcUpdate(off, frame, true);
    EXPECT_FALSE(vc->correctionApplied);
    EXPECT_EQ(vc->lastStatus, 0);
}
