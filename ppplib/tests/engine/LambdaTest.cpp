#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ztk/main/ztk/task/AmbiguityEstimation/Lambda.h"
#include "ztk/main/ztk/task/FixingProbabilities.h"

namespace {

using pppTask::Bootstrapping;
using pppTask::Lambda;

// n + 1 converted ambiguities of one system in states 9.., the first (slot 0) the reference; the
// differences lie near the given integers with a correlated covariance of the given scale.
void prepare(Bootstrapping& b, std::vector<double> const& values, double scale) {
    const int n = static_cast<int>(values.size());
    b.filter.reset(9 + n, 1.0);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            b.filter.P(9 + i, 9 + j) = scale * (i == j ? 1.0 : 0.4);
        }
        b.filter.x(9 + i, 0) = values[i];
    }
    for (auto& m : b.converted) {
        m = {0, 9, 0};
    }
    for (auto& m : b.resolved) {
        m = {0, 9, 0};
    }
    for (auto& r : b.reference) {
        r = {};
    }
    const uint32_t mask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    b.converted[0] = {mask, 9, mask};
    b.reference[0] = {0, 9};
}

TEST(PppLambda, FixesAllDifferencesWhenTheRatioHolds) {
    Bootstrapping b(20);
    b.filter.updater.checkAnomaly = nullptr;
    prepare(b, {0.0, 3.02, -1.97, 5.01, 2.0, -4.03}, 1e-4);
    Lambda lambda;
    ASSERT_TRUE(lambda.runIteration(b, false, 1e-10));
    EXPECT_EQ(lambda.count(), 5);  // the reference is not searched
    EXPECT_EQ(b.resolved[0].satellites, 0b111110u);
    const double expect[] = {3, -2, 5, 2, -4};
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(b.filter.x(10 + i, 0), expect[i], 1e-4) << i;
    }
    EXPECT_GT(lambda.adop, 0.0);
    // Too noisy for the ADOP bound: validation fails.
    prepare(b, {0.0, 3.3, -1.6, 5.4, 2.2, -4.4}, 0.09);
    EXPECT_FALSE(lambda.runIteration(b, false, 1e-10));
}

TEST(PppLambda, NothingSelectedOrTooMany) {
    Bootstrapping b(60);
    prepare(b, {0.0, 1.0, 2.0}, 1e-4);
    b.reference[0] = {};
    Lambda lambda;
    lambda.from(b);
    EXPECT_EQ(lambda.run(), 0);
    EXPECT_TRUE(std::isnan(lambda.adop));
    EXPECT_FALSE(lambda.meetCriterions(false));
    EXPECT_FALSE(lambda.runIteration(b, false, 1e-10));
    EXPECT_EQ(b.resolved[0].satellites, 0u);
    // 36 differences over two systems exceed what the search holds: no fix.
    std::vector<double> v(19, 1.0);
    prepare(b, v, 1e-4);
    b.converted[1] = {(1u << 19) - 1, 28, (1u << 19) - 1};
    b.reference[1] = {0, 28};
    b.filter.reset(9 + 38, 1.0);
    lambda.from(b);
    EXPECT_EQ(lambda.count(), 0);
    EXPECT_FALSE(lambda.runIteration(b, false, 1e-10));
    b.converted[1] = {(1u << 18) - 1, 28, (1u << 18) - 1};
    lambda.from(b);
    EXPECT_EQ(lambda.count(), 35);
    EXPECT_EQ(lambda.filter.size, 35);
    EXPECT_EQ(lambda.systemMap[1].firstVariable, 18);
}

TEST(PppLambda, ValidationThresholds) {
    Lambda lambda;
    struct Case {
        int n;
        double q0, q1, adop;
        bool relaxed, strict, ok;
    } cases[] = {
        {5, 0.0, 1e-9, 0.1, false, false, true},  // q0 = 0 passes whenever q1 > 0
        {30, 1.0, 1.0 + 1.1 * 0.333588 + 1e-9, 0.01, false, false, true},
        {30, 1.0, 1.0 + 1.1 * 0.333588 - 1e-9, 0.01, false, false, false},
        {30, 1.0, 1.0 + 0.9 * 0.333588 + 1e-9, 0.01, true, false, true},
        {30, 1.0, 1.0 + 1.1 * 0.5128 - 1e-9, 0.01, false, true, false},
        {30, 1.0, 1.0 + 1.1 * 0.5128 + 1e-9, 0.01, false, true, true},
        {4, 1.0, 100.0, 0.5, false, false, false},  // sqrt(1/4) x 0.5 = 0.25 is not below 0.25
    };
    for (auto const& c : cases) {
        lambda.selected.clear();
        for (int i = 0; i < c.n; ++i) {
            lambda.selected.set(static_cast<unsigned>(i));
        }
        lambda.filter.reset(c.n, 1.0);
        lambda.search.qf[0] = c.q0;
        lambda.search.qf[1] = c.q1;
        lambda.adop = c.adop;
        lambda.strict = c.strict;
        EXPECT_EQ(lambda.meetCriterions(c.relaxed), c.ok) << c.n << " " << c.q1;
    }
    EXPECT_EQ(utx::bits::msb_position<unsigned long long>(1), 0);
    EXPECT_EQ(utx::bits::msb_position<unsigned long long>(1ull << 63), 63);
    EXPECT_EQ(utx::bits::msb_position<unsigned long long>(0), 63);
}

TEST(PppLambda, MismatchesAndExtraction) {
    Lambda lambda;
    pppTask::StateSet set;
    for (unsigned i : {12u, 40u, 41u, 200u}) {
        set.set(i);
    }
    Matrix3 cands(4, 2, false);
    cands.contiguousReset(4, 2);
    const double c[4][2] = {{1, 1}, {2, 3}, {5, 5.4}, {-1, -2}};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 2; ++j) {
            cands(i, j) = c[i][j];
        }
    }
    const pppTask::StateSet m = lambda.obtainMismatches(set, cands);
    EXPECT_FALSE(m.test(12));
    EXPECT_TRUE(m.test(40));
    EXPECT_FALSE(m.test(41));
    EXPECT_TRUE(m.test(200));

    SequentialKalmanFilter src(12), dst(4);
    src.reset(12, 1.0);
    for (int i = 0; i < 12; ++i) {
        src.x(i, 0) = i;
        for (int j = 0; j < 12; ++j) {
            src.P(i, j) = 10 * i + j;
        }
    }
    pppTask::StateSet pick;
    pick.set(2);
    pick.set(7);
    pick.set(11);
    pppTask::copy(dst, src, pick);
    EXPECT_EQ(dst.size, 3);
    EXPECT_EQ(dst.x(1, 0), 7.0);
    EXPECT_EQ(dst.P(0, 2), 31.0);
    EXPECT_EQ(dst.P(2, 1), 117.0);
}

}  // namespace
