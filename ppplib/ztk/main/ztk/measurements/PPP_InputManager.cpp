#include "ztk/main/ztk/measurements/PPP_InputManager.h"

#include <cstdio>

#include "ztk/main/ztk/task/ByMeasurement/processor/MelbourneWoubbenaProcessor.h"
#include "ztk/main/ztk/task/DebugSelector.h"
#include "ztk/main/ztk/task/PositioningCatchers/catchers_Processor.h"

namespace mm {

PPP_InputManager::PPP_InputManager(MeasurementManager& m) : InputManager(m) {
    prepare.eclipseFilter.setConeAngle(15.0);
    prepare.eclipseFilter.setPostShadowPeriod(10.0);
    prepare.leapSeconds = 18.0;
    prepare.reset();
}

void PPP_InputManager::importTaskSettings(pppEngineParams const& p) {
    const bool debug = dbi == settingsDebugCode(p);
    if (debug) {
        std::printf("\nBEGIN PPP SETTINGS IMPORT\n");
    }
    if (catcherMasks) {
        for (int s = 0; s < 4; ++s) {
            catcherMasks->measurementMask[s] = 0;
            if (!p.LocalIF) {
                catcherMasks->combinationMask[s] = 0;
            }
        }
        if (debug) {
            std::printf("LocalIF: %d ", p.LocalIF);
        }
    }

    unsigned int word = 0;
    word |= p.useSSRiono ? USED_CORR_SERVICE_IONO : 0u;
    word |= p.UseOceanTides ? USED_CORR_OCEAN_LOADING : 0u;
    word |= p.useSolidTides ? USED_CORR_SOLID_TIDE : 0u;
    word |= p.usePoleTides ? USED_CORR_POLE_TIDE : 0u;
    word |= p.useSatWindUp ? USED_CORR_WIND_UP : 0u;
    prepare.setSettings(PPPMeasPrepare::Switches(word));

    if (catcherMasks && !p.LocalIF) {
        for (int s = 0; s < 4; ++s) {
            catcherMasks->measurementMask[s] |= 1 << p.signals[s][0];
            catcherMasks->measurementMask[s] |= 1 << (p.signals[s][1] + 2);
        }
    }
    if (dbi == 333446) {
        for (int s = 0; s < 4; ++s) {
            for (int b = 0; b < 3; ++b) {
                std::printf("signal[%d][%d]: %d ", s, b, p.signals[s][b]);
            }
            std::printf("\n");
        }
    }
    if (melbourneWubbena) {
        for (int s = 0; s < 4; ++s) {
            if (auto* a = melbourneWubbena->averaging(s)) {
                a->maxReferenceTries = p.maxResolutionAttempts;
                a->elevationMaskWL = p.mwElevWL;
                a->elevationMaskEWL = p.mwElevEWL;
            }
        }
    }
    if (debug) {
        std::printf(
            "UseL1only: %d, isModePPP: %d, isInteger: %d, isKinematic: %d, adaptKinamtic: %d, "
            "slowTaskPeriod: "
            "%ld, isSeeding: %d, useKnownPos: %d\n",
            p.UseL1only, p.isModePPP, p.isInteger, p.isKinematic, p.adaptKinamtic,
            static_cast<long>(p.slowTaskPeriod), p.isSeeding, p.useKnownPos);
        std::printf(
            "UseOceanTides: %d, usePoleTides: %d, useSatWindUp: %d, useSolidTides: %d, useSSRiono: %d, "
            "useContBaseEst: %d, IsBaseEstimation: %d, mwElevWL: %d, mwElevEWL: %d\n END PPP SETTING "
            "IMPORT\n",
            p.UseOceanTides, p.usePoleTides, p.useSatWindUp, p.useSolidTides, p.useSSRiono, p.useContBaseEst,
            p.IsBaseEstimation, p.mwElevWL, p.mwElevEWL);
    }
}

}  // namespace mm
