#pragma once

#include "ztk/main/ztk/measurements/MeasurementManager.h"

// The four systems with the core's slot counts, every frequency kind, code and phase, every correction
// and combination; false when one cannot be imposed.
inline bool imposeAllSystems(mm::MeasurementManager& m) {
    const int slots[4] = {20, 15, 20, 20};
    for (int s = 0; s < 4; ++s) {
        if (!m.impose(static_cast<types::System>(s), slots[s], mm::MeasurementManager::FrequencySet(0x3F),
                      types::CODE_AND_PHASE,
                      mm::MeasurementManager::CorrectionSet(types::Correction::IMPOSED),
                      mm::MeasurementManager::CombinationSet(types::Combination::IMPOSED))) {
            return false;
        }
    }
    return true;
}
