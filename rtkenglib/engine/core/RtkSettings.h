#pragma once

#include <cstdint>

#include "atmlib/Atm.h"
#include "core/GgaCircle.h"

// The engine's own settings, filled from the application's parameters by the controller. Switches
// that the per-epoch records read through pointers are bytes; the defaults are those of a freshly
// built engine. Index order: system (GPS-like, GLONASS, BeiDou, Galileo), frequency type (three
// bands, two wide lanes), signal (C, P).
struct RTKSettings {
    RTKSettings() {
        for (int s = 0; s < 4; ++s)
            for (int t = 0; t < 5; ++t)
                for (int g = 0; g < 2; ++g) {
                    rangeZenithWeight[s][t][g] = 1.0 / 3.0;
                    phaseSigma[s][t][g] = 0.05;
                    signalUse[s][t][g] = g == 0 ? 1 : 0;
                }
    }

    // Models and dynamics.
    uint8_t tropoOn = 1;
    uint8_t ionoOn = 0;
    uint8_t dopplerCheck = 1;
    AtmSettings atm;
    int extrapolationMode = 3;  // 0 automatic, 1 static, 2 stop-and-go, 3 kinematic
    char dynamicsLetter = 'D';  // S: static when the mode is automatic
    uint8_t tropoEveryEpoch = 1;
    uint8_t tropoStates = 0;
    uint8_t fkpIonoOn = 0;
    uint8_t fkpIonoFreeOn = 0;
    uint8_t noBaseRange = 0;

    // Satellites and signals.
    int maxSats = 20;
    double ambSizeTol = 0.0;  // cycles; 0 switches the check off
    int epochLimit = 10000;   // epochs during which sizes, integers and the GLONASS bias are checked
    int minLockSec[4] = {6, 2, 6, 6};
    uint8_t qualityThreshold[4][5][2] = {};
    double rangeZenithWeight[4][5][2];  // per metre
    double phaseSigma[4][5][2];         // cycles at zenith
    uint8_t signalUse[4][5][2];
    uint8_t semiInteger[4][5][2] = {};
    double elevationMask = 0.17364817766693033;  // sine
    double highElevationLimit = 1.0;             // sine
    double azimuthMaskStart = 0.0;               // radians
    double azimuthMaskEnd = 0.0;
    int wideLaneSignal[4][2] = {};
    uint8_t qzssFix = 1;
    int weightMode = 2;  // channel weighting 1 to 4

    // Scintillation.
    uint8_t scinOn = 0;
    uint8_t scinReportOnly = 0;  // detect, report, but do not act on it
    double scinThrLow = 0.02;    // standard deviations (m) of the detrended ionosphere
    double scinThrHigh = 0.04;
    int scinMinSats = 3;
    int scinWindowSec = 60;
    int scinWeightMode = 2;  // variance weight: 1, sine of elevation, its square

    // Spoofing check: leave out the base-side geometry.
    uint8_t spoofNoBaseRange = 0;

    // Delta-phase catchers.
    uint8_t dpPerSystemMean = 0;
    double dpThreshold = -1.0;

    // GLONASS inter-frequency bias from the receivers' makers.
    uint8_t glnBiasFromTypes = 1;
    uint8_t glnBiasKnown = 1;
    int roverDeveloper = 0;  // TYPES::GnssDevelopers
    int baseDeveloper = 0;
    uint8_t roverDeveloperKnown = 0;
    uint8_t baseDeveloperKnown = 0;

    // Antennas: offsets per frequency type (north, east, up; mm) and heights (m).
    double roverAntennaOffsetMm[5][3] = {};
    double baseAntennaOffsetMm[5][3] = {};
    double roverAntennaHeight = 0.0;
    double baseAntennaHeight = 0.0;

    // Channel admission and use.
    uint8_t codeOnly = 0;
    uint8_t velocityOutput = 0;
    uint8_t usePreamble = 0;
    uint8_t lockRising = 1;
    uint8_t lockOverride = 0;
    int lockOverrideMs = 1000;
    uint8_t lockBlock = 0;
    uint8_t residualCorrections = 0;
    int debugFlags = 0;
    uint8_t fixWideLane[2] = {0, 0};  // wide-lane fixing, extra-lane fixing
    uint8_t skipBand0Check = 0;
    uint8_t markerFlag = 0;
    uint8_t highElevationExclusion = 0;
    uint8_t baseMarkFlag = 0;
    uint8_t weightOverride = 0;

    // Ambiguity resolution.
    int fixLevel = 2;  // OPT::FixLevel
    double rniLimitLevel0 = 3.0;
    double baselineLengthTol = 0.03;  // m
    double baselineElevTol = 30.0;    // degrees
    int maxAmbCount = 24;
    int minAmbCount = 4;
    int searchInterval = 0;  // ms between two searches
    uint8_t strictFix = 0;   // no stand-alone acceptance by RNI or contrast
    int contrastLevel = 2;   // 0..9
    double contrastScale = 1.0;
    int minFixTime = 0;  // ms an accepted fix must keep passing
    uint8_t markWeakFix = 0;
    int maxSearchRuns = 1;
    uint8_t noSearch = 0;
    int verifyPolicy = 0;  // 2: never search; 1: no search in verification runs
    uint8_t icbCheck = 0;
    uint8_t icbKnown = 0;
    uint8_t wideLaneMode = 0;
    uint8_t gpsExtraFreqs = 0;
    uint8_t badAmbCheck = 0;
    uint8_t normTest = 0;
    double normTestLimit = 1.0;
    uint8_t bootstrapCheck = 0;
    double bootstrapProb = 0.999;
    double bootstrapUnfixedShare = 0.0;
    uint8_t baselineRescue = 0;
    uint8_t baselineKnown = 0;
    double baselineLength = 0.0;  // m

    // Ambiguity filter.
    double fadingFactor = 1.0;  // factor of the time update
    uint8_t useInitPos = 0;     // seed the position states from the seed position
    int initPosEpochs = 0;      // -1: always
    double initPosWeight = 1.0;
    uint16_t l1ReferenceMode = 0;
    int lateWeightEpochs = -1;
    uint8_t separateRange = 0;  // range rows of a satellite group get a clock of their own
    int maxFilterAge = 0;       // ms after which the filter restarts; 0 never

    // Outlier catchers.
    int minSats = 6;
    int minGlnChannels = 2;
    int minRedundancy = 1;
    int catcherIterations[6] = {3, 3, 3, 3, 3, 3};
    uint8_t secondCheck = 0;
    uint8_t freqEnable[4][5] = {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}};
    uint8_t geomWeight = 0;
    uint8_t firstFreqExtra = 0;
    int rowLimit = 0;
    uint8_t multiFreqDtAuto = 0;
    int multiFreqDtEpochs = 0;
    uint8_t useExternPos = 0;
    double externPosWeight = 1.0;
    uint8_t extraRedundancy = 0;
    uint8_t unlimitedRounds = 0;
    uint8_t unlimitedRoundsExt = 0;
    // The alternative extrapolation period of the settings; above 0 the extended engine's error
    // grows at the slower rate.
    int extrapolationRatePair = 0;

    // Engine run.
    int resolutionPeriod = 7000;  // ms; negative: never
    int positionMode = 2;         // 0 code only, 1 float only, 2 fixing, 3 float with the semi-fixed pass only
    uint8_t extraFloatPass = 0;
    double holdTolerance = 0.03;  // m
    uint8_t resetRequest = 0;
    int extendedPassArg = 1;
    double maxBaseline = 10000000.0;  // m
    uint8_t longBaselineMode = 0;
    double longBaselineDistance = 10000.0;  // m
    double residualMinDistance = 10000.0;   // m
    int fixAgeLimit = 30000;                // ms
    int maxCorrectionAge = 30000;           // ms
    uint8_t resetScintillation = 0;
    uint8_t resetAmbiguityMemory = 0;
    uint8_t resetBiases = 0;
    uint8_t extendedDop = 0;
    double maxPdop = 20.0;
    uint8_t useLastFix = 0;
    uint8_t lastFixKnown = 0;
    double lastFixPosition[3] = {};
    uint8_t testMode = 0;
    uint8_t bamMode = 0;
    double maxShapeRatio = 1e9;
    int maxPeriodWithoutFix = 0;    // ms; 0 off
    int maxPeriodWithoutLevel = 300000;  // ms; 0 off
    int compareCreditMax = 1;
    int jumpCheck = 0;
    double jumpDistance = 1.0;  // m
    int jumpSeconds = 5;
    int circleMode = 0;
    uint8_t scaleRms = 0;
    double fixLevelRmsFactor[4] = {4.0, 3.0, 2.0, 1.0};
    uint8_t baselineScale = 0;
    double baselineTolerance = 0.02;  // m
    int baselineEpochs = 10;
    uint8_t dpAiding = 0;
    uint8_t slowGfCatch = 0;
    uint8_t noFloatSkip = 0;
    int fullUpdateAge = 10000;  // ms
    uint8_t restartRequest = 0;
    uint8_t ionoEstimation[4] = {};  // per system
    uint8_t ionoMask = 0;
    uint8_t forcedType = 0;

    RtkCircle circle;
};
