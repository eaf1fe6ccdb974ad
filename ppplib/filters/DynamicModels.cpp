/*
 * Steps correlated and constant-velocity motion models forward, updating x and P in place. For the
 * correlated models, initialize turns the time constant, noise level and step length into
 * transition terms f and noise terms q, which predict then applies as stored. A new step length or
 * new dynamics therefore takes effect only after another initialize. PVModel stores no such terms
 * and works straight from its dt and noiseRate.
 */
#include "filters/DynamicModels.h"

#include <cmath>

namespace {
// Mirrors the finished sum instead of adding q twice, so both halves of P end up identical for
// this pair.
void addSymmetric(Matrix3& P, int i, int j, double q) {
    P(i, j) += q;
    if (i != j) {
        P(j, i) = P(i, j);
    }
}
}  // namespace

double PVAZingerModel::initialize(double dt) {
    const double tau = correlationTime;
    const double s2 = noiseRate * noiseRate;
    const double e = std::exp(-dt / tau);
    const double b = dt / tau;
    f12 = dt;
    // For dt much shorter than tau this approaches dt * dt / 2, the constant-acceleration term.
    f13 = tau * tau * (e - 1.0 + b);
    f23 = tau * (1.0 - e);
    f33 = e;
    q11 = (b + 0.5 - b * b + b * b * b / 3.0 - (2.0 * b + 0.5 * e) * e) * std::pow(tau, 4) * s2;
    q12 = 0.5 * std::pow(tau, 3) * (e - 1.0 + b) * (e - 1.0 + b) * s2;
    q13 = (0.5 * (1.0 - e * e) - b * e) * tau * tau * s2;
    q22 = (b - 1.5 + 2.0 * e - 0.5 * e * e) * tau * tau * s2;
    q23 = 0.5 * tau * (1.0 - e) * (1.0 - e) * s2;
    q33 = 0.5 * (1.0 - e * e) * s2;
    return e;
}

void PVAZingerModel::predict(Matrix3& x, Matrix3& P) const {
    const int p = index[0], v = index[1], a = index[2];
    // Position needs the old velocity and acceleration, and velocity the old acceleration, so the
    // decay of a comes last. The rows and then the columns of P follow the same order, which forms
    // F P F'.
    x(p, 0) += f13 * x(a, 0) + f12 * x(v, 0);
    x(v, 0) += f23 * x(a, 0);
    x(a, 0) *= f33;
    P.saxpyRow(p, f12, v);
    P.saxpyRow(p, f13, a);
    P.saxpyRow(v, f23, a);
    P.scaleRow(f33, a);
    P.saxpyCol(p, f12, v);
    P.saxpyCol(p, f13, a);
    P.saxpyCol(v, f23, a);
    P.scaleCol(f33, a);
    addSymmetric(P, p, p, q11);
    addSymmetric(P, p, v, q12);
    addSymmetric(P, p, a, q13);
    addSymmetric(P, v, v, q22);
    addSymmetric(P, v, a, q23);
    addSymmetric(P, a, a, q33);
}

double PVZingerModel::initialize(double dt) {
    const double e = std::exp(-dt / correlationTime);
    f12 = correlationTime * (1.0 - e);
    f22 = e;
    return setNoise(dt);
}

double PVZingerModel::initialize(double dt, double const* q11In, double const* q22In) {
    const double e = std::exp(-dt / correlationTime);
    f12 = correlationTime * (1.0 - e);
    f22 = e;
    q11 = *q11In;
    q12 = 0.0;
    q22 = *q22In;
    // A later setNoise derives all three q terms from this rate, replacing the values given here.
    noiseRate = std::sqrt(*q22In);
    return e;
}

// Refreshes the q terms only, so dt must match the step for which f12 and f22 were built.
double PVZingerModel::setNoise(double dt) {
    const double tau = correlationTime;
    const double s2 = noiseRate * noiseRate;
    const double e = std::exp(-dt / tau);
    const double b = dt / tau;
    q11 = (b - 1.5 + 2.0 * e - 0.5 * e * e) * tau * tau * s2;
    q12 = 0.5 * tau * (1.0 - e) * (1.0 - e) * s2;
    q22 = 0.5 * (1.0 - e * e) * s2;
    return e;
}

void PVZingerModel::predict(Matrix3& x, Matrix3& P) const {
    const int p = index[0], v = index[1];
    // With dt = tau = 1, position 0 and velocity 10 become 6.32 and 3.68.
    x(p, 0) += f12 * x(v, 0);
    x(v, 0) *= f22;
    P.saxpyRow(p, f12, v);
    P.scaleRow(f22, v);
    P.saxpyCol(p, f12, v);
    P.scaleCol(f22, v);
    addSymmetric(P, p, p, q11);
    addSymmetric(P, p, v, q12);
    addSymmetric(P, v, v, q22);
}

double VAZingerModel::initialize(double dtIn) {
    dt = dtIn;
    const double e = std::exp(-dt / correlationTime);
    f12 = correlationTime * (1.0 - e);
    f22 = e;
    q22 = (1.0 - e * e) * noiseRate * noiseRate;
    return e;
}

// The state step uses dt and the covariance step f12, on positions 0 and 1 only, as its callers expect.
void VAZingerModel::predict(Matrix3& x, Matrix3& P) const {
    x(index[0], 0) += dt * x(index[1], 0);
    x(index[1], 0) *= f22;
    // Works from the upper triangle alone; P(1, 0) is overwritten without being read.
    const double p00 = P(0, 0), p01 = P(0, 1), p11 = P(1, 1);
    P(0, 0) = p00 + f12 * f12 * p11 + 2.0 * f12 * p01;
    P(0, 1) = f22 * (p01 + f12 * p11);
    P(1, 1) = f22 * f22 * p11 + q22;
    P(1, 0) = P(0, 1);
}

void PVModel::predict(Matrix3& x, Matrix3& P) const {
    const int p = index[0], v = index[1];
    x(p, 0) += dt * x(v, 0);
    P.saxpyRow(p, dt, v);
    P.saxpyCol(p, dt, v);
    // With noiseRate 2 and dt 0.5, g is 2 and the added terms are 0.167, 0.5 and 2.
    const double g = noiseRate * noiseRate * dt;
    addSymmetric(P, p, p, g * dt * dt / 3.0);
    addSymmetric(P, p, v, g * dt / 2.0);
    addSymmetric(P, v, v, g);
}
