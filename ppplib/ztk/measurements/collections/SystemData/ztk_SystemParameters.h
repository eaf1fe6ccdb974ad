#pragma once

#include "gnx/types/gnx_UsedFrequencies.h"
#include "ztk/measurements/slot/ztk_MeasurementParameters.h"

namespace ztk::collections {

// Noise parameters of each frequency value (C1, P1, C2, P2, C3, P3); a null slot is unused.
struct Parameters {
    static constexpr int count = gnx::types::Frequency::maxId;

    MeasurementParameters* parameters[count] = {};
    double mask_sinElevation = 0.17364817766693033;  // sin 10 degrees
    int banEpochs = 100;

    Parameters() = default;
    Parameters(const Parameters&) = delete;
    Parameters& operator=(const Parameters&) = delete;
    ~Parameters() { release(); }

    // Default parameters into the slots of the given frequencies (expected empty).
    void reserve(gnx::types::UsedFrequencies frequencies);
    void release();
};

}  // namespace ztk::collections
