#pragma once

namespace mm {

// Antenna phase-centre variation at zenith angles 0, 5, ..., 90 degrees, looked up by elevation.
class PhaseCenterVariation {
  public:
    double operator()(const double& elevation) const;
    void set(const double* values);
    PhaseCenterVariation& operator*=(double s);

    double value[19] = {};
};

}  // namespace mm
