/*
 * Tests the sequential rounding of float ambiguities, where the most precise is tried first and an
 * accepted integer is fed back as a pseudo-observation of variance 1e-5 that shifts the others.
 * search() returns how many were fixed and leaves the conditioned values in xCond and the flags in
 * isFixed; run() adds a decision on how many may stay unfixed, and compare() checks the fixed ones
 * against a full solution afterwards. Expected values come from hand-worked cases and from a
 * replay of the same steps on a covariance matrix.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "MatrixTestUtil.h"
#include "mathadv/AmbSearch.h"

using namespace rtktest;

namespace {

struct BootstrapProblem {
    Matrix3 R{16, 16, false}, x{16, 1, false};
    // Independent ambiguities with the given standard deviations.
    void diagonal(const std::vector<double>& floats, double sigma = 0.1) {
        const int n = static_cast<int>(floats.size());
        R.reset(n, n);
        x.reset(n, 1);
        for (int i = 0; i < n; ++i) {
            // R is an information factor, so a standard deviation of 0.1 becomes a diagonal of 10.
            // Nothing else is written, so independence rests on reset() leaving zeros off the
            // diagonal.
            R(i, i) = 1.0 / sigma;
            x(i, 0) = floats[i];
        }
    }
};

TEST(Bootstrapper, TwoFixedAreNotEnough) {
    Bootstrapper b(8);
    BootstrapProblem p;
    p.diagonal({1.05, 2.45, -3.02});
    // The distances to the nearest integer are 0.05, 0.45 and 0.02, so a limit of 0.2 admits two.
    // run() refuses even with a share of 1.0, which would let all three stay unfixed.
    EXPECT_EQ(b.search(p.R, p.x, 0.2), 2);
    EXPECT_FALSE(b.run(p.R, p.x, 0.2, 1.0));
    p.diagonal({1.05, 2.05});
    EXPECT_EQ(b.search(p.R, p.x, 0.2), 0);  // two or fewer ambiguities: nothing is tried
}

TEST(Bootstrapper, ShareOfUnfixedAmbiguities) {
    Bootstrapper b(12);
    BootstrapProblem p;
    std::vector<double> floats = {1.05, 2.02, -3.01, 4.03, 5.04, -6.02, 7.01, 8.03, 9.45, 10.45};
    p.diagonal(floats);
    EXPECT_EQ(b.search(p.R, p.x, 0.2), 8);
    EXPECT_TRUE(b.run(p.R, p.x, 0.2, 0.2));  // 2 unfixed <= 10 * 0.2
    // Moving 8.03 to 8.4 puts a third value outside 0.2, and 3 exceeds the allowed 10 * 0.2 = 2.
    floats[7] = 8.4;
    p.diagonal(floats);
    EXPECT_FALSE(b.run(p.R, p.x, 0.2, 0.2));  // 3 unfixed
}

TEST(Bootstrapper, HalfwayValueNeedsALargerLimit) {
    Bootstrapper b(4);
    BootstrapProblem p;
    p.diagonal({1.0, 2.0, 3.5});
    // The limit is strict: |4 - 3.5| = 0.5 is not below 0.5, but it is below 0.5000001.
    EXPECT_EQ(b.search(p.R, p.x, 0.5), 2);
    EXPECT_EQ(b.search(p.R, p.x, 0.5000001), 3);
    // Halves round away from zero; the pseudo-observation (variance 1e-5) leaves the value at
    // x + d * s2 / (s2 + 1e-5) with s2 = 0.01.
    EXPECT_NEAR(b.xCond(2, 0), 3.5 + 0.5 * 0.01 / (0.01 + 1e-5), 1e-12);
}

TEST(Bootstrapper, MostPreciseFirstAndConditioning) {
    // Two correlated ambiguities and an independent one; the precise one is fixed first and pulls
    // the other towards its conditional value.
    Bootstrapper b(4);
    BootstrapProblem p;
    p.R.reset(3, 3);
    p.x.reset(3, 1);
    // The variances from this factor are 0.2581, 0.01 and 0.04, with covariance 0.009 between the
    // first two. The order is therefore 1, 2, 0, and the gain from 1 to 0 is 0.009 / 0.01 = 0.9.
    const double r[3][3] = {{2.0, -1.8, 0.0}, {0.0, 10.0, 0.0}, {0.0, 0.0, 5.0}};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            p.R(i, j) = r[i][j];
    }
    p.x(0, 0) = 0.7;
    p.x(1, 0) = 1.1;
    p.x(2, 0) = -0.02;
    ASSERT_EQ(b.search(p.R, p.x, 0.45), 3);
    // Ambiguity 1 is the most precise: fixed at 1 first.
    EXPECT_NEAR(b.xCond(1, 0), 1.0, 1e-3);
    // Given ambiguity 1 = 1, ambiguity 0 moves from 0.7 to 0.7 - 0.9 * 0.1 = 0.61 and is then fixed
    // at 1 (within maxFrac 0.45).
    EXPECT_NEAR(b.xCond(0, 0), 1.0, 1e-3);
    EXPECT_NEAR(b.xCond(2, 0), 0.0, 1e-3);
    // The result (1, 1, 0) is also the least-squares optimum: without the third ambiguity's share
    // its norm is 0.78^2 + 1 = 1.61, against 1.22^2 + 1 = 2.49 for (0, 1, 0).
    EXPECT_TRUE(b.lambdaCheck(p.R, p.x));
}

TEST(Bootstrapper, FixedValueSitsWithinTheFixVariance) {
    std::mt19937 rng(3);
    int compared = 0;
    for (int trial = 0; trial < 30; ++trial) {
        const int n = 3 + trial % 8;
        BootstrapProblem p;
        p.R.reset(n, n);
        p.x.reset(n, 1);
        std::uniform_real_distribution<double> u(-1, 1), d(2.0, 20.0);
        for (int i = 0; i < n; ++i) {
            p.R(i, i) = d(rng);
            for (int j = i + 1; j < n; ++j)
                p.R(i, j) = 0.3 * p.R(i, i) * u(rng);
            p.x(i, 0) = 10 * u(rng);
        }
        Bootstrapper b(16);
        const int fixed = b.search(p.R, p.x, 0.5);
        for (int i = 0; i < n; ++i) {
            // A fix leaves d * 1e-5 / (s2 + 1e-5) of the distance d. With d = 0.5 and s2 = 1/400
            // that is about 0.002, and the assertion allows twice as much.
            if (b.isFixed[i]) {
                // Within the pull of a 1e-5 variance against the smallest variance here (1/400).
                EXPECT_LT(std::fabs(b.xCond(i, 0) - std::round(b.xCond(i, 0))), 0.5 * 1e-5 * 400 * 2);
                ++compared;
            }
        }
        // With maxFrac 0.5 a float off the exact halfway point qualifies, so the first pick is
        // expected to succeed.
        EXPECT_GT(fixed, 0);
    }
    EXPECT_GE(compared, 30);
}

TEST(Bootstrapper, CompareWithAFullFix) {
    Bootstrapper b(12);
    BootstrapProblem p;
    p.diagonal({1.05, 2.02, -3.01, 4.45, 5.04});
    ASSERT_TRUE(b.run(p.R, p.x, 0.2, 0.5));
    // Index 3 has a fraction of 0.45 and stays unfixed, so the 99 there is ignored, while -2
    // against the fixed -3 is a conflict. With a count of 0 nothing is compared.
    const double agree[] = {1, 2, -3, 99, 5};
    const double differ[] = {1, 2, -2, 4, 5};
    EXPECT_TRUE(b.compare(agree, 5));
    EXPECT_FALSE(b.compare(differ, 5));
    EXPECT_TRUE(b.compare(differ, 0));
}

TEST(Bootstrapper, EmptyCheckIsTrue) {
    Bootstrapper b(4);
    BootstrapProblem p;
    p.R.reset(0, 0);
    p.x.reset(0, 1);
    EXPECT_TRUE(b.lambdaCheck(p.R, p.x));
}

TEST(Bootstrapper, Comparators) {
    // Indices 1 and 3 share the value 3.0. qsort() promises no order for equal elements, so the
    // test looks at the top value and at index 0, the single smallest, which ends last in the
    // descending sort.
    PairIntDouble v[] = {{0, 1.0}, {1, 3.0}, {2, 2.0}, {3, 3.0}};
    std::qsort(v, 4, sizeof(PairIntDouble), comparePairDouble);
    EXPECT_EQ(v[0].value, 3.0);
    EXPECT_EQ(v[3].index, 0);
    std::qsort(v, 4, sizeof(PairIntDouble), comparePairInt);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(v[i].index, i);
}

}  // namespace

namespace {

// The square-root (Potter) fixing against the same steps in covariance form.
TEST(Bootstrapper, MatchesSequentialConditioningInCovarianceForm) {
    std::mt19937 rng(12);
    int compared = 0;
    for (int trial = 0; trial < 40; ++trial) {
        const int n = 3 + trial % 9;
        std::uniform_real_distribution<double> u(-1, 1), d(1.0, 10.0);
        Dense r = dense(n, n);
        std::vector<double> x(n);
        for (int i = 0; i < n; ++i) {
            r[i][i] = d(rng);
            for (int j = i + 1; j < n; ++j)
                r[i][j] = 0.7 * r[i][i] * u(rng);
            x[i] = 20 * u(rng);
        }
        Matrix3 R(16, 16, false), X(16, 1, false);
        fromDense(R, r);
        X.reset(n, 1);
        for (int i = 0; i < n; ++i)
            X(i, 0) = x[i];
        // 0.6 exceeds the largest possible rounding distance of 0.5, so even trials fix every
        // ambiguity; 0.3 can leave some unfixed.
        const double maxFrac = trial % 2 ? 0.3 : 0.6;
        Bootstrapper b(16);
        const int fixed = b.search(R, X, maxFrac);

        // Q = R^-1 R^-T.
        Dense rinv = dense(n, n);
        // Row c of the inverse needs the rows below it, hence the descending loop. For {{2, 1},
        // {0, 4}} the off-diagonal is -(1 * 0.25) / 2 = -0.125.
        for (int c = n - 1; c >= 0; --c) {
            rinv[c][c] = 1.0 / r[c][c];
            for (int i = c + 1; i < n; ++i) {
                double s = 0.0;
                for (int j = c + 1; j <= i; ++j)
                    s += r[c][j] * rinv[j][i];
                rinv[c][i] = -s / r[c][c];
            }
        }
        Dense Q = mul(rinv, transpose(rinv));
        std::vector<int> order(n);
        for (int i = 0; i < n; ++i)
            order[i] = i;
        // The order is set once from the unconditioned variances and not updated as Q shrinks.
        // Sorting again would pick in another sequence and could end at other integers.
        std::stable_sort(order.begin(), order.end(), [&](int a, int c) { return Q[a][a] < Q[c][c]; });
        std::vector<bool> done(n, false);
        int count = 0;
        // The scan restarts at the most precise ambiguity after a fix, which may have pulled a
        // formerly rejected value within maxFrac.
        for (;;) {
            int pick = -1;
            for (int i : order) {
                if (!done[i] && std::fabs(std::round(x[i]) - x[i]) < maxFrac) {
                    pick = i;
                    break;
                }
            }
            if (pick < 0)
                break;
            const double dv = std::round(x[pick]) - x[pick];
            const double s = Q[pick][pick] + 1e-5;
            // This has to be a copy: the inner loop overwrites Q[pick] when i reaches pick, and
            // later rows still need the old values.
            const std::vector<double> q = Q[pick];
            for (int i = 0; i < n; ++i) {
                x[i] += q[i] / s * dv;
                for (int j = 0; j < n; ++j)
                    Q[i][j] -= q[i] * q[j] / s;
            }
            done[pick] = true;
            ++count;
        }
        ASSERT_EQ(fixed, count) << trial;
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(b.isFixed[i], done[i]) << trial;
            EXPECT_NEAR(b.xCond(i, 0), x[i], 1e-8) << trial;
        }
        ++compared;
    }
    EXPECT_EQ(compared, 40);
}

}  // namespace
