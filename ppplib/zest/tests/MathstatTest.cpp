/*
 * Checks chi-square, normal and error functions against Boost, closed forms and fixed values.
 * Table entries have to match exactly, the series within its tolerance, and the fast
 * approximations within bounds close to their known error. The lookup tests follow the choice
 * between table column, interpolation, clamping and closed form. The last test covers the wrapped
 * normal ratio and the random generators.
 */
#include "mtx/mtx_mathstat.h"

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/non_central_chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <gtest/gtest.h>

#include <cmath>

namespace ms = mtx::mathstat;

TEST(Mathstat, EveryTableQuantileEqualsBoostAtTheExactSigmaProbabilities) {
    const double k[8] = {0.1, 0.25, 0.5, 1, 2, 3, 4, 5};
    for (int nu = 1; nu <= 100; ++nu) {
        for (int j = 0; j < 8; ++j) {
            // The probability that a normal value lies within k sigma is erf(k / sqrt(2)). For one
            // degree of freedom the quantile is therefore k^2, which gives the first row 0.01,
            // 0.0625 and so on up to 25.
            const double p = boost::math::erf(k[j] / std::sqrt(2.0));
            const double q = boost::math::quantile(boost::math::chi_squared(nu), p);
            // The table holds 8 decimals, so the exact quantile is rounded the same way before the
            // comparison. Row nu - 1 belongs to nu degrees of freedom.
            EXPECT_EQ(ms::chi2values[nu - 1][j], std::round(q * 1e8) / 1e8) << nu << " " << j;
            // An integer second argument selects a table column; a double is taken as a
            // probability. Changing the type of j would change the meaning of the call.
            EXPECT_EQ(ms::chi2inv(nu, j), ms::chi2values[nu - 1][j]);
        }
        EXPECT_NEAR(ms::chi2levels[0], boost::math::erf(0.1 / std::sqrt(2.0)), 5e-9);
    }
    const double row1[8] = {0.01, 0.0625, 0.25, 1, 4, 9, 16, 25};
    const double row100[8] = {80.80530968, 87.82493796, 95.1977736, 106.18009533, 125.08361464, 143.84577441, 163.52932302, 184.46038255};
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(ms::chi2values[0][j], row1[j]);
        EXPECT_EQ(ms::chi2values[99][j], row100[j]);
    }
    EXPECT_EQ(ms::chi2values[1][3], 2.29574893);
    EXPECT_EQ(ms::chi2values[9][7], 48.18875924);
}

TEST(Mathstat, SeriesDistributionEqualsBoostCentralAndNoncentral) {
    for (unsigned k : {1u, 2u, 3u, 7u, 20u, 51u, 100u}) {
        for (double lambda : {0.0, 0.5, 10.0, 100.0, 400.0}) {
            for (double f : {0.05, 0.3, 1.0, 2.0, 4.0}) {
                // The mean of the distribution is k + lambda, so f places x from far below the
                // mean to four times it.
                const double x = f * (k + lambda);
                double cdf = 0, pdf = 0;
                if (lambda == 0) {
                    const boost::math::chi_squared d(k);
                    cdf = boost::math::cdf(d, x);
                    pdf = boost::math::pdf(d, x);
                } else {
                    const boost::math::non_central_chi_squared d(k, lambda);
                    cdf = boost::math::cdf(d, x);
                    pdf = boost::math::pdf(d, x);
                }
                const ms::Distribution r = ms::chi2distribution(k, x, lambda, 1e-10);
                EXPECT_NEAR(r.cdf, cdf, 1e-9) << k << " " << lambda << " " << x;
                EXPECT_NEAR(r.pdf, pdf, 1e-9) << k << " " << lambda << " " << x;
                // Exact equality: without a given tolerance, chi2cdf must return just what the
                // series gives for 1e-10.
                EXPECT_EQ(ms::chi2cdf(k, x, lambda), r.cdf);
            }
        }
    }
}

TEST(Mathstat, ErfAndNormalQuantileWithinTheirApproximationErrors) {
    double worstErf = 0, worstInv = 0;
    for (double x = -6; x <= 6; x += 0.001) {
        worstErf = std::max(worstErf, std::fabs(ms::erf(x) - boost::math::erf(x)));
    }
    for (double q = 1e-6; q < 1; q += 1e-4) {
        const double exact = boost::math::quantile(boost::math::normal(), q);
        worstInv = std::max(worstInv, std::fabs(ms::norminv(q) - exact));
    }
    // Measured: 7.54e-5 for erf, 4.43e-4 for norminv.
    EXPECT_LT(worstErf, 7.6e-5);
    EXPECT_LT(worstInv, 4.5e-4);
    EXPECT_EQ(ms::erf(0), 0.0);
    // This is the approximation's own value. The exact erf(1) = 0.842701 lies 3.7e-5 away and
    // would fail, as the exact quantile 1.95996 would in the norminv checks below.
    EXPECT_NEAR(ms::erf(1), 0.842738, 1e-6);
    EXPECT_EQ(ms::erf(-1), -ms::erf(1));
    EXPECT_EQ(ms::normcdf(0), 0.5);
    EXPECT_DOUBLE_EQ(ms::normcdf(-1.3), 1 - ms::normcdf(1.3));
    EXPECT_EQ(ms::norminv(0.5), 0.0);
    EXPECT_NEAR(ms::norminv(0.975), 1.9604, 1e-4);
    EXPECT_NEAR(ms::norminv(0.025), -1.9604, 1e-4);
}

TEST(Mathstat, ApproximationsAndTableLookups) {
    // The closed forms track the exact distribution for moderate degrees of freedom.
    for (unsigned k : {10u, 30u, 100u}) {
        for (double lambda : {0.0, 5.0, 50.0}) {
            for (double p : {0.1, 0.5, 0.9, 0.99}) {
                // x is a quantile of the central distribution, so for lambda > 0 the exact
                // probability at x is not p and has to be computed anew.
                const double x = boost::math::quantile(boost::math::chi_squared(k), p);
                const double exact = lambda == 0 ? p : boost::math::cdf(boost::math::non_central_chi_squared(k, lambda), x);
                EXPECT_NEAR(ms::chi2cdf_WilsonHilferty(k, x, lambda), exact, 0.01) << k << " " << lambda << " " << p;
                EXPECT_EQ(ms::chi2cdf_approx(k, x, lambda), ms::chi2cdf_WilsonHilferty(k, x, lambda));
                EXPECT_NEAR(ms::chi2cdf_Patnaik(k, x, lambda), exact, 0.03);
                EXPECT_NEAR(ms::chi2cdf_WienerGerm(k, x, lambda), exact, 0.01);
            }
            for (double q : {0.1, 0.5, 0.95}) {
                const double xq = ms::chi2inv_approx(k, q, lambda);
                // A round trip: the approximate quantile goes into the accurate series, so the
                // error is measured in probability, not in x.
                EXPECT_NEAR(ms::chi2cdf(k, xq, lambda), q, 2e-3) << k << " " << lambda << " " << q;
            }
        }
    }
    EXPECT_EQ(ms::chi2cdf_WienerGerm(7, 7.0, 0.0), 0.5);  // s = 1
    EXPECT_EQ(ms::chi2cdf_WienerGerm(7, 0.0, 0.0), 0.0);
    // Just below the median the formula's T falls slightly below 0: the result is 0.5, not NaN.
    EXPECT_EQ(ms::chi2cdf_WienerGerm(10, 9.3418177655919674, 0.0), 0.5);
    EXPECT_EQ(ms::chi2cdf(3, 0.0, 2.0), 0.0);
    const ms::Distribution two = ms::chi2distribution(2, 3.0, 0.0, 1e-10);
    // With two degrees of freedom the distribution is exponential: the cdf at 3 is 1 - e^(-3/2)
    // and the density e^(-3/2) / 2.
    EXPECT_NEAR(two.cdf, 1 - std::exp(-1.5), 1e-15);
    EXPECT_NEAR(two.pdf, std::exp(-1.5) / 2, 1e-15);

    EXPECT_EQ(ms::chi2inv(1, 3), 1.0);
    EXPECT_EQ(ms::chi2inv(2, 3), 2.29574893);
    // 0.5 lies between the levels of columns 2 and 3, at the fraction 0.117075 / 0.299765 =
    // 0.3906, and the table is interpolated linearly there. Probabilities outside the levels take
    // the first or last column, with no extrapolation.
    const double f = (0.5 - 0.38292492) / (0.68268949 - 0.38292492);
    EXPECT_DOUBLE_EQ(ms::chi2inv(5, 0.5), (1 - f) * ms::chi2values[4][2] + f * ms::chi2values[4][3]);
    EXPECT_EQ(ms::chi2inv(5, 0.01), ms::chi2values[4][0]);
    EXPECT_EQ(ms::chi2inv(5, 0.9999999), ms::chi2values[4][7]);
    EXPECT_EQ(ms::chi2inv(0, 0.5), 0.0);
    EXPECT_EQ(ms::chi2inv(0, 3), 0.0);
    // The table ends at 100 degrees of freedom; above that the Wilson-Hilferty cube takes over,
    // with b = 2 / (9 * 150) = 0.00148.
    const double a = 150, b = 2.0 / (9 * 150), z = ms::norminv(ms::chi2levels[3]);
    EXPECT_DOUBLE_EQ(ms::chi2inv(150, 3), a * std::pow(1 - b + z * std::sqrt(b), 3));
    EXPECT_DOUBLE_EQ(ms::chi2inv(150, 0.68268949), ms::chi2inv_WilsonHilferty(150, 0.68268949, 0));
    // The start value is not a valid column, so the check below shows that ord was really written.
    int ord = -5;
    double frac = 0;
    ms::chi2level(0.5, ord, frac);
    EXPECT_EQ(ord, 2);
    EXPECT_DOUBLE_EQ(frac, f);
    ms::chi2level(0.01, ord, frac);
    EXPECT_EQ(ord, 0);
    // Below the first level frac is -1, which no interpolation fraction can be.
    EXPECT_EQ(frac, -1.0);
    ms::chi2level(1.0, ord, frac);
    EXPECT_EQ(ord, 7);
    EXPECT_EQ(ms::chi2level(3), 0.68268949);
}

TEST(Mathstat, WrappedNormalRatioAndRandomNumbers) {
    // With sigma 0.05 the neighbouring terms are e^-200, too small to change 1 in double
    // precision, hence the exact comparison.
    EXPECT_EQ(ms::wnormpdfRatio_(0, 0.05), 1.0);
    EXPECT_LT(ms::wnormpdfRatio_(0, 0.4), ms::wnormpdfRatio_(0, 0.2));
    EXPECT_LT(ms::wnormpdfRatio_(0.4, 0.3), ms::wnormpdfRatio_(0.0, 0.3));
    // Against the direct sum over the neighbouring periods.
    const double x = 0.3, s = 0.35, w = 1 / (2 * s * s);
    double sum = 0;
    for (int n = 1; n < 6; ++n) {
        // The period is 1. Dividing the density at distance n - x or n + x by the one at x leaves
        // exp(-w (n^2 - 2nx)) or exp(-w (n^2 + 2nx)). For x = 0.3 and s = 0.35 the sum is about
        // 0.197 and the ratio about 0.836.
        sum += std::exp(-w * (n * n - 2 * n * x)) + std::exp(-w * (n * n + 2 * n * x));
    }
    EXPECT_NEAR(ms::wnormpdfRatio_(x, s), 1 / (1 + sum), 1e-14);
    EXPECT_EQ(ms::wnormpdfRatio_(0.2, -1), ms::wnormpdfRatio_(0.2, 1.0));

    const double u1 = ms::randu(), u2 = ms::randu();
    EXPECT_NE(u1, u2);
    for (double u : {u1, u2}) {
        EXPECT_GE(u, 0.0);
        EXPECT_LT(u, 1.0);
    }
    double mean = 0, var = 0;
    // For 20000 draws the standard error is about 0.007 for the mean and 0.01 for the variance, so
    // the limit of 0.05 leaves at least five of them.
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const double g = ms::randn();
        mean += g;
        var += g * g;
    }
    EXPECT_NEAR(mean / n, 0.0, 0.05);
    EXPECT_NEAR(var / n, 1.0, 0.05);
}
