#pragma once

#include "mathlib/3dUtil.h"
#include "ztk/main/ztk/measurements/ztk_types.h"

// The PPP engine's settings as the service layer fills them; the engine copies what it needs on import.
// Members hold the service layer's reset values.
struct pppEngineParams {
    enum SourcePPPCorrection : int {
        terra = 0,
        ssr = 1,
        corvast = 2,
        clas = 3,
        madoca = 4,
        rusppp = 5,
        beidou = 6,
        galhas = 7,
    };

    pppEngineParams() { reset(); }
    // The service layer's reset values of the arrays (the scalars carry theirs as initialisers).
    void reset();

    types::Signal signals[4][5];  // per system, signal of band 0, 1, 2 (3 and 4 unused)
    Vect3d seedPosition{6378137.0, 0.0, 0.0};
    double seedSigma = 0.0;         // m
    double temperature = 20.0;      // deg C
    double pressure = 1010.0;       // hPa
    double humidity = 50.0;         // %
    double meteoHeight = 0.0;       // m
    double codeSigmaScale = 5.0;    // m
    double phaseSigmaScale = 0.04;  // cycles
    double codeSigma[4][10];        // per frequency kind (0 to 5 read)
    double phaseSigma[4][10];
    double elevationMask = 8.0;  // deg
    double poleX = 0.0;          // arcsec
    double poleY = 0.0;
    double floatAccuracy3d = 0.25;  // m
    double floatAccuracyHorizontal = 0.15;
    double floatAccuracyVertical = 0.2;
    double kinematicRmsFloor = 0.3;
    int slowTaskPeriod = 1000;  // ms
    int weighting = 3;          // 0 to 4
    int snrMask[4][10];         // dB-Hz per frequency kind (0 to 5 read)
    int minDeltaPhaseMeasurements = 8;
    int kinematicDopFactor = 3;
    SourcePPPCorrection correctionSource = terra;
    bool LocalIF = false;
    bool correctionsFlag = false;
    bool useMeteoModel = false;
    bool isModePPP = false;
    bool useSolidTides = true;
    bool usePoleTides = false;
    bool UseOceanTides = false;
    bool useSatWindUp = true;
    bool isInteger = true;
    bool isKinematic = false;
    bool adaptKinamtic = true;
    bool isSeeding = false;
    bool useKnownPos = false;
    bool UseL1only = false;
    bool restrictToGivenDirection = false;
    bool useSSRiono = false;
    bool correctionsFlagB = false;
    bool useCodeSmoothing = false;
    bool IsBaseEstimation = false;
    bool useContBaseEst = true;
    bool galileoBiasSwitch = false;
    int maxResolutionAttempts = 5;
    bool fastReconvergence = false;
    bool estimateIfAmbiguities = true;
    bool useExternalTropo = false;
    bool useCodeReplacement = false;
    bool useWideLaneSeeding = false;
    unsigned int replacementSystems = 12;  // bit per system
    unsigned int wideLaneSystems = 12;
    int mwElevWL = 15;  // deg
    int mwElevEWL = 8;
    int bandConfig = 0;  // mm::SystemData::BandConfig
    double resolutionThresholdA = 0.05;
    double resolutionThresholdB = 0.2;
    int usepreambleinfo = 1;
    int resolutionLevel = 2;
};

inline void pppEngineParams::reset() {
    for (auto& system : signals) {
        for (auto& s : system) {
            s = types::CIVIL;
        }
    }
    signals[0][1] = types::PROTECTED;
    const double code[4][6] = {{0.5, 0.5, 0.5, 0.5, 0.1, 0.1},
                               {4.0, 4.0, 4.0, 4.0, 0.1, 0.1},
                               {0.5, 0.5, 0.5, 0.5, 0.1, 0.1},
                               {0.5, 0.5, 0.1, 0.1, 0.1, 0.1}};
    for (int s = 0; s < 4; ++s) {
        const int snr[6] = {29, s == 0 ? 15 : 29, 15, 15, 20, 15};
        for (int f = 0; f < 10; ++f) {
            codeSigma[s][f] = f < 6 ? code[s][f] : 0.5;
            phaseSigma[s][f] = 1.0;
            snrMask[s][f] = f < 6 ? snr[f] : 1;
        }
    }
}
