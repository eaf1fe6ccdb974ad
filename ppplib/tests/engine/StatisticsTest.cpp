/*
 * Pins the numerical behaviour of the statistics helpers: distribution functions against the
 * standard library, closed forms and reference values, and table lookups against exact entries. It
 * also covers the running mean and the probabilities and ratio thresholds used for integer fixing.
 * The two namespaces each have their own erf, which differ at zero: the rtkmath one is only near
 * 0, the pppTask one is exactly 0.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "statistics/rtkmath.h"
#include "ztk/main/ztk/task/FixingProbabilities.h"

namespace {

TEST(PppStatistics, ErrorFunctionAndDistributions) {
    int compared = 0;
    // The step 0.125 is exact in binary, so the loop meets 0.0 and 3.0 exactly and makes 6 / 0.125
    // + 1 = 49 passes.
    for (double x = -3.0; x <= 3.0; x += 0.125) {
        EXPECT_NEAR(rtkmath::erf(x), std::erf(x), 1.5e-7) << x;  // the approximation's bound
        if (x != 0.0) {  // at 0 the sign is +, so erf(-0) = erf(0) = 1e-9
            EXPECT_EQ(rtkmath::erf(-x), -rtkmath::erf(x));
        }
        EXPECT_NEAR(rtkmath::normcdf(x), 0.5 * std::erfc(-x / std::sqrt(2.0)), 1e-7) << x;
        ++compared;
    }
    EXPECT_EQ(compared, 49);
    EXPECT_NEAR(rtkmath::erf(0.0), 0.0, 1e-8);
    EXPECT_NEAR(rtkmath::normcdf(0.0), 0.5, 1e-8);

    // Wilson-Hilferty for the central case: chi-square(4) has cdf 1 - e^(-x/2)(1 + x/2).
    for (double x : {2.0, 4.0, 9.0}) {
        EXPECT_NEAR(rtkmath::ncx2cdf(4, 0.0, x), 1 - std::exp(-x / 2) * (1 + x / 2), 5e-3) << x;
    }
    EXPECT_TRUE(std::isnan(rtkmath::ncx2cdf(4, 0.0, -1.0)));
    // Non-central, against scipy.stats.ncx2.cdf (Debian python3-scipy 1.10.1).
    EXPECT_NEAR(rtkmath::ncx2cdf(3, 5.0, 8.0), 0.5734922507093001, 0.015);
    EXPECT_NEAR(rtkmath::ncx2cdf(10, 4.0, 20.0), 0.846067787908167, 0.005);
    EXPECT_NEAR(rtkmath::ncx2cdf(2, 1.5, 3.0), 0.551314141393785, 0.005);
}

TEST(PppStatistics, QuantileTableAndLevels) {
    EXPECT_EQ(rtkmath::chi2inv(0, 3), 0.0);
    EXPECT_EQ(rtkmath::chi2inv(-5, 3), 0.0);
    EXPECT_EQ(rtkmath::chi2inv(250, 4), 125.08361464);
    EXPECT_EQ(rtkmath::chi2inv(1, 3), 1.0);
    EXPECT_EQ(rtkmath::chi2inv(50, 7), 114.49709766);
    EXPECT_EQ(rtkmath::chi2level(3), 0.68268949);
    EXPECT_NEAR(1 - rtkmath::chi2level(3), 0.31731051, 1e-15);
    // Levels outside the table are clamped.
    EXPECT_EQ(rtkmath::chi2inv(2, 9), rtkmath::chi2inv(2, 7));
    EXPECT_EQ(rtkmath::chi2inv(2, -1), rtkmath::chi2inv(2, 0));
    EXPECT_EQ(rtkmath::chi2level(12), 0.99999943);

    // A floating-point second argument selects the overload taking a probability; an integer one
    // is a table level.
    EXPECT_EQ(rtkmath::chi2inv(10, 0.95449974), 18.61034657);
    // Halfway between the levels with quantiles 1 and 4, linear interpolation gives 2.5, whereas
    // the exact quantile is about 1.79.
    EXPECT_NEAR(rtkmath::chi2inv(1, (0.68268949 + 0.95449974) / 2), 2.5, 1e-12);
    EXPECT_EQ(rtkmath::chi2inv(1, 0.01), 0.01);
    EXPECT_EQ(rtkmath::chi2inv(1, 1.0), 25.0);
    int level;
    double fraction;
    rtkmath::chi2level(0.5, level, fraction);
    EXPECT_EQ(level, 2);
    // The level is the lower neighbour and the fraction the way to the next one, here about 0.39.
    EXPECT_NEAR(fraction, (0.5 - 0.38292492) / (0.68268949 - 0.38292492), 1e-15);
    rtkmath::chi2level(0.01, level, fraction);
    EXPECT_EQ(level, 0);
    // A fraction of -1 marks a probability outside the table, with the level set to the nearer
    // end.
    EXPECT_EQ(fraction, -1.0);
    rtkmath::chi2level(0.999999999, level, fraction);
    EXPECT_EQ(level, 7);
    EXPECT_EQ(fraction, -1.0);
}

TEST(PppStatistics, RunningMean) {
    rtkmath::Average avg(4);
    for (double v : {1.0, 2.0, 3.0, 4.0}) {
        avg << v;
    }
    EXPECT_DOUBLE_EQ(avg, 2.5);
    // Once the window is full a new value counts one quarter: 2.5 + (6.5 - 2.5) / 4 = 3.5. A
    // sliding window that dropped the 1.0 would give 3.875.
    avg << 6.5;
    EXPECT_DOUBLE_EQ(avg, 3.5);
    EXPECT_EQ(avg.count(), 5);
    // Assignment restarts the mean with 10 as its first sample, so 20 then counts one half; with
    // the old count the result would be 12.5.
    avg = 10.0;
    avg << 20.0;
    EXPECT_DOUBLE_EQ(avg, 15.0);
    avg.clear();
    EXPECT_EQ(avg.count(), 0);
    rtkmath::Average zero(0);  // taken as a window of 1
    zero << 3.0;
    zero << 5.0;
    EXPECT_DOUBLE_EQ(zero, 5.0);
}

TEST(PppFixingProbabilities, WrongIntegerProbabilities) {
    EXPECT_EQ(pppTask::erf(0.0), 0.0);
    EXPECT_EQ(pppTask::erf(std::nan("")), 0.0);
    EXPECT_EQ(pppTask::falsePositives(0.0, 0.2), 0.0);
    EXPECT_LT(pppTask::falsePositives(0.25, 0.08), 1e-3);
    EXPECT_NEAR(pppTask::falsePositives(0.25, 0.3), 0.0124, 1e-4);
    EXPECT_EQ(pppTask::falsePositives_max(0.3, 0.3), pppTask::falsePositives(-0.3, 0.3));
    EXPECT_NE(pppTask::falsePositives_sum(-0.3, 0.3), pppTask::falsePositives_sum(0.3, 0.3));
    EXPECT_NEAR(pppTask::truePositive(0.5, 0.25), 2 * std::erf(0.5 / (0.25 * std::sqrt(2.0))), 1e-6);
    EXPECT_LT(pppTask::dnormpdf_(3.0, 0.01), 1e-12);
    // Midway between two integers the result is at least 0.5 for either sign, while on an integer
    // with a small sigma it is nearly 0.
    EXPECT_GE(pppTask::dnormpdf_(2.5, 0.5), 0.5);
    EXPECT_GE(pppTask::dnormpdf_(-2.5, 0.5), 0.5);
}

TEST(PppFixingProbabilities, RatioThresholds) {
    EXPECT_EQ(pppTask::contrastThreshold(1, 4), 73.561051);
    EXPECT_EQ(pppTask::contrastThreshold(23, 6), 1.5128);
    EXPECT_EQ(pppTask::contrastThreshold(40, 4), 1.333588);
    EXPECT_EQ(pppTask::contrastThreshold(-3, 0), 23.420875);
    EXPECT_EQ(pppTask::contrastThreshold(5, 12), 13.086262);
    // Only the part of the threshold above 1 is scaled, by 1.1 here and by 0.9 with both flags
    // set, so the result stays above 1.
    EXPECT_NEAR(pppTask::contrastThresholdExt(30, false, false), 1 + 1.1 * 0.333588, 1e-15);
    EXPECT_NEAR(pppTask::contrastThresholdExt(5, true, true), 1 + 0.9 * (6.083921 - 1), 1e-15);
    EXPECT_NEAR(pppTask::contrastThresholdExt(24, true, true), 1 + 0.9 * 0.5128, 1e-15);
}

}  // namespace
