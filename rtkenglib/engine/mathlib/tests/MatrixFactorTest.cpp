/*
 * Checks the factorisations, triangular solves and factor updates of Matrix3 against plain
 * nested-vector arithmetic. A typical test builds a problem from a random upper factor, loads it
 * with fromDense, may shuffle the index arrays with scramble, runs the method in place and reads
 * the result back with toDense. Results are mostly judged through products such as L L^T or R^T R,
 * with tolerances scaled by size and conditioning, because the entries of a factor are not unique
 * in sign. Random tests use fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "MatrixTestUtil.h"
#include "mathlib/Matrix.h"

using namespace rtktest;

namespace {

// Capacity above the largest active size, which is 10 columns and, after a row merge, 11 rows. The
// spare rows and columns let scramble place the active block anywhere in the storage.
constexpr int kCap = 12;
// Just above the spacing of doubles at 1 (about 2.22e-16). Reconstruction bounds multiply it by
// the matrix size and its largest entry.
constexpr double kUnit = 2.3e-16;

Dense identity(int n) {
    Dense d = dense(n, n);
    for (int i = 0; i < n; ++i) {
        d[i][i] = 1.0;
    }
    return d;
}

// Keeps the diagonal and clears what lies above it. The column loop is bounded by the row count,
// so the input must be square.
Dense lowerOf(const Dense& a) {
    Dense l = a;
    for (size_t i = 0; i < a.size(); ++i) {
        for (size_t j = i + 1; j < a.size(); ++j) {
            l[i][j] = 0.0;
        }
    }
    return l;
}

// Goes through lowerOf on the transpose, so it also keeps the diagonal and needs a square input.
Dense upperOf(const Dense& a) {
    return transpose(lowerOf(transpose(a)));
}

// Accepts non-square input: for 3 rows and 2 columns it checks (1,0), (2,0) and (2,1). The default
// tolerance of zero demands exact zeros, so rounding residue below the diagonal fails.
bool isUpper(const Dense& a, double tol = 0.0) {
    for (size_t i = 0; i < a.size(); ++i) {
        for (size_t j = 0; j < i && j < a[i].size(); ++j) {
            if (std::fabs(a[i][j]) > tol) {
                return false;
            }
        }
    }
    return true;
}

// Well- and ill-conditioned cases: the spread of the factor's diagonal in decades.
const double kSpreads[] = {0.0, 1.0, 2.0, 3.0};

TEST(Matrix3Factor, CholeskyReconstructsOnPermutedStorage) {
    std::mt19937 rng(21);
    int compared = 0;
    for (double spread : kSpreads) {
        for (int trial = 0; trial < 20; ++trial) {
            // Sizes 1 to 10 each come up twice per spread, which gives the 4 * 20 = 80 comparisons
            // counted at the end.
            const int n = 1 + trial % 10;
            const Dense r = randomUpper(rng, n, spread);
            // R^T R with a nonzero diagonal in R is positive definite, so the factorisation has to
            // succeed.
            const Dense N = mul(transpose(r), r);
            // Estimate for R^T R, whose condition is the square of that of R. Spread 3 with n = 10
            // gives 1e7, so the 1e-12 * cond bound below becomes 1e-5.
            const double cond = std::pow(10.0, 2 * spread) * n;
            Matrix3 m(kCap, kCap, false);
            fromDense(m, N);
            scramble(m, rng);
            ASSERT_TRUE(m.cholLU());
            const Dense f = toDense(m);
            const Dense L = lowerOf(f);
            // The reconstruction error does not grow with the condition number, so this bound has
            // no cond factor. With n = 10 and entries near 1 it is about 1.15e-13.
            EXPECT_LT(maxAbsDiff(mul(L, transpose(L)), N), 50 * kUnit * maxAbs(N) * n);
            // EXPECT_LT is strict, so a bound of exactly zero would reject even a perfect match;
            // 1e-300 lets through a zero difference and nothing of rounding size.
            EXPECT_LT(maxAbsDiff(upperOf(f), transpose(L)), 1e-300 + 0.0);  // mirrored exactly

            // Copying form: only the lower triangle is written, and the byte form agrees.
            Matrix3 src(kCap, kCap, false), out(kCap, kCap, false);
            fromDense(src, N);
            out.reset(n, n);
            ASSERT_TRUE(src.cholLU(out));
            const Dense o = toDense(out);
            EXPECT_LT(maxAbsDiff(lowerOf(o), L), 1e-12 * cond);
            for (int i = 0; i < n; ++i) {
                for (int j = i + 1; j < n; ++j) {
                    // reset cleared out beforehand, so finding N above the diagonal means the
                    // copying form carries the source's upper triangle over, where the in-place
                    // form mirrors L.
                    EXPECT_EQ(o[i][j], N[i][j]);
                }
            }
            // Neither 0 nor 1, so the check below also proves that chol writes the flag.
            uint8_t ok = 7;
            src.chol(out, ok);
            EXPECT_EQ(ok, 1);
            ++compared;
        }
    }
    EXPECT_EQ(compared, 80);
}

TEST(Matrix3Factor, CholeskyEdgeCases) {
    Matrix3 m(3, 3, false);
    fromDense(m, {{4}});
    ASSERT_TRUE(m.cholLU());
    EXPECT_EQ(m(0, 0), 2.0);
    // Zero and negative leading pivots are both refused, as neither has a usable positive root.
    for (double lead : {0.0, -1.0}) {
        fromDense(m, {{lead, 1}, {1, 5}});
        EXPECT_FALSE(m.cholLU());
        EXPECT_EQ(m(0, 0), lead);  // the failed pivot keeps its reduced value
    }
    // Second pivot reduces to zero.
    fromDense(m, {{1, 2}, {2, 4}});
    // The first column gives L(0,0) = 1 and L(1,0) = 2, which leaves 4 - 2 * 2 = 0 for the second
    // pivot. The matrix is singular, and the failure shows up after a column has already been
    // factored.
    EXPECT_FALSE(m.cholLU());
    EXPECT_NEAR(m(1, 1), 0.0, 1e-15);
    Matrix3 out(3, 3, false);
    fromDense(m, {{-1, 0}, {0, 1}});
    out.reset(2, 2);
    // Starts at a value chol does not report, so the 0 below must come from the failing call.
    uint8_t ok = 9;
    m.chol(out, ok);
    EXPECT_EQ(ok, 0);
}

TEST(Matrix3Factor, IncompleteCholeskySkipsDependentVariable) {
    // Column 2 of the design is column 0 plus column 1, so variable 2 has no information of its own.
    std::mt19937 rng(4);
    Dense J = randomDense(rng, 6, 4);
    for (auto& row : J) {
        row[2] = row[0] + row[1];
    }
    const Dense N = mul(transpose(J), J);
    Matrix3 m(kCap, kCap, false);
    fromDense(m, N);
    // Succeeds although N is singular, because the dependent variable is dropped instead of ending
    // the factorisation.
    ASSERT_TRUE(m.cholLUincomplete());
    const Dense f = toDense(m);
    // A diagonal of -1 marks the dropped variable, a value no real Cholesky pivot can take. The
    // zeros beside it keep variable 2 from feeding into variable 3.
    EXPECT_EQ(f[2][2], -1.0);
    EXPECT_EQ(f[2][3], 0.0);
    EXPECT_EQ(f[3][2], 0.0);
    // The other variables are factored as if variable 2 were absent.
    const Dense keep = {
        {N[0][0], N[0][1], N[0][3]}, {N[1][0], N[1][1], N[1][3]}, {N[3][0], N[3][1], N[3][3]}};
    // Rows and columns 0, 1 and 3 of the result, packed into a 3 x 3 factor, must reproduce N with
    // variable 2 struck out.
    const Dense L = {{f[0][0], 0, 0}, {f[1][0], f[1][1], 0}, {f[3][0], f[3][1], f[3][3]}};
    EXPECT_LT(maxAbsDiff(mul(L, transpose(L)), keep), 1e-12 * maxAbs(N));

    Matrix3 plain(kCap, kCap, false);
    fromDense(plain, N);
    // The ordinary factorisation has to refuse the same N, which shows that the skipping belongs
    // to the incomplete form.
    EXPECT_FALSE(plain.cholLU());
}

TEST(Matrix3Factor, UpperLowerCholeskyAndRestore) {
    std::mt19937 rng(8);
    int compared = 0;
    for (double spread : kSpreads) {
        for (int trial = 0; trial < 10; ++trial) {
            const int n = 1 + trial;
            const Dense u = randomUpper(rng, n, spread);
            // The product is u u^T, not u^T u, so the matching factor is the upper one with A = U
            // U^T.
            const Dense A = mul(u, transpose(u));
            Matrix3 m(kCap, kCap, false);
            fromDense(m, A);
            scramble(m, rng);
            ASSERT_TRUE(m.cholUL());
            const Dense f = toDense(m);
            const Dense U = upperOf(f);
            EXPECT_LT(maxAbsDiff(mul(U, transpose(U)), A), 50 * kUnit * maxAbs(A) * n);
            // Compares vectors with ==, so the lower half must be a bit-for-bit mirror of U.
            EXPECT_EQ(lowerOf(f), lowerOf(transpose(U)));
            // Works on the factor exactly as cholUL left it, in the same scrambled storage, and
            // multiplies it back to A. Changing m in between would restore a different matrix.
            m.restoreFromCholUL();
            EXPECT_LT(maxAbsDiff(toDense(m), A), 50 * kUnit * maxAbs(A) * n);
            ++compared;
        }
    }
    EXPECT_EQ(compared, 40);
    Matrix3 bad(2, 2, false);
    fromDense(bad, {{1, 0}, {0, 1e-10}});
    // The matrix is positive definite, but its 1e-10 pivot is still refused, so the acceptance
    // limit lies above zero and not at it.
    EXPECT_FALSE(bad.cholUL());
}

TEST(Matrix3Factor, TriangularInverses) {
    std::mt19937 rng(13);
    int compared = 0;
    for (double spread : kSpreads) {
        for (int trial = 0; trial < 10; ++trial) {
            const int n = 1 + trial;
            const Dense u = randomUpper(rng, n, spread);
            // Estimate for the triangular factor itself, hence the single power of the spread. It
            // is squared in the bounds: spread 3 with n = 10 gives 1e4, then 1e8, and a tolerance
            // of 1e-5.
            const double cond = std::pow(10.0, spread) * n;
            Matrix3 m(kCap, kCap, false);
            fromDense(m, u);
            scramble(m, rng);
            ASSERT_TRUE(m.getIMatFromUpTrian());
            const Dense x = toDense(m);
            EXPECT_TRUE(isUpper(x));
            EXPECT_LT(maxAbsDiff(mul(u, x), identity(n)), 1e-13 * cond * cond);

            const Dense l = transpose(u);
            // Reloading resets the matrix, so the lower case starts from natural order and
            // receives a fresh scramble.
            fromDense(m, l);
            scramble(m, rng);
            ASSERT_TRUE(m.getIMatFromLowTrian());
            const Dense y = toDense(m);
            EXPECT_TRUE(isUpper(transpose(y)));
            EXPECT_LT(maxAbsDiff(mul(l, y), identity(n)), 1e-13 * cond * cond);
            // One upper and one lower inverse per trial: 4 spreads * 10 sizes * 2 = 80.
            compared += 2;
        }
    }
    EXPECT_EQ(compared, 80);

    Matrix3 m(3, 3, false);
    m.eye(3);
    ASSERT_TRUE(m.invertTriU());
    EXPECT_EQ(toDense(m), identity(3));
    // A diagonal entry of 1e-10 counts as singular for both directions. The random factors stay
    // clear of this limit, since their smallest diagonal is 1e-3.
    fromDense(m, {{1, 2}, {0, 1e-10}});
    EXPECT_FALSE(m.getIMatFromUpTrian());
    fromDense(m, {{1e-10, 0}, {2, 1}});
    EXPECT_FALSE(m.getIMatFromLowTrian());
}

TEST(Matrix3Factor, TriangularSolves) {
    std::mt19937 rng(17);
    for (int trial = 0; trial < 30; ++trial) {
        // The periods 8 and 3 share no factor, so the first 24 trials already cover every pairing
        // of n from 1 to 8 with k from 1 to 3.
        const int n = 1 + trial % 8, k = 1 + trial % 3;
        const Dense u = randomUpper(rng, n, 1.0), b = randomDense(rng, n, k);
        Matrix3 U(kCap, kCap, false), B(kCap, kCap, false);
        fromDense(U, u);
        scramble(U, rng);
        fromDense(B, b);
        ASSERT_TRUE(U.bwSubs(B));
        EXPECT_LT(maxAbsDiff(mul(u, toDense(B)), b), 1e-11);
        // The solve overwrites B with the solution, so the right-hand side has to be loaded again
        // before each further solve.
        fromDense(B, b);
        U.backward(B);
        EXPECT_LT(maxAbsDiff(mul(u, toDense(B)), b), 1e-11);

        const Dense l = transpose(u);
        Matrix3 L(kCap, kCap, false);
        fromDense(L, l);
        fromDense(B, b);
        ASSERT_TRUE(L.fwSubs(B));
        EXPECT_LT(maxAbsDiff(mul(l, toDense(B)), b), 1e-11);
        fromDense(B, b);
        L.forward(B);
        EXPECT_LT(maxAbsDiff(mul(l, toDense(B)), b), 1e-11);

        // Unit diagonal: the stored diagonal is ignored.
        Dense lu = l;
        for (int i = 0; i < n; ++i) {
            lu[i][i] = 1.0;
        }
        fromDense(B, b);
        ASSERT_TRUE(L.fwSubs(B, true));
        EXPECT_LT(maxAbsDiff(mul(lu, toDense(B)), b), 1e-11);
    }
    Matrix3 U(3, 3, false), B(3, 3, false);
    fromDense(U, {{1, 1}, {0, 1}});
    // A right-hand side with no rows, and below one with no columns, makes the solves return false
    // instead of counting as trivially solved.
    B.reset(0, 1);
    EXPECT_FALSE(U.bwSubs(B));
    B.reset(2, 0);
    EXPECT_FALSE(U.fwSubs(B));
    fromDense(U, {{1, 1}, {0, 0}});
    fromDense(B, {{1}, {1}});
    // The zero at (1,1) must make this return false, whereas fwSubs with true ignores the stored
    // diagonal.
    EXPECT_FALSE(U.bwSubs(B, true));
    fromDense(B, {{1}, {1e-9}});
    U.backward(B);  // a zero diagonal is replaced, no failure
    // A right-hand side of 1e-9 turning into 1.0 shows that the zero pivot was replaced by 1e-9.
    EXPECT_NEAR(B(1, 0), 1.0, 1e-12);
}

// Householder: the Gram matrix of [A B] is kept, and the column block becomes triangular.
TEST(Matrix3Factor, HouseholderKeepsGramAndTriangularises) {
    std::mt19937 rng(23);
    int compared = 0;
    for (int trial = 0; trial < 60; ++trial) {
        // The shapes include wide ones, such as 2 rows by 3 columns at trial 7, where the rows run
        // out before the columns do.
        const int rows = 2 + trial % 7, cols = 1 + trial % 5, bc = 1 + trial % 2;
        const bool permuted = trial % 2 == 1;
        // Starting at column 1 leaves column 0 unreduced, but the Gram check still covers it, so
        // the reflections have to be applied to that column too.
        const int c0 = (trial % 3 == 2 && cols > 1) ? 1 : 0;
        const Dense a = randomDense(rng, rows, cols), b = randomDense(rng, rows, bc);
        Matrix3 A(kCap, kCap, false), B(kCap, kCap, false);
        fromDense(A, a);
        fromDense(B, b);
        if (permuted) {
            scramble(A, rng);
            scramble(B, rng);
        }
        A.QR(B, c0, -1);
        const Dense ra = toDense(A), rb = toDense(B);
        // Glues B to the right of A before and after, so one Gram matrix covers A^T A, A^T B and
        // B^T B.
        Dense before = a, after = ra;
        for (int i = 0; i < rows; ++i) {
            before[i].insert(before[i].end(), b[i].begin(), b[i].end());
            after[i].insert(after[i].end(), rb[i].begin(), rb[i].end());
        }
        const Dense g0 = mul(transpose(before), before), g1 = mul(transpose(after), after);
        // An orthogonal transform Q cancels in (Q M)^T (Q M) = M^T M. The check would fail if A
        // and B received different reflections.
        EXPECT_LT(maxAbsDiff(g0, g1), 1e-12 * maxAbs(g0)) << trial;
        for (int k = 0; k < cols - c0; ++k) {
            for (int r = k + 1; r < rows; ++r) {
                // Pivot rows count from 0 at column c0, so with c0 = 1 column 1 is cleared below
                // row 0. The zeros must be exact, not merely small.
                EXPECT_EQ(ra[r][c0 + k], 0.0) << trial;
            }
        }
        ++compared;
    }
    EXPECT_EQ(compared, 60);
}

TEST(Matrix3Factor, HouseholderLeavesAnAlreadyReducedColumn) {
    Matrix3 A(3, 3, false), B(3, 1, false);
    // Column 0 is already zero below its first entry, so row 0 must survive exactly, including the
    // negative sign of -2.
    fromDense(A, {{-2, 1}, {0, 3}, {0, 4}});
    fromDense(B, {{1}, {1}, {1}});
    A.swapRows(1, 1);  // keep natural order; exercise the general path with a block
    A.QR(B, 0, 1);
    EXPECT_EQ(A(0, 0), -2.0);
    EXPECT_EQ(A(0, 1), 1.0);
    EXPECT_EQ(B(0, 0), 1.0);
}

TEST(Matrix3Factor, GivensRotationSetUp) {
    Matrix3::Rotation rot;
    double r = 0;
    rot.init(3.0, 0.0, &r);
    EXPECT_EQ(rot.cos, 1.0);
    EXPECT_EQ(rot.sin, 0.0);
    EXPECT_EQ(r, 3.0);
    rot.init(0.0, 2.0, &r);
    EXPECT_EQ(rot.cos, 0.0);
    EXPECT_EQ(rot.sin, 1.0);
    // The sign follows r = cos * a - sin * b, here 0 * 0 - 1 * 2 = -2.
    EXPECT_EQ(r, -2.0);
    // Pairs with both parts nonzero, with either part the larger one and with each sign, as the
    // two cases above cover a zero part.
    for (auto [a, b] : {std::pair{3.0, 4.0}, std::pair{-4.0, 3.0}, std::pair{1.0, -1e-3}}) {
        rot.init(a, b, &r);
        Matrix3 m(2, 1, false);
        fromDense(m, {{a}, {b}});
        m.gax2dRow(rot, 0, 1);
        EXPECT_NEAR(m(1, 0), 0.0, 1e-15);
        EXPECT_NEAR(m(0, 0), r, 1e-15);
        // The rotation may return either sign of r, so its length is compared without sign: 5 for
        // (3, 4).
        EXPECT_NEAR(std::fabs(r), std::hypot(a, b), 1e-15);
    }
}

// Factor updates are checked through R^T R (diagonal signs of a factor are free).
struct UpdateCase {
    int n;
    double spread;
};

class FactorUpdates : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(FactorUpdates, ColumnRollRowMergeAndColumnReplace) {
    const auto [n, spread] = GetParam();
    std::mt19937 rng(100 + n);
    // The checks compare Gram matrices, whose conditioning grows with the square of the factor's,
    // so spread 3 allows 1e-6.
    const double tol = 1e-12 * std::pow(10.0, 2 * spread);
    for (int trial = 0; trial < 10; ++trial) {
        const Dense r = randomUpper(rng, n, spread);
        // A right-hand side that travels with the factor. R^T G stays correct only when every
        // rotation of R is also applied to G.
        const Dense g = randomDense(rng, n, 1);
        std::uniform_int_distribution<int> pick(0, n - 1);
        int c0 = pick(rng), c1 = pick(rng);
        if (c0 > c1)
            std::swap(c0, c1);

        // Column c1 rolled to c0: R'^T R' is the Gram of the rolled columns.
        Matrix3 R(kCap, kCap, false), G(kCap, kCap, false);
        fromDense(R, r);
        fromDense(G, g);
        R.rtRolColChol(c0, c1, &G);
        Dense rolled = r;
        for (auto& row : rolled) {
            // Brings column c1 to the front of the range and shifts the others right: a b c d with
            // c0 = 1 and c1 = 3 becomes a d b c.
            std::rotate(row.begin() + c0, row.begin() + c1, row.begin() + c1 + 1);
        }
        const Dense rr = toDense(R);
        EXPECT_TRUE(isUpper(rr));
        EXPECT_LT(maxAbsDiff(mul(transpose(rr), rr), mul(transpose(rolled), rolled)), tol);
        EXPECT_LT(maxAbsDiff(mul(transpose(rr), toDense(G)), mul(transpose(rolled), g)), tol);

        // A new row below the factor is merged: R'^T R' = R^T R + a a^T.
        const Dense a = randomDense(rng, 1, n);
        fromDense(R, r);
        // Needs a spare row in the capacity; with n = 10 the factor grows to 11 of 12 rows.
        R.addRows(1);
        for (int j = 0; j < n; ++j) {
            R(n, j) = a[0][j];
        }
        fromDense(G, g);
        G.addRows(1);
        G(n, 0) = 0.5;
        R.QRUpdateRow(&G, n, 0);
        Dense merged = r;
        merged.push_back(a[0]);
        Dense gm = g;
        gm.push_back({0.5});
        const Dense rm = toDense(R);
        for (int j = 0; j < n; ++j) {
            EXPECT_EQ(rm[n][j], 0.0);
        }
        EXPECT_TRUE(isUpper(rm));
        EXPECT_LT(maxAbsDiff(mul(transpose(rm), rm), mul(transpose(merged), merged)), tol);
        // Row n of the factor is zero by now, so whatever remains in G(n, 0) does not enter this
        // product.
        EXPECT_LT(maxAbsDiff(mul(transpose(rm), toDense(G)), mul(transpose(merged), gm)), tol);

        // Column c replaced by a full column down to row r1.
        const int c = c0, r1 = c1;
        Dense repl = r;
        for (int i = 0; i <= r1; ++i) {
            repl[i][c] = std::uniform_real_distribution<double>(-1, 1)(rng);
        }
        fromDense(R, repl);
        fromDense(G, g);
        R.QRUpdateCol(&G, c, r1);
        const Dense rc = toDense(R);
        EXPECT_TRUE(isUpper(rc)) << "c " << c << " r1 " << r1;
        EXPECT_LT(maxAbsDiff(mul(transpose(rc), rc), mul(transpose(repl), repl)), tol);
        EXPECT_LT(maxAbsDiff(mul(transpose(rc), toDense(G)), mul(transpose(repl), g)), tol);

        // The same through a companion column.
        Matrix3 C(kCap, 1, false);
        C.reset(n, 1);
        for (int i = 0; i <= r1; ++i) {
            C(i, 0) = repl[i][c];
        }
        // Loads the old factor r, not repl, so the new column can reach the result through C
        // alone.
        fromDense(R, r);
        R.QRUpdateCol(nullptr, c, r1, &C);
        const Dense rk = toDense(R);
        EXPECT_TRUE(isUpper(rk));
        EXPECT_LT(maxAbsDiff(mul(transpose(rk), rk), mul(transpose(repl), repl)), tol);
    }
}

INSTANTIATE_TEST_SUITE_P(Conditioning, FactorUpdates,
                         ::testing::Values(UpdateCase{1, 0}, UpdateCase{2, 0}, UpdateCase{5, 0},
                                           UpdateCase{8, 1}, UpdateCase{10, 2}, UpdateCase{10, 3}),
                         [](const auto& info) {
                             // Test names must be unique and may not contain a dot, so the spread
                             // is cast to int; to_string on the double would give 2.000000.
                             return "n" + std::to_string(info.param.n) + "_spread" +
                                    std::to_string(static_cast<int>(info.param.spread));
                         });

TEST(Matrix3Factor, RollOntoItselfOnlyRetriangularises) {
    Matrix3 R(3, 3, false);
    fromDense(R, {{2, 1, 1}, {0, 3, 1}, {0, 0, 4}});
    // An empty roll on a triangular factor must change nothing, not even a diagonal sign, hence
    // the exact comparison. It also runs without a right-hand side.
    R.rtRolColChol(1, 1, nullptr);
    EXPECT_EQ(toDense(R), (Dense{{2, 1, 1}, {0, 3, 1}, {0, 0, 4}}));
}

TEST(Matrix3Factor, InformationCovarianceRoundTrips) {
    Matrix3 N(4, 4, false);
    fromDense(N, {{4, 2}, {2, 3}});
    ASSERT_TRUE(mtx::informationToCovariation(N));
    // The determinant is 4 * 3 - 2 * 2 = 8, so the inverse is {{3, -2}, {-2, 4}} / 8.
    const Dense inv = {{3.0 / 8, -2.0 / 8}, {-2.0 / 8, 4.0 / 8}};
    EXPECT_LT(maxAbsDiff(toDense(N), inv), 1e-15);
    // Symmetric but indefinite: after the first pivot, 1 - 2 * 2 = -3 is left.
    fromDense(N, {{1, 2}, {2, 1}});
    EXPECT_FALSE(mtx::informationToCovariation(N));

    std::mt19937 rng(31);
    for (double spread : kSpreads) {
        for (int n = 1; n <= 8; ++n) {
            const Dense r = randomUpper(rng, n, spread);
            const Dense info = mul(transpose(r), r);
            const double cond = std::pow(10.0, 2 * spread);
            Matrix3 R(kCap, kCap, false);
            fromDense(R, r);
            // Takes the factor R and leaves the full inverse of R^T R in its place.
            ASSERT_TRUE(mtx::cholesskyInformationToCovariation(R));
            const Dense cov = toDense(R);
            EXPECT_LT(maxAbsDiff(mul(cov, info), identity(n)), 1e-12 * cond);

            // Covariance back to the information factor: R'^T R' = C^-1 = info, lower part zero.
            Matrix3 C(kCap, kCap, false);
            fromDense(C, cov);
            ASSERT_TRUE(mtx::covariationToCholesskyInformation(C));
            const Dense rf = toDense(C);
            EXPECT_TRUE(isUpper(rf));
            EXPECT_LT(maxAbsDiff(mul(transpose(rf), rf), info), 1e-10 * cond * maxAbs(info));

            fromDense(R, info);
            ASSERT_TRUE(mtx::informationToCovariation(R));
            // Both routes to the covariance, from the factor and from the information matrix, must
            // agree.
            EXPECT_LT(maxAbsDiff(toDense(R), cov), 1e-12 * cond * maxAbs(cov));
        }
    }
}

TEST(Matrix3Factor, AssembleAndTriangleHelpers) {
    Matrix3 N(3, 3, false), A(3, 3, false);
    fromDense(N, {{1, 9, 9}, {1, 1, 9}, {1, 1, 1}});
    fromDense(A, {{1, 2, 3}, {4, 5, 6}});
    mtx::assemble(N, A);
    const Dense ata = mul(transpose(toDense(A)), toDense(A));
    const Dense got = toDense(N);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j <= i; ++j) {
            // The product is added to what N held: entry (0,0) is 1 + 1 * 1 + 4 * 4 = 18. Small
            // integers are exact in double, so equality is fair.
            EXPECT_EQ(got[i][j], ata[i][j] + 1.0);
        }
    }
    EXPECT_EQ(got[0][1], 9.0);  // upper triangle untouched
    // Replaces the 9s above the diagonal with the assembled lower values; (0,1) becomes 23.
    mtx::symmetrizeFromTriL(N);
    EXPECT_EQ(toDense(N), transpose(toDense(N)));
    mtx::zerosTriL(N);
    EXPECT_TRUE(isUpper(toDense(N)));
    // Guards against clearing too much: (0,2) holds 28 after the mirroring and has to survive.
    EXPECT_NE(N(0, 2), 0.0);
}

}  // namespace
