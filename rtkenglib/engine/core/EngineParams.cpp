/*
 * Writes the default engine settings by plain assignment, group after group. commonReset sets the
 * general defaults and specialReset the two members it leaves alone; brgReset runs both and then
 * overwrites the values in which the bridging engine differs. The extended record has two further
 * resets that do not call the base ones, so a full initialisation takes several calls. Two static
 * functions translate between contrast numbers and fix levels without touching a record.
 */
#include "core/EngineParams.h"

namespace {
// The reference-to-array parameters make the compiler deduce R and C from both arguments, so a
// default table of another shape than the member does not compile.
template <class T, int R, int C>
void fillRows(T (&table)[R][C], const T (&rows)[R][C]) {
    for (int r = 0; r < R; ++r) {
        for (int c = 0; c < C; ++c) {
            table[r][c] = rows[r][c];
        }
    }
}

// T is deduced from the table and from the value, and both must agree: a double table needs 1.0,
// since a plain 1 would not compile.
template <class T, int R, int C>
void fillAll(T (&table)[R][C], T value) {
    for (int r = 0; r < R; ++r) {
        for (int c = 0; c < C; ++c) {
            table[r][c] = value;
        }
    }
}

// m must have room for three values, in the order temperature, pressure, humidity.
void setMeteo(double* m, double t, double p, double h) {
    m[0] = t;
    m[1] = p;
    m[2] = h;
}
}  // namespace

// Assigns each member except usePreambleInfo and slowLimitMode, which keep whatever they held
// until specialReset runs. A field added to the class needs a line here, or it stays indeterminate
// in a fresh object. The result is 0 in every case.
int EngineParams::commonReset() {
    resetAll = false;
    resetScintillation = false;
    resetAmbiguityMemory = true;
    noLastFix = false;
    resetBiases = false;
    resetRequest = false;
    gdeReset = true;
    lastFixKnown = false;
    for (int& v : engineInts) {
        v = 0;
    }
    pdopLimit = 20.0;
    lgm = 100.0;
    engineIntA = 64;
    engineRealA = 1.0;
    weightMode = 2;
    separateMode = 0;
    engineFlagB = engineFlagC = false;
    engineRealB = 0.25;
    engineFlagD = false;
    engineRealC = 0.25;
    engineRealD = 0.3;
    engineTimeA = 0.0;
    confidence = 0;
    extraLowValue = 3.0;
    afLevel = 2;
    hard = true;
    cmult = 1.0;
    engineIntPairA[0] = 6;
    engineIntPairA[1] = 24;
    engineIntB = 0;
    engineFlagE = false;
    resolveQzss = true;
    engineRealE = 0.03;
    engineRealF = 30.0;
    residualCorrections = false;
    residualMinDistance = 10000.0;
    fullUpdateAgeSec = 10;
    textr = 30.0;
    engineFlagG = false;
    maxNrtkResidualMm = 0;
    wlrange = 40000.0;
    wideLane = false;
    extraLane = true;
    ifr = 10000.0;
    ionoFree = true;
    l1Forced = true;
    engineIntC = 15;
    sysGroupOff = false;
    engineFlagH = true;
    narrowLane = false;
    ici = false;
    velocityOutput = true;
    egf = true;
    minSat = 6;
    engineIntN = 2;
    degFreedom = 1;
    steadyPos = steadyExtrap = false;
    gfc = true;
    useDpcIncrements = false;
    extraFloatPass = true;
    useAltPeriod = 0;
    altPeriodSec = 300;
    experiod = 60;
    iflag = 5.0;
    elm = 0.0;
    engineAngleA = engineAngleB = 0.0;
    snrSet = 1;
    // One row per system and one column per slot, so minSnr[1][1] becomes 29.
    static const int kMinSnr[kSys][kSlots] = {
        {32, 15, 15, 15, 29, 15}, {32, 29, 15, 15, 29, 15}, {30, 15, 30, 15, 30, 15}, {30, 15, 30, 15, 30, 15}};
    fillRows(minSnr, kMinSnr);
    posMode = 2;
    dynamic = 2;
    engineFlagK = false;
    fillAll(slotFlags, false);
    // Rows 2 and 3 enable just the even slots 0, 2 and 4; row 1 leaves out slot 4 alone.
    static const bool kMeasures[kSys][kSlots] = {{true, true, true, true, true, true},
                                                 {true, true, true, true, false, true},
                                                 {true, false, true, false, true, false},
                                                 {true, false, true, false, true, false}};
    fillRows(measures, kMeasures);
    e5Mode = 0;
    b2Mode = 0;
    ftB2i = ftB2a = ftB2b = 0.0;
    sysEnable[0] = sysEnable[1] = sysEnable[2] = true;
    allSysGroup = true;
    lockTimeDefaultSec[0] = 6;
    lockTimeDefaultSec[1] = 2;
    lockTimeDefaultSec[2] = 6;
    lockTimeDefaultSec[3] = 6;
    codeErrorScale = 5.0;
    phaseSigma = 0.05;
    fillAll(codeSigma, 0.6);
    fillAll(phaseSigmaFactor, 1.0);
    vrs = false;
    fixLevelRmsFactor[0] = 4.0;
    fixLevelRmsFactor[1] = 3.0;
    fixLevelRmsFactor[2] = 2.0;
    fixLevelRmsFactor[3] = 1.0;
    scaleRms = false;
    engineIntPairB[0] = engineIntPairB[1] = 1;
    engineIntD = 1;
    extendedPassArg = 1;
    engineFlagN = useRoverMeteo = false;
    useBaseMeteo = false;
    // These zeros are placeholders and not readings, which is why the valid flag is cleared along
    // with them; the Default arrays further down hold usable values.
    setMeteo(roverMeteo, 0.0, 0.0, 0.0);
    roverMeteoValid = false;
    setMeteo(baseMeteo, 0.0, 0.0, 0.0);
    baseMeteoValid = false;
    engineFlagO = false;
    engineRealG = 0.0;
    setMeteo(baseMeteoDefault, 20.0, 1010.0, 50.0);
    engineFlagP = false;
    engineRealH = 0.0;
    setMeteo(roverMeteoDefault, 20.0, 1010.0, 50.0);
    engineIntF = 0;
    engineSelectA = 1;
    engineSelectB = 0;
    useObsField = false;
    engineAngleC = 30.0;
    engineWordA = engineWordB = 256;
    engineFlagQ = engineFlagR = false;
    engineRealI = 0.02;
    engineRealJ = 0.04;
    engineIntPairC[0] = 3;
    engineIntPairC[1] = 60;
    engineIntG = 2;
    distMode = false;
    baselineScale = true;
    distFixed = false;
    distValue = 0.0;
    distError = 0.1;
    distCycles = 3;
    distReset = false;
    maxPeriodWithoutLevelSec = 300;
    maxPeriodWithoutFixSec = 0;
    engineTimeE = 0;
    circleMode = 0;
    circle.clear();
    l1ReferenceMode = 0;
    engineIntI = 600;
    resolutionPeriodSec = 7;
    compareCreditMax = 1;
    engineFlagT = true;
    engineIntK = 1000;
    engineIntL = 4;
    seedId = -1;
    maxBaseline = 10000000.0;
    dualFreqWatch = false;
    extendedDop = false;
    icbCheck = true;
    extSlowRun = false;
    engineFlagW = true;
    testMode = false;
    message = 0;
    engineFlagY = false;
    srp = true;
    sec = 1;
    hardamp = ampreset = false;
    engineFlagZ = useFilterSA = false;
    engineIntM = 2;
    fixPos = false;
    pen = 20.0;
    holdTolerance = 0.03;
    dgpsRefMode = false;
    dgpsRefError = 10.0;
    dgpsRefTime = 30;
    engineFlagAA = false;
    return 0;
}

EngineParams& EngineParams::specialReset() {
    usePreambleInfo = true;
    slowLimitMode = 1;
    return *this;
}

// The two general resets must come first, because they would undo the values below: pdopLimit goes
// from 20.0 to 5.0 and ifr from 10000.0 to 0.0.
void EngineParams::brgReset() {
    commonReset();
    specialReset();
    // commonReset has just cleared this flag, so setting it before that call would have no effect.
    resetAll = true;
    pdopLimit = 5.0;
    wideLane = true;
    extraLane = false;
    ifr = 0.0;
    snrSet = 0;
    dynamic = 3;
    b2Mode = 1;
    codeErrorScale = 6.0;
    engineIntL = 15;
    engineFlagY = false;
    srp = false;
    slowLimitMode = 1;
}

// Matches exact values and does not round: 6 gives FixLevel2, while 5, 7 and 2 all end in
// FixLevel0.
OPT::FixLevel EngineParams::contrastToFixLevel(int contrast) {
    switch (contrast) {
        case 4:
            return OPT::FixLevel1;
        case 6:
            return OPT::FixLevel2;
        case 8:
            return OPT::FixLevel3;
        default:
            return OPT::FixLevel0;
    }
}

// Levels 0 to 3 give 2, 4, 6 and 8. A number outside that range gives 0, which contrastToFixLevel
// turns into FixLevel0, just as it does 2.
int EngineParams::fixLevelToContrast(OPT::FixLevel level) {
    const int l = static_cast<int>(level);
    return l >= 0 && l <= 3 ? (l + 1) * 2 : 0;
}

// Covers the members this class adds, apart from the four set by commonResetDion. The inherited
// settings are not touched, so the base resets have to be called separately.
void EngineParamsExtended::commonResetExtended() {
    heightFilterOn = false;
    hgtMaxEpoch = 20;
    hgtMaxErr = 0.1;
    hgtMaxEpochAv = 3;
    hgtMaxErrAv = 0.02;
    aes = false;
    extraSeedOn = false;
    // In milliseconds, so seeds may be up to 18 s old.
    extraSeedMaxAgeMs = 18000;
    useImuInExtern = false;
    extraSeedUseImu = false;
    bridgeLag = 1;
    bridgeMinFloat = 2;
    gpsl2basemix = false;
    mixcorr = 0.0;
    extFlagA = false;
    clockDriftLimitPpm = 5;
    so = true;
    extstep = 5000;
    extIntA = 600;
    ignoreBaseSnr = false;
    useSignal[0] = useSignal[1] = useSignal[2] = true;
    useSignal[3] = false;
    baseMix = true;
    pdExtrap = true;
    slowPeriodMs = 1000;
    takeLastRover = false;
    extFlagC = true;
}

EngineParamsExtended& EngineParamsExtended::commonResetDion() {
    dionPeriod = 600;
    dionOn = true;
    dionFlag = false;
    dionValue = 0.0;
    return *this;
}
