/*
 * Exercises NavState, which holds the navigation solution, its 15 x 15 covariance, the sensor
 * biases and a short history of increments, together with the free functions for levelling, visor
 * rotation and the thermal model. In the error vector and the covariance, indices 0-2 are
 * attitude, 3-5 velocity, 6-8 position, 9-11 accelerometer bias and 12-14 gyro bias. The state
 * reads its configuration through a pointer, and edits to it reach the solution when nsReset() is
 * called.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "imuSubsystem/ane/xmnavstate.h"
#include "imuSubsystem/tools/tests/XmCapture.h"

namespace {

struct NavFixture : testing::Test {
    void SetUp() override {
        xmCapturedStdout([&] { cfg = std::make_unique<XIMUCFG>(); });
        // Assignment carries over the configuration pointer but not the increments accumulator, so
        // the reset has to follow it.
        state = NavState(cfg.get());
        state.nsReset();
    }
    std::unique_ptr<XIMUCFG> cfg;
    NavState state;
};

}  // namespace

TEST_F(NavFixture, ResetFromTheConfiguration) {
    // Diagonal elements are squared standard deviations: about 0.0279 rad, or 1.6 degrees, for
    // attitude.
    EXPECT_NEAR(state.P(0, 0), 0.027925268031909273 * 0.027925268031909273, 1e-18);
    EXPECT_EQ(state.P(8, 8), 1.0);
    EXPECT_NEAR(state.P(14, 14), 0.0015 * 0.0015, 1e-18);
    EXPECT_EQ(state.ms, 3);
    EXPECT_EQ(state.zGyroScaleCov, 0.0625);
    EXPECT_EQ(state.bufAuxIncData.startVelCov(1, 1), 1000.0);
    cfg->algParams.useGyroBiasFromConfig = 1;
    cfg->imuParams.gyroBias[2] = 0.001;
    cfg->odomEncodersParams.encoder_imu_BF[2][0] = 0.4;
    cfg->odomEncodersParams.encoderAddSF[2] = 1.1;
    // The bias, lever arm and scale edited above are picked up only here. Encoder 4 was not
    // touched and keeps a scale of 1.
    state.nsReset();
    EXPECT_EQ(state.bg[2], 0.001);
    EXPECT_EQ(state.ba[2], 0.0);
    EXPECT_EQ(state.Kw[2], 1.1);
    EXPECT_EQ(state.Kw[4], 1.0);
    EXPECT_EQ(state.odom_dSum[2][0], 0.4);
}

TEST_F(NavFixture, FeedExtrapolatesWithinFiftyMilliseconds) {
    NavState src(cfg.get());
    src.nsReset();
    src.ok = 1;
    src.time = 1000;
    src.v[0] = 2.0;
    src.accelerationEcef[0] = 1.0;
    src.angularVelocity[2] = 0.5;
    NavState dst;
    EXPECT_TRUE(dst.feed(src, 1000, 1000.0));
    EXPECT_EQ(dst.x[0], 0.0) << "no extrapolation at the same time";
    EXPECT_TRUE(dst.feed(src, 1001, 1000.0));
    EXPECT_NEAR(dst.v[0], 2.001, 1e-15);
    // Over 1 ms the velocity adds 2 * 0.001 and the acceleration 0.5 * 1 * 0.001^2. The rotation
    // is 0.5 * 0.001 rad, and the quaternion holds the sine of half of it.
    EXPECT_NEAR(dst.x[0], 0.002 + 0.0000005, 1e-15);
    EXPECT_NEAR(dst.q.q3, std::sin(0.0005 / 2), 1e-12);
    // 51 ms is refused in both directions and 50 ms accepted. A refusal also clears ok in the
    // destination, so a stale solution cannot be taken for a new one.
    EXPECT_FALSE(xmCapturedStdout([&] { EXPECT_FALSE(dst.feed(src, 1051, 1000.0)); }).empty());
    EXPECT_EQ(dst.ok, 0);
    EXPECT_FALSE(xmCapturedStdout([&] { EXPECT_FALSE(dst.feed(src, 949, 1000.0)); }).empty());
    EXPECT_TRUE(dst.feed(src, 950, 1000.0)) << "backwards works too";
    EXPECT_NE(xmCapturedStdout([&] { EXPECT_FALSE(dst.feed(dst, 950, 1000.0)); }).find("to itself"),
              std::string::npos);
    // A source that is not ok is refused even with no time difference.
    src.ok = 0;
    EXPECT_FALSE(dst.feed(src, 1000, 1000.0));
}

TEST_F(NavFixture, CorrectionGatesAndAngleClamp) {
    IMatrix<15, 1> dx;
    // A position correction this large blocks the attitude and bias parts, although both are
    // non-zero here.
    dx(6) = 0.1;  // exactly 0.1 m: position and velocity only
    dx(3) = 0.5;
    dx(0) = 0.001;
    dx(12) = 1e-4;
    state.correct(dx);
    EXPECT_EQ(state.x[0], 0.1);
    EXPECT_EQ(state.v[0], 0.5);
    EXPECT_EQ(state.q.q1, 0.0);
    EXPECT_EQ(state.bg[0], 0.0);

    Qua dq(0, 0.01, 0.002, 0);
    EXPECT_TRUE(boundAngleCorrection(dq));
    EXPECT_EQ(dq.q1, 0.008726646259971639);
    // The whole vector part shrinks by one factor, which keeps the rotation axis: 0.01 becomes
    // 0.0087266, so 0.002 becomes about 0.001745. The scalar part is left alone.
    EXPECT_DOUBLE_EQ(dq.q2, 0.002 * 0.008726646259971639 / 0.01);
    EXPECT_EQ(dq.q0, 0.0);

    IMatrix<15, 1> big;
    big(0) = 0.01;
    big(2) = 0.002;
    big(12) = 1e-4;
    state.correct(big);
    EXPECT_EQ(state.bg[0], 0.0) << "a clamped rotation drops the bias part";
    // The rotation is still applied, only limited.
    EXPECT_GT(state.q.q1, 0.0);
    // Below the angle limit and without a position part, so this bias correction gets through.
    IMatrix<15, 1> small;
    small(2) = 0.001;
    small(11) = 0.002;
    state.correct(small);
    EXPECT_EQ(state.ba[2], 0.002);
    EXPECT_NEAR(state.q.q0 * state.q.q0 + state.q.q1 * state.q.q1 + state.q.q2 * state.q.q2 +
                    state.q.q3 * state.q.q3,
                1.0, 1e-12);
}

TEST_F(NavFixture, MotionStatusCovarianceAndBadP) {
    state.P(10, 2) = state.P(2, 10) = 0.5;
    state.P(12, 13) = 0.25;
    state.P(1, 2) = 0.125;
    // The reset already left the status at 3, so this is no change and the covariance must survive
    // it.
    state.updateMS(static_cast<ximu::MotionStatus>(3));
    EXPECT_EQ(state.P(10, 2), 0.5);
    state.updateMS(ximu::kMotionStatusMoving);
    // Leaving standstill cuts the correlations of the biases with the navigation states and with
    // each other, in both triangles. The variances themselves remain.
    EXPECT_EQ(state.P(10, 2), 0.0);
    EXPECT_EQ(state.P(2, 10), 0.0);
    EXPECT_EQ(state.P(12, 13), 0.0);
    EXPECT_EQ(state.P(1, 2), 0.125) << "navigation correlations stay";
    EXPECT_NE(state.P(12, 12), 0.0);

    XGPSData g;
    g.init();
    g.solType = 4;
    g.hasVelo = 0;
    g.posRms[0] = 0.003;
    state.changePmatrix(g);
    // This is 0.016 squared, far above the 0.003 squared that the reported RMS alone would give,
    // so a very optimistic RMS does not make the filter overconfident.
    EXPECT_NEAR(state.P(6, 6), 0.000256, 1e-18);
    EXPECT_EQ(state.P(3, 3), 1.0);
    EXPECT_EQ(state.P(1, 2), 0.0);
    g.solType = 0;
    EXPECT_NE(xmCapturedStdout([&] { state.changePmatrix(g); }).find("gpsData.status != 0"), std::string::npos);

    EXPECT_FALSE(state.badP());
    const double bad[] = {-1e-9, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    for (double b : bad) {
        // A fresh copy per value, so element 7 is the only bad one and the index in the message
        // can be checked.
        NavState s = state;
        s.P(7, 7) = b;
        EXPECT_NE(xmCapturedStdout([&] { EXPECT_TRUE(s.badP()); }).find("i = 7"), std::string::npos) << b;
    }
}

TEST_F(NavFixture, CopiesLeaveTheIncrementsAccumulator) {
    state.bufAuxIncData.active = 1;
    state.bufAuxIncData.startTs = 5;
    state.x[1] = 3;
    NavState copy(state);
    // A copy starts with an idle accumulator, and an assignment keeps the target's own, here 9.
    // Two states therefore never share one running accumulation.
    EXPECT_EQ(copy.bufAuxIncData.active, 0);
    EXPECT_EQ(copy.x[1], 3.0);
    EXPECT_EQ(copy.cfg, cfg.get());
    NavState other;
    other.bufAuxIncData.startTs = 9;
    other = state;
    EXPECT_EQ(other.bufAuxIncData.startTs, 9);
}

TEST_F(NavFixture, RatesAtANearbyTime) {
    // A rate growing linearly at 2 rad/s^2: increments over 10 ms periods ending at 0, -10, -20 ms.
    const double dt = 0.01;
    state.time = 0;
    for (int k = 0; k < 3; ++k) {
        const double t1 = -k * dt, t0 = t1 - dt;
        // Index 0 is the newest period. The increments come out as -1e-4, -3e-4 and -5e-4 rad.
        state.dthetaHist[k][1] = (t1 * t1 - t0 * t0);  // integral of 2 t
        state.incValid[k] = 1;
    }
    IMatrix<3, 1> w;
    ASSERT_TRUE(state.getAngularVelocityForTimestampIfPossible(5, w));
    EXPECT_NEAR(w(1), 2 * 0.005, 1e-12);
    // The start of the oldest period, 2 * -0.03 = -0.06 rad/s, is the last time served; one
    // millisecond earlier is refused.
    ASSERT_TRUE(state.getAngularVelocityForTimestampIfPossible(-30, w));
    EXPECT_NEAR(w(1), -0.06, 1e-12);
    EXPECT_FALSE(state.getAngularVelocityForTimestampIfPossible(16, w));
    EXPECT_FALSE(state.getAngularVelocityForTimestampIfPossible(-31, w));
    // One invalid period out of three is enough to refuse, even for the newest time.
    state.incValid[2] = 0;
    EXPECT_FALSE(state.getAccelerationWithoutGravityForTimestampIfPossible(0, w));
}

TEST(XmNavStateTools, LevellingVisorRotationAndThermoModel) {
    const Qua id = orientationFromAccelerations(vec3(0, 0, 9.8));
    EXPECT_EQ(id.q0, 1.0);
    // Gravity is felt along body x, so levelling has to turn that axis upwards.
    const Qua lev = orientationFromAccelerations(vec3(9.8, 0, 0));
    const IMatrix<3, 1> up = lev.rotation() * vec3(1, 0, 0);
    EXPECT_NEAR(up(2), 1.0, 1e-12);
    EXPECT_NEAR(lev.q2, -std::sin(M_PI / 4), 1e-12) << "-90 degrees about y";

    const double a = 0.4, b = -0.3;
    const Qua v = quaImu2VisorByCalibrationAngles(a, b);
    const Qua expected = Qua(vec3(0, 0, -a), "z") * Qua(vec3(b, 0, 0), "x");
    EXPECT_NEAR(v.q0, expected.q0, 1e-15);
    EXPECT_NEAR(v.q1, expected.q1, 1e-15);
    EXPECT_NEAR(v.q2, expected.q2, 1e-15);
    EXPECT_NEAR(v.q3, expected.q3, 1e-15);

    // Coefficients run from the cubic term to the constant. At the clamped 40 degrees the rows
    // give 1, 40^3 = 64000 and 2 * 40 = 80.
    const double coefs[3][4] = {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 0, 2, 0}};
    const IMatrix<3, 1> bias = getBiasesFromThermoModel(50, -10, 40, coefs);
    EXPECT_EQ(bias(0), 1.0);
    EXPECT_EQ(bias(1), 64000.0) << "clamped to the upper end";
    EXPECT_EQ(bias(2), 80.0);
    EXPECT_NE(xmCapturedStdout([&] {
                  // Equal limits leave no valid range, so the result is zero biases and a message.
                  const IMatrix<3, 1> z = getBiasesFromThermoModel(20, 40, 40, coefs);
                  EXPECT_EQ(z(0), 0.0);
              }).find("maxTemp is lower or equal to minTemp"),
              std::string::npos);
}
