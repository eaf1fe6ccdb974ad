#pragma once

#include <cstdint>

#include "recstate/RtkTypes.h"

// Carrier wavelengths of one system: current (per channel number), nominal and step ratio of each
// frequency type.
class Lambda {
  public:
    explicit Lambda(TYPES::SysType sys);
    void init(TYPES::SysType sys);
    // Wavelength of a frequency type for channel number k (GLONASS FDMA channel, or the alternative
    // BeiDou second-band or Galileo third-band signal); kept as the type's current one.
    double evalLamda(int k, int type);

    double current[5];
    double nominal[5];
    double stepRatio[5];
};

// Per-slot record of the geometry-free scintillation filter.
struct Gefs {
    Gefs() = default;
    // Restarts the filter; diff and offset keep their values.
    void reset();

    uint16_t count = 0;
    float last = 0.0f;
    float diff = 0.0f;
    float avg = 0.0f;
    float var = 1e-4f;
    float offset = 0.0f;
    float rate = 0.0f;
};
