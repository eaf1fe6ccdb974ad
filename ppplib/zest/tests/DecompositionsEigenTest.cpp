// The symmetric factorisations, solves and inverses against Eigen's LLT and LDLT.

#include "mtx/Matrix/routines/decompositions.h"

#include <Eigen/Cholesky>
#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Q * diag * Q^T with a random orthogonal Q and eigenvalues spread over [1/cond, 1].
Eigen::MatrixXd eigenSpd(int n, double cond, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> g;
    Eigen::MatrixXd B(n, n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            B(i, j) = g(rng);
        }
    }
    // Householder reflections give a Q that is orthogonal to rounding, so the product returned
    // below has the entries of d as its eigenvalues.
    const Eigen::MatrixXd Q = Eigen::HouseholderQR<Eigen::MatrixXd>(B).householderQ();
    Eigen::VectorXd d(n);
    for (int i = 0; i < n; ++i) {
        // The exponent runs from 0 to -1: n = 3 with cond = 1e2 gives 1, 0.1, 0.01. A single
        // eigenvalue is taken as 1, since n - 1 would divide by zero.
        d(i) = n == 1 ? 1.0 : std::pow(cond, -double(i) / (n - 1));
    }
    return Q * d.asDiagonal() * Q.transpose();
}

// A row-wise copy of an Eigen matrix with its own buffer. The routines under test overwrite their
// operand, so each run needs a new one. buf has to be declared before M, whose initialiser takes
// buf.data().
struct Stored {
    std::vector<double> buf;
    mtx::MatrixM M;
    explicit Stored(const Eigen::MatrixXd& A)
        : buf(static_cast<std::size_t>(A.size())), M(buf.data(), int(A.rows()), int(A.cols()), mtx::layout::rowwise{}) {
        for (int i = 0; i < A.rows(); ++i) {
            for (int j = 0; j < A.cols(); ++j) {
                M(i, j) = A(i, j);
            }
        }
    }
    Stored(const Stored&) = delete;
    // Takes the diagonal and what lies above it and puts zeros below, so leftovers in the lower
    // triangle of M cannot enter a comparison with a triangular reference.
    Eigen::MatrixXd upper() const {
        const int n = M.numRows();
        Eigen::MatrixXd U = Eigen::MatrixXd::Zero(n, n);
        for (int i = 0; i < n; ++i) {
            for (int j = i; j < n; ++j) {
                U(i, j) = M(i, j);
            }
        }
        return U;
    }
};

// Largest absolute difference over the largest magnitude in b. The reference goes second and must
// have a nonzero entry.
double relDiff(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) { return (a - b).cwiseAbs().maxCoeff() / b.cwiseAbs().maxCoeff(); }

Eigen::MatrixXd reversed(const Eigen::MatrixXd& A) { return A.reverse(); }

}  // namespace

TEST(DecompositionsEigen, FactorsEqualCholeskyOfEigen) {
    for (int n : {1, 2, 7, 15, 50}) {
        for (double cond : {1e2, 1e8}) {
            // The seed differs for each pair: n = 7 with cond = 1e8 gives 35 + 8 = 43.
            const Eigen::MatrixXd A = eigenSpd(n, cond, 5u * n + unsigned(std::log10(cond)));
            // The bound grows with the square root of the condition number, because factors are
            // compared here and not solutions: n = 50 with cond = 1e8 allows 5e-9.
            const double tol = 1e-15 * n * std::sqrt(cond) * 10;
            // Top-left pivots: A = U^T U.
            const Eigen::MatrixXd U = A.llt().matrixU();
            // Bottom-right pivots: reversing rows and columns turns U U^T into L L^T.
            const Eigen::MatrixXd Ur = Eigen::MatrixXd(reversed(A).llt().matrixL()).reverse();
            struct Case {
                const char* name;
                bool (*factor)(mtx::MatrixM&);
                Eigen::MatrixXd expected;
            };
            // Turns the rows of a Cholesky factor into the unit triangle with D stored on the
            // diagonal. A row (2, 6) becomes (4, 3): 6 / 2 beside the pivot, 2 * 2 on it.
            auto unitWithD = [n](const Eigen::MatrixXd& T) {
                Eigen::MatrixXd R = T;
                for (int i = 0; i < n; ++i) {
                    for (int j = i + 1; j < n; ++j) {
                        R(i, j) = T(i, j) / T(i, i);
                    }
                    R(i, i) = T(i, i) * T(i, i);
                }
                return R;
            };
            // The same for A = U U^T, where the pivot scales its column: 6 above a pivot of 2
            // becomes 3 and the pivot 4.
            auto unitWithDByColumn = [n](const Eigen::MatrixXd& T) {
                Eigen::MatrixXd R = T;
                for (int j = 0; j < n; ++j) {
                    for (int i = 0; i < j; ++i) {
                        R(i, j) = T(i, j) / T(j, j);
                    }
                    R(j, j) = T(j, j) * T(j, j);
                }
                return R;
            };
            // A is positive definite, so the general and the pd routines must arrive at the same
            // numbers and share an expected matrix.
            const Case cases[] = {{"lu", mtx::sym2lu, U},
                                  {"ul", mtx::sym2ul, Ur},
                                  {"ldu", mtx::sym2ldu, unitWithD(U)},
                                  {"pd ldu", mtx::sympd2ldu, unitWithD(U)},
                                  {"udl", mtx::sym2udl, unitWithDByColumn(Ur)},
                                  {"pd udl", mtx::sympd2udl, unitWithDByColumn(Ur)}};
            for (const Case& c : cases) {
                Stored S(A);
                ASSERT_TRUE(c.factor(S.M)) << c.name;
                EXPECT_LT(relDiff(S.upper(), c.expected), tol) << c.name << " n=" << n << " cond=" << cond;
            }
        }
    }
}

TEST(DecompositionsEigen, SolvesAndInverseEqualEigen) {
    for (int n : {1, 3, 15, 50}) {
        for (double cond : {1e2, 1e8}) {
            const Eigen::MatrixXd A = eigenSpd(n, cond, 11u * n + unsigned(std::log10(cond)));
            // Errors of a solution or an inverse grow with cond itself, not its root: n = 50 with
            // cond = 1e8 allows 5e-5.
            const double tol = 1e-15 * n * cond * 10;
            Eigen::VectorXd b(n);
            for (int i = 0; i < n; ++i) {
                b(i) = std::cos(1.0 + i);
            }
            const Eigen::VectorXd expected = A.ldlt().solve(b);

            Stored L(A), R(A);
            ASSERT_TRUE(mtx::sym2ldu(L.M));
            ASSERT_TRUE(mtx::sym2udl(R.M));
            // Both solves overwrite their slice, so each starts from its own copy of b, and the
            // results are read back from xl and xr.
            std::vector<double> xl(b.data(), b.data() + n), xr = xl;
            mtx::SliceM sl(xl.data(), n), sr(xr.data(), n);
            ASSERT_TRUE(mtx::lduSolve(L.M, sl));
            ASSERT_TRUE(mtx::udlSolve(R.M, sr));
            EXPECT_LT(relDiff(Eigen::Map<Eigen::VectorXd>(xl.data(), n), expected), tol) << "ldu n=" << n << " cond=" << cond;
            EXPECT_LT(relDiff(Eigen::Map<Eigen::VectorXd>(xr.data(), n), expected), tol) << "udl n=" << n << " cond=" << cond;

            Stored I(A);
            ASSERT_TRUE(mtx::invertSymU(I.M));
            const Eigen::MatrixXd inv = A.inverse();
            // The inverse is compared on its upper triangle; the Eigen side is cut to the same
            // triangle so that both have zeros below.
            EXPECT_LT(relDiff(I.upper(), Eigen::MatrixXd(inv.triangularView<Eigen::Upper>())), tol) << "inverse n=" << n;
        }
    }
}
