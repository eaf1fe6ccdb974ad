#pragma once

#include "ztk/main/ztk/measurements/MeasurementManager.h"
#include "ztk/main/ztk/measurements/PPP_InputManager.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/AmbiguityEstimationTask.h"
#include "ztk/main/ztk/task/PositioningCatchers/PositioningCatchers.h"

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

// The engine's input as the scenario wires it: the four systems, the PPP input manager in PPP mode with
// the float task's settings and the delta-phase catcher's masks.
struct PppInput {
    PppInput() : ok(imposeAllSystems(manager)), in(manager), catchers(manager) {
        catchers.allocateDeltaPhase();
        in.taskSettings = &settings;
        in.catcherMasks = catchers.deltaPhase->settings;
        params.isModePPP = true;
        in.importSettings(params);
        in.inputSource = 0;
    }

    mm::MeasurementManager manager;
    bool ok;
    mm::PPP_InputManager in;
    AmbiguityTaskSettings settings;
    catchers::PositioningCatchers catchers;
    pppEngineParams params;
};
