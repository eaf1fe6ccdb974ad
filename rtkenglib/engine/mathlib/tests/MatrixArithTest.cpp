/*
 * Compares Matrix3 arithmetic with plain nested arrays, using random operands for products,
 * assignment and transposition and small hand-computed matrices elsewhere. Operands are often
 * scrambled first, so that a method bypassing the index arrays gives wrong elements. Random
 * generators have fixed seeds, which makes a failing run repeatable.
 */
#include <gtest/gtest.h>

#include <random>

#include "MatrixTestUtil.h"
#include "mathlib/Matrix.h"

using namespace rtktest;

namespace {

// Products on permuted operands agree with plain dense products.
TEST(Matrix3Arith, ProductsOnPermutedMatrices) {
    std::mt19937 rng(3);
    int compared = 0;
    for (int trial = 0; trial < 50; ++trial) {
        // The sizes cycle with periods 5, 4 and 6, which first line up again after 60 trials, so
        // the 50 trials use 50 different shapes.
        const int r = 1 + trial % 5, k = 1 + trial % 4, c = 1 + trial % 6;
        Matrix3 A(8, 8, false), B(8, 8, false), C(8, 8, false);
        const Dense a = randomDense(rng, r, k), b = randomDense(rng, k, c);
        fromDense(A, a);
        fromDense(B, b);
        scramble(A, rng);
        scramble(B, rng);
        fromDense(C, randomDense(rng, r, c));
        scramble(C, rng);  // already the product's size, permuted
        C.mult(A, B);
        EXPECT_LT(maxAbsDiff(toDense(C), mul(a, b)), 1e-14);
        // The values alone would pass with a permuted target, so the natural order is checked
        // separately.
        EXPECT_EQ(C.indexOrder, 3);

        // this := this * B and this * B^T with a square B of this's column count.
        Matrix3 X(8, 8, true), S(8, 8, false);
        const Dense x = randomDense(rng, r, k), s = randomDense(rng, k, k);
        fromDense(X, x);
        fromDense(S, s);
        scramble(X, rng);
        X.multRight(S);
        EXPECT_LT(maxAbsDiff(toDense(X), mul(x, s)), 1e-14);
        // multRight has overwritten X, so the operand is loaded again.
        fromDense(X, x);
        X.multRightT(S);
        EXPECT_LT(maxAbsDiff(toDense(X), mul(x, transpose(s))), 1e-14);

        // this := B * this with B's work vector (this has none).
        Matrix3 Y(8, 8, false), L(8, 8, true);
        const Dense y = randomDense(rng, k, c), l = randomDense(rng, k, k);
        fromDense(Y, y);
        fromDense(L, l);
        scramble(Y, rng);
        Y.multLeft(L);
        EXPECT_LT(maxAbsDiff(toDense(Y), mul(l, y)), 1e-14);

        // Upper-triangular left product uses only the upper triangle.
        Dense u = randomDense(rng, k, k);
        // L receives the full random square, and zeros go just into the reference u afterwards. A
        // product that read below L's diagonal would therefore differ.
        fromDense(L, u);
        for (int i = 0; i < k; ++i) {
            for (int j = 0; j < i; ++j) {
                u[i][j] = 0.0;
            }
        }
        fromDense(Y, y);
        Y.multLeftTriU(L);
        EXPECT_LT(maxAbsDiff(toDense(Y), mul(u, y)), 1e-14);
        compared += 5;
    }
    // Five comparisons in each of 50 trials; this guards against a loop that skips its work.
    EXPECT_EQ(compared, 250);
}

TEST(Matrix3Arith, OneByOneProductWithoutOwnWorkVector) {
    Matrix3 a(1, 1, false), b(1, 1, true);
    fromDense(a, {{3}});
    fromDense(b, {{-2}});
    // The left operand has no work vector, so the product has to borrow the one of b.
    a.multRight(b);
    EXPECT_EQ(a(0, 0), -6.0);
}

TEST(Matrix3Arith, SumsCopiesAndBlocks) {
    Matrix3 A(4, 4, false), B(4, 4, false), C(4, 4, false);
    fromDense(A, {{1, 2}, {3, 4}});
    fromDense(B, {{10, 20}, {30, 40}});
    // The target starts with the wrong shape, so add has to resize it to 2 by 2.
    C.reset(1, 1);
    C.add(A, B);
    EXPECT_EQ(toDense(C), (Dense{{11, 22}, {33, 44}}));
    C.sub(A);
    EXPECT_EQ(toDense(C), toDense(B));
    C.sub(A, B);
    EXPECT_EQ(C(1, 1), -36.0);
    C.add(A);
    EXPECT_EQ(C(1, 1), -32.0);

    Matrix3 D(4, 4, false);
    D.reset(3, 3);
    D.copy(A, 1, 1);
    EXPECT_EQ(toDense(D), (Dense{{0, 0, 0}, {0, 1, 2}, {0, 3, 4}}));
    D.copyT(A, 0, 0, 0, 2, 1, 2);  // column 1 of A as row 0
    EXPECT_EQ(D(0, 0), 2.0);
    EXPECT_EQ(D(0, 1), 4.0);
    // Takes row 1 of A, (3, 4), doubles it and places it in row 0.
    D.scaleCopy(2.0, A, 0, 0, 1, 2, 0, -1);
    EXPECT_EQ(D(0, 0), 6.0);
    EXPECT_EQ(D(0, 1), 8.0);
    D.scaleCopyCol(-1.0, A, 1, 0, 2);
    EXPECT_EQ(D(0, 2), -2.0);
    EXPECT_EQ(D(1, 2), -4.0);
    const double p[] = {5, 6, 7, 8};
    D.assignBlock(p, 1, 3, 1, 3);
    EXPECT_EQ(toDense(D), (Dense{{6, 8, -2}, {0, 5, 6}, {0, 7, 8}}));

    Matrix3 E(4, 4, false);
    E = A;
    E.assemMat(B);
    EXPECT_EQ(toDense(E), (Dense{{1, 2}, {3, 4}, {10, 20}, {30, 40}}));
    Matrix3 F(4, 4, false);
    F = A;
    F.addColumns(B);
    EXPECT_EQ(toDense(F), (Dense{{1, 2, 10, 20}, {3, 4, 30, 40}}));
    Matrix3& same = F;
    // The width must stay at 2 + 2 = 4 when the source is the target itself.
    F = same;
    EXPECT_EQ(F.nCol, 4);
}

TEST(Matrix3Arith, AssignmentRestoresNaturalOrderOfTarget) {
    std::mt19937 rng(5);
    Matrix3 A(5, 5, false), T(5, 5, false);
    fromDense(A, randomDense(rng, 3, 4));
    scramble(A, rng);
    fromDense(T, randomDense(rng, 5, 5));
    scramble(T, rng);
    // The target shrinks from 5 by 5 to 3 by 4 and drops its permutation, while the source keeps
    // its own.
    T = A;
    EXPECT_EQ(T.indexOrder, 3);
    EXPECT_EQ(toDense(T), toDense(A));
}

TEST(Matrix3Arith, VectorUpdatesAndReductions) {
    Matrix3 m(5, 5, false), b(4, 4, false);
    fromDense(m, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    fromDense(b, {{1, 0, 1}, {0, 1, 1}, {1, 1, 1}});
    m.saxpyCol(0, 2.0, b, 2, 0, -1);
    EXPECT_EQ(toDense(m), (Dense{{3, 2, 3}, {6, 5, 6}, {9, 8, 9}}));
    // Rows 1 and 2 alone are updated: (0, 1) stays 2, and (1, 1) becomes 5 - 6 = -1.
    m.saxpyCol(1, -1.0, 2, 1, 3);
    EXPECT_EQ(m(0, 1), 2.0);
    EXPECT_EQ(m(1, 1), -1.0);
    // The range stops before column 2, so (0, 0) becomes 3 + 9 = 12 and (0, 2) keeps its 3.
    m.saxpyRow(0, 1.0, 2, 0, 2);
    EXPECT_EQ(m(0, 0), 12.0);
    EXPECT_EQ(m(0, 2), 3.0);
    fromDense(m, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    EXPECT_EQ(m.dotCol(0, 1), 1 * 2 + 4 * 5 + 7 * 8);
    EXPECT_EQ(m.dotCol(0, b, 2), 1 + 4 + 7);
    EXPECT_EQ(m.dotRow(0, 2, 1, -1), 2 * 8 + 3 * 9);
    EXPECT_EQ(m.dotRow(1, b, 1), 5 + 6);
    EXPECT_EQ(m.multRowCol(0, b, 0), 1 + 3);
    EXPECT_EQ(m.sumRow(2), 24.0);
    EXPECT_EQ(m.sumCol(1, 1), 13.0);
    EXPECT_EQ(m.trace(), 15.0);
    EXPECT_EQ(m.trace(1, 1), 0.0);
    EXPECT_EQ(m.sumRow(0, 2, 2), 0.0);
    EXPECT_EQ(m.dotCol(0, 1, 3, 3), 0.0);
    EXPECT_EQ(m.dotCol(0, 1, 2, 1), 0.0);  // reversed range

    // Both extremes in magnitude occur with ties, so the positions show that the first match wins:
    // -5 at row 1 and not 4.
    fromDense(m, {{2}, {-5}, {5}, {2}, {-5}});
    int pos = -9;
    EXPECT_EQ(m.maxCol(0, pos), 5.0);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(m.minCol(0, pos), -5.0);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(m.absMaxCol(0, pos), 5.0);
    EXPECT_EQ(pos, 1);
    fromDense(m, {{3}, {3}, {3}});
    // The search starts at row 1, and the position returned is the row number in the matrix, not
    // an offset into the range.
    EXPECT_EQ(m.maxCol(0, pos, 1), 3.0);
    EXPECT_EQ(pos, 1);
}

TEST(Matrix3Arith, ElementWiseChanges) {
    Matrix3 m(5, 5, false), v(5, 1, false);
    fromDense(m, {{1, 2}, {3, 4}});
    m.scaleRow(2.0, 0);
    // Column 1 is negated from row 1 down, so the 4 in row 0 keeps its sign.
    m.scaleCol(-1.0, 1, 1);
    EXPECT_EQ(toDense(m), (Dense{{2, 4}, {3, -4}}));
    m.scale(0.5, 0, -1, 1, 2);
    EXPECT_EQ(toDense(m), (Dense{{2, 2}, {3, -2}}));
    fromDense(v, {{10}, {-1}});
    m.scaleVec(v);
    EXPECT_EQ(toDense(m), (Dense{{20, 20}, {-3, 2}}));
    m.fill(7.0, 1, 2);
    m.zeros(0, 1, 1, 2);
    EXPECT_EQ(toDense(m), (Dense{{20, 0}, {7, 7}}));

    // Ties on both sides of zero, where adding 0.5 and truncating would turn -2.5 into -2.
    fromDense(m, {{2.5, -2.5, 0.49, -0.5, 1.5}});
    m.round();
    EXPECT_EQ(toDense(m), (Dense{{3, -3, 0, -1, 2}}));

    std::mt19937 rng(1);
    // Fills the whole 5 by 5 storage first, so stale values outside the 3 by 3 identity would show
    // up below. With a stride of 5 the ones sit at 0, 6 and 12.
    fromDense(m, randomDense(rng, 5, 5, 1, 2));
    m.eye(3);
    EXPECT_EQ(m.nRow, 3);
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(m.data[i], (i == 0 || i == 6 || i == 12) ? 1.0 : 0.0);
    }
    fromDense(m, {{5, 5, 5}, {5, 5, 5}});
    // Without an argument the 2 by 3 shape is kept.
    m.eye();
    EXPECT_EQ(toDense(m), (Dense{{1, 0, 0}, {0, 1, 0}}));
    m.scalar(4.0, 2);
    EXPECT_EQ(toDense(m), (Dense{{4, 0}, {0, 4}}));
    fromDense(m, {{9, 9, 9}, {9, 9, 9}, {9, 9, 9}});
    m.eye(2, 1, 1);
    EXPECT_EQ(toDense(m), (Dense{{9, 9, 9}, {9, 1, 0}, {9, 0, 1}}));
}

TEST(Matrix3Arith, TransposeInPlace) {
    std::mt19937 rng(9);
    // Covers wide, tall and square shapes; 1 by 5 needs the full 5 by 5 capacity for the swap.
    for (auto [r, c] : {std::pair{2, 3}, std::pair{3, 2}, std::pair{4, 4}, std::pair{1, 5}}) {
        Matrix3 m(5, 5, false);
        const Dense d = randomDense(rng, r, c);
        fromDense(m, d);
        scramble(m, rng);
        m.selfTrans();
        EXPECT_EQ(toDense(m), transpose(d)) << r << "x" << c;
    }
}

}  // namespace
