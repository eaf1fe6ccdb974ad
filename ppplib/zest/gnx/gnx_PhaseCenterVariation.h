#pragma once

#include <cstdint>

namespace gnx {

// Elevation-dependent phase-centre variation of one antenna on one frequency: 19 values in 0.1 mm,
// zenith first, every 5 degrees down to the horizon.
class PhaseCenterVariation {
public:
    using Stored = std::int16_t;
    static constexpr int size = 19;

    PhaseCenterVariation();
    PhaseCenterVariation(const PhaseCenterVariation&) = default;
    PhaseCenterVariation& operator=(const PhaseCenterVariation&) = default;

    // Zenith first.
    void set(const Stored* values);
    // Horizon first.
    void setReversed(const Stored* values);

    // Metres at an elevation in radians; held at the end values outside [0, 90] degrees.
    double operator()(const double& elevation) const;
    // The grid interval of an elevation: false (fraction NaN) at or beyond either end of the curve.
    static bool split(const double& elevation, int& index, double& fraction);
    // The value at a split grid position; a NaN fraction reads element index alone.
    double operator()(int index, const double& fraction) const;

    Stored raw(int i) const { return pcv_[i]; }

private:
    Stored pcv_[size];
};

}  // namespace gnx
