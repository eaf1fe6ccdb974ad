/*
 * Evaluates normal and chi-square distributions and their inverses, and draws pseudo-random
 * numbers. The closed-form chi-square routines turn the argument into a normal one and finish with
 * the normal functions, whereas chi2distribution sums a series of Chi2Term steps to a requested
 * tolerance. The two chi2inv overloads read a table up to chi2maxDeg degrees and use the cube-root
 * approximation above it. The random functions share the state kept in seed().
 */
#include "mtx/mtx_mathstat.h"

#include <algorithm>
#include <cmath>

namespace mtx::mathstat {

// Row nDeg - 1 holds the quantiles for nDeg degrees, one column per entry of chi2levels.
const double chi2values[chi2maxDeg][chi2invLevelsNumber] = {
#include "mtx/mtx_chi2values.inc"
};

namespace {

constexpr double kTiny = 1e-16;

// tanh for a non-negative argument.
double tanh_pa(double u) {
    // For u >= 0 the exponential stays within 0..1, so large arguments settle at 1 instead of
    // overflowing.
    const double e = std::exp(-2 * u);
    return (1 - e) / (1 + e);
}

// Treats the cube root of x / a as normal with mean 1 - b and variance b; wilsonHilfertyInverse
// solves the same relation for x.
double cubeRootNormal(double x, double a, double b) {
    return normcdf((std::cbrt(x / a) - (1 - b)) / std::sqrt(b));
}

double wilsonHilfertyInverse(double a, double b, double q) {
    const double z = norminv(q);
    const double t = 1 - b + z * std::sqrt(b);
    return a * t * t * t;
}

// Chi-square term t (twice the density) and distribution P, stepped from nu to nu + 2.
struct Chi2Term {
    // While l is below -50 the term advances through its logarithm, since t itself could underflow
    // to 0 and then stay there. Later steps update t alone and leave l behind. For x = 2 and nu =
    // 2, t is 0.3679 and P 0.6321; one step gives nu = 4, t = 0.3679 and P = 0.2642.
    double x, nu, l, t, P;
    void stepUp() {
        if (l < -50) {
            l += std::log(x / nu);
            t = std::exp(l);
        } else {
            t = x * t / nu;
        }
        nu += 2;
        P -= t;
    }
};

Chi2Term chi2Start(unsigned k, double x) {
    // The start must have the parity of k, because stepUp moves nu by 2. Odd k needs x > 0 for the
    // logarithm.
    if (k % 2 == 1) {
        const double l = -(std::log(x) + x) / 2 - 0.22579135264473;
        // The accurate erf: the fast approximation's 4e-5 would swamp the series' tolerance.
        return Chi2Term{x, 1.0, l, std::exp(l), std::erf(std::sqrt(x / 2))};
    }
    const double l = -x / 2;
    const double t = std::exp(l);
    return Chi2Term{x, 2.0, l, t, 1 - t};
}

// First level index whose probability exceeds level, with the interpolation fraction.
void locateLevel(double level, int& j, double& f) {
    // Needs a level above the first entry and below the last, or the neighbours fall outside the
    // table; callers handle both ends beforehand. Level 0.5 gives j = 3 and f = 0.39, between
    // 0.38292492 and 0.68268949.
    j = static_cast<int>(std::upper_bound(chi2levels, chi2levels + chi2invLevelsNumber, level) - chi2levels);
    f = (level - chi2levels[j - 1]) / (chi2levels[j] - chi2levels[j - 1]);
}

double& seed() {
    static double s = 18837.917922973633;
    return s;
}

}  // namespace

double erf(double x) {
    // Nested tanh terms are evaluated for |x| and the sign is put back at the end, since tanh_pa
    // expects a non-negative argument.
    const double a = std::fabs(x);
    const double inner = tanh_pa(0.18345323741007194 * a);
    const double middle = tanh_pa(2.0136986301369864 * a - 10.857142857142858 * inner);
    const double r = tanh_pa(1.0266666666666666 * a + 4.64 * middle);
    return x < 0 ? -r : r;
}

double normcdf(double x) { return (1 + erf(x * 0.7071067811865476)) / 2; }

double norminv(double q) {
    if (q == 0.5) {
        return 0.0;
    }
    const double pp = 1 - q;
    // The rational approximation works on the smaller tail, and the sign follows from the side.
    // For q = 0.975, p is 0.025, t is 2.716 and x about 1.960. An argument of 0.5 is answered
    // earlier, so the centre is exactly 0.
    const double p = (pp > 0 && pp < 0.5) ? pp : 1 - pp;
    const double t = std::sqrt(-2 * std::log(p));
    const double x = t - (2.515517 + 0.802853 * t + 0.010328 * t * t) / (1 + 1.432788 * t + 0.189269 * t * t + 0.001308 * t * t * t);
    return pp < 0.5 ? x : -x;
}

double wnormpdfRatio_(double x, double s) {
    // These defaults serve a negative s and equal what s = 1 yields: w = 0.5 and N = 12.
    double w = 0.5;
    int N = 12;
    if (s >= 0) {
        w = 1 / (2 * s * s);
        N = std::min(static_cast<int>(3 + 9 * s), 20);
    }
    if (N <= 1) {
        return 1.0;
    }
    const double ax = std::fabs(x), step = std::exp(-2 * w);
    // The products tp and tm are the normal density at distance n to either side of x, relative to
    // the density at x, for period 1. Multiplying by step updates the factors, so the loop needs
    // no further exponentials. The result is the share of the unwrapped term in the wrapped sum.
    double tp = 1, fp = std::exp(2 * w * ax - w), tm = 1, fm = std::exp(-2 * w * ax - w), sum = 0;
    for (int n = 1; n < N; ++n) {
        tp *= fp;
        fp *= step;
        tm *= fm;
        fm *= step;
        sum += tp + tm;
    }
    return 1 / (1 + sum);
}

double chi2cdf_WilsonHilferty(unsigned degreesOfFreedom, double arg, double noncentrality) {
    // Ten degrees, argument 10 and no noncentrality give a = 10 and b = 0.0222, hence a normal
    // argument of 0.149 and a probability near 0.56.
    const double a = degreesOfFreedom + noncentrality;
    const double b = (2.0 / 9) * (degreesOfFreedom + 2 * noncentrality) / (a * a);
    return cubeRootNormal(arg, a, b);
}

double chi2inv_WilsonHilferty(unsigned degreesOfFreedom, double q, double noncentrality) {
    const double a = degreesOfFreedom + noncentrality;
    const double b = (2.0 / 9) * (degreesOfFreedom + 2 * noncentrality) / (a * a);
    return wilsonHilfertyInverse(a, b, q);
}

double chi2cdf_Patnaik(unsigned degreesOfFreedom, double arg, double noncentrality) {
    const double kl = degreesOfFreedom + noncentrality, k2l = degreesOfFreedom + 2 * noncentrality;
    // With at least one degree and a non-negative noncentrality the second radicand is at least 2
    // * degreesOfFreedom - 1, so the root is real.
    return normcdf(std::sqrt(2 * kl * arg / k2l) - std::sqrt(2 * kl * kl / k2l - 1));
}

double h_WG_(double z) {
    if (std::fabs(z) < kTiny) {
        return 0.0;
    }
    const double u = 1 - z;
    return (u + z * std::log(z) - u * u / 2) / (u * u);
}

double h_WG(double z) {
    if (std::fabs(1 - z) < kTiny) {
        return 0.0;
    }
    // Arguments above 1 are mapped below 1 through h(z) = -h(1 / z). Near z = 1 the formula would
    // become 0 / 0, hence the earlier return of its limit 0.
    return z < 1 ? h_WG_(z) : -h_WG_(1 / z);
}

double chi2cdf_WienerGerm(unsigned degreesOfFreedom, double arg, double noncentrality) {
    const double nu = degreesOfFreedom, x = arg;
    if (x < kTiny) {
        return 0.0;
    }
    const double m2 = noncentrality / nu;
    const double s = (2 * x / nu) / (1 + std::sqrt(1 + 4 * x * m2 / nu));
    // The terms below divide by s - 1, so the centre is answered directly.
    if (std::fabs(s - 1) < kTiny) {
        return 0.5;
    }
    const double hs = h_WG(s);
    const double A = 1 + 2 * m2 * s;
    const double eta = A - 2 * hs;
    const double q = std::fabs(eta) > kTiny ? (eta - s - 2 * m2 * s * s) / eta : 0.0;
    const double c3 = 1 + 3 * m2 * s;
    const double B = -1.5 * (1 + 4 * m2 * s) / (A * A) + (5.0 / 3) * c3 * c3 / (A * A * A) + 2 * c3 / ((s - 1) * A * A);
    const double R1 = B + (3 * q - (h_WG(1 - q) + 0.5) * q * q) / (A * (1 - s) * (1 - s));
    const double R0 = std::fabs(s) > kTiny ? nu * (1 - s) * (1 - s) * (0.5 / s + m2 - hs / s) - std::log((1 - 2 * hs / A) / s) : 0.0;
    // Near the median the second-order terms can leave T slightly negative; w is 0 there.
    const double T = std::max(2 * R1 / nu + R0, 0.0);
    double w = std::sqrt(T) / std::sqrt(2.0);
    // The square root loses the side of the centre; s <= 1 belongs to probabilities below one
    // half.
    if (s <= 1) {
        w = -w;
    }
    return (1 + erf(w)) / 2;
}

double chi2cdf_approx(unsigned degreesOfFreedom, double arg, double noncentrality) {
    return chi2cdf_WilsonHilferty(degreesOfFreedom, arg, noncentrality);
}

Distribution chi2distribution(unsigned degreesOfFreedom, double arg, double noncentrality, double eps) {
    const unsigned k = degreesOfFreedom;
    const double x = arg, c = noncentrality / 2;
    // Returning here also keeps log(0) out of chi2Start.
    if (x == 0 && k != 0) {
        return Distribution{0.0, 0.0};
    }
    const double e0 = std::exp(-c);
    // The factor e0 is left out of the sums until the return, so the tolerance is scaled to match.
    // For the same reason m, the Poisson weight not yet added, starts at 1 / e0 - 1.
    const double eps2 = eps / e0;
    double m = 1 / e0 - 1;
    Chi2Term term = chi2Start(k == 0 ? 2u : k, x);
    while (term.nu < k) {
        term.stepUp();
    }
    double D = term.t, S = term.P, g = 1;
    int i = 1;
    if (k == 0) {
        // The first Poisson term is a point mass at 0; the next one has two degrees.
        D = c * term.t;
        S = 1 + c * term.P;
        m -= c;
        g = c;
        i = 2;
    }
    // P shrinks with each step, so m * P bounds what the remaining terms can add to S. The loop
    // also ends at i = 500, whatever the tolerance.
    while (!(m * term.P < eps2 && g * term.P < eps2) && i < 500) {
        g = g * c / i;
        m -= g;
        term.stepUp();
        D += g * term.t;
        S += g * term.P;
        ++i;
    }
    // D is halved because t is twice the density.
    return Distribution{e0 * D / 2, std::clamp(e0 * S, 0.0, 1.0)};
}

double chi2cdf(unsigned degreesOfFreedom, double arg, double noncentrality) {
    return chi2distribution(degreesOfFreedom, arg, noncentrality, 1e-10).cdf;
}

double chi2inv_approx(unsigned degreesOfFreedom, double q, double noncentrality) {
    const double x0 = chi2inv_WilsonHilferty(degreesOfFreedom, q, noncentrality);
    const Distribution d = chi2distribution(degreesOfFreedom, x0, noncentrality, 1e-10);
    if (d.pdf == 0 || std::isnan(d.pdf) || std::isnan(d.cdf)) {
        return x0;
    }
    // One Newton step from the cube-root estimate; the guard above avoids dividing by a zero or
    // NaN density.
    return x0 + (q - d.cdf) / d.pdf;
}

// The type of the second argument picks the overload: chi2inv(5, 1.0) takes a probability,
// chi2inv(5, 1) a column index. Tabulated degrees clamp levels beyond the table to its end columns
// and interpolate linearly between the others.
double chi2inv(int nDeg, double level) {
    if (nDeg <= 0) {
        return 0.0;
    }
    if (nDeg > chi2maxDeg) {
        return chi2inv_WilsonHilferty(static_cast<unsigned>(nDeg), level, 0);
    }
    const double* row = chi2values[nDeg - 1];
    if (level <= chi2levels[0]) {
        return row[0];
    }
    if (level >= chi2levels[chi2invLevelsNumber - 1]) {
        return row[chi2invLevelsNumber - 1];
    }
    int j = 0;
    double f = 0;
    locateLevel(level, j, f);
    return f <= 0 ? row[j - 1] : (1 - f) * row[j - 1] + f * row[j];
}

double chi2inv(int nDeg, int level) {
    if (nDeg < 1) {
        return 0.0;
    }
    if (nDeg <= chi2maxDeg) {
        // The index must lie within 0..chi2invLevelsNumber - 1; it is not checked.
        return chi2values[nDeg - 1][level];
    }
    return wilsonHilfertyInverse(nDeg, 2.0 / (9 * nDeg), chi2levels[level]);
}

double chi2level(int ord) { return chi2levels[ord]; }

void chi2level(double level, int& ord, double& frac) {
    if (level <= chi2levels[0]) {
        ord = 0;
        // A fraction of -1 marks a level at or beyond an end of the table. Inside it, ord is the
        // lower neighbour: level 0.5 gives ord = 2 and frac = 0.39.
        frac = -1;
        return;
    }
    if (level >= chi2levels[chi2invLevelsNumber - 1]) {
        ord = chi2invLevelsNumber - 1;
        frac = -1;
        return;
    }
    int j = 0;
    locateLevel(level, j, frac);
    ord = j - 1;
}

double randu() {
    double& s = seed();
    // Keeping only the fractional part makes both the state and the result lie in 0 <= s < 1.
    const double v = s * 22695477 + 1.0 / 4294967296.0;
    s = v - std::floor(v);
    return s;
}

double randn() {
    // Inverse-transform sampling: each normal value uses up one uniform value of the shared
    // sequence.
    const double u = randu();
    return u == 0.5 ? 0.0 : norminv(u);
}

}  // namespace mtx::mathstat
