#pragma once

#include <cstdint>

namespace gnx {

inline constexpr double ssr2tecu = 0.01772453850905516;  // sqrt(4 pi) * 0.005
inline constexpr double ver2tecu = 0.01417963080724413;  // sqrt(4 pi) * 0.004

// Vertical electron content (TECU) at a pierce point from spherical-harmonic coefficients: first the
// zonal C(n, 0) for n = 0 .. N-1, then for each order m = 1 .. M-2 the pairs (C(n, m), S(n, m)) for
// n = m .. N-1, and the sectoral pair of degree N when N = M - 1 (the layout of the library's
// spherical basis). 16-bit coefficients are in 0.005 TECU of the 4 pi normalised functions, 32-bit
// ones in 0.004 TECU.
double iono_layer_ssr_fold(double lat, double lon, int N, int M, const std::int16_t* ssr);
double iono_layer_ver_fold(double lat, double lon, int N, int M, const std::int32_t* data);

}  // namespace gnx
