/*
 * Checks the symmetric factorisations, solves, inversions and the rank-one update by their own
 * algebra, with no second library as reference. Random matrices come as flat row-major vectors and
 * are loaded into a Square, because the routines work in place and the vector must survive as the
 * reference. Results are then multiplied back, put into the original equations, or inverted a
 * second time. The edge cases use small matrices worked by hand and fix the return values as well
 * as what a refused call leaves in its operands.
 */
#include "mtx/Matrix/routines/decompositions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// An n x n matrix over its own zeroed buffer. Members initialise in declaration order, so n and
// buf must stay ahead of M, which is built from both.
struct Square {
    int n;
    std::vector<double> buf;
    mtx::MatrixM M;
    // colwise storage exercises the strided paths.
    Square(int n_, bool colwise = false)
        : n(n_),
          buf(static_cast<std::size_t>(n_) * n_, 0.0),
          M(colwise ? mtx::MatrixM(buf.data(), n, n, mtx::layout::colwise{}) : mtx::MatrixM(buf.data(), n, n, mtx::layout::rowwise{})) {}
    Square(const Square&) = delete;
};

// Symmetric positive definite, condition number about `cond`, in the upper triangle.
std::vector<double> randomSpd(int n, double cond, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g;
    std::vector<double> B(n * n), A(n * n, 0.0);
    for (double& b : B) {
        b = g(rng);
    }
    // A = B B^T / n + I / cond. The first term has no negative eigenvalue, so the shift keeps the
    // smallest one at 1 / cond or above; cond = 1e3 adds 0.001 to the diagonal.
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            double s = 0.0;
            for (int t = 0; t < n; ++t) {
                s += B[i * n + t] * B[j * n + t];
            }
            A[i * n + j] = s / n + (i == j ? 1.0 / cond : 0.0);
        }
    }
    return A;
}

// Writes through M(i, j), so the same row-major vector fills a row-wise and a column-wise Square
// with the same matrix.
void load(Square& S, const std::vector<double>& A) {
    for (int i = 0; i < S.n; ++i) {
        for (int j = 0; j < S.n; ++j) {
            S.M(i, j) = A[i * S.n + j];
        }
    }
}

// Largest error in the upper triangle over the largest entry of A there. A small entry is thus
// judged against the scale of the whole matrix, not its own size.
double upperDiff(const mtx::MatrixC& M, const std::vector<double>& A, int n) {
    double m = 0.0, scale = 0.0;
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            m = std::max(m, std::fabs(M(i, j) - A[i * n + j]));
            scale = std::max(scale, std::fabs(A[i * n + j]));
        }
    }
    return m / scale;
}

}  // namespace

TEST(Decompositions, FactorAndMultiplyBackRoundTrips) {
    using Pair = bool (*)(mtx::MatrixM&);
    struct Case {
        const char* name;
        Pair factor, back;
    };
    // The pd factorisations are undone by the same ldu2sym and udl2sym as the general ones, so
    // both must leave their factors in the same form.
    const Case cases[] = {{"lu", mtx::sym2lu, mtx::lu2sym},       {"ul", mtx::sym2ul, mtx::ul2sym},
                          {"ldu", mtx::sym2ldu, mtx::ldu2sym},    {"udl", mtx::sym2udl, mtx::udl2sym},
                          {"pd ldu", mtx::sympd2ldu, mtx::ldu2sym}, {"pd udl", mtx::sympd2udl, mtx::udl2sym}};
    for (const Case& c : cases) {
        for (int n : {1, 2, 7, 50}) {
            const std::vector<double> A = randomSpd(n, 1e3, 17u + n);
            Square R(n), C(n, true);
            load(R, A);
            load(C, A);
            ASSERT_TRUE(c.factor(R.M)) << c.name << n;
            ASSERT_TRUE(c.factor(C.M)) << c.name << n;
            for (int i = 0; i < n; ++i) {
                for (int j = i; j < n; ++j) {
                    // Exact equality: the arithmetic must run in the same order for both storages,
                    // since a reordered sum could round differently.
                    ASSERT_EQ(R.M(i, j), C.M(i, j)) << c.name << " strided differs";
                }
            }
            // Multiplying back R alone is enough, as C has just been shown to hold the same upper
            // triangle.
            ASSERT_TRUE(c.back(R.M));
            EXPECT_LT(upperDiff(R.M, A, n), 1e-12 * n) << c.name << n;
        }
    }
}

TEST(Decompositions, CholeskyFactorMultipliesOut) {
    const int n = 6;
    const std::vector<double> A = randomSpd(n, 10.0, 3);
    Square S(n);
    load(S, A);
    ASSERT_TRUE(mtx::sym2lu(S.M));
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            double s = 0.0;
            // Row t of the factor starts at column t, so the products end at t = i. Going further
            // would read S.M(t, i) below the diagonal, which is not part of the factor.
            for (int t = 0; t <= i; ++t) {
                s += S.M(t, i) * S.M(t, j);
            }
            EXPECT_NEAR(s, A[i * n + j], 1e-12);
        }
    }
    // Each conversion expects the form the previous one left. lu to ldu and back must cancel for
    // lu2sym to give A again.
    ASSERT_TRUE(mtx::lu2ldu(S.M));
    ASSERT_TRUE(mtx::ldu2lu(S.M));
    ASSERT_TRUE(mtx::lu2sym(S.M));
    EXPECT_LT(upperDiff(S.M, A, n), 1e-13);
}

TEST(Decompositions, SolvesAgreeWithTheMatrix) {
    for (int n : {1, 3, 15, 50}) {
        const std::vector<double> A = randomSpd(n, 1e4, 99u + n);
        std::vector<double> b(n);
        for (int i = 0; i < n; ++i) {
            b[i] = std::sin(i + 1.0);
        }
        // Form 0 is ldu and form 1 is udl. A solve has to be paired with the factorisation of its
        // own form.
        for (int form = 0; form < 2; ++form) {
            Square S(n);
            load(S, A);
            // The solve replaces x by the solution, while b stays for the residual below.
            std::vector<double> x = b;
            mtx::SliceM xs(x.data(), n);
            if (form == 0) {
                ASSERT_TRUE(mtx::sym2ldu(S.M));
                ASSERT_TRUE(mtx::lduSolve(S.M, xs));
            } else {
                ASSERT_TRUE(mtx::sym2udl(S.M));
                ASSERT_TRUE(mtx::udlSolve(S.M, xs));
            }
            for (int i = 0; i < n; ++i) {
                double s = 0.0;
                for (int j = 0; j < n; ++j) {
                    // Reads A from its upper triangle, the part that was factored: row 3, column 1
                    // is taken from A[1 * n + 3].
                    s += A[std::min(i, j) * n + std::max(i, j)] * x[j];
                }
                EXPECT_NEAR(s, b[i], 1e-9) << "form " << form << " n " << n;
            }
        }
    }
}

TEST(Decompositions, InversionsRoundTrip) {
    const int n = 12;
    const std::vector<double> A = randomSpd(n, 100.0, 5);
    Square S(n);
    load(S, A);
    ASSERT_TRUE(mtx::invertSymU(S.M));
    // The inverse of the inverse is A, so running the routine twice needs no separate reference.
    ASSERT_TRUE(mtx::invertSymU(S.M));
    EXPECT_LT(upperDiff(S.M, A, n), 1e-11);

    // Triangular inverse times the triangle is the identity, on both triangles.
    Square U(n), L(n);
    load(U, A);
    ASSERT_TRUE(mtx::sym2lu(U.M));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // L becomes the transpose of U, with zeros above its diagonal.
            L.M(j, i) = i <= j ? U.M(i, j) : 0.0;
        }
    }
    Square Ui(n);
    // invertTriU overwrites its operand, and U itself is still needed for the product below.
    Ui.M.copy(U.M);
    ASSERT_TRUE(mtx::invertTriU(Ui.M));
    ASSERT_TRUE(mtx::invertTriL(L.M));
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            double s = 0.0;
            // With both factors upper triangular, the terms outside i..j are zero. Leaving them
            // out also avoids reading below either diagonal.
            for (int t = i; t <= j; ++t) {
                s += U.M(i, t) * Ui.M(t, j);
            }
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
            // The inverse of a transpose is the transpose of the inverse, so the two routines must
            // agree entry by entry.
            EXPECT_NEAR(L.M(j, i), Ui.M(i, j), 1e-15);
        }
    }
}

TEST(Decompositions, EdgeCases) {
    {
        double m = 2.0, x = 6.0;
        // A 1 x 1 view of m itself: the later assignment to m changes the matrix that M shows.
        mtx::MatrixM M(&m, 1, 1, 1, 1);
        mtx::SliceM xs(&x, 1);
        EXPECT_TRUE(mtx::solveTriU(M, xs));
        EXPECT_EQ(x, 3.0);
        m = 3e-5;  // squared below 1e-9
        EXPECT_FALSE(mtx::solveTriU(M, xs));
    }
    {
        std::vector<double> m = {2, 1, 1, 0, 4, 1, 0, 0, 5, 9, 9, 9};  // 4 x 3, fourth row ignored
        // Back substitution from the last row: 10 / 5 = 2, (10 - 2) / 4 = 2, (6 - 2 - 2) / 2 = 1.
        std::vector<double> x = {6, 10, 10};
        mtx::SliceM xs(x.data(), 3);
        EXPECT_TRUE(mtx::solveTriU(mtx::MatrixC(m.data(), 4, 3, mtx::layout::rowwise{}), xs));
        EXPECT_EQ(x, (std::vector<double>{1, 2, 2}));
        x = {1, 2, 3};
        // Two rows cannot hold a triangle for three unknowns. The call is refused and x keeps its
        // values.
        EXPECT_FALSE(mtx::solveTriU(mtx::MatrixC(m.data(), 2, 3, mtx::layout::rowwise{}), xs));
        EXPECT_EQ(x, (std::vector<double>{1, 2, 3}));
    }
    {
        std::vector<double> m = {2, 0, 7, 1, 4, 7};  // 2 x 3: the left 2 x 2 triangle
        // Forward substitution: 2 / 2 = 1, then (9 - 1) / 4 = 2.
        std::vector<double> x = {2, 9};
        mtx::SliceM xs(x.data(), 2);
        mtx::MatrixM M(m.data(), 2, 3, mtx::layout::rowwise{});
        EXPECT_TRUE(mtx::solveTriL(M, xs));
        EXPECT_EQ(x, (std::vector<double>{1, 2}));
        EXPECT_TRUE(mtx::invertTriL(M));
        EXPECT_EQ(M(0, 0), 0.5);
        EXPECT_EQ(M(1, 1), 0.25);
        // The inverse below the diagonal is -1 * 0.5 * 0.25. The third column lies outside the
        // triangle and keeps its 7.
        EXPECT_EQ(M(1, 0), -0.125);
        EXPECT_EQ(M(0, 2), 7.0);
    }
    {
        std::vector<double> m = {1, 0, 0, 1}, none;
        mtx::MatrixC M(m.data(), 2, 2, mtx::layout::rowwise{});
        // A right-hand side of two rows and no columns. solveTriL reports success on it, the other
        // four solves report failure.
        mtx::MatrixM X(m.data(), 2, 0, 1, 1);
        EXPECT_FALSE(mtx::solveTriU(M, X));
        EXPECT_FALSE(mtx::solveUnitTriU(M, X));
        EXPECT_FALSE(mtx::solveUnitTriL(M, X));
        EXPECT_FALSE(mtx::solveDiag(M, X));
        EXPECT_TRUE(mtx::solveTriL(M, X));
    }
    {
        std::vector<double> m = {1, 0, 0, 2e-5};
        mtx::MatrixM M(m.data(), 2, 2, mtx::layout::rowwise{});
        EXPECT_FALSE(mtx::invertTriU(M));
        // Assigning four values to a vector of four keeps its storage, so M still views m. The
        // small pivot now comes first, and the inverted m[3] shows that the work starts at the
        // last row.
        m = {3e-5, 0, 0, 2};
        EXPECT_FALSE(mtx::invertTriU(M));
        EXPECT_EQ(m[3], 0.5);  // the later pivot already holds its inverse
    }
    {
        std::vector<double> m = {-4, 2, 0, 3};
        mtx::MatrixM M(m.data(), 2, 2, mtx::layout::rowwise{});
        EXPECT_FALSE(mtx::sym2lu(M));
        // Reloaded, since the refused call works in place. A negative pivot has no real square
        // root but suits ldu: 2 / -4 = -0.5, then 3 + 4 * 0.25 = 4.
        m = {-4, 2, 0, 3};
        EXPECT_TRUE(mtx::sym2ldu(M));
        EXPECT_EQ(m[0], -4.0);
        EXPECT_EQ(m[1], -0.5);
        EXPECT_EQ(m[3], 4.0);
        // The second pivot is 1 + 1e-12 - 1, about 1e-12, which counts as singular.
        m = {1, 1, 0, 1 + 1e-12};
        EXPECT_FALSE(mtx::sym2ldu(M));
        EXPECT_EQ(m[1], 1.0);  // the factor is complete
    }
    {
        // Read as factors, this is D = (2, 4) with a zero off-diagonal, so x = (2 / 2, 4 / 4). The
        // 6 for enorm equals 2 * 2 / 2 + 4 * 4 / 4.
        std::vector<double> m = {2, 0, 0, 4}, x = {2, 4};
        mtx::MatrixC M(m.data(), 2, 2, mtx::layout::rowwise{});
        mtx::SliceM xs(x.data(), 2);
        double enorm = 0.0;
        EXPECT_TRUE(mtx::lduSolve(M, xs, enorm));
        EXPECT_EQ(x, (std::vector<double>{1, 1}));
        EXPECT_EQ(enorm, 6.0);
    }
    {
        std::vector<double> d04 = {0.4}, d05 = {0.5};
        // The bound is inclusive: 0.4 fails against 0.5, and 0.5 itself passes. An empty diagonal
        // counts as nonsingular.
        EXPECT_FALSE(mtx::isNonsingularDiag(mtx::SliceC(d04.data(), 1), 0.5));
        EXPECT_TRUE(mtx::isNonsingularDiag(mtx::SliceC(d05.data(), 1), 0.5));
        EXPECT_TRUE(mtx::isNonsingularDiag(mtx::SliceC()));
    }
}

TEST(Decompositions, RankOneUpdateOfUdl) {
    const int n = 5;
    const std::vector<double> A = randomSpd(n, 10.0, 11);
    std::vector<double> x = {0.3, -1.0, 0.5, 2.0, -0.7};
    // No change, an update and a downdate of the same matrix.
    for (double c : {0.0, 0.8, -0.05}) {
        Square S(n);
        load(S, A);
        ASSERT_TRUE(mtx::sym2udl(S.M));
        // The update gets a mutable slice, so it works on a copy; x is needed unchanged for the
        // expected values.
        std::vector<double> X = x;
        mtx::SliceM xs(X.data(), n);
        mtx::symudlUpdate(S.M, xs, c, -1);
        ASSERT_TRUE(mtx::udl2sym(S.M));
        for (int i = 0; i < n; ++i) {
            for (int j = i; j < n; ++j) {
                // Multiplying the updated factors back must give A + c x x^T, in the upper
                // triangle.
                EXPECT_NEAR(S.M(i, j), A[i * n + j] + c * x[i] * x[j], 1e-12) << c;
            }
        }
    }
    double d = 2.0, x0 = 3.0;
    mtx::MatrixM one(&d, 1, 1, 1, 1);
    mtx::SliceM xs(&x0, 1);
    mtx::symudlUpdate(one, xs, 0.5, -1);
    // For one element the update is plain arithmetic: 2 + 0.5 * 3 * 3 = 6.5.
    EXPECT_EQ(d, 6.5);
}
