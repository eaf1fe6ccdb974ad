#pragma once

#include "mathlib/Matrix.h"

// Process models of the engine's Kalman filters. Each propagates the states named by its indices and the
// matching rows and columns of P over one step and adds that step's noise. The correlated models are
// first-order Gauss-Markov processes whose noise is half the textbook Singer noise for the same variance.

// Position, velocity and an exponentially correlated acceleration.
class PVAZingerModel {
  public:
    void setDynamics(double tau, double sigma) {
        correlationTime = tau;
        noiseRate = sigma;
    }
    double initialize(double dt);
    void predict(Matrix3& x, Matrix3& P) const;

    int index[3] = {0, 1, 2};
    double noiseRate = 0.0;
    double correlationTime = 1.0;
    double f12 = 0.0, f13 = 0.0, f23 = 0.0, f33 = 1.0;
    double q11 = 0.0, q12 = 0.0, q13 = 0.0, q22 = 0.0, q23 = 0.0, q33 = 0.0;
};

// Position and an exponentially correlated velocity.
class PVZingerModel {
  public:
    void setDynamics(double tau, double sigma) {
        correlationTime = tau;
        noiseRate = sigma;
    }
    double initialize(double dt);
    // Transition for dt with the caller's noise terms.
    double initialize(double dt, double const* q11In, double const* q22In);
    double setNoise(double dt);
    void predict(Matrix3& x, Matrix3& P) const;

    int index[2] = {0, 1};
    double noiseRate = 0.0;
    double correlationTime = 1.0;
    double f12 = 0.0, f22 = 1.0;
    double q11 = 0.0, q12 = 0.0, q22 = 0.0;
};

// Velocity and an exponentially correlated acceleration of a filter holding just these two states at
// positions 0 and 1.
class VAZingerModel {
  public:
    void setDynamics(double tau, double sigma) {
        correlationTime = tau;
        noiseRate = sigma;
    }
    double initialize(double dtIn);
    void predict(Matrix3& x, Matrix3& P) const;

    int index[2] = {0, 1};
    double noiseRate = 0.0;
    double correlationTime = 1.0;
    double f12 = 0.0, f22 = 1.0, q22 = 0.0, dt = 0.0;
};

// Constant velocity under white acceleration noise of spectral amplitude noiseRate.
class PVModel {
  public:
    void setDynamics(double q) { noiseRate = q; }
    void predict(Matrix3& x, Matrix3& P) const;

    int index[2] = {0, 1};
    double dt = 0.0;
    double noiseRate = 0.0;
};
