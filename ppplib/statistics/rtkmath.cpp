#include "statistics/rtkmath.h"

#include <algorithm>
#include <cmath>

namespace rtkmath {
namespace {

constexpr double kLevels[8] = {0.07965567, 0.19741265, 0.38292492, 0.68268949,
                               0.95449974, 0.9973002,  0.99993666, 0.99999943};

// Abramowitz and Stegun 7.1.26.
double erfApprox(double x) {
    const double a = std::fabs(x);
    const double t = 1.0 / (1.0 + 0.3275911 * a);
    const double y =
        1.0 - t * (0.254829592 + t * (-0.284496736 + t * (1.421413741 + t * (-1.453152027 + t * 1.061405429)))) *
                  std::exp(-a * a);
    return x < 0.0 ? -y : y;
}

int levelIndex(int j) {
    return std::clamp(j, 0, 7);
}

int row(int n) {
    return std::min(n, 100) - 1;
}

// Bracket a with level a <= p < level a + 1, and the fraction of p within it.
void bracket(double p, int& a, double& t) {
    a = 0;
    for (int i = 1; i < 8; ++i) {
        if (p < kLevels[i]) {
            a = i - 1;
            break;
        }
    }
    t = (p - kLevels[a]) / (kLevels[a + 1] - kLevels[a]);
}

}  // namespace

double erf(double x) {
    return erfApprox(x);
}

double normcdf(double x) {
    return 0.5 * (1.0 + erfApprox(x / 1.4142135623730951));
}

// Wilson-Hilferty cube-root normal approximation with the non-central moments.
double ncx2cdf(unsigned k, double lambda, double x) {
    const double d = k + lambda;
    const double h = (2.0 / 9.0) * (k + 2.0 * lambda) / (d * d);
    const double z = (std::pow(x / d, 1.0 / 3.0) - (1.0 - h)) / std::sqrt(h);
    return normcdf(z);
}

// A level outside the table is clamped into its columns.
double chi2inv(int n, int level) {
    if (n < 1) {
        return 0.0;
    }
    return chi2Quantiles[row(n)][levelIndex(level)];
}

double chi2inv(int n, double p) {
    if (n < 1) {
        return 0.0;
    }
    const double* q = chi2Quantiles[row(n)];
    if (p <= kLevels[0]) {
        return q[0];
    }
    if (p >= kLevels[7]) {
        return q[7];
    }
    int a;
    double t;
    bracket(p, a, t);
    return (1.0 - t) * q[a] + t * q[a + 1];
}

double chi2level(int level) {
    return kLevels[levelIndex(level)];
}

void chi2level(double p, int& level, double& fraction) {
    if (p <= kLevels[0]) {
        level = 0;
        fraction = -1.0;
    } else if (p >= kLevels[7]) {
        level = 7;
        fraction = -1.0;
    } else {
        bracket(p, level, fraction);
    }
}

// A window below 1 would divide by zero: it counts as 1.
Average::Average(int w) : window(std::max(w, 1)) {}

Average& Average::operator<<(double v) {
    ++count_;
    value += (v - value) / std::min(count_, window);
    return *this;
}

}  // namespace rtkmath
