/*
 * Computes error-function and Gaussian measures for rounding a float ambiguity a to an integer,
 * and ratio thresholds by ambiguity count. The interval functions take a standard deviation b,
 * whereas dnormpdf_ takes a variance.
 */
#include "ztk/main/ztk/task/FixingProbabilities.h"

#include <algorithm>
#include <cmath>

#include "statistics/rtkmath.h"
#include "utils/Chi2Utils.h"

namespace pppTask {
namespace {
constexpr double kSqrt2 = 1.4142135623730951;
}

// The outlier tests' approximation, exactly 0 for 0 and for not-a-number.
double erf(double x) {
    if (!(x < 0.0) && !(x > 0.0)) {
        return 0.0;
    }
    return rtkmath::erf(x);
}

double falsePositives(double a, double b) {
    const double f = std::fabs(a);
    const double s = b * kSqrt2;
    return erf((f + 1.0) / s) - erf((1.0 - f) / s);
}

double falsePositives_max(double a, double b) {
    return falsePositives(a, b);
}

double falsePositives_sum(double a, double b) {
    const double s = b * kSqrt2;
    double sum = 0.0;
    // The k = 1 term equals falsePositives when a is not negative; a negative a flips the sign of
    // the sum, since no absolute value is taken here.
    for (int k = 1; k <= 7; ++k) {
        sum += erf((a + k) / s) - erf((k - a) / s);
    }
    return sum;
}

double truePositive(double a, double b) {
    return 2.0 * erf(a / (b * kSqrt2));
}

double dnormpdf_(double a, double v) {
    const double f = a - std::round(a);
    double S = 0.0;
    // The nearest integer's weight is compared with 39 integers around it: for a = 2.5 and a tiny
    // v two are equally near, giving 0.5.
    for (int i = -19; i <= 19; ++i) {
        S += std::exp(-(i - f) * (i - f) / (2.0 * v));
    }
    return 1.0 - std::exp(-f * f / (2.0 * v)) / S;
}

// The table is the ambiguity-contrast table of the RTK library; indices outside it are clamped.
double contrastThreshold(int n, int level) {
    return CHI2_UTILS::chi2contrast[std::clamp(n, 0, 23)][std::clamp(level, 0, 9)];
}

double contrastThresholdExt(int n, bool relaxed, bool strict) {
    const double c = relaxed ? 0.9 : 1.1;
    double excess;
    if (n > 23) {
        excess = strict ? 0.5128 : 0.333588;
    } else {
        excess = contrastThreshold(n, strict ? 6 : 4) - 1.0;
    }
    // Above 23 ambiguities, strict and not relaxed gives 1 + 1.1 * 0.5128 = 1.56408.
    return 1.0 + c * excess;
}

}  // namespace pppTask
