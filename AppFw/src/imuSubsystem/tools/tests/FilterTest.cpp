/*
 * Checks the constant estimator, the second-order Butterworth filter and the fixed-size medians,
 * against values worked out by hand or, for the medians, against std::sort.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imuSubsystem/tools/xmfilter.h"

TEST(XmFilter, ConstantEstimator) {
    CEFilter f;
    EXPECT_EQ(f.feed(5, 2), 5.0);
    EXPECT_EQ(f.variance, 4.0);
    EXPECT_DOUBLE_EQ(f.processNoise, 0.00004);
    // Gain of the second step: variance plus process noise, over the same sum plus the measurement
    // variance 2 * 2. It is just over one half, so 7 after 5 gives slightly more than 6.
    const double k = 4.00004 / 8.00004;
    EXPECT_DOUBLE_EQ(f.feed(7, 2), 5 + 2 * k);
}

TEST(XmFilter, ButterworthCoefficientsAndRestart) {
    double a[2], b[3];
    ASSERT_TRUE(calcSecondOrderButterworthFilterCoefs(5, 100, a, b));
    EXPECT_NEAR(a[0], -1.5610180758007184, 1e-15);
    EXPECT_NEAR(a[1], 0.6413515380575631, 1e-15);
    EXPECT_NEAR(b[0], 0.020083365564211215, 1e-17);
    EXPECT_NEAR(b[1], 0.04016673112842243, 1e-17);
    EXPECT_NEAR(b[2], 0.020083365564211215, 1e-17);
    QuickPolyFilter2 q;
    q.qfInit(a, b);
    for (int i = 0; i < 50; ++i) {
        EXPECT_NEAR(q.next(3.25), 3.25, 1e-12) << "unity gain from the first sample";
    }
    q.next(10.0);
    q.qfReset();
    const double x = -2.0;
    // After a reset the next sample fills the history again, so the result is about x itself with
    // no trace of the 10.
    EXPECT_DOUBLE_EQ(q.next(x), x * (b[0] + b[1] + b[2] - a[0] - a[1]));
}

TEST(XmFilter, MediansAgreeWithSorting) {
    double three[3] = {3, 1, 2};
    EXPECT_EQ(opt_med3(three), 2.0);
    EXPECT_EQ(three[0], 1.0);
    EXPECT_EQ(three[2], 3.0);
    double five[5] = {5, 4, 3, 2, 1};
    EXPECT_EQ(opt_med5(five), 3.0);

    std::mt19937 rng(5);
    std::uniform_int_distribution<int> small(0, 4);  // repeated values
    std::uniform_real_distribution<double> wide(-100, 100);
    using Median = double (*)(double*);
    const struct {
        int n;
        Median f;
    } routines[] = {{3, opt_med3}, {5, opt_med5}, {7, opt_med7}, {9, opt_med9}, {25, opt_med25}};
    int compared = 0;
    for (const auto& r : routines) {
        for (int trial = 0; trial < 400; ++trial) {
            std::vector<double> v(r.n);
            for (double& x : v) {
                // Odd trials draw whole numbers 0 to 4, which forces ties; even trials draw from a
                // wide range.
                x = trial % 2 ? small(rng) : wide(rng);
            }
            // Copied first, because the median routines reorder their input.
            std::vector<double> sorted = v;
            std::sort(sorted.begin(), sorted.end());
            ASSERT_EQ(r.f(v.data()), sorted[r.n / 2]) << r.n;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 2000);
}
