#pragma once

// Real orthonormal spherical harmonics (no (-1)^m phase): one at a time, or all of a position in
// one recurrence pass streamed into a sink in the order-major layout.

#include <cmath>

namespace mtx::specfun {

// Degree n and signed order m of the degree-major index i = n^2 + n + m (-1, -1 for i < 0).
inline void i2nm(int i, int& n, int& m) {
    if (i < 0) {
        n = m = -1;
        return;
    }
    // 0.01 guards the root of a perfect square.
    n = static_cast<int>(std::floor(std::sqrt(i + 0.01)));
    m = i - n - n * n;
}

namespace routines {

inline constexpr double kY00 = 0.2820947917738782;        // 1/(2 sqrt(pi))
inline constexpr double kInvSqrt2Pi = 0.3989422804014327;  // 1/sqrt(2 pi)
inline constexpr double kSqrt1p5 = 1.224744871391589;
inline constexpr double kInvSqrtPi = 0.5641895835477563;

// Degree N, signed order M (> 0 cosine, < 0 sine, 0 zonal); 0 when N < |M|.
double spheric(int N, int M, double lat, double lon);

// Emits the zonal values Y_00 .. Y_(N-1)0, then for each order m = 1 .. M-2 the (cosine, sine)
// pairs of degrees m .. N-1, and only when N = M - 1 the sectoral pair of degree and order N.
template <class Sink>
bool spheric_generate(double lat, double lon, int N, int M, Sink& sink) {
    const double x = std::sin(lat), c = std::cos(lat);
    sink << kY00;
    double p0 = 1.0, p1 = x;
    for (int n = 1; n < N; ++n) {
        sink << kInvSqrt2Pi * p1 * std::sqrt(n + 0.5);
        const double p2 = ((2 * n + 1) * x * p1 - n * p0) / (n + 1);
        p0 = p1;
        p1 = p2;
    }
    const double cl = std::cos(lon), sl = std::sin(lon);
    double cm = 1.0, sm = 0.0;  // cos(m lon), sin(m lon)
    double pmm = 1.0;           // P_m^m
    double fmm = 1.0;           // (2m)!
    for (int m = 1; m <= M - 2; ++m) {
        const double cn = cm * cl - sm * sl;
        sm = sm * cl + cm * sl;
        cm = cn;
        pmm *= (2 * m - 1) * c;
        fmm *= 2.0 * m * (2 * m - 1);
        // Walk degrees n = m .. N-1 with P_n^m and F = (n+m)!/(n-m)!.
        double pPrev = 0.0, p = pmm, f = fmm;
        for (int n = m; n < N; ++n) {
            const double y = p * std::sqrt((n + 0.5) / f) * kInvSqrtPi;
            sink << y * cm;
            sink << y * sm;
            const double pNext = ((2 * n + 1) * x * p - (n + m) * pPrev) / (n - m + 1);
            pPrev = p;
            p = pNext;
            f *= static_cast<double>(n + 1 + m) / (n + 1 - m);
        }
    }
    if (N == M - 1 && N >= 1) {
        // Continue the sectoral recurrence from order M - 2 up to order N.
        for (int m = (M - 2 > 0 ? M - 2 : 0) + 1; m <= N; ++m) {
            const double cn = cm * cl - sm * sl;
            sm = sm * cl + cm * sl;
            cm = cn;
            pmm *= (2 * m - 1) * c;
            fmm *= 2.0 * m * (2 * m - 1);
        }
        const double y = pmm * std::sqrt((N + 0.5) / fmm) * kInvSqrtPi;
        sink << y * cm;
        sink << y * sm;
    }
    return true;
}

}  // namespace routines
}  // namespace mtx::specfun
