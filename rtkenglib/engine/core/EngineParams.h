/*
 * Declares the settings record of one engine and the larger record that the application layer
 * derives from it. The plain members have no initialisers, so a new object holds indeterminate
 * values until the resets have run. commonReset and specialReset together cover the base class,
 * and brgReset includes both. The extended record needs commonResetExtended and commonResetDion on
 * top of these.
 */
#pragma once

#include <cstdint>

#include "core/GgaCircle.h"
#include "recstate/RtkTypes.h"

// Settings record of one RTK engine. Plain data copied by assignment; the defaults come from the resets,
// which the owner calls before it loads the configuration.
class EngineParams {
  public:
    // Row count of the per-system tables, with kSlots as their column count. Changing either one
    // means changing the literal tables in commonReset, which must have the same shape.
    static constexpr int kSys = 4;
    static constexpr int kSlots = 6;

    // Has to be paired with specialReset, as it leaves two members unset.
    int commonReset();
    EngineParams& specialReset();
    // Defaults of the bridging engine.
    void brgReset();
    // Static like its counterpart below, because the conversion reads no settings.
    static OPT::FixLevel contrastToFixLevel(int contrast);
    static int fixLevelToContrast(OPT::FixLevel level);

    bool resetAll;
    bool resetScintillation;
    bool resetAmbiguityMemory;
    bool noLastFix;
    bool resetBiases;
    bool resetRequest;
    bool gdeReset;
    bool lastFixKnown;
    int engineInts[6];
    double pdopLimit;
    double lgm;
    int engineIntA;
    double engineRealA;
    int weightMode;
    int separateMode;
    bool engineFlagB, engineFlagC;
    double engineRealB;
    bool engineFlagD;
    double engineRealC;
    double engineRealD;
    double engineTimeA;  // s
    int confidence;
    double extraLowValue;
    int afLevel;
    bool hard;
    double cmult;
    int engineIntPairA[2];
    int engineIntB;
    bool engineFlagE, resolveQzss;
    double engineRealE, engineRealF;
    bool residualCorrections;
    double residualMinDistance;
    int fullUpdateAgeSec;
    double textr;  // s
    bool engineFlagG;
    int maxNrtkResidualMm;
    double wlrange;
    bool wideLane, extraLane;
    double ifr;
    bool ionoFree, l1Forced;
    int engineIntC;
    bool sysGroupOff, engineFlagH, narrowLane, ici;
    bool velocityOutput, egf;
    int minSat, engineIntN;
    int degFreedom;
    bool steadyPos, steadyExtrap, gfc, useDpcIncrements;
    bool extraFloatPass;
    int useAltPeriod;
    int altPeriodSec;
    int experiod;  // s
    double iflag;
    double elm;  // degrees
    double engineAngleA, engineAngleB;
    int snrSet;
    // Indexed by system, then by slot, like the other tables of this shape.
    int minSnr[kSys][kSlots];
    int posMode;
    int dynamic;
    bool engineFlagK;
    bool slotFlags[kSys][kSlots];
    bool measures[kSys][kSlots];
    int e5Mode;
    int b2Mode;
    double ftB2i, ftB2a, ftB2b;
    // Three switches and not one per system: kSys is 4, so a loop up to kSys would run past the
    // end of this array.
    bool sysEnable[3], allSysGroup;
    int lockTimeDefaultSec[kSys];
    // Not written by commonReset; specialReset turns it on.
    bool usePreambleInfo;
    double codeErrorScale;
    double phaseSigma;
    double codeSigma[kSys][kSlots];
    double phaseSigmaFactor[kSys][kSlots];
    bool vrs;
    double fixLevelRmsFactor[4];
    bool scaleRms;
    int engineIntPairB[2];
    int engineIntD, extendedPassArg;
    bool engineFlagN, useRoverMeteo;
    bool useBaseMeteo;
    double roverMeteo[3];  // temperature (deg C), pressure (hPa), humidity (%)
    // Tells real readings in roverMeteo from the zeros that a reset puts there.
    bool roverMeteoValid;
    double baseMeteo[3];
    bool baseMeteoValid;
    bool engineFlagO;
    double engineRealG;
    // Same order and units as roverMeteo; the reset fills in 20 deg C, 1010 hPa and 50 %.
    double baseMeteoDefault[3];
    bool engineFlagP;
    double engineRealH;
    double roverMeteoDefault[3];
    int engineIntF;
    int engineSelectA, engineSelectB;
    bool useObsField;
    double engineAngleC;
    // The default of 256 needs nine bits, so these cannot be narrowed to a byte.
    uint16_t engineWordA, engineWordB;
    bool engineFlagQ, engineFlagR;
    double engineRealI, engineRealJ;
    int engineIntPairC[2];
    int engineIntG;
    bool distMode, baselineScale;
    bool distFixed;
    double distValue;
    double distError;
    int distCycles;
    bool distReset;
    int maxPeriodWithoutLevelSec, maxPeriodWithoutFixSec, engineTimeE;
    int circleMode;
    RtkCircle circle;
    uint16_t l1ReferenceMode;
    int engineIntI;
    int resolutionPeriodSec;
    int compareCreditMax;
    bool engineFlagT;
    int engineIntK;
    int engineIntL;
    // Must stay signed, because the reset stores -1 here.
    int seedId;
    double maxBaseline;
    bool dualFreqWatch;
    bool extendedDop, icbCheck;
    bool extSlowRun;
    bool engineFlagW;
    bool testMode;
    int message;
    bool engineFlagY, srp;
    // Set to 1 by specialReset and brgReset; commonReset passes it over.
    int slowLimitMode;
    int sec;
    bool hardamp, ampreset;
    bool engineFlagZ, useFilterSA;
    int engineIntM;
    bool fixPos;
    double pen;
    double holdTolerance;
    bool dgpsRefMode;
    double dgpsRefError;
    int dgpsRefTime;
    bool engineFlagAA;
};

// Settings of the application layer on top of one engine's.
class EngineParamsExtended : public EngineParams {
  public:
    // Leaves the inherited members and the dion group as they are, so it does not replace the
    // other resets.
    void commonResetExtended();
    EngineParamsExtended& commonResetDion();

    bool heightFilterOn;
    int hgtMaxEpoch;
    double hgtMaxErr;
    int hgtMaxEpochAv;
    double hgtMaxErrAv;
    bool aes;
    bool extraSeedOn;
    int extraSeedMaxAgeMs;
    bool useImuInExtern;
    bool extraSeedUseImu;
    int bridgeLag;
    int bridgeMinFloat;
    bool gpsl2basemix;
    double mixcorr;
    bool extFlagA;
    int clockDriftLimitPpm;
    bool so;
    int extstep;  // ms
    int extIntA;
    bool ignoreBaseSnr;
    // The reset turns on the first three entries and leaves the last one off.
    bool useSignal[4];
    // This and the three dion members after it are set by commonResetDion, which returns the
    // object so that calls can be chained.
    int dionPeriod;
    bool dionOn;
    bool dionFlag;
    double dionValue;
    bool baseMix;
    bool pdExtrap;
    int slowPeriodMs;
    bool takeLastRover;
    bool extFlagC;
};
