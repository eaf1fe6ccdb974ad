/*
 * Checks the PPP float filter through its public state: the process noise that predict() adds to
 * the covariance diagonal, the drop in position noise after many steps, and the transfer of state
 * between filters. The states form fixed groups, as the index ranges in the checks show: 0, 1 to
 * 3, 4, 5 to 7, 8, and from 9 on the ambiguities. The tests start from a known diagonal, so an
 * expected value is the start variance plus rate times dt.
 */
#include <gtest/gtest.h>

#include "ztk/main/ztk/task/AmbiguityEstimation/PPP_Filter.h"

namespace {

using pppTask::PPP_Filter;

TEST(PppFloatFilter, ProcessNoiseByGroup) {
    struct Case {
        bool kinematic, pppMode, few;
        double tropoRate, offsetQ, ambiguitySigma;
    } cases[] = {
        {true, true, false, 2e-5, 0.01, 1e-6},
        {true, true, true, 1e-10, 1e-20, 0.0002},  // few satellites freeze troposphere and phase offset
        {false, true, true, 1e-10, 1e-20, 1e-6},
        {true, false, false, 2e-5, 0.01, 0.001},
    };
    for (auto const& c : cases) {
        PPP_Filter f(20);
        f.reset(12, 1.0);
        f.x(2, 0) = 3.0;
        f.x(8, 0) = 0.5;
        const double dt = 2.0;
        f.predict(dt, 0.25, c.kinematic, false, c.pppMode, false, false, c.few);
        EXPECT_EQ(f.kinematic, c.kinematic);
        EXPECT_EQ(f.elapsed, dt);
        EXPECT_DOUBLE_EQ(f.P(0, 0), 1.0 + 1e8 * dt);
        for (int i = 1; i <= 3; ++i) {
            // The start variance 1.0 comes from reset(12, 1.0), and 5e-8 * 2 is added. The mean
            // goes to zero as well, so the 3.0 put into state 2 must be gone, in the static case
            // too.
            EXPECT_DOUBLE_EQ(f.P(i, i), 1.0 + 5e-8 * dt);
            EXPECT_EQ(f.x(i, 0), 0.0);
        }
        EXPECT_DOUBLE_EQ(f.P(4, 4), 1.0 + c.tropoRate * c.tropoRate * dt);
        EXPECT_EQ(f.tropoRate, c.tropoRate);
        EXPECT_DOUBLE_EQ(f.P(8, 8), 1.0 + c.offsetQ * dt);
        // The second argument of predict() is added once and not scaled by dt: 0.5 + 0.25 = 0.75,
        // where scaling by dt = 2 would give 1.0.
        EXPECT_EQ(f.x(8, 0), 0.75);
        for (int i : {5, 6, 7}) {
            EXPECT_DOUBLE_EQ(f.P(i, i), 1.0 + 100.0 * dt);
        }
        EXPECT_EQ(f.ambiguitySigma, c.ambiguitySigma);
        for (int i = 9; i < 12; ++i) {
            EXPECT_DOUBLE_EQ(f.P(i, i), 1.0 + c.ambiguitySigma * c.ambiguitySigma * dt);
        }
        EXPECT_EQ(f.P(0, 1), 0.0);
        EXPECT_EQ(f.sumRes, 0.0);
    }
}

TEST(PppFloatFilter, PositionNoiseDropsAfterAThousandSteps) {
    PPP_Filter f(9);
    EXPECT_EQ(f.size, 9);
    EXPECT_EQ(f.P(0, 0), 100500.0 * 100500.0);
    for (int k = 0; k < 1000; ++k) {
        f.predict(1.0, 0.0, true, false, true, false, false, false);
    }
    EXPECT_EQ(f.positionNoise, 5e-8);  // elapsed / dt = 1000 is not past it
    f.predict(1.0, 0.0, true, false, true, false, false, false);
    EXPECT_EQ(f.positionNoise, 4e-12);
    // Nine states: no ambiguity, no ambiguity noise anywhere.
    EXPECT_EQ(f.size, 9);
    f.reset(-1, 2.0);
    EXPECT_EQ(f.elapsed, 0.0);
    // reset() takes a sigma, so 2.0 appears on the diagonal as 4.0.
    EXPECT_EQ(f.P(8, 8), 4.0);
}

TEST(PppFloatFilter, CovariationAndCopy) {
    PPP_Filter f(16);
    f.reset(14, 3.0);
    f.P(0, 4) = f.P(4, 0) = 0.7;
    f.P(10, 10) = 9.0;
    f.initializeCovariation(1.0, 2.0, 0.5, 4.0);
    // These arguments land on the diagonal unsquared, unlike the sigma of reset(). State 8 becomes
    // zero, and the loop below stops before the tenth entry.
    const double diag[] = {1.0, 2.0, 2.0, 2.0, 0.5, 4.0, 4.0, 4.0, 0.0, 9.0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(f.P(i, i), diag[i]) << i;
    }
    EXPECT_EQ(f.P(10, 10), 9.0);
    EXPECT_EQ(f.P(0, 4), 0.7);  // covariances between the groups stay

    f.x(11, 0) = -2.5;
    f.elapsed = 33.0;
    f.flag = true;
    f.biasSigma[1] = 0.3;
    PPP_Filter g(20);
    g.copyFrom(f);
    EXPECT_EQ(g.size, 14);
    EXPECT_EQ(g.P(0, 4), 0.7);
    EXPECT_EQ(g.x(11, 0), -2.5);
    EXPECT_EQ(g.elapsed, 33.0);
    EXPECT_TRUE(g.flag);
    EXPECT_EQ(g.biasSigma[1], 0.3);
    // A copy into a smaller filter is refused.
    PPP_Filter small(10);
    small.copyFrom(f);
    EXPECT_EQ(small.size, 9);
}

}  // namespace
