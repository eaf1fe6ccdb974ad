/*
 * Evaluates a single real spherical harmonic by raising the degree step by step, with a plain
 * Legendre recurrence for order zero and an associated one for other orders, and normalises the
 * result at the end.
 */
#include "mtx/specfun/mtx_spheric_routines.h"

#include <cstdlib>

namespace mtx::specfun::routines {

double spheric(int N, int M, double lat, double lon) {
    const int m = std::abs(M);
    if (N < m) {
        return 0.0;
    }
    const double x = std::sin(lat), c = std::cos(lat);
    if (M == 0) {
        if (N == 0) {
            return kY00;
        }
        if (N == 1) {
            return x * kInvSqrt2Pi * kSqrt1p5;
        }
        double p0 = 1.0, p1 = x;
        for (int k = 1; k < N; ++k) {
            const double p2 = ((2 * k + 1) * x * p1 - k * p0) / (k + 1);
            p0 = p1;
            p1 = p2;
        }
        return kInvSqrt2Pi * p1 * std::sqrt(N + 0.5);
    }
    const double t = M < 0 ? std::sin(m * lon) : std::cos(m * lon);
    double p = 1.0, f = 1.0;
    // Leaves p = P_m^m and f = (2m)!; for m = 2 that is 3 c^2 and 24.
    for (int k = 1; k <= m; ++k) {
        p *= (2 * k - 1) * c;
        f *= 2.0 * k * (2 * k - 1);
    }
    double pPrev = 0.0;
    for (int n = m; n < N; ++n) {
        const double pNext = ((2 * n + 1) * x * p - (n + m) * pPrev) / (n - m + 1);
        pPrev = p;
        p = pNext;
        // Carries f = (n+m)!/(n-m)! on to degree n + 1, so that the final root divides by the
        // ratio for N.
        f *= static_cast<double>(n + 1 + m) / (n + 1 - m);
    }
    return kInvSqrtPi * t * p * std::sqrt((N + 0.5) / f);
}

}  // namespace mtx::specfun::routines
