/*
 * Checks an integer least-squares solver against exhaustive enumeration, against a second lambda
 * implementation and against small cases worked by hand. Random problems start from a triangular
 * factor R, from which the covariance P is derived, so that the references can work on R while the
 * solver gets P. Each solve follows the same order: import the covariance and the float vector,
 * check valid, run the search, then restoreAll to bring the candidates back to the caller's
 * variables and order. Import overwrites the covariance, so each one gets its own copy. Integers
 * are compared exactly, quadratic forms mostly with a tolerance.
 */
#include "mtx/Optimization/IntegerLeastSquares.h"

#include "AllocationCount.h"
#include "IlsReference.h"
#include "MatrixTestUtil.h"
#include "mathadv/LambdaMinimization.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using mtx::optimization::IntegerLeastSquares;

namespace {

// A float ambiguity problem: upper-triangular information factor R (P^-1 = R^T R) and float values.
struct IlsProblem {
    rtktest::Dense r;
    std::vector<double> a;
    Eigen::MatrixXd P;
};

// Each diagonal element has a size between 0.5 and 6 and a random sign, so R is always invertible.
// The rest of its row is at most corr times that size, so a larger corr gives more strongly
// coupled variables. The generator is shared by successive problems: one more or one fewer draw
// here changes all problems that follow.
IlsProblem randomIlsProblem(std::mt19937& rng, int n, double corr) {
    std::uniform_real_distribution<double> u(-1.0, 1.0), d(0.5, 6.0), off(-10.0, 10.0);
    IlsProblem p;
    p.r = rtktest::dense(n, n);
    Eigen::MatrixXd R = Eigen::MatrixXd::Zero(n, n);
    for (int i = 0; i < n; ++i) {
        const double di = d(rng);
        R(i, i) = p.r[i][i] = u(rng) < 0 ? -di : di;
        for (int j = i + 1; j < n; ++j) {
            R(i, j) = p.r[i][j] = corr * di * u(rng);
        }
    }
    p.a.resize(n);
    for (double& v : p.a) {
        v = off(rng);
    }
    // From P^-1 = R^T R follows P = R^-1 R^-T. The triangular solve gives R^-1 without forming and
    // inverting R^T R.
    const Eigen::MatrixXd Rinv = R.triangularView<Eigen::Upper>().solve(Eigen::MatrixXd::Identity(n, n));
    p.P = Rinv * Rinv.transpose();
    return p;
}

// Row-wise storage for the covariance, which the solver overwrites.
struct CovStore {
    // buf has to be declared before M: members are initialised in order of declaration, and M
    // takes its pointer from buf.
    std::vector<double> buf;
    mtx::MatrixM M;
    // The row step is the larger of stride and n, so the default 0 means densely packed rows. At
    // least one element is allocated, also for an empty matrix.
    explicit CovStore(const Eigen::MatrixXd& P, int stride = 0)
        : buf(static_cast<std::size_t>(std::max<Eigen::Index>(1, P.rows() * std::max<Eigen::Index>(stride, P.rows())))),
          M(buf.data(), int(P.rows()), int(P.cols()), std::max(stride, int(P.rows())), 1) {
        for (int i = 0; i < P.rows(); ++i) {
            for (int j = 0; j < P.cols(); ++j) {
                M(i, j) = P(i, j);
            }
        }
    }
    // M refers to buf by pointer, so the M of a member-wise copy would still refer to the source's
    // buffer.
    CovStore(const CovStore&) = delete;
};

std::vector<double> column(const mtx::MatrixC& M, int c) {
    std::vector<double> v(M.numRows());
    for (int i = 0; i < M.numRows(); ++i) {
        v[i] = M(i, c);
    }
    return v;
}

std::vector<double> values(const mtx::SliceC& s) {
    std::vector<double> v(s.length());
    for (int i = 0; i < s.length(); ++i) {
        v[i] = s(i);
    }
    return v;
}

enum class Import { Pivoted, Plain };

// The covariance copy lives only as long as this call, yet callers read z, cands and qf
// afterwards. ASSERT_TRUE needs a void function and leaves only this one, so after a failed import
// the caller still goes on to its own checks.
void solve(IntegerLeastSquares& ils, const IlsProblem& p, Import how) {
    CovStore P(p.P);
    const mtx::SliceC x(p.a.data(), int(p.a.size()));
    if (how == Import::Pivoted) {
        ils.importCov(P.M, x);
    } else {
        ils.importCov0(P.M, x);
    }
    ASSERT_TRUE(ils.valid);
    ils.run().restoreAll();
}

}  // namespace

TEST(IntegerLeastSquares, BestTwoEqualExhaustiveEnumeration) {
    std::mt19937 rng(4242);
    int compared = 0;
    // One solver sized for 6 variables serves all seeds, so nothing of a larger problem may leak
    // into the smaller one after it.
    IntegerLeastSquares ils(6, 2);
    for (int seed = 0; seed < 300; ++seed) {
        const int n = 1 + seed % 6;
        // The weakly coupled problems fall on seeds divisible by 3, which here means n = 1 or n =
        // 4 only.
        const IlsProblem p = randomIlsProblem(rng, n, seed % 3 == 0 ? 0.1 : 1.0);
        rtktest::IlsResult ref;
        // A seed for which the reference gives no answer is skipped, after its problem was drawn,
        // so later problems don't depend on the skip. The count at the end keeps the test from
        // passing with hardly any comparisons.
        if (!rtktest::exhaustiveIls(p.r, p.a, ref, 200000)) {
            continue;
        }
        for (Import how : {Import::Pivoted, Import::Plain}) {
            const std::string what = "seed " + std::to_string(seed) + (how == Import::Pivoted ? " pivoted" : " plain");
            solve(ils, p, how);
            EXPECT_EQ(values(ils.z), ref.best) << what;
            EXPECT_EQ(column(ils.cands, 0), ref.best) << what;
            EXPECT_EQ(column(ils.cands, 1), ref.second) << what;
            EXPECT_NEAR(ils.qf(0), ref.bestNorm, 1e-9 * (1 + ref.bestNorm)) << what;
            EXPECT_NEAR(ils.qf(1), ref.secondNorm, 1e-9 * (1 + ref.secondNorm)) << what;
        }
        ++compared;
    }
    EXPECT_GE(compared, 200);
}

// Integer entries and a determinant of +1 or -1 together mean that the inverse is an integer
// matrix too. Only then does Z map the integer vectors one to one, so that no candidate is lost or
// invented by the decorrelation.
TEST(IntegerLeastSquares, DecorrelationIsUnimodular) {
    std::mt19937 rng(5);
    for (int seed = 0; seed < 30; ++seed) {
        const int n = 2 + seed % 15;
        const IlsProblem p = randomIlsProblem(rng, n, 1.0);
        IntegerLeastSquares ils(n, 2);
        CovStore P(p.P);
        ils.importCov(P.M, mtx::SliceC(p.a.data(), n)).run();
        Eigen::MatrixXd Z(n, n);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                Z(i, j) = ils.Z(i, j);
                EXPECT_EQ(Z(i, j), std::round(Z(i, j)));
            }
        }
        EXPECT_NEAR(std::fabs(Z.determinant()), 1.0, 1e-9) << "seed " << seed;
    }
}

TEST(IntegerLeastSquares, BestEqualsRtkLambdaOnLargerProblems) {
    std::mt19937 rng(77);
    IntegerLeastSquares ils(40, 2);
    LambdaMinimization lm(40, 2);
    for (int seed = 0; seed < 30; ++seed) {
        // Thirty seeds give sizes 8 to 37, within the capacity of 40 of both solvers.
        const int n = 8 + seed % 33;
        const IlsProblem p = randomIlsProblem(rng, n, 0.5);
        Matrix3 R(40, 40, false), x(40, 1, false);
        rtktest::fromDense(R, p.r);
        x.reset(n, 1);
        for (int i = 0; i < n; ++i) {
            x(i, 0) = p.a[i];
        }
        lm.run(R, x);
        solve(ils, p, Import::Pivoted);
        EXPECT_EQ(values(ils.z), std::vector<double>(lm.amb, lm.amb + n)) << "seed " << seed;
        EXPECT_NEAR(ils.qf(0), lm.qf[0], 1e-9 * (1 + lm.qf[0])) << "seed " << seed;
        // The norm is recomputed from R and the undecorrelated values, which ties qf to the
        // restored z and not just to the other solver.
        EXPECT_NEAR(rtktest::ilsNorm(p.r, p.a, values(ils.z)), ils.qf(0), 1e-9 * (1 + ils.qf(0))) << "seed " << seed;
    }
}

TEST(IntegerLeastSquares, EdgeCases) {
    // Diagonal with integer x: nothing to do, quadratic form 0.
    {
        IntegerLeastSquares ils(3, 2);
        CovStore P(Eigen::Vector3d(0.5, 2.0, 1.0).asDiagonal().toDenseMatrix());
        const std::vector<double> x = {3, -2, 7};
        ils.importCov(P.M, mtx::SliceC(x.data(), 3));
        ASSERT_TRUE(ils.valid);
        // Import splits x into an integer shift and a remainder a. The search works on the
        // remainder, and the shift is added back on restoring.
        EXPECT_EQ(values(ils.shift), x);
        EXPECT_EQ(values(ils.a), std::vector<double>(3, 0.0));
        ils.run().restoreAll();
        EXPECT_EQ(values(ils.z), x);
        EXPECT_EQ(ils.qf(0), 0.0);
        // The same from a triangular factor, whose diagonal is squared on import.
        CovStore C(Eigen::Vector3d(std::sqrt(0.5), std::sqrt(2.0), 1.0).asDiagonal().toDenseMatrix());
        const std::vector<double> y = {3.4, -2, 7};
        ils.importCI(C.M, mtx::SliceC(y.data(), 3));
        ASSERT_TRUE(ils.valid);
        EXPECT_NEAR(C.M(0, 0), 0.5, 1e-15);
        ils.run().restoreAll();
        EXPECT_EQ(values(ils.z), x);
        // 3.4 is 0.4 away from 3, with variance 0.5: 0.16 / 0.5 = 0.32. The other two values are
        // integers and add nothing.
        EXPECT_NEAR(ils.qf(0), 0.16 / 0.5, 1e-12);
    }
    // A pivot below 1e-9: rejected.
    {
        IntegerLeastSquares ils(2, 2);
        Eigen::Matrix2d S;
        // Eliminating one variable leaves 1 - 1 * 1 / 1 = 0 as the other pivot.
        S << 1.0, 1.0, 1.0, 1.0;
        CovStore P(S);
        const double x[] = {0.2, 0.4};
        ils.importCov(P.M, mtx::SliceC(x, 2));
        EXPECT_FALSE(ils.valid);
    }
    // n = 1: round(x) first, then the alternately nearer integers.
    {
        IntegerLeastSquares ils(1, 4);
        CovStore P(Eigen::Matrix<double, 1, 1>(1.0));
        const double x[] = {2.3};
        ils.importCov(P.M, mtx::SliceC(x, 1)).run().restoreAll();
        // Distances from 2.3 are 0.3, 0.7, 1.3 and 1.7. Each candidate is a column of cands, so
        // the transposed view turns its only row into one list.
        EXPECT_EQ(column(ils.cands.transposed(), 0), (std::vector<double>{2, 3, 1, 4}));
        EXPECT_NEAR(ils.qf(3), 1.7 * 1.7, 1e-12);
    }
    // A fractional part of exactly 0 steps to -1 first (the sign of 0 is -1).
    {
        IntegerLeastSquares ils(1, 3);
        CovStore P(Eigen::Matrix<double, 1, 1>(1.0));
        const double x[] = {5.0};
        ils.importCov(P.M, mtx::SliceC(x, 1)).run().restoreAll();
        EXPECT_EQ(column(ils.cands.transposed(), 0), (std::vector<double>{5, 4, 6}));
    }
    // One candidate: the bound shrinks to the first candidate at once, the best is kept.
    {
        IntegerLeastSquares ils(2, 3);
        ils.withCandidates(1);
        Eigen::Matrix2d S;
        S << 2.0, 0.5, 0.5, 1.0;
        CovStore P(S);
        const double x[] = {1.4, -0.3};
        ils.importCov(P.M, mtx::SliceC(x, 2)).run().restoreAll();
        EXPECT_EQ(ils.cands.numCols(), 1);
        // Correlation beats plain rounding here. With determinant 1.75, rounding to (1, 0) costs
        // (0.16 + 0.12 + 0.18) / 1.75 = 0.46 / 1.75, while (2, 0) costs (0.36 - 0.18 + 0.18) /
        // 1.75 = 0.36 / 1.75.
        EXPECT_EQ(values(ils.z), (std::vector<double>{2, 0}));
        EXPECT_NEAR(ils.qf(0), 0.36 / 1.75, 1e-12);
    }
    // withCandidates clamps to 1..maxCands.
    {
        IntegerLeastSquares ils(2, 3);
        EXPECT_EQ(ils.withCandidates(10).numCands, 3);
        EXPECT_EQ(ils.withCandidates(0).numCands, 1);
    }
    // Fewer candidates than sought inside the initial bound: the unused columns stay zero with
    // quadratic form 1.0 and take part in the ordering with that value.
    {
        IntegerLeastSquares ils(1, 25);
        // This tiny variance makes even the best real candidate cost 0.01 / 1e-9 = 1e7, far above
        // the 1.0 of the unused columns. That is why those move from the end to the front once
        // restoreAll has sorted.
        CovStore P(Eigen::Matrix<double, 1, 1>(1e-9));
        const double x[] = {3.1};
        ils.importCov(P.M, mtx::SliceC(x, 1)).run();
        const std::vector<double> q = values(ils.qf);
        EXPECT_EQ(std::count(q.begin(), q.end(), 1.0), 5);  // |3.1 - z| < 10 holds for 20 integers
        EXPECT_EQ(ils.qf(24), 1.0);
        EXPECT_EQ(ils.cands(0, 24), 0.0);
        ils.restoreAll();
        for (int c = 0; c < 5; ++c) {
            EXPECT_EQ(ils.qf(c), 1.0);
            EXPECT_EQ(ils.cands(0, c), 3.0);  // 0 back-transformed: the shift
        }
        EXPECT_NEAR(ils.qf(5), 0.01 / 1e-9, 1e-3);
        EXPECT_EQ(ils.cands(0, 5), 3.0);
        EXPECT_EQ(ils.cands(0, 6), 4.0);
        for (int c = 6; c < 25; ++c) {
            EXPECT_LE(ils.qf(c - 1), ils.qf(c));
        }
    }
    // n = 0: valid, nothing searched, z empty.
    {
        IntegerLeastSquares ils(2, 2);
        double none = 0.0;
        mtx::MatrixM P(&none, 0, 0, 1, 1);
        ils.importCov(P, mtx::SliceC(&none, 0));
        EXPECT_TRUE(ils.valid);
        ils.run().restoreAll();
        EXPECT_EQ(ils.z.length(), 0);
    }
}

TEST(IntegerLeastSquares, PivotingThatMovesAVariableTwiceRestoresTheCallersOrder) {
    // The last position takes the first variable, then the first position the second.
    Eigen::Matrix3d S;
    S << 0.01, 0.0, 0.0,  //
        0.0, 9.0, 0.0,    //
        0.0, 0.0, 0.02;
    const double x[] = {1.3, -2.6, 4.45};
    IntegerLeastSquares ils(3, 2);
    CovStore P(S);
    ils.importCov(P.M, mtx::SliceC(x, 3));
    ASSERT_TRUE(ils.valid);
    // index[i] names the caller's variable at position i, so the variances stand as 9, 0.02, 0.01.
    // This is a cycle of three, not its own inverse: restoring in the wrong direction would give a
    // wrong order, which a single swap would not reveal.
    EXPECT_EQ(std::vector<int>(ils.index.begin(), ils.index.end()), (std::vector<int>{1, 2, 0}));
    ils.run().restoreAll();
    EXPECT_EQ(values(ils.z), (std::vector<double>{1, -3, 4}));
    // Going to the second nearest integer costs 0.4 / 0.01 = 40 more for the first variable, 0.2 /
    // 9 = 0.022 for the second and 0.1 / 0.02 = 5 for the third, so only the second changes, from
    // -3 to -2.
    EXPECT_EQ(column(ils.cands, 1), (std::vector<double>{1, -2, 4}));
    EXPECT_NEAR(ils.qf(1), (0.09 / 0.01) + (0.36 / 9) + (0.2025 / 0.02), 1e-12);
}

TEST(IntegerLeastSquares, SearchAndRestoreAllocateNothing) {
    std::mt19937 rng(9);
    const IlsProblem p = randomIlsProblem(rng, 12, 1.0);
    IntegerLeastSquares ils(12, 2);
    CovStore P(p.P);
    const mtx::SliceC x(p.a.data(), 12);
    // The counter is read after the solver, the covariance copy and the slice exist, so it covers
    // just import, search and restoring.
    const long long before = rtkbench::allocations.load();
    ils.importCov(P.M, x).run().restoreAll();
    EXPECT_EQ(rtkbench::allocations.load(), before);
}
