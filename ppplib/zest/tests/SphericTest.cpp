/*
 * Checks real spherical harmonics, their streamed and folded forms, and Chebyshev polynomials
 * against values built from Boost. boostHarmonic gives one reference value, and boostLayout
 * strings such values together in the order in which the basis object writes them. The tests then
 * compare single lookups, filled buffers and folded sums with that sequence. Sentinel values
 * placed behind the expected output show where writing has to stop. The Chebyshev part covers
 * single values, neighbouring pairs and the advancing of a running pair.
 */
#include "mtx/specfun/mtx_SphericBasis.h"
#include "mtx/specfun/mtx_chebyshev_routines.h"

#include <boost/math/special_functions/chebyshev.hpp>
#include <boost/math/special_functions/factorials.hpp>
#include <boost/math/special_functions/legendre.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using mtx::specfun::FastSphericFunctionBasis;
namespace sr = mtx::specfun::routines;

namespace {

// Orthonormal real harmonic from Boost's associated Legendre function, the (-1)^m phase removed.
double boostHarmonic(int n, int M, double lat, double lon) {
    // The sign of M only picks cosine or sine at the end; degree and norm use m = |M|. It must not
    // exceed n, since the factorial of n - m is taken below.
    const int m = std::abs(M);
    // The argument is a latitude, so the Legendre variable is its sine, not the cosine used with a
    // polar angle.
    const double x = std::sin(lat);
    const double p = (m % 2 ? -1.0 : 1.0) * boost::math::legendre_p(n, m, x);
    if (m == 0) {
        return std::sqrt((2 * n + 1) / (4 * std::numbers::pi)) * p;
    }
    const double ratio = boost::math::factorial<double>(n - m) / boost::math::factorial<double>(n + m);
    // Orders above zero carry an extra factor of 2 under the root, hence 2 pi here against 4 pi
    // for order zero. For n = 1, m = 1 the ratio is 1/2 and the norm is sqrt(3 / (4 pi)), about
    // 0.4886.
    const double norm = std::sqrt((2 * n + 1) * ratio / (2 * std::numbers::pi));
    return norm * p * (M > 0 ? std::cos(m * lon) : std::sin(m * lon));
}

// The order-major layout for N degrees, from the Boost harmonics.
std::vector<double> boostLayout(int N, double lat, double lon) {
    std::vector<double> v;
    // Even N = 0 yields one value, the constant harmonic.
    for (int n = 0; n < std::max(N, 1); ++n) {
        v.push_back(boostHarmonic(n, 0, lat, lon));
    }
    // Orders stop at N - 2, which leaves out the single pair of order N - 1. For N = 3 that gives
    // 3 zonal values and the pairs (1, ±1) and (2, ±1), 7 in all, or N^2 - 2.
    for (int m = 1; m <= N - 2; ++m) {
        for (int n = m; n < N; ++n) {
            v.push_back(boostHarmonic(n, m, lat, lon));
            v.push_back(boostHarmonic(n, -m, lat, lon));
        }
    }
    return v;
}

}  // namespace

TEST(Spheric, EveryHarmonicEqualsBoostUpToDegree16) {
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> lat(-1.5, 1.5), lon(-3.1, 3.1);
    for (int k = 0; k < 20; ++k) {
        const double th = lat(rng), ph = lon(rng);
        const FastSphericFunctionBasis basis(th, ph);
        for (int n = 0; n <= 16; ++n) {
            for (int m = -n; m <= n; ++m) {
                const double expected = boostHarmonic(n, m, th, ph);
                EXPECT_NEAR(sr::spheric(n, m, th, ph), expected, 1e-12) << n << " " << m;
                // The flat index n^2 + n + m numbers the harmonics degree by degree, so (2, -2) is
                // 4. Equality is exact here: the lookup has to return the same bits as the direct
                // call.
                EXPECT_EQ(basis.at(n * n + n + m), sr::spheric(n, m, th, ph));
            }
        }
        // The streamed layout of 17 degrees (length 289): N^2 - 2 values.
        const int N = 17;
        const std::vector<double> expected = boostLayout(N, th, ph);
        ASSERT_EQ(int(expected.size()), FastSphericFunctionBasis::ord2size(N));
        // The buffer has two places more than the layout fills; -7 marks them so that a stray
        // write shows.
        std::vector<double> bf(N * N, -7.0);
        EXPECT_TRUE(basis.to(mtx::SliceM(bf.data(), N * N)));
        for (int i = 0; i < int(expected.size()); ++i) {
            EXPECT_NEAR(bf[i], expected[i], 1e-12) << i;
        }
        // The sectoral pair of degree and order N - 1 stays out.
        EXPECT_EQ(bf[N * N - 2], -7.0);
        EXPECT_EQ(bf[N * N - 1], -7.0);
    }
}

TEST(Spheric, FoldsAndExportsAgreeWithTheLayout) {
    const double th = 0.7, ph = -2.1, scale = 2.5;
    const FastSphericFunctionBasis basis(th, ph);
    for (int L : {1, 4, 9, 10, 25, 100}) {
        std::vector<double> val(L);
        for (int i = 0; i < L; ++i) {
            val[i] = std::cos(0.3 * i);
        }
        const int N = FastSphericFunctionBasis::degrees(L);
        const std::vector<double> layout = boostLayout(N, th, ph);
        double dot = 0.0, sq = 0.0;
        // Both lengths bound the sum, because layout and coefficients need not be equally long.
        for (size_t i = 0; i < layout.size() && i < val.size(); ++i) {
            dot += val[i] * layout[i];
            // Each product is squared before adding: products 1 and 2 give 5, not 9.
            sq += (val[i] * layout[i]) * (val[i] * layout[i]);
        }
        const mtx::SliceC v(val.data(), L);
        EXPECT_NEAR(basis.fold(v), dot, 1e-12) << L;
        EXPECT_NEAR(basis.square_fold(v), sq, 1e-12) << L;
        std::vector<double> bf(L, 0.0), sbf(L, 0.0);
        // With a second slice the fold also writes the basis values themselves, not their products
        // with the coefficients; scale_fold scales both the sum and the values written.
        EXPECT_NEAR(basis.fold(v, mtx::SliceM(bf.data(), L)), dot, 1e-12) << L;
        EXPECT_NEAR(basis.scale_fold(scale, v, mtx::SliceM(sbf.data(), L)), scale * dot, 1e-12) << L;
        std::vector<double> scaled(L, 0.0);
        EXPECT_TRUE(basis.scaled_to(scale, mtx::SliceM(scaled.data(), L)));
        for (int i = 0; i < int(layout.size()) && i < L; ++i) {
            EXPECT_NEAR(bf[i], layout[i], 1e-12);
            EXPECT_NEAR(sbf[i], scale * layout[i], 1e-12);
            EXPECT_NEAR(scaled[i], scale * layout[i], 1e-12);
        }
    }
}

TEST(Spheric, EdgeCases) {
    for (double lat : {-1.2, 0.0, 0.4}) {
        EXPECT_EQ(sr::spheric(0, 0, lat, 1.0), 0.2820947917738782);
        EXPECT_NEAR(sr::spheric(1, 0, lat, 2.0), 0.4886025119029199 * std::sin(lat), 1e-15);
        // An order above the degree yields zero instead of an error.
        EXPECT_EQ(sr::spheric(2, 3, lat, 0.3), 0.0);
    }
    EXPECT_NEAR(sr::spheric(1, 1, 0, 0), std::sqrt(3 / (4 * std::numbers::pi)), 1e-15);

    struct Index {
        int i, n, m;
    };
    // The cases sit at the ends of degree blocks: 15 = 9 + 3 + 3 closes degree 3 and 16 = 16 + 4 -
    // 4 opens degree 4. A negative index gives -1 for both.
    for (const Index& c : {Index{0, 0, 0}, Index{3, 1, 1}, Index{4, 2, -2}, Index{-1, -1, -1}, Index{15, 3, 3}, Index{16, 4, -4}}) {
        // Starting from 7 makes an output that was left unset visible.
        int n = 7, m = 7;
        mtx::specfun::i2nm(c.i, n, m);
        EXPECT_EQ(n, c.n) << c.i;
        EXPECT_EQ(m, c.m) << c.i;
    }
    const FastSphericFunctionBasis basis(0.3, 0.2);
    EXPECT_EQ(basis.at(-1), 0.0);

    // Length 9: Y00, Y10, Y20 and the order-1 pairs of degrees 1 and 2; the last two do not enter.
    std::vector<double> val(9, 1.0);
    const std::vector<double> layout = boostLayout(3, 0.3, 0.2);
    ASSERT_EQ(layout.size(), 7u);
    double sum = 0.0;
    for (double y : layout) {
        sum += y;
    }
    EXPECT_NEAR(basis.fold(mtx::SliceC(val.data(), 9)), sum, 1e-14);
    // Huge values in the last two places would swamp the sum if the fold read them.
    val[7] = val[8] = 1e6;
    EXPECT_NEAR(basis.fold(mtx::SliceC(val.data(), 9)), sum, 1e-14);

    // A vector shorter than the layout of the coefficients is filled and stops.
    std::vector<double> coef(9, 1.0), out(6, -1.0);
    // The slice covers 4 of the 6 elements, so out[4] still holding -1 proves that writing ends
    // with the slice, although nine coefficients were given.
    basis.fold(mtx::SliceC(coef.data(), 9), mtx::SliceM(out.data(), 4));
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(out[i], layout[i], 1e-14);
    }
    EXPECT_EQ(out[4], -1.0);
    // Length 3 defines one degree: Y00 alone.
    out.assign(6, -1.0);
    EXPECT_TRUE(basis.to(mtx::SliceM(out.data(), 3)));
    EXPECT_EQ(out[1], -1.0);
    EXPECT_NEAR(out[0], layout[0], 1e-15);
    EXPECT_EQ(FastSphericFunctionBasis::ord2size(3), 7);

    // The generator's sectoral pair when N = M - 1.
    std::vector<double> gen(16, 0.0);
    mtx::RangeM sink(gen.data(), 1, 16);
    EXPECT_TRUE(sr::spheric_generate(0.3, 0.2, 3, 4, sink));
    // Eleven places are used up, so the pair of degree and order 3 at positions 9 and 10 is the
    // last thing written.
    EXPECT_EQ(sink.length(), 16 - 11);
    EXPECT_NEAR(gen[9], boostHarmonic(3, 3, 0.3, 0.2), 1e-14);
    EXPECT_NEAR(gen[10], boostHarmonic(3, -3, 0.3, 0.2), 1e-14);
}

TEST(Chebyshev, PolynomialsAndPairsEqualBoost) {
    for (double x : {-0.9, -0.3, 0.0, 0.5, 0.77, 1.0}) {
        for (int n = 0; n <= 20; ++n) {
            EXPECT_NEAR(sr::chebyshevT(n, x), boost::math::chebyshev_t(n, x), 1e-12) << n << " " << x;
            double t0 = 0, t1 = 0;
            sr::chebyshevT_pair(n, x, t0, t1);
            // The pair is (T0, T1) for n = 0 but starts at n + 1 for a positive n: n = 3 gives T4
            // and T5. A negative n gives T1 and T2, as checked below.
            const int first = n == 0 ? 0 : n + 1;
            EXPECT_NEAR(t0, boost::math::chebyshev_t(first, x), 1e-12);
            EXPECT_NEAR(t1, boost::math::chebyshev_t(first + 1, x), 1e-12);
        }
        double t0 = 0, t1 = 0;
        sr::chebyshevT_pair(-3, x, t0, t1);
        EXPECT_EQ(t0, x);
        EXPECT_NEAR(t1, 2 * x * x - 1, 1e-15);
        // Advancing: s0 = Pn, s1 = 2x Pn - Pn1, then the three-term recurrence.
        double p = 0.25, p1 = -0.5;
        // Zero steps leave both values alone, so p1 is still the term before p.
        sr::chebyshevA_pair(0, x, p, p1);
        EXPECT_EQ(p, 0.25);
        EXPECT_EQ(p1, -0.5);
        std::vector<double> s = {0.25, 2 * x * 0.25 + 0.5};
        for (int k = 1; k < 6; ++k) {
            s.push_back(2 * x * s[k] - s[k - 1]);
        }
        // On entry p1 is the term before p, on return the one after it. With x = 0.5 the terms run
        // 0.25, 0.75, 0.5, -0.25, -0.75, -0.5, so four steps give p = -0.75 and p1 = -0.5.
        sr::chebyshevA_pair(4, x, p, p1);
        EXPECT_NEAR(p, s[4], 1e-14);
        EXPECT_NEAR(p1, s[5], 1e-14);
    }
    EXPECT_EQ(sr::chebyshevT(0, 0.3), 1.0);
    EXPECT_EQ(sr::chebyshevT(1, 0.3), 0.3);
    EXPECT_DOUBLE_EQ(sr::chebyshevT(3, 0.5), -1.0);
}
