#pragma once

#include <cmath>

#include "mtx/Matrix/containers/Slice.h"

namespace spacecraft {

// Equations of motion of a satellite in the rotating Earth-fixed frame: the central field with the
// J2 term, Coriolis and centrifugal terms. State (x, y, z, vx, vy, vz) in m and m/s.
struct GeoidRhs {
    void operator()(const double* x, double* dx) const;
    void operator()(const mtx::SliceC& x, mtx::SliceM& dx) const { (*this)(x.data(), dx.data()); }
};

// The same with a constant (luni-solar) acceleration, m/s^2.
struct GlnRhs {
    double fw[3] = {0, 0, 0};

    GlnRhs() = default;
    explicit GlnRhs(const double* w) : fw{w[0], w[1], w[2]} {}
    GlnRhs(double wx, double wy, double wz) : fw{wx, wy, wz} {}

    void operator()(const double* x, double* dx) const;
    void operator()(const mtx::SliceC& x, mtx::SliceM& dx) const { (*this)(x.data(), dx.data()); }
};

namespace gln {
inline constexpr int dim = 6;
inline constexpr int variables = 5;
inline constexpr int size_rk4PosVel = variables * dim * static_cast<int>(sizeof(double));

struct IntegratorTraits {
    static constexpr double minimalStep = 5.0;
};

// Classical fourth-order Runge-Kutta over six variables, with its working storage inside.
class RungeKutta4 {
public:
    // Integrates x over D seconds in ceil(|D| / 5) equal steps.
    template <class Rhs>
    void integrate(const Rhs& f, double* x, double D) {
        if (D == 0.0) return;
        const int n = static_cast<int>(std::ceil(std::fabs(D) / IntegratorTraits::minimalStep));
        const double s = D / n;
        for (int i = 0; i < n; ++i) step(f, x, s);
    }
    template <class Rhs>
    void step(const Rhs& f, double* x, double s) {
        double* k1 = work_;
        double* k2 = work_ + dim;
        double* k3 = work_ + 2 * dim;
        double* k4 = work_ + 3 * dim;
        double* y = work_ + 4 * dim;
        f(x, k1);
        for (int j = 0; j < dim; ++j) y[j] = x[j] + s / 2 * k1[j];
        f(y, k2);
        for (int j = 0; j < dim; ++j) y[j] = x[j] + s / 2 * k2[j];
        f(y, k3);
        for (int j = 0; j < dim; ++j) y[j] = x[j] + s * k3[j];
        f(y, k4);
        for (int j = 0; j < dim; ++j) x[j] += s / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
    }

private:
    double work_[variables * dim] = {};
};
static_assert(sizeof(double) * variables * dim == size_rk4PosVel);
}  // namespace gln

}  // namespace spacecraft
