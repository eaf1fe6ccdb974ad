#pragma once

// Test helpers: Eigen matrices copied into strided views and back, and random test matrices.

#include "mtx/Matrix/containers/Matrix.h"

#include <Eigen/Dense>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

namespace ppptest {

// A copy of an Eigen matrix in a buffer of its own, row-wise or column-wise, optionally with padding
// between rows (columns) so that neither step is 1.
struct EigenView {
    std::vector<double> buf;
    mtx::MatrixM M;
    enum class Layout { Rows, Cols, Strided };

    explicit EigenView(const Eigen::MatrixXd& A, Layout l = Layout::Rows) {
        const int r = int(A.rows()), c = int(A.cols());
        if (l == Layout::Rows) {
            buf.assign(std::size_t(r) * c + 1, 0.0);
            M = utx::kernel::attach(mtx::MatrixM(buf.data(), r, c, c, 1));
        } else if (l == Layout::Cols) {
            buf.assign(std::size_t(r) * c + 1, 0.0);
            M = utx::kernel::attach(mtx::MatrixM(buf.data(), r, c, 1, r));
        } else {
            // Column-major, every element 2 apart and columns padded.
            buf.assign(std::size_t(2 * r + 3) * c + 1, 0.0);
            M = utx::kernel::attach(mtx::MatrixM(buf.data(), r, c, 2, 2 * r + 3));
        }
        set(A);
    }
    EigenView(const EigenView&) = delete;
    void set(const Eigen::MatrixXd& A) {
        for (int i = 0; i < A.rows(); ++i) {
            for (int j = 0; j < A.cols(); ++j) {
                M(i, j) = A(i, j);
            }
        }
    }
    Eigen::MatrixXd get() const { return toEigen(M); }
    static Eigen::MatrixXd toEigen(const mtx::MatrixC& M) {
        Eigen::MatrixXd A(M.numRows(), M.numCols());
        for (int i = 0; i < M.numRows(); ++i) {
            for (int j = 0; j < M.numCols(); ++j) {
                A(i, j) = M(i, j);
            }
        }
        return A;
    }
    // Every element bit for bit.
    bool identical(const EigenView& o) const {
        for (int i = 0; i < M.numRows(); ++i) {
            for (int j = 0; j < M.numCols(); ++j) {
                if (std::memcmp(&M(i, j), &o.M(i, j), sizeof(double)) != 0) {
                    return false;
                }
            }
        }
        return true;
    }
};

inline Eigen::MatrixXd randomOrthogonal(int n, std::mt19937& rng) {
    std::normal_distribution<double> g;
    Eigen::MatrixXd B(n, n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            B(i, j) = g(rng);
        }
    }
    return Eigen::HouseholderQR<Eigen::MatrixXd>(B).householderQ();
}

// m x n with singular values spread geometrically over [1/cond, 1].
inline Eigen::MatrixXd randomWithCondition(int m, int n, double cond, unsigned seed) {
    std::mt19937 rng(seed);
    const int k = std::min(m, n);
    Eigen::MatrixXd S = Eigen::MatrixXd::Zero(m, n);
    for (int i = 0; i < k; ++i) {
        S(i, i) = k == 1 ? 1.0 : std::pow(cond, -double(i) / (k - 1));
    }
    return randomOrthogonal(m, rng) * S * randomOrthogonal(n, rng).transpose();
}

// A matrix written row by row.
inline Eigen::MatrixXd matrixOf(std::initializer_list<std::initializer_list<double>> rows) {
    Eigen::MatrixXd A(int(rows.size()), int(rows.begin()->size()));
    int i = 0;
    for (auto r : rows) {
        int j = 0;
        for (double v : r) {
            A(i, j++) = v;
        }
        ++i;
    }
    return A;
}

inline double relDiffTo(const Eigen::MatrixXd& a, const Eigen::MatrixXd& b) {
    const double scale = std::max(b.cwiseAbs().maxCoeff(), 1e-300);
    return (a - b).cwiseAbs().maxCoeff() / scale;
}

// Largest magnitude strictly below the diagonal (below the first sub-diagonal with band = 1).
inline double belowBand(const Eigen::MatrixXd& A, int band = 0) {
    double w = 0.0;
    for (int j = 0; j < A.cols(); ++j) {
        for (int i = j + 1 + band; i < A.rows(); ++i) {
            w = std::max(w, std::fabs(A(i, j)));
        }
    }
    return w;
}

}  // namespace ppptest
