/*
 * Drives the 15-state filter step by step and compares its state and covariance with values worked
 * out by hand. The configuration, navigation state and filter are shared objects: tests change the
 * first two directly and the filter sees the change at its next call. A GNSS epoch goes through
 * TOV and then gpsUpdate, where outlier gates may inflate the measurement variance. Inertial steps
 * go through insUpdate, and ekfInit must come before either path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "imuSubsystem/ane/xmekf2.h"
#include "imuSubsystem/tools/tests/XmCapture.h"

namespace {

// A live state at rest on the ECEF x axis with the default configuration (no lever arm).
struct FilterFixture : testing::Test {
    // The order matters: the state takes a pointer to the configuration and the filter is built on
    // both. The reset comes before the position and time are set, and ekfInit runs last, on the
    // finished state.
    void SetUp() override {
        xmCapturedStdout([&] {
            cfg = std::make_unique<XIMUCFG>();
            state = std::make_unique<NavState>(cfg.get());
            state->nsReset();
            state->x[0] = 6378137.0;
            state->ok = 1;
            state->time = 1000;
            ekf = std::make_unique<EKF2>(*cfg, *state);
            ekf->ekfInit();
        });
    }
    // The position is copied from the current state, so the position residual is zero until a test
    // shifts it. The offset a test adds is therefore the whole residual.
    XGPSData epoch(int t, std::uint8_t solType, bool hasVelo) const {
        XGPSData g;
        g.init();
        g.time = t;
        g.solType = solType;
        g.hasVelo = hasVelo ? 1 : 0;
        for (int i = 0; i < 3; ++i) {
            g.pos[i] = state->x[i];
            g.posRms[i] = 0.01;
            g.veloRms[i] = 0.02;
        }
        return g;
    }
    bool update(const XGPSData& g) {
        // Must precede gpsUpdate with the same time, as the update relies on the state that TOV
        // prepares for that epoch.
        ekf->TOV(g.time, true);
        return ekf->gpsUpdate(g, true);
    }
    std::unique_ptr<XIMUCFG> cfg;
    std::unique_ptr<NavState> state;
    std::unique_ptr<EKF2> ekf;
};

}  // namespace

TEST_F(FilterFixture, PropagationSkipsTheFirstStepAndFreezesBiasesWhileStanding) {
    state->P(12, 1) = state->P(1, 12) = 1e-7;
    const IMatrix<15, 15> before = state->P;
    ekf->insUpdate(true);
    for (int i = 0; i < 225; ++i) {
        ASSERT_EQ(state->P.a[i], before.a[i]) << "the first step after init only counts";
    }
    ekf->insUpdate(true);
    // One 0.01 s step gives P66 + 2 dt P36 + dt² P33. The middle term is written with a zero
    // because position and velocity start uncorrelated.
    EXPECT_NEAR(state->P(6, 6), before(6, 6) + 2 * 0.01 * 0 + 0.01 * 0.01 * before(3, 3), 1e-15);
    // Attitude variance grows by noise density squared times the step: 0.00005² times 0.01 is
    // 2.5e-11.
    EXPECT_NEAR(state->P(0, 0), before(0, 0) + 0.00005 * 0.00005 * 0.01, 1e-18);
    EXPECT_EQ(state->P(12, 12), before(12, 12));
    EXPECT_EQ(state->P(12, 1), before(12, 1)) << "bias cross terms stay while standing";
    EXPECT_EQ(ekf->stepsPending, 0);

    state->ms = ximu::kMotionStatusMoving;
    ekf->insUpdate(true);
    EXPECT_GT(state->P(12, 12), 0.0);
    EXPECT_NE(state->P(0, 12), 0.0) << "moving: attitude and gyro bias correlate";
}

TEST_F(FilterFixture, PositionUpdateUsesTheSolutionTypeFloorAndLeavesBiasesStanding) {
    XGPSData g = epoch(1000, 4, false);
    // Reports 1 mm, below the floor for this solution type, so the filter works with 0.005² =
    // 2.5e-5 instead. With p = 1e-4 the gain would be 0.8: the 0.05 m offset moves the state by
    // 0.04 m and leaves a variance of 2e-5.
    g.posRms[0] = g.posRms[1] = g.posRms[2] = 0.001;
    g.pos[0] += 0.05;
    const double p = state->P(6, 6);
    xmCapturedStdout([&] { update(g); });
    EXPECT_NEAR(state->x[0] - 6378137.0, p / (p + 2.5e-5) * 0.05, 1e-9);
    EXPECT_NEAR(state->P(6, 6), p * 2.5e-5 / (p + 2.5e-5), 1e-12);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(state->bg[i], 0.0);
        EXPECT_EQ(state->ba[i], 0.0);
    }
    // After an update the saved state is released and the epoch is kept as the previous one.
    EXPECT_EQ(ekf->tovActive, 0);
    EXPECT_EQ(ekf->savedState.ok, 0);
    EXPECT_EQ(ekf->prevGps.solType, 4);
}

TEST_F(FilterFixture, OnlyRtkFixedPositionsAndNoTov) {
    cfg->algParams.shouldUseOnlyRtkFixedForPosCorrFlag = 1;
    XGPSData g = epoch(1000, 3, true);
    g.pos[0] += 0.3;
    g.velo[1] = 0.05;
    xmCapturedStdout([&] { update(g); });
    EXPECT_EQ(state->x[0], 6378137.0) << "a float position is not used";
    EXPECT_GT(state->v[1], 0.0) << "its velocity is";
    // With the float position barred and no velocity, nothing is left to apply: the update returns
    // false, but must still release the saved state.
    g.hasVelo = 0;
    const double v1 = state->v[1];
    xmCapturedStdout([&] { EXPECT_FALSE(update(g)); });
    EXPECT_EQ(state->v[1], v1);
    EXPECT_EQ(ekf->savedState.ok, 0);

    cfg->algParams.shouldUseOnlyRtkFixedForPosCorrFlag = 0;
    const std::string log = xmCapturedStdout([&] {
        // The state time is still 1000, so there is no state for time 1060 and the update must
        // report that.
        ekf->TOV(1060, true);
        ekf->gpsUpdate(epoch(1060, 4, true), true);
    });
    EXPECT_NE(log.find("KF2::gpsUpdate: no TOV\n"), std::string::npos);
}

TEST_F(FilterFixture, PositionGateOffAtFirstThenInflatesThenPauses) {
    state->ms = ximu::kMotionStatusMoving;
    XGPSData jump = epoch(1000, 4, false);
    jump.pos[0] += 100.0;
    const std::string early = xmCapturedStdout([&] { update(jump); });
    EXPECT_EQ(early.find("checkMeasurementsQuality"), std::string::npos) << "gate off in the first 30 s";
    EXPECT_EQ(ekf->posOutlierFlag, 0);

    // Past 30 s of epochs, with the pause run out: five hits in a row.
    ekf->gnssUpdateCount = 400;
    ekf->outlierPauseCounter = 0;
    int t = 1000;
    std::vector<int> counters;
    std::vector<bool> inflated;
    for (int k = 0; k < 7; ++k) {
        t += 100;
        state->time = t;
        // Resets the covariance each round, so 50 m stays far outside a 0.01 m sigma. Otherwise
        // earlier updates would alter the gate and the hits would not be comparable.
        state->P = IMatrix<15, 15>::identity() * 1e-4;
        XGPSData g = epoch(t, 4, false);
        ekf->prevGps.time = t - 100;
        g.pos[1] += 50.0;
        const std::string log = xmCapturedStdout([&] { update(g); });
        counters.push_back(ekf->posOutlierCounter);
        inflated.push_back(log.find("Increased covariance") != std::string::npos);
        EXPECT_EQ(ekf->posOutlierFlag, 1) << k;
    }
    EXPECT_EQ(counters[0], 1);
    EXPECT_EQ(counters[3], 4);
    // The counter runs 1, 2, 3, 4, then jumps to -5 on the fifth hit and climbs back to -4 on the
    // next. While it is negative the outlier is still flagged, but the variance is not inflated.
    EXPECT_EQ(counters[4], -5) << "the fifth hit starts the plain-variance run";
    EXPECT_TRUE(inflated[0]);
    EXPECT_TRUE(inflated[3]);
    EXPECT_FALSE(inflated[4]);
    EXPECT_FALSE(inflated[5]);
    EXPECT_EQ(counters[5], -4);
}

TEST_F(FilterFixture, VelocityGateInflatesByFiveOrEightSigma) {
    IMatrix<3, 1> r = vec3(0.01, 0.01, 0.01);
    const IMatrix<3, 1> z = vec3(1, -0.5, 0.01);
    xmCapturedStdout([&] { ekf->incWrongCov(r, z); });
    // Each variance is raised to (5 z)² if that is larger: 1 gives 25 and -0.5 gives 6.25, while
    // 0.01 gives 0.0025, below the present 0.01. With a calibrated visor the factor is 8, so 1
    // gives 64.
    EXPECT_DOUBLE_EQ(r(0), 25.0);
    EXPECT_DOUBLE_EQ(r(1), 6.25);
    EXPECT_DOUBLE_EQ(r(2), 0.01) << "never lowered";
    cfg->visorParams.visorPresentedFlag = 1;
    cfg->visorParams.visorCalibrated = 1;
    xmCapturedStdout([&] { ekf->incWrongCov(r, z); });
    EXPECT_DOUBLE_EQ(r(0), 64.0);

    for (int i = 3; i < 6; ++i) {
        // Narrows the velocity variance to a 0.01 m/s sigma so that the 1 m/s residual below trips
        // the gate.
        state->P(i, i) = 1e-4;
    }
    XGPSData g = epoch(1000, 4, true);
    g.velo[2] = 1.0;
    const std::string log = xmCapturedStdout([&] { update(g); });
    EXPECT_EQ(ekf->velOutlierFlag, 1);
    EXPECT_NE(log.find("checkMeasurementsQuality returned true for GNSS velo"), std::string::npos);
}

TEST_F(FilterFixture, NonFiniteCovarianceLatchesTheErrorUntilInit) {
    state->P(4, 4) = std::numeric_limits<double>::quiet_NaN();
    const std::string log = xmCapturedStdout([&] {
        ekf->insUpdate(true);
        // Two steps are needed because the first after init only counts; the second propagates the
        // NaN.
        ekf->insUpdate(true);
        EXPECT_FALSE(update(epoch(1000, 4, true)));
    });
    EXPECT_EQ(ekf->calculationErrorFlag, 1);
    EXPECT_NE(log.find("errorCheck (EKF2): file AppFw/src/imuSubsystem/ane/xmekf2"), std::string::npos);
    // Repairing the covariance does not clear the error flag: errorCheck keeps returning true
    // until ekfInit runs.
    state->P(4, 4) = 0.01;
    xmCapturedStdout([&] { EXPECT_TRUE(ekf->errorCheck("f", 1)); });
    xmCapturedStdout([&] { ekf->ekfInit(); });
    EXPECT_FALSE(ekf->errorCheck("f", 1));
}
