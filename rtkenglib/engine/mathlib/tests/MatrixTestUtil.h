#pragma once

// Small helpers shared by the matrix, search and filter tests: plain dense reference matrices and
// random test problems.

#include <cmath>
#include <random>
#include <vector>

#include "mathlib/Matrix.h"

namespace rtktest {

using Dense = std::vector<std::vector<double>>;

inline Dense dense(int r, int c, double v = 0.0) {
    return Dense(r, std::vector<double>(c, v));
}

inline Dense toDense(const Matrix3& m) {
    Dense d = dense(m.nRow, m.nCol);
    for (int i = 0; i < m.nRow; ++i) {
        for (int j = 0; j < m.nCol; ++j) {
            d[i][j] = m(i, j);
        }
    }
    return d;
}

inline void fromDense(Matrix3& m, const Dense& d) {
    const int r = static_cast<int>(d.size());
    const int c = r ? static_cast<int>(d[0].size()) : 0;
    m.reset(r, c);
    for (int i = 0; i < r; ++i) {
        for (int j = 0; j < c; ++j) {
            m(i, j) = d[i][j];
        }
    }
}

inline Dense mul(const Dense& a, const Dense& b) {
    const size_t n = a.size(), k = b.size(), m = b.empty() ? 0 : b[0].size();
    Dense c = dense(static_cast<int>(n), static_cast<int>(m));
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < m; ++j) {
            double s = 0.0;
            for (size_t t = 0; t < k; ++t) {
                s += a[i][t] * b[t][j];
            }
            c[i][j] = s;
        }
    }
    return c;
}

inline Dense transpose(const Dense& a) {
    const size_t r = a.size(), c = r ? a[0].size() : 0;
    Dense t = dense(static_cast<int>(c), static_cast<int>(r));
    for (size_t i = 0; i < r; ++i) {
        for (size_t j = 0; j < c; ++j) {
            t[j][i] = a[i][j];
        }
    }
    return t;
}

inline double maxAbsDiff(const Dense& a, const Dense& b) {
    double worst = 0.0;
    for (size_t i = 0; i < a.size(); ++i) {
        for (size_t j = 0; j < a[i].size(); ++j) {
            worst = std::fmax(worst, std::fabs(a[i][j] - b[i][j]));
        }
    }
    return worst;
}

inline double maxAbs(const Dense& a) {
    double worst = 0.0;
    for (const auto& row : a) {
        for (double v : row) {
            worst = std::fmax(worst, std::fabs(v));
        }
    }
    return worst;
}

inline Dense randomDense(std::mt19937& rng, int r, int c, double lo = -1.0, double hi = 1.0) {
    std::uniform_real_distribution<double> d(lo, hi);
    Dense m = dense(r, c);
    for (auto& row : m) {
        for (double& v : row) {
            v = d(rng);
        }
    }
    return m;
}

// Random upper-triangular factor: each row is its diagonal times a unit row with small off-diagonal
// entries, the diagonal magnitudes spread over 10^-spread .. 1, so that R has a condition number of
// about 10^spread and R^T R about 10^(2*spread).
inline Dense randomUpper(std::mt19937& rng, int n, double spread) {
    Dense r = randomDense(rng, n, n);
    std::uniform_real_distribution<double> e(-spread, 0.0);
    for (int i = 0; i < n; ++i) {
        const double d = std::pow(10.0, e(rng)) * (r[i][i] < 0 ? -1.0 : 1.0);
        for (int j = 0; j < n; ++j) {
            r[i][j] = j < i ? 0.0 : (j == i ? d : d * r[i][j] / n);
        }
    }
    return r;
}

// Permutes a matrix's storage without changing its contents, so that tests run on index arrays
// that are not in natural order.
inline void scramble(Matrix3& m, std::mt19937& rng) {
    const Dense keep = toDense(m);
    const int r = m.nRow, c = m.nCol;
    std::uniform_int_distribution<int> rr(0, m.maxNRow - 1), cc(0, m.maxNCol - 1);
    m.nRow = m.maxNRow;
    m.nCol = m.maxNCol;
    for (int t = 0; t < 2 * (m.maxNRow + m.maxNCol); ++t) {
        m.swapRows(rr(rng), rr(rng));
        m.swapCols(cc(rng), cc(rng));
    }
    m.nRow = r;
    m.nCol = c;
    for (int i = 0; i < r; ++i) {
        for (int j = 0; j < c; ++j) {
            m(i, j) = keep[i][j];
        }
    }
}

}  // namespace rtktest
