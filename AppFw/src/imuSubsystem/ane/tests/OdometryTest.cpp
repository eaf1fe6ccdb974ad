/*
 * Tests the two users of wheel odometry: XMOdomCorrection, which corrects the navigation state
 * from an encoder speed, and XMOdomParamsEst, which estimates the encoder scale and lever arm.
 * Both work on the same NavState and configuration. The estimator runs only while GNSS velocity is
 * good, and on convergence it raises the flag in the state that marks the parameters as
 * applicable. The fixture sets that flag in advance, so the estimation tests clear it first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "imuSubsystem/ane/xmodometry.h"
#include "imuSubsystem/tools/tests/XmCapture.h"

namespace {

// Body, vehicle and ECEF axes coincide; encoder 0 is used and enabled with a zero lever arm.
struct OdomFixture : testing::Test {
    void SetUp() override {
        xmCapturedStdout([&] {
            cfg = std::make_unique<XIMUCFG>();
            for (int i = 0; i < 9; ++i) {
                // Indices 0, 4 and 8 are the diagonal of the 3 x 3 matrix.
                cfg->imuParams.DCM_ImuBF2VehicleBF[i] = i % 4 == 0 ? 1.0 : 0.0;
            }
            cfg->odomEncodersParams.encoderIsUsedFlag = 1;
            cfg->odomEncodersParams.encoderEnabledFlags[0] = 1;
            cfg->odomEncodersParams.encoderAddSF[0] = 1.0;
            for (double& d : cfg->odomEncodersParams.encoder_imu_BF[0]) {
                d = 0.0;
            }
            state = std::make_unique<NavState>(cfg.get());
            state->nsReset();
            ope = std::make_unique<XMOdomParamsEst>(*cfg, *state);
            odc = std::make_unique<XMOdomCorrection>(*cfg, *state);
            ope->opeInit();
            odc->odcInit();
        });
        // Set after both init calls, so that the vehicle is a valid solution driving at 10 m/s
        // along y at time 5000.
        state->ok = 1;
        state->time = 5000;
        state->solutionInfo = 11;
        state->ms = static_cast<ximu::MotionStatus>(4);
        state->resetPmatrix(cfg->p0);
        state->v[1] = 10.0;
        state->odomParamsApplicableFlag[0] = 1;
        state->odom_dSum[0][1] = 1.0;  // the odometer point 1 m ahead
    }
    // The default time equals that of the state, so no extrapolation is involved unless a test
    // asks for it.
    XOdomData reading(double v, int time = 5000) const {
        XOdomData o{};
        o.status = 1;
        o.time = time;
        o.velo = v;
        return o;
    }
    XGPSData gnss(double rx, double ry, double rz) const {
        XGPSData g{};
        g.solType = 4;
        g.hasVelo = 1;
        g.veloRms[0] = rx;
        g.veloRms[1] = ry;
        g.veloRms[2] = rz;
        return g;
    }
    std::unique_ptr<XIMUCFG> cfg;
    std::unique_ptr<NavState> state;
    std::unique_ptr<XMOdomParamsEst> ope;
    std::unique_ptr<XMOdomCorrection> odc;
};

}  // namespace

TEST_F(OdomFixture, CorrectionInnovationAndDirection) {
    odc->odcUpdate(0, reading(10.0));
    ASSERT_EQ(odc->updated[0], 1);
    for (double d : odc->dxOdom[0]) {
        EXPECT_NEAR(d, 0.0, 1e-12);
    }
    // The first update has already reduced the covariance, so the second reading needs a fresh
    // state.
    SetUp();
    odc->odcUpdate(0, reading(10.2));
    ASSERT_EQ(odc->updated[0], 1);
    EXPECT_GT(state->v[1], 10.0);
    // The speed moves towards the reading without reaching it, since the filter weighs it against
    // its own estimate.
    EXPECT_LT(state->v[1], 10.2);
    EXPECT_NEAR(state->v[0], 0.0, 1e-9);

    // An unsigned encoder reading while reversing counts backwards.
    SetUp();
    cfg->odomEncodersParams.encoderDataIsUnsignedFlags[0] = 1;
    // Run again after the flag is changed. The reading of 5.0 must then count as -5.0, which
    // matches the state and leaves nothing to correct.
    odc->odcInit();
    state->v[1] = -5.0;
    odc->odcUpdate(0, reading(5.0));
    for (double d : odc->dxOdom[0]) {
        EXPECT_NEAR(d, 0.0, 1e-12);
    }
}

TEST_F(OdomFixture, StandingLeavesTheBiasesAndFarReadingsAreRefused) {
    state->ms = static_cast<ximu::MotionStatus>(3);
    state->P(3 + 1, 12) = 1e-6;  // a velocity/gyro-bias correlation the moving update would use
    const IMatrix<15, 15> before = state->P;
    odc->odcUpdate(0, reading(10.2));
    ASSERT_EQ(odc->updated[0], 1);
    // In standstill the bias states and their variances stay frozen despite the correlation
    // planted above, while the velocity is still corrected.
    for (int i = 9; i < 15; ++i) {
        EXPECT_EQ(odc->dxOdom[0][i], 0.0);
        EXPECT_EQ(state->P(i, i), before(i, i));
    }
    EXPECT_NE(odc->dxOdom[0][4], 0.0);

    // 60 ms from the state, beyond the 50 ms that feed() will extrapolate.
    const std::string log = xmCapturedStdout([&] { odc->odcUpdate(0, reading(10.0, 5060)); });
    EXPECT_EQ(odc->updated[0], 0);
    EXPECT_NE(log.find("savedState extrapolation failed"), std::string::npos);
    // Channels run from 0 to 4, so 5 is the first invalid index.
    const std::string range = xmCapturedStdout([&] { odc->odcUpdate(5, reading(10.0)); });
    EXPECT_NE(range.find("odomChannelIndex out of range"), std::string::npos);
}

TEST_F(OdomFixture, GoodGnssVelocityGateAndCount) {
    struct Case {
        double rms[3];
        bool good;
    };
    // The gate is on the norm, not on single axes: the first case gives sqrt(0.24) = 0.49 and
    // passes, the second sqrt(0.27) = 0.52 and fails, although its largest axis is smaller. A
    // failure resets the count to zero.
    const Case cases[] = {{{0.2, 0.2, 0.4}, true}, {{0.3, 0.3, 0.3}, false}};
    for (const Case& c : cases) {
        ope->opeGnssUpdate(gnss(0.1, 0.1, 0.1));
        ope->opeGnssUpdate(gnss(c.rms[0], c.rms[1], c.rms[2]));
        EXPECT_EQ(ope->gnssVeloGoodCount, c.good ? 2u : 0u);
    }
    ope->gnssVeloGoodCount = 0;
    for (int k = 1; k <= 101; ++k) {
        ope->opeGnssUpdate(gnss(0.1, 0.1, 0.1));
        // A hundred good epochs in a row are not enough; the next one raises the flag.
        EXPECT_EQ(ope->gnssVeloGood, k == 101 ? 1 : 0) << k;
    }
}

TEST_F(OdomFixture, EstimationUsesFastReadingsAndStopsAtConvergence) {
    state->odomParamsApplicableFlag[0] = 0;
    // Set by hand to avoid feeding 101 good epochs first.
    ope->gnssVeloGood = 1;
    ope->opeOdomUpdate(0, reading(0.49));
    EXPECT_EQ(ope->updated[0], 0);
    ope->opeOdomUpdate(0, reading(0.5));
    EXPECT_EQ(ope->updated[0], 1);
    EXPECT_NEAR(std::sqrt(state->Podom[0](4, 4)), 0.3, 0.01);

    // Converged: the detecting update only raises the flag; later ones change nothing.
    for (int i = 4; i < 7; ++i) {
        state->Podom[0](i, i) = 0.019 * 0.019;
    }
    // Taken before the detecting update, so the comparison below proves that neither this update
    // nor the next alters the covariance.
    const IMatrix<7, 7> P = state->Podom[0];
    const double kw = state->Kw[0];
    const std::string log = xmCapturedStdout([&] { ope->opeOdomUpdate(0, reading(10.0)); });
    EXPECT_NE(log.find("CONVERGED"), std::string::npos);
    EXPECT_EQ(state->odomParamsApplicableFlag[0], 1);
    ope->opeOdomUpdate(0, reading(10.0));
    for (int i = 0; i < 49; ++i) {
        EXPECT_EQ(state->Podom[0].a[i], P.a[i]);
    }
    EXPECT_EQ(state->Kw[0], kw);
}

TEST_F(OdomFixture, ScaleConvergesFromReadingsTwoPercentHigh) {
    state->odomParamsApplicableFlag[0] = 0;
    ope->gnssVeloGood = 1;
    for (int k = 0; k < 3000; ++k) {
        ope->opeOdomUpdate(0, reading(10.2));
    }
    // The scale has to go from 1 to about 0.9804, since 10.2 * 0.9804 = 10. That shift is twice
    // the tolerance, so an estimate that never moved would fail.
    EXPECT_NEAR(state->Kw[0], 1 / 1.02, 0.01 / 1.02) << "Kw turns the reading into the true speed";
}
