#pragma once

// The PPP scenario on the synthetic epochs, run as the core runs it.

#include "FloatTaskEpochs.h"
#include "PPP_Scenario.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/CodeMinusPhaseProcessor.h"
#include "ztk/main/ztk/task/PositioningCatchers/PositioningCatchers.h"
#include "ztk/main/ztk/task/ztk_Seeding.h"

struct ScenarioEpochs : SyntheticEpochs {
    Seeding seeding;
    PPP_Scenario scenario{manager, &seeding};
    pppTask::PPP_AmbiguityEstimationTask& task = *scenario.tasks.floatTask;
    MelbourneWoubbenaProcessor& mw = *scenario.tasks.melbourneWubbena;
    Vect3d rover;

    ScenarioEpochs() {
        task.settings->isModePPP = true;
        task.settings->isKinematic = false;
        rover = truth + Vect3d(0.5, 0.3, -0.4);
    }

    // Integer resolution with the looser accuracy limit that 0.3 m code allows on these epochs.
    void enableIntegerResolution() {
        motion = 0.004;
        integerBiases();
        task.settings->isInteger = true;
        task.settings->resolutionThresholdA = 0.15;
        task.resolution.referenceCandidates = 5;
        for (int s : {0, 3}) {
            mw.averaging(s)->maxReferenceTries = 5;
        }
    }

    // One epoch: the model at the rover position, then the chain; the rover follows a good epoch.
    bool step() {
        measure();
        manager.initialize(rover, true);
        const bool ok = scenario.run(&rover);
        if (ok) {
            rover = scenario.getRoverPosition();
        }
        ++epoch;
        return ok;
    }

    bool steps(int n) {
        for (int k = 0; k < n; ++k) {
            if (!step()) {
                return false;
            }
        }
        return true;
    }

    catchers::Solution& deltaPhase() { return *scenario.tasks.catchers->deltaPhase->solution; }
};
