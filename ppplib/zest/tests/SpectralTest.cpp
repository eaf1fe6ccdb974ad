// Spectral decompositions: the exact worked cases, then invariants and spectra against Eigen.

#include "EigenBridge.h"
#include "mtx/Matrix/routines/spectral.h"

#include <Eigen/Eigenvalues>
#include <Eigen/SVD>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

using ppptest::EigenView;
namespace rt = mtx::routines;

namespace {

// Relative error allowed for the reflectors' absolute drops (tails with a sum of squares below 1e-9)
// in a matrix scaled to 1e3: an ill-conditioned matrix meets them in its trailing columns.
double dropAllowance(int n, double cond) { return cond > 1e3 ? 3.2e-5 * std::sqrt(double(n)) / 1e3 : 0.0; }

Eigen::MatrixXd eye(int n) { return Eigen::MatrixXd::Identity(n, n); }

Eigen::MatrixXd randomSymmetric(int n, double cond, unsigned seed) {
    std::mt19937 rng(seed);
    const Eigen::MatrixXd Q = ppptest::randomOrthogonal(n, rng);
    Eigen::VectorXd d(n);
    for (int i = 0; i < n; ++i) {
        // Mixed signs, magnitudes over [1/cond, 1].
        d(i) = (i % 2 ? -1.0 : 1.0) * (n == 1 ? 1.0 : std::pow(cond, -double(i) / (n - 1)));
    }
    return Q * d.asDiagonal() * Q.transpose();
}

std::vector<double> diagonalOf(const Eigen::MatrixXd& M) {
    std::vector<double> d;
    for (int k = 0; k < std::min(M.rows(), M.cols()); ++k) {
        d.push_back(M(k, k));
    }
    return d;
}

std::vector<double> sortedDiag(const Eigen::MatrixXd& M) {
    std::vector<double> d = diagonalOf(M);
    std::sort(d.begin(), d.end());
    return d;
}

// Eigenvalues of a real Schur form: its 1 x 1 and 2 x 2 diagonal blocks.
std::vector<std::complex<double>> schurEigenvalues(const Eigen::MatrixXd& T) {
    std::vector<std::complex<double>> ev;
    const int n = int(T.rows());
    for (int k = 0; k < n;) {
        if (k + 1 < n && T(k + 1, k) != 0.0) {
            const double a = T(k, k), b = T(k, k + 1), c = T(k + 1, k), d = T(k + 1, k + 1);
            const std::complex<double> m((a + d) / 2), r = std::sqrt(std::complex<double>((a - d) * (a - d) / 4 + b * c));
            ev.push_back(m + r);
            ev.push_back(m - r);
            k += 2;
        } else {
            ev.emplace_back(T(k, k));
            k += 1;
        }
    }
    return ev;
}

void sortComplex(std::vector<std::complex<double>>& v) {
    std::sort(v.begin(), v.end(), [](auto x, auto y) {
        return x.real() != y.real() ? x.real() < y.real() : x.imag() < y.imag();
    });
}

}  // namespace

TEST(Spectral, SpecifiedCases) {
    const double r = 1.0 / std::sqrt(2.0);
    {  // [[2, 1], [1, 2]]: the zero delta takes h negative, so 3 goes second.
        EigenView M(ppptest::matrixOf({{2, 1}, {1, 2}})), V(eye(2));
        EXPECT_TRUE(rt::eigSymTridiag(M.M, V.M, 1e-12));
        EXPECT_NEAR(M.M(0, 0), 1.0, 1e-15);
        EXPECT_NEAR(M.M(1, 1), 3.0, 1e-15);
        EXPECT_EQ(M.M(1, 0), 0.0);
        EXPECT_EQ(M.M(0, 1), 0.0);
        EXPECT_NEAR(V.M(0, 0), r, 1e-15);
        EXPECT_NEAR(V.M(1, 0), -r, 1e-15);
        EXPECT_NEAR(V.M(0, 1), -r, 1e-15);
        EXPECT_NEAR(V.M(1, 1), -r, 1e-15);
    }
    {  // Diagonal: true at once, nothing changes; a 1 x 1 matrix likewise.
        const Eigen::MatrixXd D = ppptest::matrixOf({{3, 0, 0}, {0, -1, 0}, {0, 0, 2}});
        EigenView M(D), V(eye(3));
        EXPECT_TRUE(rt::eigSymTridiag(M.M, V.M, 1e-12));
        EXPECT_EQ(M.get(), D);
        EXPECT_EQ(V.get(), eye(3));
        EigenView One(ppptest::matrixOf({{-4}})), V1(eye(1));
        EXPECT_TRUE(rt::eigSymTridiag(One.M, V1.M, 1e-12));
        EXPECT_EQ(One.M(0, 0), -4.0);
    }
    {  // An off-diagonal entry 1e-10 under precision 1e-9 is zeroed and splits the problem.
        EigenView M(ppptest::matrixOf({{1, 1e-10, 0, 0}, {1e-10, 2, 0.5, 0}, {0, 0.5, 3, 1e-10}, {0, 0, 1e-10, 4}})), V(eye(4));
        EXPECT_TRUE(rt::eigSymTridiag(M.M, V.M, 1e-9));
        EXPECT_EQ(M.M(1, 0), 0.0);
        EXPECT_EQ(M.M(0, 0), 1.0);
        EXPECT_EQ(M.M(3, 3), 4.0);
        EXPECT_EQ(V.M(0, 0), 1.0);
        EXPECT_NEAR(M.M(1, 1) + M.M(2, 2), 5.0, 1e-14);
    }
    {  // A complex pair stays as it is.
        const Eigen::MatrixXd A = ppptest::matrixOf({{0, -1}, {1, 0}});
        EigenView M(A), V(eye(2));
        EXPECT_TRUE(rt::schurHessReal(M.M, V.M, 1e-12));
        EXPECT_EQ(M.get(), A);
    }
    {  // [[4, 1], [2, 3]]: diagonal (5, 2), zero below.
        const Eigen::MatrixXd A = ppptest::matrixOf({{4, 1}, {2, 3}});
        EigenView M(A), V(eye(2));
        EXPECT_TRUE(rt::schurHessReal(M.M, V.M, 1e-12));
        EXPECT_NEAR(M.M(0, 0), 5.0, 1e-14);
        EXPECT_NEAR(M.M(1, 1), 2.0, 1e-14);
        EXPECT_EQ(M.M(1, 0), 0.0);
        EXPECT_LT(ppptest::relDiffTo(V.get() * M.get() * V.get().transpose(), A), 1e-15);
    }
    {  // [[-3, 0], [0, 2]]: (3, 2), V's first column negated.
        EigenView M(ppptest::matrixOf({{-3, 0}, {0, 2}})), U(eye(2)), V(eye(2));
        EXPECT_TRUE(rt::svdBidiag(M.M, U.M, V.M, 1e-12));
        EXPECT_EQ(M.M(0, 0), 3.0);
        EXPECT_EQ(M.M(1, 1), 2.0);
        EXPECT_EQ(V.get(), ppptest::matrixOf({{-1, 0}, {0, 1}}));
        EXPECT_EQ(U.get(), eye(2));
    }
    {  // 2 x 3: bidiagonalised and solved on the transposed view.
        const Eigen::MatrixXd A = ppptest::matrixOf({{1, 2, 3}, {4, 5, 6}});
        EigenView M(A), U(eye(2)), V(eye(3));
        rt::bidiag(M.M, U.M, V.M);
        EXPECT_EQ(M.M(0, 1), 0.0);
        EXPECT_EQ(M.M(0, 2), 0.0);
        EXPECT_EQ(M.M(1, 2), 0.0);
        EXPECT_TRUE(rt::svdBidiag(M.M, U.M, V.M, 1e-13));
        EXPECT_LT(ppptest::relDiffTo(U.get() * M.get() * V.get().transpose(), A), 1e-14);
        const Eigen::VectorXd sv = Eigen::JacobiSVD<Eigen::MatrixXd>(A).singularValues();
        std::vector<double> got{M.M(0, 0), M.M(1, 1)};
        std::sort(got.rbegin(), got.rend());
        EXPECT_NEAR(got[0], sv(0), 1e-13);
        EXPECT_NEAR(got[1], sv(1), 1e-13);
    }
    {  // ordDiag: (3, 1, 2) ascending moves U's former columns 1, 2, 0 to the front.
        std::vector<double> d{3, 1, 2};
        mtx::SliceM D(d.data(), 3);
        EigenView U(ppptest::matrixOf({{0, 1, 2}, {10, 11, 12}}));
        rt::ordDiag(D, U.M, false);
        EXPECT_EQ(d, (std::vector<double>{1, 2, 3}));
        EXPECT_EQ(U.get(), ppptest::matrixOf({{1, 2, 0}, {11, 12, 10}}));
        // (2, 2, 1) descending: D unchanged, yet U's first two columns exchanged.
        std::vector<double> e{2, 2, 1};
        mtx::SliceM E(e.data(), 3);
        EigenView U2(ppptest::matrixOf({{0, 1, 2}})), V2(ppptest::matrixOf({{5, 6, 7}}));
        rt::ordDiag(E, U2.M, V2.M, true);
        EXPECT_EQ(e, (std::vector<double>{2, 2, 1}));
        EXPECT_EQ(U2.get(), ppptest::matrixOf({{1, 0, 2}}));
        EXPECT_EQ(V2.get(), ppptest::matrixOf({{6, 5, 7}}));
    }
    {  // hess and hessSym on 2 x 2 change nothing.
        const Eigen::MatrixXd A = ppptest::matrixOf({{1, 2}, {3, 4}});
        EigenView M(A), S(A), V(eye(2));
        rt::hess(M.M, V.M);
        rt::hessSym(S.M, V.M);
        EXPECT_EQ(M.get(), A);
        EXPECT_EQ(S.get(), A);
        EXPECT_EQ(V.get(), eye(2));
    }
}

TEST(Spectral, SymmetricEigenvaluesAgreeWithEigen) {
    int compared = 0;
    for (int n : {3, 4, 15, 50}) {
        for (double cond : {1e2, 1e8}) {
            // Scaled so that nothing falls under the absolute thresholds (1e-9 for the 2 x 2 records and
            // the deflation) by chance; they are met only where convergence puts them.
            const Eigen::MatrixXd A = 1e3 * randomSymmetric(n, cond, unsigned(n * 7 + cond));
            EigenView M(A), V(eye(n)), C(A, EigenView::Layout::Cols), Vc(eye(n)), S(A, EigenView::Layout::Strided), Vs(eye(n));
            rt::hessSym(M.M, V.M);
            rt::hessSym(C.M, Vc.M);
            rt::hessSym(S.M, Vs.M);
            EXPECT_TRUE(M.identical(C) && M.identical(S) && V.identical(Vc) && V.identical(Vs)) << n;
            const Eigen::MatrixXd T = M.get();
            const double eps = 1e-15 * n * 20 + dropAllowance(n, cond);
            EXPECT_EQ(ppptest::belowBand(T, 1), 0.0);
            EXPECT_EQ(ppptest::belowBand(T.transpose(), 1), 0.0);
            for (int k = 0; k + 1 < n; ++k) {
                EXPECT_EQ(T(k, k + 1), T(k + 1, k));
            }
            EXPECT_LT(ppptest::relDiffTo(V.get() * T * V.get().transpose(), A), eps) << n;

            ASSERT_TRUE(rt::eigSymTridiag(M.M, V.M, 1e-9)) << n << " cond=" << cond;
            const Eigen::MatrixXd D = M.get();
            EXPECT_EQ((D - Eigen::MatrixXd(D.diagonal().asDiagonal())).cwiseAbs().maxCoeff(), 0.0);
            // Deflated entries up to 1e-9 add to the rounding error.
            const double tol = eps + 1e-11;
            EXPECT_LT(ppptest::relDiffTo(V.get() * D * V.get().transpose(), A), tol) << n;
            EXPECT_LT(ppptest::relDiffTo(V.get().transpose() * V.get(), eye(n)), tol);
            Eigen::VectorXd expected = Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd>(A).eigenvalues();
            const std::vector<double> got = sortedDiag(D);
            for (int k = 0; k < n; ++k, ++compared) {
                EXPECT_NEAR(got[k], expected(k), tol * 1e3) << n << " k=" << k;
            }
        }
    }
    EXPECT_GE(compared, 140);
}

TEST(Spectral, RealSchurFormAgreesWithEigen) {
    int compared = 0;
    for (int n : {3, 4, 15, 43, 50}) {
        for (double cond : {1e2, 1e6}) {
            const Eigen::MatrixXd A = 1e3 * ppptest::randomWithCondition(n, n, cond, unsigned(n * 5 + cond));
            EigenView H(A), V(eye(n)), C(A, EigenView::Layout::Cols), Vc(eye(n));
            rt::hess(H.M, V.M);
            rt::hess(C.M, Vc.M);
            EXPECT_TRUE(H.identical(C) && V.identical(Vc)) << n;
            const double eps = 1e-15 * n * 20 + dropAllowance(n, cond);
            EXPECT_EQ(ppptest::belowBand(H.get(), 1), 0.0);
            EXPECT_LT(ppptest::relDiffTo(V.get() * H.get() * V.get().transpose(), A), eps) << n;

            EigenView M(A), W(eye(n));
            ASSERT_TRUE(rt::schurReal(M.M, W.M, 1e-9)) << n << " cond=" << cond;
            // The iteration deflates at the 1e-9 it is given, so the last digits of the form follow
            // the compiler's rounding: gcc and clang builds differ by a few per cent of 1e-10.
            const double tol = eps + 2e-10;
            const Eigen::MatrixXd T = M.get();
            EXPECT_EQ(ppptest::belowBand(T, 1), 0.0);
            // No two sub-diagonal entries in a row: blocks are at most 2 x 2, each a complex pair.
            for (int k = 0; k + 2 < n; ++k) {
                EXPECT_FALSE(T(k + 1, k) != 0.0 && T(k + 2, k + 1) != 0.0) << n << " k=" << k;
            }
            EXPECT_LT(ppptest::relDiffTo(W.get() * T * W.get().transpose(), A), tol) << n;
            EXPECT_LT(ppptest::relDiffTo(W.get().transpose() * W.get(), eye(n)), tol);
            std::vector<std::complex<double>> got = schurEigenvalues(T);
            const Eigen::VectorXcd e = Eigen::EigenSolver<Eigen::MatrixXd>(A, false).eigenvalues();
            std::vector<std::complex<double>> expected(e.data(), e.data() + n);
            sortComplex(got);
            sortComplex(expected);
            ASSERT_EQ(got.size(), expected.size());
            for (int k = 0; k < n; ++k, ++compared) {
                // Eigenvalues of a non-normal matrix are less well conditioned than the form itself.
                EXPECT_LT(std::abs(got[k] - expected[k]), 2e-9 * 1e3) << n << " k=" << k;
            }
        }
    }
    EXPECT_GE(compared, 190);
}

TEST(Spectral, SingularValuesAgreeWithEigen) {
    struct Shape {
        int m, n;
    };
    int compared = 0;
    for (Shape s : {Shape{1, 1}, Shape{3, 2}, Shape{15, 15}, Shape{20, 15}, Shape{15, 20}, Shape{50, 50}}) {
        for (double cond : {1e2, 1e8}) {
            // Scaled so that the smallest singular value (1e-3) stays well above the reflectors'
            // absolute drop threshold (tails below 3.2e-5).
            const Eigen::MatrixXd A = 1e5 * ppptest::randomWithCondition(s.m, s.n, cond, unsigned(s.m * 11 + s.n + cond));
            EigenView M(A), U(eye(s.m)), V(eye(s.n)), S(A, EigenView::Layout::Strided), Us(eye(s.m)), Vs(eye(s.n));
            rt::bidiag(M.M, U.M, V.M);
            rt::bidiag(S.M, Us.M, Vs.M);
            EXPECT_TRUE(M.identical(S) && U.identical(Us) && V.identical(Vs)) << s.m << "x" << s.n;
            const Eigen::MatrixXd B = M.get();
            // The 2 x 2 steps work on the Gram matrix, so a block's accuracy falls with its condition.
            const double tight = 1e-15 * std::max(s.m, s.n) * 20;
            const double eps = tight + 1e-10 + cond * 5e-15;
            // Upper bidiagonal, or lower for a wide matrix.
            const Eigen::MatrixXd Bt = s.m >= s.n ? B : Eigen::MatrixXd(B.transpose());
            EXPECT_EQ(ppptest::belowBand(Bt), 0.0);
            EXPECT_EQ(ppptest::belowBand(Bt.transpose(), 1), 0.0);
            EXPECT_LT(ppptest::relDiffTo(U.get() * B * V.get().transpose(), A), tight);

            // The records' absolute threshold acts on products such as d_f e_f: with singular values
            // down to 1e-3 the super-diagonal stalls below 1e-6, so the precision stays above it.
            ASSERT_TRUE(rt::svdBidiag(M.M, U.M, V.M, 1e-6)) << s.m << "x" << s.n << " cond=" << cond;
            const Eigen::MatrixXd D = M.get();
            const int k = std::min(s.m, s.n);
            EXPECT_EQ((D.topLeftCorner(k, k) - Eigen::MatrixXd(D.diagonal().asDiagonal())).cwiseAbs().maxCoeff(), 0.0);
            EXPECT_LT(ppptest::relDiffTo(U.get() * D * V.get().transpose(), A), eps) << s.m << "x" << s.n << " cond=" << cond;
            EXPECT_LT(ppptest::relDiffTo(U.get().transpose() * U.get(), eye(s.m)), eps);
            EXPECT_LT(ppptest::relDiffTo(V.get().transpose() * V.get(), eye(s.n)), eps);
            // Sorted descending, with U and V alongside, as Eigen reports them.
            std::vector<double> d = diagonalOf(D);
            mtx::SliceM Ds(d.data(), k);
            mtx::MatrixM Uk = U.M.block(0, s.m, 0, k), Vk = V.M.block(0, s.n, 0, k);
            rt::ordDiag(Ds, Uk, Vk, true);
            const Eigen::VectorXd sv = Eigen::JacobiSVD<Eigen::MatrixXd>(A).singularValues();
            for (int i = 0; i < k; ++i, ++compared) {
                EXPECT_GE(d[i], 0.0);
                EXPECT_NEAR(d[i], sv(i), eps * 1e5) << s.m << "x" << s.n << " i=" << i;
            }
            const Eigen::MatrixXd Ds2 = Eigen::Map<Eigen::VectorXd>(d.data(), k).asDiagonal();
            EXPECT_LT(ppptest::relDiffTo(U.get().leftCols(k) * Ds2 * V.get().leftCols(k).transpose(), A), eps);
        }
    }
    EXPECT_GE(compared, 190);
}
