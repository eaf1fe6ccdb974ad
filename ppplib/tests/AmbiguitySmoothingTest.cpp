/*
 * Checks the state bookkeeping of the ambiguity filter, two epoch-by-epoch smoothers and the reset
 * of a solution. The filter check inserts, clears and removes states of a single object in
 * sequence, so an expected index depends on the steps before it. The smoother checks feed sets of
 * slots through process() and then read averaged(), anomaly_ and counts_; averages and counts
 * carry over between epochs, which makes the order of calls part of the expectation. The static
 * smooth() functions are also driven directly, with the caller holding the count and the averages.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ztk/task/AmbiguityEstimation/processor/AmbiguityFilter.h"
#include "ztk/task/ByMeasurement/processor/SystemSmoothingOrder0.h"
#include "ztk/task/ByMeasurement/processor/SystemSmoothingOrder1.h"
#include "ztk/task/PositioningCatchers/data/catchers_Solution.h"

// The states lie in one sequence: tropospheric delays, then ionospheric delays, then ambiguities.
// An insertion or removal in one block shifts the start index of the later blocks, and the stored
// values must move along with their state.
TEST(AmbiguityFilter, BlocksMoveWithInsertionsAndRemovals) {
    ambiguity::AmbiguityFilterBase f(12);
    EXPECT_EQ(f.dim(), 0);
    // Clock, position and one ambiguity, then the ambiguity gets a value and a correlation.
    f.insertAmbiguity(0);
    ASSERT_EQ(f.dim(), 1);
    // A new state starts with the square of a sigma: 10000 is 100 squared, just as the sigma of
    // 0.5 set further down gives 0.25.
    EXPECT_EQ(f.P(0, 0), 10000.0);
    f.x(0) = 3.5;
    f.P(0, 0) = 2.0;
    f.insertTroposphereDalay(0);
    f.insertTroposphereDalay(0);
    EXPECT_EQ(f.vars.numTroposphereDelays, 2);
    EXPECT_EQ(f.vars.iIonosphereDelay, 2);
    EXPECT_EQ(f.vars.iAmbiguity, 2);
    ASSERT_EQ(f.dim(), 3);
    EXPECT_EQ(f.x(2), 3.5);
    EXPECT_EQ(f.P(2, 2), 2.0);
    EXPECT_EQ(f.P(0, 2), 0.0);
    f.insertIonosphereDalay(0);
    EXPECT_EQ(f.vars.iAmbiguity, 3);
    EXPECT_EQ(f.P(3, 3), 2.0);
    // Index 1 is the second tropospheric delay and index 3 the first ambiguity. Both mirrored
    // entries are written, and clearing the ambiguity must zero both.
    f.P(1, 3) = f.P(3, 1) = 0.5;
    f.insertAmbiguity(1);
    EXPECT_EQ(f.vars.numAmbiguities, 2);
    EXPECT_EQ(f.P(1, 3), 0.5);

    // Clearing restarts the state with its block's sigma and no correlation; the size stays.
    f.clearAmbiguity(0);
    EXPECT_EQ(f.dim(), 5);
    EXPECT_EQ(f.x(3), 0.0);
    EXPECT_EQ(f.P(3, 3), 10000.0);
    EXPECT_EQ(f.P(1, 3), 0.0);
    EXPECT_EQ(f.P(3, 1), 0.0);
    f.troposphere.initialSigma = 0.5;
    f.clearTroposphereDalay(1);
    EXPECT_EQ(f.P(1, 1), 0.25);

    // From five states, removing a tropospheric one moves the ambiguities from index 3 to 2,
    // removing the ionospheric one moves them to 1, and removing the second ambiguity leaves two
    // states.
    f.removeTroposphereDalay(0);
    EXPECT_EQ(f.vars.numTroposphereDelays, 1);
    EXPECT_EQ(f.vars.iIonosphereDelay, 1);
    EXPECT_EQ(f.vars.iAmbiguity, 2);
    f.removeIonosphereDalay(0);
    EXPECT_EQ(f.vars.iAmbiguity, 1);
    EXPECT_EQ(f.vars.numIonosphereDelays, 0);
    f.removeAmbiguity(1);
    EXPECT_EQ(f.dim(), 2);
    EXPECT_EQ(f.vars.numAmbiguities, 1);
    f.reset();
    EXPECT_EQ(f.dim(), 0);
    EXPECT_EQ(f.vars.numTroposphereDelays, 0);
}

namespace smoothtest {
using Residuals = gnx::ResidualsA<ztk::allocation::Memory>;
// The index alone tells which slots are present: data of a slot that is not listed keeps its
// earlier content. Slots must lie below the size r was built with.
void set(Residuals& r, std::initializer_list<std::pair<int, double>> values, double sigma = 1.0) {
    r.index.clear();
    for (auto [slot, v] : values) {
        r.index.add(slot);
        r.data[slot] = gnx::Residual{v, sigma};
    }
}
}  // namespace smoothtest

TEST(Smoothing, OrderZeroMeansDispersionsAndOutliers) {
    bymeas::SystemSmoothingOrder0 s({2.0, 9.0, 4});
    s.reserve(6);
    smoothtest::Residuals r(6);
    smoothtest::set(r, {});
    EXPECT_FALSE(s.process(r));

    smoothtest::set(r, {{1, 10.0}, {3, -2.0}}, 0.5);
    ASSERT_TRUE(s.process(r));
    EXPECT_EQ(s.averaged()->data[1].value, 10.0);
    EXPECT_EQ(s.averaged()->data[1].sigma, 1.0);  // (2 * 0.5)^2
    smoothtest::set(r, {{1, 11.0}, {3, -2.0}});
    ASSERT_TRUE(s.process(r));
    EXPECT_DOUBLE_EQ(s.averaged()->data[1].value, 10.5);
    EXPECT_DOUBLE_EQ(s.averaged()->data[1].sigma, 1.0);  // 1 + (1 - 1) / 2
    // Far outside 3 spreads: flagged, restarted, out of the averaged set.
    smoothtest::set(r, {{1, 30.0}, {3, -2.0}});
    // The sample is 19.5 away from the mean 10.5; 19.5 squared is 380.25, far above the limit of
    // 9.0 times the dispersion 1.0.
    ASSERT_TRUE(s.process(r));
    EXPECT_TRUE(s.anomaly_.contains(1));
    EXPECT_FALSE(s.averaged()->index.contains(1));
    EXPECT_TRUE(s.averaged()->index.contains(3));
    EXPECT_EQ(s.counts_[1], 0);
    // The next epoch starts slot 1 again at its new value; slot 3 missing restarts too.
    smoothtest::set(r, {{1, 30.0}});
    ASSERT_TRUE(s.process(r));
    EXPECT_TRUE(s.anomaly_.empty());
    EXPECT_EQ(s.averaged()->data[1].value, 30.0);
    EXPECT_EQ(s.counts_[3], 0);
    EXPECT_FALSE(s.averaged()->index.contains(3));
    // Beyond maxCount the mean becomes an exponential average of weight 1/maxCount.
    for (int i = 0; i < 5; ++i) {
        smoothtest::set(r, {{1, 30.0}});
        s.process(r);
    }
    // One start and five more epochs would make 6, but the count stops at 4. The gain therefore
    // stays 1/4, and the sample 30.1 moves the mean from 30 to 30.025.
    EXPECT_EQ(s.counts_[1], 4);
    const double before = s.averaged()->data[1].value;
    smoothtest::set(r, {{1, 30.1}});
    s.process(r);
    EXPECT_NEAR(s.averaged()->data[1].value, before + 0.1 / 4, 1e-12);

    // maxCount 1: every accepted sample replaces the average.
    gnx::Residual avg;
    int count = 0;
    // The huge outlier limit lets the jumps from 5 to 6 to 8 pass, so only the effect of the count
    // limit is seen.
    const bymeas::SystemSmoothingOrder0::SmoothParameters one{1.0, 1e9, 1};
    for (double v : {5.0, 6.0, 8.0}) {
        ASSERT_TRUE(bymeas::SystemSmoothingOrder0::smooth(count, avg, gnx::Residual{v, 0.1}, one));
        EXPECT_EQ(count, 1);
        EXPECT_EQ(avg.value, v);
    }
    s.reset();
    EXPECT_TRUE(s.averaged()->index.empty());
    EXPECT_EQ(s.counts_[1], 0);
}

TEST(Smoothing, OrderOneGainsAreThoseOfALineFit) {
    // With n samples the smoothed value and rate are the least-squares line through them at the last
    // sample, while n stays below maxCount.
    const bymeas::SystemSmoothingOrder1::SmoothParameters p{1e9, 2.0, 1000, 1000};
    const std::vector<double> y = {1.0, 2.5, 2.9, 4.8, 5.1, 6.9, 7.2};
    int count = 0;
    double value = 0, rate = 0;
    for (std::size_t n = 1; n <= y.size(); ++n) {
        ASSERT_TRUE(bymeas::SystemSmoothingOrder1::smooth(count, value, rate, y[n - 1], p));
        // One sample gives no slope: the denominator m * stt - st * st would be 0.
        if (n < 2) continue;
        double st = 0, sy = 0, stt = 0, sty = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = p.timeStep * static_cast<double>(i);
            st += t;
            sy += y[i];
            stt += t * t;
            sty += t * y[i];
        }
        const double m = static_cast<double>(n);
        // For n = 3 the times are 0, 2, 4 and the sums 6, 6.4, 20 and 16.6: the slope is 11.4 / 24
        // = 0.475, the intercept 1.1833, and the value at the last sample 3.0833.
        const double slope = (m * sty - st * sy) / (m * stt - st * st);
        const double intercept = (sy - slope * st) / m;
        EXPECT_NEAR(rate, slope, 1e-12) << n;
        EXPECT_NEAR(value, intercept + slope * p.timeStep * (m - 1), 1e-12) << n;
    }
    // n = 2: the line through both samples.
    count = 0;
    // Only the count is reset; value and rate still hold the previous fit. The exact results below
    // show that a count of 0 makes the smoother ignore them.
    bymeas::SystemSmoothingOrder1::smooth(count, value, rate, 3.0, p);
    bymeas::SystemSmoothingOrder1::smooth(count, value, rate, 4.0, p);
    EXPECT_DOUBLE_EQ(value, 4.0);
    EXPECT_DOUBLE_EQ(rate, 0.5);

    // Outliers are tested only after minTestCount samples.
    const bymeas::SystemSmoothingOrder1::SmoothParameters q{1.0, 1.0, 3, 50};
    count = 0;
    // The jumps of 10 and 15 exceed the limit of 1.0 by far, yet pass because fewer than three
    // samples are in. The fourth sample is the first to be tested.
    for (double v : {0.0, 10.0, -5.0}) EXPECT_TRUE(bymeas::SystemSmoothingOrder1::smooth(count, value, rate, v, q));
    EXPECT_FALSE(bymeas::SystemSmoothingOrder1::smooth(count, value, rate, 100.0, q));
}

TEST(Smoothing, OrderOneKeepsAFlaggedSlotOutForGood) {
    bymeas::SystemSmoothingOrder1 s({1.0, 1.0, 2, 50});
    s.reserve(4);
    smoothtest::Residuals r(4);
    for (int e = 0; e < 4; ++e) {
        smoothtest::set(r, {{0, 1.0 * e}, {2, 5.0}});
        ASSERT_TRUE(s.process(r));
    }
    EXPECT_TRUE(s.averaged()->index.contains(0));
    // Slot 0 has followed the ramp 0, 1, 2, 3, so about 4 is predicted and 50 is rejected. Slot 2
    // must stay unaffected.
    smoothtest::set(r, {{0, 50.0}, {2, 5.0}});
    ASSERT_TRUE(s.process(r));
    EXPECT_TRUE(s.anomaly_.contains(0));
    EXPECT_EQ(s.averaged()->data[0].sigma, -1.0);
    for (int e = 0; e < 5; ++e) {
        smoothtest::set(r, {{0, 50.0 + e}, {2, 5.0}});
        ASSERT_TRUE(s.process(r));
        EXPECT_FALSE(s.averaged()->index.contains(0));
        EXPECT_TRUE(s.averaged()->index.contains(2));
    }
    // The fit restarts after the flagged sample and leaves it out: 50, 51, 52, 53, 54 end exactly
    // on 54, whereas a second 50 in front would pull the end to about 53.81.
    EXPECT_NEAR(s.averaged()->data[0].value, 54.0, 1e-9);  // still smoothed
    // An absent slot restarts; an empty epoch resets all and answers false.
    smoothtest::set(r, {{0, 54.0}});
    ASSERT_TRUE(s.process(r));
    EXPECT_EQ(s.counts_[2], 0);
    smoothtest::set(r, {});
    EXPECT_FALSE(s.process(r));
    EXPECT_TRUE(s.averaged()->index.empty());
    EXPECT_TRUE(s.anomaly_.contains(0));  // never emptied
}

TEST(Solution, ClearKeepsTypeAndProbabilities) {
    catchers::Solution s;
    s.valid = true;
    s.position = phx::PosXYZ(1, 2, 3);
    s.channelBias[5][5] = 4;
    s.type = catchers::Solution::PHASE_FIXED;
    s.falsePositivesProbability = 0.01;
    s.sumResidualSquares = 7;
    s.epochsProcessed = 9;
    s.clear();
    EXPECT_FALSE(s.valid);
    EXPECT_EQ(s.position.x, 0.0);
    EXPECT_EQ(s.channelBias[5][5], 0.0);
    EXPECT_EQ(s.epochsProcessed, 0);
    EXPECT_EQ(s.type, catchers::Solution::PHASE_FIXED);
    EXPECT_EQ(s.falsePositivesProbability, 0.01);
    // The residual sum also survives clear(), unlike epochsProcessed, so whoever reuses a Solution
    // has to set it anew.
    EXPECT_EQ(s.sumResidualSquares, 7.0);
    EXPECT_EQ(s.state.numRows(), 0);
}
