#pragma once

// Slow, plainly written integer least-squares references for the search tests: exhaustive box
// enumeration and a sphere search on the undecorrelated factor.

#include <cmath>
#include <limits>
#include <vector>

#include "MatrixTestUtil.h"

namespace rtktest {

struct IlsResult {
    std::vector<double> best, second;
    double bestNorm = std::numeric_limits<double>::infinity();
    double secondNorm = std::numeric_limits<double>::infinity();

    void offer(const std::vector<double>& z, double norm) {
        if (norm < bestNorm) {
            second = best;
            secondNorm = bestNorm;
            best = z;
            bestNorm = norm;
        } else if (norm < secondNorm) {
            second = z;
            secondNorm = norm;
        }
    }
};

// ||R (a - z)||^2 with R upper triangular.
inline double ilsNorm(const Dense& r, const std::vector<double>& a, const std::vector<double>& z) {
    const size_t n = a.size();
    double s = 0.0;
    for (size_t i = 0; i < n; ++i) {
        double t = 0.0;
        for (size_t j = i; j < n; ++j) {
            t += r[i][j] * (a[j] - z[j]);
        }
        s += t * t;
    }
    return s;
}

// Every integer vector in the box that provably holds the two best; empty when the box is too big.
inline bool exhaustiveIls(const Dense& r, const std::vector<double>& a, IlsResult& out, long long limit) {
    const int n = static_cast<int>(a.size());
    // Bound: the second smallest norm among rounding and its unit neighbours.
    IlsResult seed;
    std::vector<double> z(n);
    for (int i = 0; i < n; ++i) {
        z[i] = std::round(a[i]);
    }
    seed.offer(z, ilsNorm(r, a, z));
    for (int i = 0; i < n; ++i) {
        for (double d : {-1.0, 1.0}) {
            std::vector<double> w = z;
            w[i] += d;
            seed.offer(w, ilsNorm(r, a, w));
        }
    }
    const double chi2 = seed.secondNorm;
    // Q = (R^T R)^-1; half width sqrt(chi2 * Q_ii).
    Dense rinv = dense(n, n);
    for (int c = n - 1; c >= 0; --c) {
        rinv[c][c] = 1.0 / r[c][c];
        for (int i = c + 1; i < n; ++i) {
            double s = 0.0;
            for (int j = c + 1; j <= i; ++j) {
                s += r[c][j] * rinv[j][i];
            }
            rinv[c][i] = -s / r[c][c];
        }
    }
    std::vector<long long> lo(n), hi(n);
    long long count = 1;
    for (int i = 0; i < n; ++i) {
        double q = 0.0;
        for (int j = i; j < n; ++j) {
            q += rinv[i][j] * rinv[i][j];
        }
        const double w = std::sqrt(chi2 * q) + 1e-9;
        lo[i] = static_cast<long long>(std::ceil(a[i] - w));
        hi[i] = static_cast<long long>(std::floor(a[i] + w));
        count *= hi[i] - lo[i] + 1;
        if (count > limit) {
            return false;
        }
    }
    std::vector<long long> cur(lo);
    for (;;) {
        for (int i = 0; i < n; ++i) {
            z[i] = static_cast<double>(cur[i]);
        }
        out.offer(z, ilsNorm(r, a, z));
        int i = 0;
        while (i < n && ++cur[i] > hi[i]) {
            cur[i] = lo[i];
            ++i;
        }
        if (i == n) {
            break;
        }
    }
    return true;
}

// Depth-first sphere search on R itself (no decorrelation), pruned by the current second best.
inline void sphereIls(const Dense& r, const std::vector<double>& a, IlsResult& out) {
    const int n = static_cast<int>(a.size());
    std::vector<double> z(n);
    std::vector<double> partial(n + 1, 0.0);
    auto level = [&](auto&& self, int i) -> void {
        if (i < 0) {
            out.offer(z, partial[0]);
            return;
        }
        double s = 0.0;
        for (int j = i + 1; j < n; ++j) {
            s += r[i][j] * (a[j] - z[j]);
        }
        const double c = a[i] + s / r[i][i];
        const double d2 = r[i][i] * r[i][i];
        const double base = std::round(c);
        for (int step = 0;; ++step) {
            // Zigzag outwards from the centre, both sides, stopping once both exceed the bound.
            bool any = false;
            for (int side = 0; side < (step == 0 ? 1 : 2); ++side) {
                const double cand = side == 0 ? base + step : base - step;
                const double t = partial[i + 1] + d2 * (c - cand) * (c - cand);
                if (t < out.secondNorm) {
                    any = true;
                    z[i] = cand;
                    partial[i] = t;
                    self(self, i - 1);
                }
            }
            const double nearest =
                std::fmin(std::fabs(c - (base + step + 1)), std::fabs(c - (base - step - 1)));
            if (!any && partial[i + 1] + d2 * nearest * nearest >= out.secondNorm) {
                break;
            }
        }
    };
    level(level, n - 1);
}

}  // namespace rtktest
