/*
 * Checks in-place matrix products and the factorisation of a diagonal plus an outer product
 * against results worked out by Eigen or by hand. Random operands live in row-major Eigen
 * matrices, and the views made here share that memory, so the routines overwrite the Eigen object
 * which is then compared. Originals are kept apart, and the working copy is reset before a new
 * product starts from it. The factor tests attach caller-owned storage, initialise, unpack the
 * factor into a dense matrix and then apply it to vectors.
 */
#include "mtx/Matrix/routines/SimpleFactor.h"
#include "mtx/Matrix/routines/multReplace.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using RowMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Values are drawn row by row from [-1, 1), so absolute tolerances near 1e-15 suit small products
// of them. Operands used together get different seeds, since equal seeds and shapes would give
// equal matrices.
RowMat randomMat(int r, int c, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    RowMat M(r, c);
    for (int i = 0; i < r; ++i) {
        for (int j = 0; j < c; ++j) {
            M(i, j) = u(rng);
        }
    }
    return M;
}

// The view refers to M's own memory: writes through it change M, and M must neither be resized nor
// destroyed while the view is in use.
mtx::MatrixM viewOf(RowMat& M) { return mtx::MatrixM(M.data(), int(M.rows()), int(M.cols()), mtx::layout::rowwise{}); }
mtx::MatrixC cviewOf(const RowMat& M) { return mtx::MatrixC(M.data(), int(M.rows()), int(M.cols()), mtx::layout::rowwise{}); }

// Column j of a row-wise matrix as a strided slice.
mtx::SliceM columnOf(RowMat& M, int j) { return viewOf(M).col(j); }

}  // namespace

TEST(MultReplace, GeneralProductsEqualEigen) {
    const RowMat L = randomMat(5, 5, 1), M0 = randomMat(5, 3, 2), N0 = randomMat(3, 5, 3);
    // Scratch space for one vector of L's order, 5. The calls without a buffer must give the same
    // product.
    std::vector<double> buffer(5);

    RowMat M = M0;
    mtx::leftMultWithReplace(viewOf(M), cviewOf(L), buffer.data());
    EXPECT_LT((M - L * M0).cwiseAbs().maxCoeff(), 1e-15);
    M = M0;
    mtx::leftMultWithReplace(viewOf(M), cviewOf(L));
    EXPECT_LT((M - L * M0).cwiseAbs().maxCoeff(), 1e-15);
    // A strided slice: column 1 of M.
    M = M0;
    mtx::leftMultWithReplace(columnOf(M, 1), cviewOf(L));
    EXPECT_LT((M.col(1) - L * M0.col(1)).cwiseAbs().maxCoeff(), 1e-15);
    // Exact equality, because column 1 is reached with a stride of 3 and its neighbours must not
    // be written.
    EXPECT_EQ(M.col(0), M0.col(0));

    RowMat N = N0;
    mtx::rightMultWithReplace(viewOf(N), cviewOf(L), buffer.data());
    EXPECT_LT((N - N0 * L).cwiseAbs().maxCoeff(), 1e-15);
    // A square S lets both S L and L S be formed, so a product taken in the wrong order would have
    // a valid shape and only the values could reveal it.
    const RowMat S0 = randomMat(5, 5, 4);
    RowMat S = S0;
    mtx::rightMultWithReplace(viewOf(S), cviewOf(L));
    EXPECT_LT((S - S0 * L).cwiseAbs().maxCoeff(), 1e-15);
    EXPECT_GT((S - L * S0).cwiseAbs().maxCoeff(), 1e-3);  // R M differs: R is not symmetric
    N = N0;
    mtx::rightMultWithReplace(viewOf(N), cviewOf(L));
    EXPECT_LT((N - N0 * L).cwiseAbs().maxCoeff(), 1e-15);
    N = N0;
    mtx::rightMultWithReplace(viewOf(N).row(2), cviewOf(L));
    EXPECT_LT((N.row(2) - N0.row(2) * L).cwiseAbs().maxCoeff(), 1e-15);

    // A permutation reads every old value before replacing any.
    RowMat P = RowMat::Zero(4, 4);
    // Row i of P selects the old s[i - 1], and row 0 selects s[3]. Overwriting s element by
    // element would give {4, 4, 4, 4}, because each new value would be read by the next row.
    P(0, 3) = P(1, 0) = P(2, 1) = P(3, 2) = 1.0;
    std::vector<double> s = {1, 2, 3, 4};
    mtx::leftMultWithReplace(mtx::SliceM(s.data(), 4), cviewOf(P));
    EXPECT_EQ(s, (std::vector<double>{4, 1, 2, 3}));
    // The temporary identity matrix lives until the end of this statement, which is long enough
    // for the view of it.
    mtx::leftMultWithReplace(mtx::SliceM(s.data(), 4), cviewOf(RowMat::Identity(4, 4)));
    EXPECT_EQ(s, (std::vector<double>{4, 1, 2, 3}));
}

TEST(MultReplace, TriangularAndSmallProductsUseTheirPartOnly) {
    const RowMat L = randomMat(4, 4, 7), M0 = randomMat(4, 3, 8);
    const RowMat U = L.triangularView<Eigen::Upper>(), Lo = L.triangularView<Eigen::Lower>();
    RowMat M = M0;
    // The full L is passed, with nonzero entries on both sides of the diagonal, so reading the
    // wrong half would spoil the comparison with U or Lo.
    mtx::leftMultTriUWithReplace(viewOf(M), cviewOf(L));
    EXPECT_LT((M - U * M0).cwiseAbs().maxCoeff(), 1e-15);
    M = M0;
    mtx::leftMultTriLWithReplace(viewOf(M), cviewOf(L));
    EXPECT_LT((M - Lo * M0).cwiseAbs().maxCoeff(), 1e-15);
    M = M0;
    mtx::leftMultTriUWithReplace(columnOf(M, 2), cviewOf(L));
    mtx::leftMultTriLWithReplace(columnOf(M, 0), cviewOf(L));
    EXPECT_LT((M.col(2) - U * M0.col(2)).cwiseAbs().maxCoeff(), 1e-15);
    EXPECT_LT((M.col(0) - Lo * M0.col(0)).cwiseAbs().maxCoeff(), 1e-15);

    const mtx_small::Mat m3(1, 2, 3, 4, 5, 6, 7, 8, 10);
    Eigen::Matrix3d e3;
    e3 << 1, 2, 3, 4, 5, 6, 7, 8, 10;
    const RowMat A0 = randomMat(3, 4, 9), B0 = randomMat(4, 3, 10);
    RowMat A = A0, B = B0;
    mtx::leftMultWithReplace(viewOf(A), m3);
    mtx::rightMultWithReplace(viewOf(B), m3);
    EXPECT_LT((A - e3 * A0).cwiseAbs().maxCoeff(), 1e-14);
    EXPECT_LT((B - B0 * e3).cwiseAbs().maxCoeff(), 1e-14);
    std::vector<double> v = {1, 2, 3, 99};
    mtx::leftMultWithReplace(mtx::SliceM(v.data(), 4), m3);
    // m3 times (1, 2, 3) gives 1 + 4 + 9 = 14, 4 + 10 + 18 = 32 and 7 + 16 + 30 = 53. The slice
    // has four elements, and the one past the order of m3 stays 99.
    EXPECT_EQ(v, (std::vector<double>{14, 32, 53, 99}));
    v = {1, 2, 3};
    mtx::rightMultWithReplace(mtx::SliceM(v.data(), 3), m3);
    // As a row vector times m3, the first entry is 1 + 8 + 21 = 30, which differs from the 14 of
    // the left product.
    EXPECT_EQ(v, (std::vector<double>{30, 36, 45}));

    const mtx_small::Mat2d m2(0, 1, 2, 3);
    v = {5, 7, 11};
    mtx::leftMultWithReplace(mtx::SliceM(v.data(), 3), m2);
    // The new values are 0 * 5 + 1 * 7 = 7 and 2 * 5 + 3 * 7 = 31; the third element lies outside
    // the 2 x 2 product.
    EXPECT_EQ(v, (std::vector<double>{7, 31, 11}));
    RowMat C0 = randomMat(3, 2, 11), C = C0;
    mtx::leftMultWithReplace(viewOf(C), m2);
    EXPECT_LT((C.row(0) - C0.row(1)).cwiseAbs().maxCoeff(), 1e-15);
    EXPECT_LT((C.row(1) - (2 * C0.row(0) + 3 * C0.row(1))).cwiseAbs().maxCoeff(), 1e-15);
    EXPECT_EQ(C.row(2), C0.row(2));
}

// With A = diag(r) + Q w w^T, the factor satisfies A = U^T D U, where D is diagonal and U is upper
// triangular with ones on its diagonal.
TEST(SimpleFactor, FactorRebuildsDiagonalPlusOuterProduct) {
    for (int N : {1, 2, 6}) {
        std::vector<double> w(N), r(N), storage(2 * N);
        for (int i = 0; i < N; ++i) {
            // The signs are mixed for larger N: w starts 0.5, 0.2, 1.1, -0.4.
            w[i] = 0.5 + i * 0.3 * (i % 2 ? -1 : 1);
            r[i] = 1.0 + 0.25 * i;
        }
        const double Q = 2.5;
        mtx::routines::SimpleFactorR f;
        f.attach(N, storage.data());
        f.withOuter(mtx::SliceM(w.data(), N)).initialize(mtx::SliceC(r.data(), N), Q);
        mtx::Matrix X(N, N);
        f.to(X);
        Eigen::MatrixXd U = Eigen::MatrixXd::Identity(N, N), D = Eigen::MatrixXd::Zero(N, N);
        for (int i = 0; i < N; ++i) {
            // X packs both parts: D on the diagonal and U strictly above it. U's unit diagonal is
            // not stored, hence the identity it starts from.
            D(i, i) = X(i, i);
            for (int j = i + 1; j < N; ++j) {
                U(i, j) = X(i, j);
                EXPECT_EQ(X(j, i), 0.0);
            }
        }
        const Eigen::Map<Eigen::VectorXd> we(w.data(), N), re(r.data(), N);
        const Eigen::MatrixXd A = Eigen::MatrixXd(re.asDiagonal()) + Q * we * we.transpose();
        EXPECT_LT((U.transpose() * D * U - A).cwiseAbs().maxCoeff(), 1e-14) << N;

        // multiply = D U x, multiplyTriU = U x, on a range that starts at 1 of a longer vector.
        std::vector<double> x(N + 2), y;
        for (int i = 0; i < N + 2; ++i) {
            x[i] = std::sin(1.0 + i);
        }
        // The range is half open, so the factor's element 0 now meets x[1] and both end elements
        // must come through unchanged.
        f.withRange(1, N + 1);
        const Eigen::VectorXd xin = Eigen::Map<Eigen::VectorXd>(x.data() + 1, N);
        y = x;
        f.multiply(mtx::SliceM(y.data(), N + 2));
        EXPECT_LT((Eigen::Map<Eigen::VectorXd>(y.data() + 1, N) - D * U * xin).cwiseAbs().maxCoeff(), 1e-14);
        EXPECT_EQ(y[0], x[0]);
        EXPECT_EQ(y[N + 1], x[N + 1]);
        y = x;
        f.multiplyTriU(mtx::SliceM(y.data(), N + 2));
        EXPECT_LT((Eigen::Map<Eigen::VectorXd>(y.data() + 1, N) - U * xin).cwiseAbs().maxCoeff(), 1e-14);

        // After toCholessky, multiply applies the Cholesky factor C with C^T C = A.
        f.toCholessky();
        Eigen::MatrixXd C(N, N);
        for (int j = 0; j < N; ++j) {
            Eigen::VectorXd e = Eigen::VectorXd::Zero(N + 2);
            // The range set above still applies, so unit vector j sits at j + 1 and the result is
            // read from element 1. Each product yields one column of C.
            e(j + 1) = 1.0;
            f.multiply(mtx::SliceM(e.data(), N + 2));
            C.col(j) = e.segment(1, N);
        }
        EXPECT_LT((C.transpose() * C - A).cwiseAbs().maxCoeff(), 1e-14) << N;
    }
}

TEST(SimpleFactor, EdgeCases) {
    // w = 0: a = r, b = 0 and multiply scales.
    std::vector<double> w(3, 0.0), storage(5), x = {1, 2, 3};
    // Five doubles back N = 3 here and one backs N = 1 below, which is 2N - 1 in both cases.
    mtx::routines::SimpleFactorR f;
    f.attach(3, storage.data());
    f.withOuter(mtx::SliceM(w.data(), 3)).initialize(2.0, 7.0);
    EXPECT_EQ(f.get_a()(2), 2.0);
    EXPECT_EQ(f.get_b()(1), 0.0);
    EXPECT_EQ(f.indexLast(), 3);
    f.multiply(mtx::SliceM(x.data(), 3));
    EXPECT_EQ(x, (std::vector<double>{2, 4, 6}));
    // Matrix form acts on every column.
    std::vector<double> X = {1, 2, 3, 4, 5, 6};
    f.multiply(mtx::MatrixM(X.data(), 3, 2, mtx::layout::rowwise{}));
    EXPECT_EQ(X, (std::vector<double>{2, 4, 6, 8, 10, 12}));

    // N = 1: to writes a_0; multiplyTriU changes nothing.
    double w1 = 3.0, st[1], x1 = 5.0;
    mtx::routines::SimpleFactorR g;
    g.attach(1, st);
    g.withOuter(mtx::SliceM(&w1, 1)).initialize(1.0, 2.0);
    mtx::Matrix X1(1, 1);
    g.to(X1);
    // a_0 = r + Q w^2 = 1 + 2 * 9 = 19.
    EXPECT_EQ(X1(0, 0), 19.0);
    g.multiplyTriU(mtx::SliceM(&x1, 1));
    EXPECT_EQ(x1, 5.0);

    const std::vector<double> t = {0, 1e-12, 3, 0, 2, 0};
    int first = 0, last = 6;
    mtx::routines::tightenNonZero(mtx::SliceC(t.data(), 6), first, last);
    // The range shrinks from both ends: 1e-12 counts as zero, the zero at index 3 stays inside,
    // and last remains one past the final nonzero entry.
    EXPECT_EQ(first, 2);
    EXPECT_EQ(last, 5);
    first = 0;
    last = 2;
    mtx::routines::tightenNonZero(mtx::SliceC(t.data(), 6), first, last);
    // Elements 0 and 1 hold only 0 and 1e-12, so the range becomes empty.
    EXPECT_EQ(first, last);
}
