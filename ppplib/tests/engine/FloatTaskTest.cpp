#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FloatTaskEpochs.h"

namespace {

using mm::Residuals;
using pppTask::PPP_AmbiguityEstimationTask;
using pppTask::PPP_Filter;

struct PppFloatTask : FloatTaskEpochs, ::testing::Test {};

TEST_F(PppFloatTask, ConvergesOnConsistentMeasurements) {
    const Vect3d start = truth + Vect3d(0.6, -0.4, 0.3);
    ASSERT_TRUE(step(&start));
    EXPECT_TRUE(task->solution->valid);
    EXPECT_EQ(task->filter.size, 9 + 14);
    EXPECT_EQ(task->firstAmbiguity[0], 9);
    EXPECT_EQ(task->firstAmbiguity[3], 17);
    double previous = 1e9;
    for (int k = 0; k < 300; ++k) {
        ASSERT_TRUE(step()) << k << " error " << task->errorCode;
        if (k % 100 == 99) {
            // Static geometry: only the code separates position from ambiguities, so the error shrinks
            // slowly, always well inside the formal sigma.
            PPP_Filter const& f = task->filter;
            const double sigma = std::sqrt(f.P(1, 1) + f.P(2, 2) + f.P(3, 3));
            EXPECT_LT(error(), previous);
            EXPECT_LT(error(), sigma);
            previous = error();
        }
    }
    EXPECT_LT(error(), 0.05);
    EXPECT_EQ(task->solution->epochCount, 301);
    EXPECT_EQ(task->solution->satelliteCount, 14);
    EXPECT_EQ(task->solution->errorCode, 0);
    EXPECT_EQ(task->solution->solutionType, 9);
    EXPECT_EQ(task->solution->usedCount, 14);
    EXPECT_NEAR(task->solution->clock, clock, 0.5);
    EXPECT_GT(task->solution->covariance5(1, 1), 0.0);
}

TEST_F(PppFloatTask, SatellitesComeAndGo) {
    const Vect3d start = truth;
    ASSERT_TRUE(step(&start));
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(step());
    }
    EXPECT_EQ(task->resolution.ambiguityAge[0][2], 6);
    present[0][2] = false;  // GPS satellite 3 lost
    ASSERT_TRUE(step());
    EXPECT_EQ(task->filter.size, 9 + 13);
    EXPECT_EQ(task->firstAmbiguity[3], 16);
    present[0][2] = true;
    ASSERT_TRUE(step());
    EXPECT_EQ(task->filter.size, 9 + 14);
    EXPECT_EQ(task->resolution.ambiguityAge[0][2], 1);

    // Fewer than four satellites: no update, the quality gate fails and the filter is reset.
    for (int k = 2; k < 8; ++k) {
        present[0][k] = false;
    }
    for (int k = 1; k < 6; ++k) {
        present[1][k] = false;
    }
    EXPECT_FALSE(step());
    EXPECT_EQ(task->solution->errorCode, 4);  // kept through the reset
    EXPECT_FALSE(task->solution->valid);
    EXPECT_EQ(task->filter.size, 9);
    EXPECT_EQ(task->firstAmbiguity[3], 9);
}

TEST_F(PppFloatTask, GapsClockJumpsAndSlowMotion) {
    const Vect3d start = truth;
    ASSERT_TRUE(step(&start));
    measure();
    manager.initialize(task->solution->position, false);
    const int size = task->filter.size;
    EXPECT_FALSE(task->processEpoch(30.001, nullptr));  // beyond 30 nominal periods
    EXPECT_EQ(task->errorCode, 3);
    EXPECT_EQ(task->solution->errorCode, 3);
    EXPECT_EQ(task->filter.size, size);
    EXPECT_TRUE(task->processEpoch(30.0, nullptr));

    // The millisecond rule: a clock state 1 ms off the receiver's clock moves by 1 ms; a clock of 0 skips it.
    double& x0 = task->filter.x(0, 0);
    x0 = clock + 299792.458;
    task->checkMillisecondCorrection(clock);
    EXPECT_NEAR(x0, clock, 1e-6);
    x0 = clock + 299792.458;
    task->checkMillisecondCorrection(0.0);
    EXPECT_NEAR(x0, clock + 299792.458, 1e-6);

    // Adaptive kinematics: slow motion keeps the receiver static and the position where it was.
    task->settings->adaptKinamtic = true;
    const Vect3d before = task->solution->position;
    task->predictFilter(1.0, Vect3d(0.01, 0.0, 0.0), 0.0, 0.2, nullptr);
    EXPECT_FALSE(task->settings->isKinematic);
    EXPECT_EQ(task->phaseOffsetStep, 0.0);
    EXPECT_EQ(task->solution->position.x, before.x);
    // Fast motion (mean squared speed above 0.03) moves it.
    task->predictFilter(1.0, Vect3d(1.0, 0.0, 0.0), 0.0, 0.0, nullptr);
    EXPECT_TRUE(task->settings->isKinematic);
    EXPECT_NEAR(task->solution->position.x, before.x + 1.0, 1e-9);
}

TEST_F(PppFloatTask, FloatAccuracyThresholds) {
    Matrix3 M(3, 3, false);
    M.contiguousReset(0, 0);
    struct Case {
        double n, e, u;
        bool kinematic, ok;
    } cases[] = {
        {0.01, 0.01, 0.03, false, true},       // horizontal 0.141 < 0.15 and vertical 0.173 < 0.2
        {0.0113, 0.0113, 0.04, false, false},  // horizontal 0.150, 3-D 0.2502
        {0.0113, 0.0113, 0.04, true, true},    // 1.3 times the thresholds
        {0.03, 0.02, 0.01, false, true},       // the 3-D sigma 0.245 alone passes
    };
    for (auto const& c : cases) {
        M.reset(3, 3);
        M(0, 0) = c.n;
        M(1, 1) = c.e;
        M(2, 2) = c.u;
        task->settings->isKinematic = c.kinematic;
        EXPECT_EQ(task->achievedFloatAccuracy(M, 3), c.ok) << c.n;
    }
}

}  // namespace
