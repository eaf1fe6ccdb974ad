/*
 * Checks the integer least-squares solver against two references, exhaustive enumeration for up to
 * six ambiguities and a sphere search for 8 to 20, and against small hand-worked cases. A problem
 * is an upper-triangular information factor with float values; load() copies it into the solver's
 * matrix type, run() solves it, and the best and second integer vectors and their squared norms
 * are read from the solver's members. The random comparisons count the problems they really
 * compared, so skipped ones cannot empty a test unnoticed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "IlsReference.h"
#include "MatrixTestUtil.h"
#include "mathadv/LambdaMinimization.h"

using namespace rtktest;

namespace {

// A float ambiguity problem like RTK's: strongly correlated, precise in a few directions only.
struct Problem {
    Dense r;                // upper-triangular information factor
    std::vector<double> a;  // float values
};

// The generator is passed by reference, so successive calls continue one sequence and a fixed seed
// reproduces the whole run. Off-diagonals scale with the diagonal of their row; with corr = 1 they
// can be nearly as large as it.
Problem randomProblem(std::mt19937& rng, int n, double corr) {
    std::uniform_real_distribution<double> u(-1.0, 1.0), d(0.5, 6.0), off(-10.0, 10.0);
    Problem p;
    p.r = dense(n, n);
    for (int i = 0; i < n; ++i) {
        const double di = d(rng);
        // Negative diagonals are valid input, since flipping the sign of a row leaves R^T R
        // unchanged.
        p.r[i][i] = u(rng) < 0 ? -di : di;
        for (int j = i + 1; j < n; ++j) {
            p.r[i][j] = corr * di * u(rng);
        }
    }
    p.a.resize(n);
    for (double& v : p.a) {
        v = off(rng);
    }
    return p;
}

void load(const Problem& p, Matrix3& R, Matrix3& x) {
    fromDense(R, p.r);
    x.reset(static_cast<int>(p.a.size()), 1);
    for (size_t i = 0; i < p.a.size(); ++i) {
        x(static_cast<int>(i), 0) = p.a[i];
    }
}

std::vector<double> vec(const double* v, int n) {
    return std::vector<double>(v, v + n);
}

void expectMatches(const LambdaMinimization& lm, const Problem& p, const IlsResult& ref, const char* what) {
    const int n = static_cast<int>(p.a.size());
    // Small integers are exact in doubles, so the vectors are compared without tolerance. The
    // norms get a bound that is absolute near zero and relative for large values.
    EXPECT_EQ(vec(lm.amb, n), ref.best) << what;
    EXPECT_EQ(vec(lm.amb2, n), ref.second) << what;
    EXPECT_NEAR(lm.qf[0], ref.bestNorm, 1e-8 * (1 + ref.bestNorm)) << what;
    EXPECT_NEAR(lm.qf[1], ref.secondNorm, 1e-8 * (1 + ref.secondNorm)) << what;
    // Recomputing the norm from the input factor ties amb to qf; a wrong transformation back from
    // the decorrelated space would show here.
    EXPECT_NEAR(ilsNorm(p.r, p.a, vec(lm.amb, n)), lm.qf[0], 1e-8 * (1 + lm.qf[0])) << what;
}

TEST(Lambda, MatchesExhaustiveEnumerationOnSmallProblems) {
    std::mt19937 rng(2024);
    int compared = 0;
    for (int seed = 0; seed < 400; ++seed) {
        const int n = 1 + seed % 6;
        const Problem p = randomProblem(rng, n, seed % 3 == 0 ? 0.1 : 1.0);
        IlsResult ref;
        // A box of more than 200000 integer vectors is skipped. The problem has been drawn by
        // then, so the skip does not shift the random sequence for later ones.
        if (!exhaustiveIls(p.r, p.a, ref, 200000)) {
            continue;
        }
        LambdaMinimization lm(n, 2);
        Matrix3 R(n, n, false), x(n, 1, false);
        load(p, R, x);
        lm.run(R, x, 2);
        expectMatches(lm, p, ref, ("seed " + std::to_string(seed)).c_str());
        ++compared;
    }
    EXPECT_GE(compared, 300);
}

TEST(Lambda, MatchesReferenceSearchOnLargerProblems) {
    std::mt19937 rng(77);
    int compared = 0;
    for (int seed = 0; seed < 40; ++seed) {
        const int n = 8 + seed % 13;
        const Problem p = randomProblem(rng, n, 0.5);
        IlsResult ref;
        sphereIls(p.r, p.a, ref);
        // Storage is for 24 while at most 20 are in use, so the solver has to take the problem
        // size from its input and not from its capacity.
        LambdaMinimization lm(24, 2);
        Matrix3 R(24, 24, false), x(24, 1, false);
        load(p, R, x);
        lm.run(R, x);
        expectMatches(lm, p, ref, ("seed " + std::to_string(seed)).c_str());
        ++compared;
    }
    EXPECT_EQ(compared, 40);
}

// Gaussian elimination on a copy; the determinant is the product of the pivots. A row swap flips
// the sign, and a column without a non-zero pivot means 0. For {{0, 1}, {1, 0}} one swap gives -1.
double det(Dense m) {
    const size_t n = m.size();
    double d = 1.0;
    for (size_t c = 0; c < n; ++c) {
        size_t piv = c;
        for (size_t r = c + 1; r < n; ++r) {
            if (std::fabs(m[r][c]) > std::fabs(m[piv][c])) {
                piv = r;
            }
        }
        if (m[piv][c] == 0.0) {
            return 0.0;
        }
        if (piv != c) {
            std::swap(m[piv], m[c]);
            d = -d;
        }
        d *= m[c][c];
        for (size_t r = c + 1; r < n; ++r) {
            const double f = m[r][c] / m[c][c];
            for (size_t k = c; k < n; ++k) {
                m[r][k] -= f * m[c][k];
            }
        }
    }
    return d;
}

TEST(Lambda, DecorrelationIsUnimodularAndKeepsTheDeterminant) {
    std::mt19937 rng(5);
    int compared = 0;
    for (int seed = 0; seed < 50; ++seed) {
        const int n = 2 + seed % 15;
        const Problem p = randomProblem(rng, n, 1.0);
        LambdaMinimization lm(n, 2);
        Matrix3 R(n, n, false), x(n, 1, false);
        load(p, R, x);
        lm.run(R, x);
        // Integer entries and a determinant of +1 or -1 together mean that the inverse is integer
        // too, so Z maps integer vectors one to one and no candidate is lost. Checking the entries
        // alone would let {{2}} through, which reaches even numbers only.
        const Dense z = toDense(lm.Z);
        for (const auto& row : z) {
            for (double v : row) {
                EXPECT_EQ(v, std::round(v));
            }
        }
        EXPECT_NEAR(std::fabs(det(z)), 1.0, 1e-6);
        // ADOP = det(Q)^(1/2n) = prod |R_ii|^(-1/n) of the input.
        double logDet = 0.0;
        // Logarithms keep the product in range. Diagonals of 2 and 8 give exp(-log(16) / 2) =
        // 0.25.
        for (int i = 0; i < n; ++i) {
            logDet += std::log(std::fabs(p.r[i][i]));
        }
        EXPECT_NEAR(lm.calculateADOP(), std::exp(-logDet / n), 1e-9 * std::exp(-logDet / n));
        ++compared;
    }
    EXPECT_EQ(compared, 50);
}

TEST(Lambda, DiagonalProblem) {
    LambdaMinimization lm(2, 2);
    Matrix3 R(2, 2, false), x(2, 1, false);
    fromDense(R, {{1, 0}, {0, 1}});
    fromDense(x, {{0.2}, {2.6}});
    lm.run(R, x);
    EXPECT_EQ(vec(lm.amb, 2), (std::vector<double>{0, 3}));
    const std::vector<double> second = vec(lm.amb2, 2);
    // Exactly one component moves: taking 2.6 to 2 gives a total of 0.40, while taking 0.2 to 1
    // would give 0.64 + 0.16 = 0.80.
    EXPECT_EQ((second[0] != 0) + (second[1] != 3), 1);
    EXPECT_LE(lm.qf[0], lm.qf[1]);
    EXPECT_NEAR(lm.qf[0], 0.04 + 0.16, 1e-12);
    EXPECT_NEAR(lm.qf[1], 0.04 + 0.36, 1e-12);  // 2.6 against 2
    EXPECT_EQ(lm.getRank(), 2);
    EXPECT_EQ(lm.getNumOfCandidates(), 2);
}

TEST(Lambda, NearSingularFactorGivesNoSolution) {
    LambdaMinimization lm(2, 1);  // one candidate: the failure still writes both norms
    Matrix3 R(2, 2, false), x(2, 1, false);
    // A diagonal of 1e-11 counts as no information. Norms of 1, rank 0 and an ADOP of 100 are then
    // the signs of a failed solution.
    fromDense(R, {{1, 0.5}, {0, 1e-11}});
    fromDense(x, {{0.2}, {2.6}});
    lm.run(R, x);
    EXPECT_EQ(lm.qf[0], 1.0);
    EXPECT_EQ(lm.qf[1], 1.0);
    EXPECT_EQ(lm.getRank(), 0);
    EXPECT_EQ(lm.calculateADOP(), 100.0);
}

TEST(Lambda, HalvesStartAtTheUpperInteger) {
    // A fraction of exactly one half is rounded away from zero, so ties resolve upwards.
    for (auto [fl, want] : {std::pair{2.5, 3.0}, std::pair{-2.5, -2.0}, std::pair{0.5, 1.0}}) {
        // Both neighbours have the norm 0.5^2 = 0.25, so the order of trial decides: -2.5 gives -2
        // first and -3 second.
        LambdaMinimization lm(1, 2);
        Matrix3 R(1, 1, false), x(1, 1, false);
        fromDense(R, {{1}});
        fromDense(x, {{fl}});
        lm.run(R, x);
        EXPECT_EQ(lm.amb[0], want) << fl;
        EXPECT_EQ(lm.amb2[0], want - 1) << fl;
        EXPECT_EQ(lm.qf[0], lm.qf[1]);
    }
}

TEST(Lambda, SingleCandidateLeavesSecondBestZero) {
    LambdaMinimization lm(3, 1);
    Matrix3 R(3, 3, false), x(3, 1, false);
    fromDense(R, {{2, 1, 0}, {0, 3, 1}, {0, 0, 1}});
    fromDense(x, {{1.1}, {-3.2}, {7.9}});
    lm.run(R, x, 1);
    // When one candidate is asked for, zeros in amb2 do not stand for a runner-up.
    EXPECT_EQ(vec(lm.amb2, 3), (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(lm.getNumOfCandidates(), 1);
    IlsResult ref;
    const Dense r = {{2, 1, 0}, {0, 3, 1}, {0, 0, 1}};
    ASSERT_TRUE(exhaustiveIls(r, {1.1, -3.2, 7.9}, ref, 100000));
    EXPECT_EQ(vec(lm.amb, 3), ref.best);
}

TEST(Lambda, EmptyProblem) {
    LambdaMinimization lm(3, 2);
    Matrix3 R(3, 3, false), x(3, 1, false);
    // The solver is built for three ambiguities but gets matrices of size 0, and has to answer
    // with the figures for no solution.
    R.reset(0, 0);
    x.reset(0, 1);
    lm.run(R, x);
    EXPECT_EQ(lm.calculateADOP(), 100.0);
    EXPECT_EQ(lm.getRank(), 0);
}

TEST(Lambda, PreparedCandidatesAreSortedInInputSpace) {
    std::mt19937 rng(99);
    const int n = 6, m = 5;
    const Problem p = randomProblem(rng, n, 1.0);
    LambdaMinimization lm(n, m);
    Matrix3 R(n, n, false), x(n, 1, false);
    load(p, R, x);
    lm.run(R, x);
    // This call follows run(), which without a count yields the constructor's number, here 5. The
    // candidates appear as columns in the coordinates of the input, so their norms are computed
    // from p.r and p.a.
    lm.prepareCandidates();
    const Matrix3& c = lm.candidates();
    ASSERT_EQ(c.nCol, m);
    // Norms are never negative, so -1 lets the first candidate pass the order check.
    double prev = -1.0;
    for (int k = 0; k < m; ++k) {
        std::vector<double> z(n);
        for (int i = 0; i < n; ++i) {
            z[i] = c(i, k);
        }
        const double norm = ilsNorm(p.r, p.a, z);
        EXPECT_NEAR(norm, lm.qf[k], 1e-8 * (1 + norm));
        EXPECT_GE(norm, prev - 1e-9);
        prev = norm;
        if (k == 0) {
            EXPECT_EQ(z, vec(lm.amb, n));
        }
        if (k == 1) {
            EXPECT_EQ(z, vec(lm.amb2, n));
        }
    }
}

TEST(Lambda, MemoryCount) {
    LambdaMinimization lm(4, 2);
    // Z, 4 x 4 with work: 4 * 8 + 8 * 16 + 8 * 4 = 192; the candidates, 4 x 2: 4 * 6 + 8 * 8 = 88;
    // ten vectors of doubles per ambiguity, 80 * 4 = 320, and 16 bytes per candidate, 32.
    EXPECT_EQ(lm.memory, 632);
}

}  // namespace
