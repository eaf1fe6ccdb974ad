#pragma once

#include <cstdint>

#include "ztk/main/ztk/measurements/interface/policy/WeightingFunctions.h"

namespace mm {

// Weights of one frequency type or combination.
struct MeasurementParameters {
    double sigmaRangeZenith = 5.0;
    double sigmaPhaseZenith = 0.05;
    // A measurement is accepted only when its SNR is strictly above the mask (dB-Hz).
    uint16_t snrMask = 0;
    double mappingArgument = 0.0;
    WeightingFunction rangeMapping = &uniformMapping;
    WeightingFunction phaseMapping = &uniformMapping;
};

}  // namespace mm
