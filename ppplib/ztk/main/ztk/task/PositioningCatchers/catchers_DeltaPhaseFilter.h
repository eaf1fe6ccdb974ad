#pragma once

namespace catchers {

// Two-state scalar Kalman filter of one delta-phase parameter: its rate and a first-order Gauss-Markov
// acceleration, measured by the parameter's change over one interval.
class DeltaPhaseFilter {
  public:
    explicit DeltaPhaseFilter(int index) : index(index) {}

    void reset();
    // Fixes the step for good; returns phi.
    double initialize(double dt);
    // First measurement: returns z.
    double initFilter(double z, double v);
    // One step with the change z and its sigma s; dt is read only on the first call. Returns the new
    // acceleration (phi on the first call).
    double update(double z, double s, double dt);
    void covariationPredict();
    void gainCoeffUpdate(double s);
    void covariationUpdate();

    double gainRate = 0.0;
    double gainAcceleration = 0.0;
    double maxGainRate = 3.0;
    double maxGainAcceleration = 7.0;
    double rate = 0.0;
    double acceleration = 0.0;
    double sigmaAcceleration = 3.0;
    double correlationTime = 0.5;
    double dt = 0.0;
    double phi = 0.0;
    double q = 0.0;
    double processNoise = 0.0;
    double P11 = 0.0, P12 = 0.0, P22 = 0.0;
    double P11p = 0.0, P12p = 0.0, P22p = 0.0;
    int index = 0;
    bool initialized = false;
};

}  // namespace catchers
