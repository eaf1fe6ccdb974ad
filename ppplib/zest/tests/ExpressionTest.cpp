// Expressions over views, the structured views and the in-place multipliers, against Eigen; the
// row-wise, column-wise and strided storages of the same matrices give bit-identical results.

#include "AllocationCount.h"
#include "EigenBridge.h"
#include "mtx/Matrix/containers/View.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using ppptest::EigenView;
using Layout = EigenView::Layout;
using Eigen::MatrixXd;
using Eigen::VectorXd;

// Entries are drawn row by row from a generator seeded here, so the same size and seed give the
// same matrix in each layout and each test.
MatrixXd randomMatrix(int r, int c, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    MatrixXd A(r, c);
    for (int i = 0; i < r; ++i) {
        for (int j = 0; j < c; ++j) {
            A(i, j) = u(rng);
        }
    }
    return A;
}

// A vector kept in a buffer with its elements `step` apart.
struct StridedVector {
    StridedVector(const StridedVector&) = delete;
    std::vector<double> buf;
    mtx::SliceM s;
    // Four elements with step 3 take 13 doubles and sit at 0, 3, 6 and 9. The extra one keeps the
    // buffer from being empty when v is.
    StridedVector(const VectorXd& v, int step) : buf(std::size_t(v.size()) * step + 1, 0.0) {
        // attach sets s on the buffer. In the tests below, a plain assignment to a slice writes
        // element values instead.
        s = utx::kernel::attach(mtx::SliceM(buf.data(), int(v.size()), step));
        for (int i = 0; i < v.size(); ++i) {
            s(i) = v(i);
        }
    }
    // Gathers the elements into a dense vector, leaving out the gaps, so results from different
    // steps can be compared directly.
    VectorXd get() const {
        VectorXd v(s.length());
        for (int i = 0; i < s.length(); ++i) {
            v(i) = s(i);
        }
        return v;
    }
};

// The operands of the table's cases in one storage layout: A, B 5 x 4, C 4 x 3, Q 5 x 5, x of 4,
// y and d of 5 elements; T the 5 x 4 (or 5 x 5, 5 x 3) target, t the target slice of 5.
struct Operands {
    // The Eigen originals are filled first and the views are copied from them. Seeds 1 to 9 are
    // fixed, so the three layouts start from identical numbers.
    Operands(Layout l, int targetCols)
        : eA(randomMatrix(5, 4, 1)), eB(randomMatrix(5, 4, 2)), eC(randomMatrix(4, 3, 3)), eQ(randomMatrix(5, 5, 4)),
          eT(randomMatrix(5, targetCols, 5)), ex(randomMatrix(4, 1, 6)), ey(randomMatrix(5, 1, 7)),
          ed(randomMatrix(5, 1, 8)), et(randomMatrix(5, 1, 9)), A(eA, l), B(eB, l), C(eC, l), Q(eQ, l), T(eT, l),
          x(ex, step(l)), y(ey, step(l)), d(ed, step(l)), t(et, step(l)) {}
    // Row-wise and column-wise operands both get contiguous vectors; only the strided layout
    // spreads them out.
    static int step(Layout l) { return l == Layout::Strided ? 3 : 1; }
    // These must stay declared before the views, which are initialised from them. The cases never
    // write to them, so eT and et still hold the old target when a += or -= case computes its
    // expected value.
    MatrixXd eA, eB, eC, eQ, eT;
    VectorXd ex, ey, ed, et;
    EigenView A, B, C, Q, T;
    StridedVector x, y, d, t;
};

// One expression written twice: ours assigns into T or t in place, eigen computes the same from
// the untouched originals and returns it.
struct Case {
    const char* name;
    int targetCols;  // 0: the target is the slice t
    std::function<void(Operands&)> ours;
    std::function<MatrixXd(const Operands&)> eigen;
};

TEST(MtxExpressions, AssignmentsOfExpressionsEqualEigen) {
    using namespace mtx;
    // The lambdas take the operands as a parameter and capture nothing, so a single table serves
    // all three layouts.
    const std::vector<Case> cases = {
        {"sum", 4, [](Operands& o) { o.T.M = o.A.M + o.B.M; }, [](const Operands& o) -> MatrixXd { return o.eA + o.eB; }},
        {"difference of a scaled", 4, [](Operands& o) { o.T.M = o.A.M - 2.0 * o.B.M; },
         [](const Operands& o) -> MatrixXd { return o.eA - 2.0 * o.eB; }},
        {"negation", 4, [](Operands& o) { o.T.M = -o.A.M; }, [](const Operands& o) -> MatrixXd { return -o.eA; }},
        {"plus-assign", 4, [](Operands& o) { o.T.M += o.A.M; }, [](const Operands& o) -> MatrixXd { return o.eT + o.eA; }},
        {"minus-assign of a sum", 4, [](Operands& o) { o.T.M -= o.A.M + o.B.M * 0.5; },
         [](const Operands& o) -> MatrixXd { return o.eT - o.eA - 0.5 * o.eB; }},
        {"product", 3, [](Operands& o) { o.T.M = o.A.M * o.C.M; }, [](const Operands& o) -> MatrixXd { return o.eA * o.eC; }},
        {"product of a transposed", 5, [](Operands& o) { o.T.M = o.A.M * ~o.B.M; },
         [](const Operands& o) -> MatrixXd { return o.eA * o.eB.transpose(); }},
        {"matrix times vector", 0, [](Operands& o) { o.t.s = o.A.M * o.x.s; }, [](const Operands& o) -> MatrixXd { return o.eA * o.ex; }},
        {"matrix times vector plus vector", 0, [](Operands& o) { o.t.s = o.A.M * o.x.s - o.y.s; },
         [](const Operands& o) -> MatrixXd { return o.eA * o.ex - o.ey; }},
        {"vector minus-assign", 0, [](Operands& o) { o.t.s -= -(o.Q.M * o.y.s); },
         [](const Operands& o) -> MatrixXd { return o.et + o.eQ * o.ey; }},
        {"row times matrix", 0, [](Operands& o) { o.t.s = view::Row(o.y.s) * o.Q.M; },
         [](const Operands& o) -> MatrixXd { return (o.ey.transpose() * o.eQ).transpose(); }},
        {"outer product", 4, [](Operands& o) { o.T.M = outer(o.y.s, o.x.s); },
         [](const Operands& o) -> MatrixXd { return o.ey * o.ex.transpose(); }},
        {"scaled outer downdate", 4, [](Operands& o) { o.T.M -= 0.5 * outer(o.y.s, o.x.s); },
         [](const Operands& o) -> MatrixXd { return o.eT - 0.5 * o.ey * o.ex.transpose(); }},
        {"column times row", 4, [](Operands& o) { o.T.M = view::Col(o.y.s) * view::Row(o.x.s); },
         [](const Operands& o) -> MatrixXd { return o.ey * o.ex.transpose(); }},
        {"identity", 5, [](Operands& o) { o.T.M = Identity{}; }, [](const Operands&) -> MatrixXd { return MatrixXd::Identity(5, 5); }},
        {"scalar", 4, [](Operands& o) { o.T.M = Scalar(3.0); },
         [](const Operands&) -> MatrixXd { return 3.0 * MatrixXd::Identity(5, 4); }},
        {"plus a scalar", 5, [](Operands& o) { o.T.M += Scalar(2.0); },
         [](const Operands& o) -> MatrixXd { return o.eT + 2.0 * MatrixXd::Identity(5, 5); }},
        {"identity minus a matrix", 5, [](Operands& o) { o.T.M = Identity{} - o.Q.M * 2.0; },
         [](const Operands& o) -> MatrixXd { return MatrixXd::Identity(5, 5) - 2.0 * o.eQ; }},
        {"upper triangle times", 3, [](Operands& o) { o.T.M = view::TriU(o.Q.M.block(0, 5, 0, 4)) * o.C.M; },
         [](const Operands& o) -> MatrixXd {
             // block(0, 5, 0, 4) is 5 x 4, so the triangle is a trapezoid whose last row is zero.
             // leftCols(4) gives Eigen the same shape, and the product with C is 5 x 3.
             return MatrixXd(o.eQ.leftCols(4).triangularView<Eigen::Upper>()) * o.eC;
         }},
        {"lower triangle times", 4, [](Operands& o) { o.T.M = view::TriL(o.Q.M) * o.A.M; },
         [](const Operands& o) -> MatrixXd { return MatrixXd(o.eQ.triangularView<Eigen::Lower>()) * o.eA; }},
        {"diagonal times", 4, [](Operands& o) { o.T.M = view::Diag(o.d.s) * o.A.M; },
         [](const Operands& o) -> MatrixXd { return o.ed.asDiagonal() * o.eA; }},
        {"symmetric from the upper triangle", 5, [](Operands& o) { o.T.M = view::SymU(o.Q.M); },
         [](const Operands& o) -> MatrixXd { return MatrixXd(o.eQ.selfadjointView<Eigen::Upper>()); }},
        {"symmetric from the lower triangle times", 0, [](Operands& o) { o.t.s = view::SymL(o.Q.M) * o.y.s; },
         [](const Operands& o) -> MatrixXd { return MatrixXd(o.eQ.selfadjointView<Eigen::Lower>()) * o.ey; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MatrixXd> results;
        for (Layout l : {Layout::Rows, Layout::Cols, Layout::Strided}) {
            // New operands for each layout, because a case changes its target. When the target is
            // the slice, T is still built, with 4 columns, and stays unused.
            Operands o(l, c.targetCols == 0 ? 4 : c.targetCols);
            const MatrixXd expected = c.eigen(o);
            c.ours(o);
            // A slice result is turned into a 5 x 1 matrix so that both kinds of target share one
            // list, indexed by layout with row-wise first.
            results.push_back(c.targetCols == 0 ? MatrixXd(o.t.get()) : o.T.get());
            EXPECT_LT((results.back() - expected).cwiseAbs().maxCoeff(), 1e-14) << int(l);
            EXPECT_EQ(results.back().rows(), expected.rows());
        }
        // Equality without tolerance: sums must be accumulated in an order that does not depend on
        // how the operands are stored.
        EXPECT_EQ(results[1], results[0]) << "column-wise storage, bit for bit";
        EXPECT_EQ(results[2], results[0]) << "strided storage, bit for bit";
    }
}

TEST(MtxExpressions, ResizableTargetsTakeTheExpressionsDimensions) {
    using namespace mtx;
    const MatrixXd eA = randomMatrix(5, 4, 1), eC = randomMatrix(4, 3, 3);
    EigenView A(eA), C(eC);
    // R is built 6 x 6 and then set to 2 x 2, so the 5 x 3 product has to enlarge it, within the
    // size first given.
    Matrix R(6, 6);
    R.reset(2, 2);
    R = A.M * C.M;
    EXPECT_EQ(R.numRows(), 5);
    EXPECT_EQ(R.numCols(), 3);
    EXPECT_LT((EigenView::toEigen(R) - eA * eC).cwiseAbs().maxCoeff(), 1e-15);
    R = Scalar(1.0);  // the identity takes the target's dimensions
    EXPECT_EQ(EigenView::toEigen(R), MatrixXd::Identity(5, 3));
    // The slice is cut to length 1, so the assignment has to bring it to the 4 elements of the
    // result.
    Slice s(8);
    s.redim(1);
    s = A.M.transposed() * A.M.col(0);
    ASSERT_EQ(s.length(), 4);
    // Element 2 of A^T times column 0 is the dot product of columns 2 and 0.
    EXPECT_NEAR(s(2), eA.col(2).dot(eA.col(0)), 1e-15);
    s = view::Row(A.M.col(1)) * A.M;  // a row: the slice takes its column count
    EXPECT_EQ(s.length(), 4);
    EXPECT_NEAR(s(3), eA.col(1).dot(eA.col(3)), 1e-15);
    // Target and operand are the same slice; each element must be doubled exactly once.
    s += s;  // += keeps the length
    EXPECT_EQ(s.length(), 4);
    EXPECT_NEAR(s(3), 2 * eA.col(1).dot(eA.col(3)), 1e-15);
}

TEST(MtxExpressions, StructuredTargetsWriteOnlyWhatTheyHold) {
    using namespace mtx;
    const MatrixXd eQ = randomMatrix(4, 4, 4), eP = randomMatrix(4, 4, 5);
    const VectorXd ex = randomMatrix(4, 1, 6);
    for (Layout l : {Layout::Rows, Layout::Cols, Layout::Strided}) {
        SCOPED_TRACE(int(l));
        EigenView Q(eQ, l), P(eP, l);
        StridedVector x(ex, l == Layout::Strided ? 2 : 1);

        // Q is a full matrix, but only its diagonal and upper part may arrive in P. Below the
        // diagonal P must keep eP, which the exact comparison of the whole matrix checks.
        view::TriU(P.M) = Q.M;
        MatrixXd expected = eP;
        expected.triangularView<Eigen::Upper>() = eQ.triangularView<Eigen::Upper>();
        EXPECT_EQ(P.get(), expected);
        // Both triangles include the diagonal, so it is written a second time here and ends up as
        // 2 * eQ.
        view::TriL(P.M) = 2.0 * Q.M;
        expected.triangularView<Eigen::Lower>() = 2.0 * eQ;
        EXPECT_EQ(P.get(), expected);

        // A rank-one downdate of a symmetric matrix held in its upper triangle.
        P.set(eP);
        // The outer product of x with itself is symmetric, so updating one triangle updates the
        // whole matrix it stands for.
        view::SymU(P.M) -= 0.25 * outer(x.s, x.s);
        expected = eP;
        expected.triangularView<Eigen::Upper>() = MatrixXd(eP - 0.25 * ex * ex.transpose());
        EXPECT_LT((P.get() - expected).cwiseAbs().maxCoeff(), 1e-15);
        // The computed triangle is allowed rounding, the untouched one is not: it must still equal
        // eP exactly.
        EXPECT_EQ(P.get().triangularView<Eigen::StrictlyLower>().toDenseMatrix(),
                  eP.triangularView<Eigen::StrictlyLower>().toDenseMatrix());
        // The lower triangle takes the symmetric product; the upper one keeps its values.
        P.set(eP);
        // Q Q^T is symmetric, so its lower triangle alone holds the full product.
        view::SymL(P.M) = Q.M * ~Q.M;
        expected = eP;
        expected.triangularView<Eigen::Lower>() = MatrixXd(eQ * eQ.transpose());
        EXPECT_LT((P.get() - expected).cwiseAbs().maxCoeff(), 1e-15);

        // Of the 4 x 4 source, only the diagonal is taken. The four assignments to x from here on
        // build on each other, and so do their expected values.
        view::Diag(x.s) = Q.M;
        EXPECT_EQ(x.get(), VectorXd(eQ.diagonal()));
        // x now holds three times row 1 of Q, replacing the diagonal completely.
        view::Row(x.s) = view::Row(Q.M.row(1)) * 3.0;
        EXPECT_EQ(x.get(), VectorXd(3.0 * eQ.row(1).transpose()));
        view::Col(x.s) -= Q.M.col(2);
        EXPECT_EQ(x.get(), VectorXd(3.0 * eQ.row(1).transpose() - eQ.col(2)));
        // Through Diag the same four elements are scaled, so this halves x itself.
        view::Diag(x.s) *= 0.5;
        EXPECT_EQ(x.get(), VectorXd(0.5 * (3.0 * eQ.row(1).transpose() - eQ.col(2))));
    }
}

TEST(MtxExpressions, ProductsWithTheTargetRunInPlaceThroughMultipliers) {
    using namespace mtx;
    using kernel::BlockMultiplier;
    using kernel::Multiplier;
    // eA is square, so a product with it keeps the dimensions of the target, which is what lets
    // the result replace it in place.
    const MatrixXd eA = randomMatrix(4, 4, 1), eM = randomMatrix(4, 3, 2), eN = randomMatrix(3, 4, 3),
                   eS = randomMatrix(4, 4, 4), eBig = randomMatrix(6, 5, 5);
    const VectorXd ex = randomMatrix(4, 1, 6);
    const auto upper = [](const MatrixXd& A) { return MatrixXd(A.triangularView<Eigen::Upper>()); };
    const auto lower = [](const MatrixXd& A) { return MatrixXd(A.triangularView<Eigen::Lower>()); };
    // Collects the final Big matrix of each layout for the exact comparison after the loop.
    std::vector<MatrixXd> rows;
    for (Layout l : {Layout::Rows, Layout::Cols, Layout::Strided}) {
        SCOPED_TRACE(int(l));
        EigenView A(eA, l), M(eM, l), N(eN, l), S(eS, l), Big(eBig, l);
        StridedVector x(ex, l == Layout::Strided ? 2 : 1);
        const auto near = [](const MatrixXd& a, const MatrixXd& b) { return (a - b).cwiseAbs().maxCoeff() < 1e-14; };

        // The target is also an operand. The result must be as if the old M had been read
        // completely before its first element was overwritten.
        M.M = A.M * M.M;
        EXPECT_TRUE(near(M.get(), eA * eM));
        // Restores the starting values, so that each product is checked on its own and not on top
        // of the previous one.
        M.set(eM);
        M.M = -(view::TriU(A.M) * M.M);
        EXPECT_TRUE(near(M.get(), -upper(eA) * eM));
        M.set(eM);
        M.M = view::TriL(A.M) * M.M;
        EXPECT_TRUE(near(M.get(), lower(eA) * eM));
        // Here the target is the left operand, so each of its rows is combined with the columns of
        // A.
        N.M = N.M * A.M;
        EXPECT_TRUE(near(N.get(), eN * eA));
        N.set(eN);
        N.M *= view::TriU(A.M);
        EXPECT_TRUE(near(N.get(), eN * upper(eA)));
        N.set(eN);
        N.M = N.M * view::TriL(A.M);
        EXPECT_TRUE(near(N.get(), eN * lower(eA)));
        S.M *= A.M;
        EXPECT_TRUE(near(S.get(), eS * eA));
        // As a column, x is multiplied from the left and becomes A x.
        x.s = A.M * x.s;
        EXPECT_TRUE(near(x.get(), eA * ex));
        // This starts from the A x just stored and multiplies it as a row from the right, which
        // gives x^T A^T A; the expected value is the transpose of that.
        x.s *= A.M;  // as a row
        EXPECT_TRUE(near(x.get(), (ex.transpose() * eA.transpose() * eA).transpose()));
        N.set(eN);
        N.M *= 2.0;
        EXPECT_EQ(N.get(), 2.0 * eN);

        // Rows 1..4 of a 6 x 5 matrix from the left, columns 1..4 from the right, by the triangle.
        BlockMultiplier<kernel::WM_Left>{Multiplier<kernel::WM_Left>{A.M, kernel::V_Rect}, 1}.to(Big.M);
        // Only the four rows from offset 1 are multiplied; rows 0 and 5 must come through
        // unchanged.
        MatrixXd expected = eBig;
        expected.middleRows(1, 4) = eA * eBig.middleRows(1, 4);
        EXPECT_TRUE(near(Big.get(), expected));
        BlockMultiplier<kernel::WM_Right>{Multiplier<kernel::WM_Right>{A.M, kernel::V_TriU}, 1}.to(Big.M);
        // The second multiplier acts on the Big already changed by the first, so the expected
        // matrix is carried on and not restarted. Column 0 stays as it was.
        expected.middleCols(1, 4) = MatrixXd(expected.middleCols(1, 4)) * upper(eA);
        EXPECT_TRUE(near(Big.get(), expected));
        M.set(eM);
        // The first three elements of x scale the three columns of M. x has changed since the
        // start, so the check reads its present values and not ex.
        M.M *= view::Diag(x.s.block(0, 3));
        EXPECT_TRUE(near(M.get(), eM * x.get().head(3).asDiagonal()));
        rows.push_back(Big.get());
    }
    // The tolerance checks above would let rounding differences between the layouts pass; these
    // two do not.
    EXPECT_EQ(rows[1], rows[0]);
    EXPECT_EQ(rows[2], rows[0]);
}

TEST(MtxExpressions, SymmetricUpperOperations) {
    using namespace mtx;
    const MatrixXd G = randomMatrix(5, 5, 7);
    // G G^T has no negative eigenvalue, so adding the identity keeps them all at 1 or above, and
    // the matrix is invertible.
    const MatrixXd eP = G * G.transpose() + MatrixXd::Identity(5, 5);
    const VectorXd eb = randomMatrix(5, 1, 8);
    // Mirrors the upper triangle into a full matrix, so the 99s stored below the diagonal stay out
    // of the comparisons.
    const auto full = [](const EigenView& V) { return MatrixXd(V.get().selfadjointView<Eigen::Upper>()); };
    for (Layout l : {Layout::Rows, Layout::Cols, Layout::Strided}) {
        SCOPED_TRACE(int(l));
        // Only the upper triangle is read: the lower one holds garbage.
        MatrixXd stored = eP;
        stored.triangularView<Eigen::StrictlyLower>().setConstant(99.0);
        EigenView P(stored, l);

        // Rows and columns 1 and 3 are exchanged using the upper triangle alone. The new (1, 2) is
        // the old (3, 2), which has to be fetched from its mirror image (2, 3).
        view::SymU(P.M).swap(3, 1);
        Eigen::PermutationMatrix<5> perm;
        perm.setIdentity();
        perm.applyTranspositionOnTheRight(1, 3);
        MatrixXd expected = perm.transpose() * eP * perm;
        EXPECT_EQ(full(P), expected);
        // The same exchange again undoes the first, and exchanging 2 with itself must change
        // nothing. The calls chain because swap returns something that can be swapped again.
        view::SymU(P.M).swap(1, 3).swap(2, 2);
        EXPECT_EQ(full(P), eP);

        // Kept as a named view, because shrink changes the size of the view and that size is read
        // afterwards.
        view::SymU<MatrixM> shrunk(P.M);
        shrunk.shrink(2);
        ASSERT_EQ(shrunk.rows(), 4);
        MatrixXd removed(4, 4);
        // Removing index 2 from 0..4 leaves these rows and columns, in their old order.
        const int keep[] = {0, 1, 3, 4};
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                removed(i, j) = eP(keep[i], keep[j]);
            }
        }
        EigenView small(MatrixXd::Zero(4, 4));
        // Assigning the symmetric view writes both triangles of a separate 4 x 4 matrix, so the
        // comparison can cover all of it.
        small.M = shrunk;
        EXPECT_EQ(small.get(), removed);

        // Reloads all 25 elements, including the 99s, since swap and shrink worked on the storage
        // of P.
        P.set(stored);
        ASSERT_TRUE(view::SymU(P.M).invert());
        EXPECT_LT((full(P) - eP.inverse()).cwiseAbs().maxCoeff(), 1e-13);
        EXPECT_EQ(P.M(4, 0), 99.0) << "the lower triangle is left alone";

        P.set(stored);
        StridedVector b(eb, l == Layout::Strided ? 2 : 1);
        // One call does both: b is replaced by the solution and the upper triangle of P by the
        // inverse.
        ASSERT_TRUE(view::SymU(P.M).solveAndInvert(b.s));
        EXPECT_LT((b.get() - eP.ldlt().solve(eb)).cwiseAbs().maxCoeff(), 1e-13);
        EXPECT_LT((full(P) - eP.inverse()).cwiseAbs().maxCoeff(), 1e-13);

        // A singular matrix: no inverse, the right-hand side untouched.
        P.set(MatrixXd::Ones(5, 5));
        StridedVector c(eb, 1);
        // With all ones, the first pivot is 1 and the next 1 - 1 * 1 = 0, so the factorisation
        // breaks down. c must then still hold the right-hand side exactly.
        EXPECT_FALSE(view::SymU(P.M).solveAndInvert(c.s));
        EXPECT_EQ(c.get(), eb);
    }
}

TEST(MtxExpressions, KindsAndEvaluationWithoutAllocation) {
    using namespace mtx::kernel;
    // An operation code is a base plus the sign: 2 + PLUS and 2 + MINUS give 2 and 3 for
    // assigning, 4 and 5 come from adding. The bare names equal their PLUS forms.
    EXPECT_EQ((std::vector<int>{PLUS, MINUS, Op_ASSIGN, Op_ASSIGN_PLUS, Op_ASSIGN_MINUS, Op_ADD, Op_ADD_PLUS, Op_ADD_MINUS,
                                Op_MULT}),
              (std::vector<int>{0, 1, 2, 2, 3, 4, 4, 5, 8}));
    // The kinds are bit sets. 49 and 50 share 32 and 16 and differ in 1 against 2; 81 and 82 have
    // 64 in place of 32; 127 has all seven bits set.
    EXPECT_EQ((std::vector<int>{V_Row, V_Col, V_Diag, V_TriU, V_TriL, V_SymU, V_SymL, V_Rect}),
              (std::vector<int>{4, 8, 16, 49, 50, 81, 82, 127}));
    EXPECT_EQ(V_TriU, T_Tri | T_Diag | U_Upper);
    EXPECT_EQ(V_SymL, T_Sym | T_Diag | U_Lower);
    EXPECT_EQ((std::vector<int>{E_Undef, E_Matrix, E_Slice, E_Any, WM_Left, WM_Right}),
              (std::vector<int>{0, 1, 2, 3, 0, 1}));

    // All storage is obtained before the counter is read. R is larger than the 6 x 6 result it
    // will receive.
    mtx::Matrix A(6, 6), M(6, 6), R(8, 8);
    mtx::Slice x(6), y(6);
    // A is twice the identity, so a product with it just doubles, which makes the final values
    // easy to follow by hand.
    A.scalar(2.0);
    M.fill(1.0);
    x.fill(1.0);
    // From here to the comparison of the counter, no statement may allocate, not even the products
    // that read their own target.
    const long long before = rtkbench::allocations.load();
    M = A * M;
    M *= A;
    // M holds 4 everywhere at this point. This leaves 3.5 off the diagonal and 2.5 on it.
    M -= 0.5 * mtx::outer(x, x) + mtx::Identity{};
    // A A^T is four times the identity, so the diagonal rises from 2.5 to 6.5.
    mtx::view::SymU(M) += A * ~A;
    R = M * A - A;
    y = M * x;
    x = A * x;
    mtx::view::SymU(M).swap(0, 5);
    EXPECT_EQ(rtkbench::allocations.load(), before);
    // x began as ones and was multiplied by A once.
    EXPECT_EQ(x(0), 2.0);
    EXPECT_EQ(M(5, 5), 4.0 * 1.0 - 0.5 - 1.0 + 4.0);  // the old (0, 0)
}

}  // namespace
