#pragma once

// The 2 x 2 transform of the factorisations: the symmetric reflector G = [[c, s], [s, -c]], which maps
// (x, y) to (c x + s y, s x - c y). It is its own inverse; the identity record (c = 1, s = 0) negates
// the second member of each pair.

#include "mtx/Matrix/containers/Matrix.h"

#include <cmath>

namespace mtx {

namespace kernel::pod {

struct Givens {
    static constexpr double kZeroTol = 1e-9;

    double cos = 1.0;
    double sin = 0.0;
    double norm = 0.0;

    // Maps (a, b) to (norm, 0); norm takes the sign of the larger input (of a on a tie).
    Givens& with(double a, double b) {
        if (std::fabs(b) < kZeroTol) {
            cos = 1.0;
            sin = 0.0;
            norm = a;
        } else if (std::fabs(b) > std::fabs(a)) {
            const double t = a / b;
            const double u = std::sqrt(1.0 + t * t);
            sin = 1.0 / u;
            cos = t * sin;
            norm = b * u;
        } else {
            const double t = b / a;
            const double u = std::sqrt(1.0 + t * t);
            cos = 1.0 / u;
            sin = t * cos;
            norm = a * u;
        }
        return *this;
    }
    // The same with norm >= 0.
    Givens& withPositive(double a, double b) {
        if (std::fabs(b) < kZeroTol) {
            cos = a >= 0.0 ? 1.0 : -1.0;
            sin = 0.0;
            norm = std::fabs(a);
        } else if (std::fabs(b) > std::fabs(a)) {
            const double t = a / b;
            const double u = std::sqrt(1.0 + t * t);
            norm = std::fabs(b) * u;
            sin = (b >= 0.0 ? 1.0 : -1.0) / u;
            cos = t * sin;
        } else {
            const double t = b / a;
            const double u = std::sqrt(1.0 + t * t);
            norm = std::fabs(a) * u;
            cos = (a >= 0.0 ? 1.0 : -1.0) / u;
            sin = t * cos;
        }
        return *this;
    }
    void shrink(double& a, double& b) const {
        a = norm;
        b = 0.0;
    }
    Givens& withShrink(double& a, double& b) {
        with(a, b);
        shrink(a, b);
        return *this;
    }
    Givens& withPositiveShrink(double& a, double& b) {
        withPositive(a, b);
        shrink(a, b);
        return *this;
    }

    void to(double& s1, double& s2) const {
        const double x = s1;
        const double y = s2;
        s1 = cos * x + sin * y;
        s2 = sin * x - cos * y;
    }
    // Each pair (r1[k step1], r2[k step2]), k < n.
    void to(double* r1, int step1, double* r2, int step2, int n) const {
        if (step1 == 1 && step2 == 1) {
            int k = 0;
            for (; k + 4 <= n; k += 4) {
                to(r1[k], r2[k]);
                to(r1[k + 1], r2[k + 1]);
                to(r1[k + 2], r2[k + 2]);
                to(r1[k + 3], r2[k + 3]);
            }
            for (; k < n; ++k) {
                to(r1[k], r2[k]);
            }
            return;
        }
        for (int k = 0; k < n; ++k) {
            to(r1[k * step1], r2[k * step2]);
        }
    }
    // [[p, r], [r, q]] := G [[p, r], [r, q]] G.
    void toSym(double& p, double& r, double& q) const {
        const double c2 = 2.0 * cos * cos - 1.0;
        const double s2 = 2.0 * cos * sin;
        const double m = (p + q) / 2.0;
        const double h = (p - q) / 2.0;
        const double w = h * c2 + r * s2;
        p = m + w;
        q = m - w;
        r = h * s2 - r * c2;
    }
};

}  // namespace kernel::pod

namespace routines {

class Givens : public kernel::pod::Givens {
public:
    struct shrink_tag {};

    Givens() = default;
    Givens(double a, double b) { with(a, b); }
    Givens(double& a, double& b, shrink_tag) { withShrink(a, b); }

    Givens& with(double a, double b) {
        kernel::pod::Givens::with(a, b);
        return *this;
    }
    Givens& withPositive(double a, double b) {
        kernel::pod::Givens::withPositive(a, b);
        return *this;
    }
    Givens& withShrink(double& a, double& b) {
        kernel::pod::Givens::withShrink(a, b);
        return *this;
    }
    Givens& withPositiveShrink(double& a, double& b) {
        kernel::pod::Givens::withPositiveShrink(a, b);
        return *this;
    }
    const Givens& shrink(double& a, double& b) const {
        kernel::pod::Givens::shrink(a, b);
        return *this;
    }
    const Givens& to(double& s1, double& s2) const {
        kernel::pod::Givens::to(s1, s2);
        return *this;
    }
    const Givens& toSym(double& p, double& r, double& q) const {
        kernel::pod::Givens::toSym(p, r, q);
        return *this;
    }

    // The pairs (r1_k, r2_k), k < min of the two lengths.
    const Givens& to(RangeM r1, RangeM r2) const;
    // The pairs k0 .. k1 - 1; k1 < 0 means the shorter slice's length.
    const Givens& to(SliceM s1, SliceM s2, int k0 = 0, int k1 = -1) const;
};

}  // namespace routines

}  // namespace mtx
