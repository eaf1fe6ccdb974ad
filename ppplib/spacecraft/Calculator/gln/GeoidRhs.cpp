/*
 * Evaluates the state derivative that the Runge-Kutta integrator requests four times per step. The
 * position must not be the origin, since the field divides by the radius.
 */
#include <cmath>

#include "spacecraft/Calculator/gln/GlnRhs.h"

namespace spacecraft {

namespace {
constexpr double kMu = 3.986004418e14;
constexpr double kJ2 = 0.00108262575;
constexpr double kAe = 6378136.0;
constexpr double kOmega2 = 5.3174941173225e-9;  // Earth rotation rate squared
constexpr double kTwoOmega = 0.0001458423;      // twice the Earth rotation rate
}  // namespace

void GeoidRhs::operator()(const double* x, double* dx) const {
    const double r2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
    const double r = std::sqrt(r2);
    const double f = -kMu / (r2 * r);
    const double ar = kAe / r;
    // Negative like f, so it adds to the central pull where its factor is positive.
    const double h = 1.5 * kJ2 * f * ar * ar;
    const double z2 = 5.0 * x[2] * x[2] / r2;
    const double g = f + (1.0 - z2) * h;
    dx[0] = x[3];
    dx[1] = x[4];
    dx[2] = x[5];
    // The Earth turns about z, so the centrifugal and Coriolis terms enter only x and y.
    dx[3] = (g + kOmega2) * x[0] + kTwoOmega * x[4];
    dx[4] = (g + kOmega2) * x[1] - kTwoOmega * x[3];
    // The J2 factor has 3 here where x and y have 1.
    dx[5] = (f + (3.0 - z2) * h) * x[2];
}

}  // namespace spacecraft
