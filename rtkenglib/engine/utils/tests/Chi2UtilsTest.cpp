#include <gtest/gtest.h>

#include <cmath>

#include "utils/Chi2Utils.h"

using namespace CHI2_UTILS;

namespace {

// Regularised upper incomplete gamma Q(a, x): series below a + 1, continued fraction above.
double upperGamma(double a, double x) {
    const double lg = std::lgamma(a);
    if (x <= 0.0) {
        return 1.0;
    }
    if (x < a + 1.0) {
        double term = 1.0 / a, sum = term;
        for (int n = 1; n < 10000; ++n) {
            term *= x / (a + n);
            sum += term;
            if (std::fabs(term) < std::fabs(sum) * 1e-17)
                break;
        }
        return 1.0 - sum * std::exp(-x + a * std::log(x) - lg);
    }
    // Lentz's method on the continued fraction of Q.
    const double tiny = 1e-300;
    double b = x + 1.0 - a, c = 1.0 / tiny, d = 1.0 / b, h = d;
    for (int i = 1; i < 10000; ++i) {
        const double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < tiny)
            d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny)
            c = tiny;
        d = 1.0 / d;
        const double del = d * c;
        h *= del;
        if (std::fabs(del - 1.0) < 1e-17)
            break;
    }
    return std::exp(-x + a * std::log(x) - lg) * h;
}

// The value exceeded with probability alpha for k degrees of freedom, by bisection.
double quantile(double alpha, int k) {
    double lo = 0.0, hi = 400.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        (upperGamma(0.5 * k, 0.5 * mid) > alpha ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

TEST(Chi2Utils, QuantileTableAgreesWithIndependentQuantilesToEightDecimals) {
    const double levels[6] = {0.1, 0.25, 0.5, 0.75, 0.9, 0.99};
    int compared = 0;
    for (int r = 0; r < 100; ++r) {
        for (int k = 0; k < 6; ++k) {
            const double q = quantile(levels[k], r + 1);
            EXPECT_NEAR(chi2invArr[r][k], q, 0.5e-8 + 1e-11) << "dof " << r + 1 << " level " << levels[k];
            ++compared;
        }
    }
    EXPECT_EQ(compared, 600);
}

TEST(Chi2Utils, QuantileLookups) {
    EXPECT_EQ(chi2inv(0, 0), 2.70554345);
    EXPECT_EQ(chi2inv(5, 150), 70.06489493);
    EXPECT_EQ(chi2inv(1, 2), 4.10834494);
    EXPECT_EQ(chi2inv(0.05, 3), chi2invArr[3][0]);
    EXPECT_EQ(chi2inv(0.995, 3), chi2invArr[3][5]);
    EXPECT_EQ(chi2inv(0.99, 0), 0.00015709);
    const double mid = chi2inv(0.3, 0);
    EXPECT_NEAR(mid, ((0.5 - 0.3) * 1.3233037 + (0.3 - 0.25) * 0.45493642) / 0.25, 1e-15);
    EXPECT_LT(mid, 1.3233037);
    EXPECT_GT(mid, 0.45493642);
    EXPECT_NEAR(chi2inv(0.25, 0), 1.3233037, 1e-15);
    EXPECT_NEAR(chi2inv(0.95, 99), (0.04 * 82.35813581 + 0.05 * 70.06489493) / 0.09, 1e-12);
}

TEST(Chi2Utils, ContrastTable) {
    EXPECT_EQ(chi2contrast[0][0], 23.420875);
    EXPECT_EQ(chi2contrast[0][9], 23405816.326975);
    EXPECT_EQ(chi2contrast[11][4], 1.81802);
    EXPECT_EQ(chi2contrast[23][9], 1.819232);
    EXPECT_EQ(chi2contr(3, 2), 3.69709);
    // Stricter levels need more contrast; more ambiguities need less.
    for (int r = 0; r < 24; ++r) {
        for (int c = 1; c < 10; ++c) {
            EXPECT_GT(chi2contrast[r][c], chi2contrast[r][c - 1]);
        }
        if (r > 0) {
            EXPECT_LT(chi2contrast[r][0], chi2contrast[r - 1][0]);
        }
    }
}

TEST(Chi2Utils, ContrastProbability) {
    EXPECT_EQ(getPrbContrast(0.0, 5), 0.9);
    for (int n : {1, 2, 7, 24}) {
        EXPECT_NEAR(getPrbContrast(chi2contrast[n - 1][1], n), 0.95, 1e-15) << n;
    }
    EXPECT_NEAR(getPrbContrast(chi2contrast[23][1], 40), 0.95, 1e-15);  // beyond 24: the last row
    EXPECT_GT(getPrbContrast(100.0, 10), 1.0);
    EXPECT_EQ(getPrbContrast(-3.0, 5), 0.9);
}

}  // namespace
