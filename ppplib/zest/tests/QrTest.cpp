// QR factorisation and its Givens updates: the exact worked cases, then invariants against Eigen.

#include "EigenBridge.h"
#include "mtx/Matrix/routines/decompositions.h"

#include <Eigen/QR>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using ppptest::EigenView;

namespace {

// |R| against |Eigen R| row by row: the signs of each row are free.
double absRDiff(const Eigen::MatrixXd& R, const Eigen::MatrixXd& E) {
    return ppptest::relDiffTo(R.cwiseAbs(), E.cwiseAbs());
}

Eigen::MatrixXd upperOf(const Eigen::MatrixXd& A) { return A.triangularView<Eigen::Upper>(); }

// An upper Hessenberg matrix with the given condition.
Eigen::MatrixXd hessenbergWithCondition(int n, double cond, unsigned seed) {
    Eigen::MatrixXd A = ppptest::randomWithCondition(n, n, cond, seed);
    return Eigen::HessenbergDecomposition<Eigen::MatrixXd>(A).matrixH();
}

}  // namespace

TEST(Qr, SpecifiedCases) {
    {  // [[3, 1], [4, 2]] with the companion (1, 1).
        EigenView V(ppptest::matrixOf({{3, 1}, {4, 2}}));
        std::vector<double> y{1, 1};
        mtx::SliceM Y(y.data(), 2);
        mtx::qr(V.M, Y);
        EXPECT_DOUBLE_EQ(V.M(0, 0), -5);
        EXPECT_EQ(V.M(1, 0), 0.0);
        EXPECT_NEAR(V.M(0, 1), -2.2, 1e-15);
        EXPECT_NEAR(V.M(1, 1), 0.4, 1e-15);
        EXPECT_NEAR(y[0], -1.4, 1e-15);
        EXPECT_NEAR(y[1], -0.2, 1e-15);
    }
    {  // 3 x 2: only the first column is reduced.
        EigenView V(ppptest::matrixOf({{1, 2}, {2, 3}, {2, 5}}));
        mtx::qr(V.M);
        EXPECT_DOUBLE_EQ(V.M(0, 0), -3);
        EXPECT_EQ(V.M(1, 0), 0.0);
        EXPECT_EQ(V.M(2, 0), 0.0);
        EXPECT_NE(V.M(1, 1), 0.0);
        EXPECT_NE(V.M(2, 1), 0.0);
    }
    {  // Sub-diagonal (1e-5, 1e-5): dropped, the diagonal kept (negative too).
        EigenView V(ppptest::matrixOf({{-2, 1}, {1e-5, 1}, {1e-5, 1}}));
        mtx::qr(V.M);
        EXPECT_EQ(V.M(0, 0), -2.0);
        EXPECT_EQ(V.M(1, 0), 0.0);
        EXPECT_EQ(V.M(2, 0), 0.0);
        EXPECT_EQ(V.M(1, 1), 1.0);
    }
    {  // A new row 2 under the triangle of rows 0 and 1; Y_2 ends as the least-squares residual.
        const Eigen::MatrixXd A = ppptest::matrixOf({{2, 1}, {0, 3}, {1, 1}});
        const Eigen::Vector3d b(1, 2, 3);
        EigenView V(A);
        std::vector<double> y(b.data(), b.data() + 3);
        mtx::SliceM Y(y.data(), 3);
        mtx::qrUpdateRow(2, V.M, Y, 0);
        const Eigen::MatrixXd R = V.get();
        EXPECT_EQ(R(1, 0), 0.0);
        EXPECT_EQ(R(2, 0), 0.0);
        EXPECT_EQ(R(2, 1), 0.0);
        EXPECT_LT(ppptest::relDiffTo(R.transpose() * R, A.transpose() * A), 1e-15);
        const Eigen::Vector2d x = A.colPivHouseholderQr().solve(b);
        EXPECT_NEAR(y[2] * y[2], (b - A * x).squaredNorm(), 1e-13);
    }
    {  // Nothing to do: i <= first, last <= first.
        const Eigen::MatrixXd A = ppptest::matrixOf({{2, 1, 1}, {5, 3, 1}, {1, 7, 1}});
        EigenView V(A);
        mtx::qrUpdateRow(1, V.M, 1);
        mtx::qrUpdateRow(0, V.M, 1);
        mtx::qrUpdateHess(V.M, 1, 1);
        mtx::qrUpdateHess(V.M, 2, 1);
        EXPECT_EQ(V.get(), A);
    }
    {  // Upper Hessenberg 3 x 3 to a triangle.
        const Eigen::MatrixXd A = ppptest::matrixOf({{2, 1, 1}, {5, 3, 1}, {0, 7, 1}});
        EigenView V(A);
        mtx::qrUpdateHess(V.M, 0, -1);
        const Eigen::MatrixXd R = V.get();
        EXPECT_EQ(R(1, 0), 0.0);
        EXPECT_EQ(R(2, 1), 0.0);
        EXPECT_LT(ppptest::relDiffTo(R.transpose() * R, A.transpose() * A), 1e-15);
    }
    {  // A sub-diagonal entry of 1e-12 counts as zero: the identity reflector negates the next row.
        EigenView V(ppptest::matrixOf({{2, 1, 1}, {1e-12, 3, 4}, {0, 0, 5}}));
        std::vector<double> y{1, 2, 3};
        mtx::SliceM Y(y.data(), 3);
        mtx::qrUpdateHess(V.M, Y, 0, 1);
        EXPECT_EQ(V.M(0, 0), 2.0);
        EXPECT_EQ(V.M(1, 0), 0.0);
        EXPECT_EQ(V.M(1, 1), -3.0);
        EXPECT_EQ(V.M(1, 2), -4.0);
        EXPECT_EQ(V.M(0, 1), 1.0);
        EXPECT_EQ(y[1], -2.0);
        EXPECT_EQ(y[2], 3.0);
    }
    {  // The positive pass leaves every diagonal entry of rows first .. last nonnegative.
        EigenView V(ppptest::matrixOf({{-2, 1, 1}, {1e-12, 3, 4}, {0, 1, -5}}));
        std::vector<double> y{1, 2, 3};
        mtx::SliceM Y(y.data(), 3);
        mtx::qrUpdateHessPositive(V.M, Y, 0, -1);
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(V.M(k, k), 0.0) << k;
        }
        EXPECT_EQ(V.M(1, 0), 0.0);
        EXPECT_EQ(V.M(2, 1), 0.0);
    }
    {  // jCol = last - 2: only the Hessenberg pass runs (rows jCol, jCol + 1).
        const Eigen::MatrixXd A = ppptest::matrixOf({{2, 1, 1}, {0, 3, 1}, {0, 4, 1}});
        EigenView V(A), H(A);
        mtx::qrUpdateCol(1, V.M, 3);
        mtx::qrUpdateHess(H.M, 1, 2);
        EXPECT_TRUE(V.identical(H));
        EXPECT_EQ(V.M(2, 1), 0.0);
    }
}

TEST(Qr, TriangulariseAgreesWithEigenInEveryLayout) {
    struct Shape {
        int m, n;
    };
    int compared = 0;
    for (Shape s : {Shape{1, 1}, Shape{2, 2}, Shape{7, 5}, Shape{15, 15}, Shape{50, 50}, Shape{50, 21}}) {
        for (double cond : {1e2, 1e8}) {
            // Scaled so that no tail falls below the absolute 1e-9 drop threshold.
            const Eigen::MatrixXd A = 1e5 * ppptest::randomWithCondition(s.m, s.n, cond, unsigned(13 * s.m + s.n + cond));
            EigenView V(A), C(A, EigenView::Layout::Cols), S(A, EigenView::Layout::Strided);
            EigenView Y(Eigen::MatrixXd::Identity(s.m, s.m));
            mtx::qr(V.M, Y.M);
            mtx::qr(C.M);
            mtx::qr(S.M);
            EXPECT_TRUE(V.identical(C)) << s.m << "x" << s.n;
            EXPECT_TRUE(V.identical(S)) << s.m << "x" << s.n;
            const Eigen::MatrixXd R = V.get(), Q = Y.get();
            // The first n - 1 columns are reduced, with exact zeros below the diagonal.
            EXPECT_EQ(ppptest::belowBand(R.leftCols(std::max(s.n - 1, 0))), 0.0);
            const double eps = 1e-15 * s.m * 10;
            EXPECT_LT(ppptest::relDiffTo(Q * A, R), eps) << s.m << "x" << s.n;
            EXPECT_LT(ppptest::relDiffTo(Q * Q.transpose(), Eigen::MatrixXd::Identity(s.m, s.m)), eps);
            if (s.m == s.n) {
                const Eigen::MatrixXd E = upperOf(Eigen::HouseholderQR<Eigen::MatrixXd>(A).matrixQR());
                EXPECT_LT(absRDiff(R, E), eps * cond) << s.m << " cond=" << cond;
                ++compared;
            }
        }
    }
    EXPECT_GE(compared, 8);
}

TEST(Qr, RowUpdateAppendsAMeasurementInEveryForm) {
    for (int n : {1, 4, 15, 43}) {
        const Eigen::MatrixXd A = 1e3 * ppptest::randomWithCondition(n, n, 1e4, unsigned(n));
        Eigen::RowVectorXd a(n);
        for (int j = 0; j < n; ++j) {
            a(j) = std::cos(0.3 * j + n);
        }
        Eigen::VectorXd b = Eigen::VectorXd::LinSpaced(n + 1, -1.0, 2.0);
        // Information form: R and z = Q^T b, then the row (a, beta) appended.
        Eigen::MatrixXd Ab(n + 1, n);
        Ab << A, a;
        EigenView V(Ab);
        std::vector<double> y(b.data(), b.data() + n + 1);
        mtx::SliceM Y(y.data(), n + 1);
        mtx::MatrixM top = V.M.block(0, n, 0, n);
        mtx::SliceM yTop = Y.block(0, n);
        mtx::qr(top, yTop);
        EigenView W(V.get()), X(V.get());
        std::vector<double> yw = y, s(V.M.row(n).data(), V.M.row(n).data() + n);
        EigenView Ym(Eigen::Map<Eigen::VectorXd>(y.data(), n + 1));
        mtx::qrUpdateRow(n, V.M, Y, 0);
        // The same through a separate store, and with a one-column matrix companion.
        mtx::SliceM Yw(yw.data(), n + 1), S(s.data(), n);
        mtx::qrUpdateRow(n, W.M, Yw, 0, S);
        mtx::qrUpdateRow(n, X.M, Ym.M, 0);
        const Eigen::MatrixXd R = V.get().topRows(n);
        EXPECT_EQ(ppptest::belowBand(V.get()), 0.0);
        EXPECT_TRUE(X.identical(V));
        EXPECT_EQ(W.get().topRows(n), R);
        EXPECT_EQ(yw, y);
        EXPECT_EQ(s, std::vector<double>(n, 0.0));
        for (int k = 0; k <= n; ++k) {
            EXPECT_EQ(Ym.M(k, 0), y[k]);
        }
        EXPECT_LT(ppptest::relDiffTo(R.transpose() * R, Ab.transpose() * Ab), 1e-13);
        const Eigen::VectorXd z = Eigen::Map<Eigen::VectorXd>(y.data(), n);
        EXPECT_LT(ppptest::relDiffTo(R.transpose() * z, Ab.transpose() * b), 1e-12);
        // The last entry is the least-squares residual of the stacked system.
        const Eigen::VectorXd x = Ab.colPivHouseholderQr().solve(b);
        EXPECT_NEAR(y[n] * y[n], (b - Ab * x).squaredNorm(), 1e-9);
        const Eigen::MatrixXd E = upperOf(Eigen::HouseholderQR<Eigen::MatrixXd>(Ab).matrixQR().topRows(n));
        EXPECT_LT(absRDiff(R, E), 1e-15 * n * 1e4 * 10) << n;
    }
}

TEST(Qr, HessenbergAndColumnUpdatesKeepTheFactorConsistent) {
    for (int n : {3, 15, 43}) {
        for (double cond : {1e2, 1e8}) {
            const Eigen::MatrixXd H = 1e5 * hessenbergWithCondition(n, cond, unsigned(n * 3 + cond));
            const double eps = 1e-15 * n * 10;
            EigenView V(H), Y(Eigen::MatrixXd::Identity(n, n));
            mtx::qrUpdateHess(V.M, Y.M, 0, -1);
            const Eigen::MatrixXd R = V.get(), Q = Y.get();
            EXPECT_EQ(ppptest::belowBand(R), 0.0);
            EXPECT_LT(ppptest::relDiffTo(Q * H, R), eps) << n;
            EXPECT_LT(ppptest::relDiffTo(R.transpose() * R, H.transpose() * H), eps);
            const Eigen::MatrixXd E = upperOf(Eigen::HouseholderQR<Eigen::MatrixXd>(H).matrixQR());
            EXPECT_LT(absRDiff(R, E), eps * cond) << n << " cond=" << cond;

            // The sub-diagonal held apart gives the same triangle.
            EigenView W(H);
            std::vector<double> s(n - 1);
            for (int j = 0; j + 1 < n; ++j) {
                s[j] = H(j + 1, j);
                W.M(j + 1, j) = 0.0;
            }
            mtx::SliceM S(s.data(), n - 1);
            mtx::qrUpdateHess(W.M, 0, -1, S);
            EXPECT_TRUE(W.identical(V));

            // Positive form with a vector companion: nonnegative diagonal, same |R|.
            EigenView P(H);
            std::vector<double> y(n, 1.0);
            mtx::SliceM Yp(y.data(), n);
            mtx::qrUpdateHessPositive(P.M, Yp, 0, -1);
            for (int k = 0; k < n; ++k) {
                EXPECT_GE(P.M(k, k), 0.0);
            }
            EXPECT_LT(absRDiff(P.get(), R), eps);
            const Eigen::VectorXd y1 = Eigen::VectorXd::Ones(n);
            EXPECT_LT(ppptest::relDiffTo(P.get().transpose() * Eigen::Map<Eigen::VectorXd>(y.data(), n), H.transpose() * y1), eps * 10);

            // Column j of the triangle replaced by a full column, then restored.
            for (int j : {0, n / 2, n - 2, n - 1}) {
                Eigen::MatrixXd B = R;
                for (int i = 0; i < n; ++i) {
                    B(i, j) = std::sin(1.0 + i * j);
                }
                EigenView C(B), Qc(Eigen::MatrixXd::Identity(n, n)), D(B);
                mtx::qrUpdateCol(j, C.M, Qc.M, -1);
                const Eigen::MatrixXd Rc = C.get();
                EXPECT_EQ(ppptest::belowBand(Rc), 0.0) << n << " j=" << j;
                EXPECT_LT(ppptest::relDiffTo(Qc.get() * B, Rc), eps) << n << " j=" << j;
                // With the entries below the diagonal held in S, the triangle is the same.
                std::vector<double> c(n, 0.0);
                for (int i = j + 1; i < n; ++i) {
                    c[i] = B(i, j);
                    D.M(i, j) = 0.0;
                }
                mtx::SliceM Sc(c.data(), n);
                EigenView Qd(Eigen::MatrixXd::Identity(n, n));
                mtx::qrUpdateCol(j, D.M, Qd.M, -1, Sc);
                EXPECT_EQ(upperOf(D.get()), Rc) << n << " j=" << j;
                EXPECT_TRUE(Qd.identical(Qc));
                // Positive form.
                EigenView Pc(B);
                std::vector<double> yc(n, 1.0);
                mtx::SliceM Yc(yc.data(), n);
                mtx::qrUpdateColPositive(j, Pc.M, Yc, -1);
                for (int k = j; k < n; ++k) {
                    EXPECT_GE(Pc.M(k, k), 0.0) << n << " j=" << j;
                }
                EXPECT_EQ(ppptest::belowBand(Pc.get()), 0.0);
                EXPECT_LT(absRDiff(Pc.get(), Rc), eps * 10);
            }
        }
    }
}
