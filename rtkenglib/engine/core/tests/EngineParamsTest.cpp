/*
 * Pins down the default engine parameters, the bridge variant of them, and the mapping between fix
 * levels and contrasts. The resets write plain members that the tests read back, so a changed
 * default shows up here. The level mapping is static and is checked in both directions.
 */
#include <gtest/gtest.h>

#include "core/EngineParams.h"

namespace {

EngineParamsExtended defaults() {
    // The four resets fill one object between them, so the values expected below are those left
    // after the last one.
    EngineParamsExtended p;
    p.commonReset();
    p.specialReset();
    p.commonResetExtended();
    p.commonResetDion();
    return p;
}

TEST(EngineParams, Defaults) {
    const EngineParamsExtended p = defaults();
    EXPECT_EQ(p.minSat, 6);
    EXPECT_EQ(p.posMode, 2);
    EXPECT_EQ(p.dynamic, 2);
    EXPECT_EQ(p.elm, 0.0);
    EXPECT_EQ(p.snrSet, 1);
    EXPECT_EQ(p.experiod, 60);
    EXPECT_EQ(p.textr, 30.0);
    EXPECT_TRUE(p.extraLane);
    EXPECT_FALSE(p.wideLane);
    EXPECT_EQ(p.ifr, 10000.0);
    EXPECT_EQ(p.pdopLimit, 20.0);
    EXPECT_EQ(p.minSnr[1][1], 29);
    EXPECT_EQ(p.minSnr[2][2], 30);
    EXPECT_FALSE(p.measures[1][4]);
    EXPECT_TRUE(p.measures[0][5]);
    EXPECT_FALSE(p.measures[3][1]);
    EXPECT_EQ(p.lockTimeDefaultSec[1], 2);
    EXPECT_EQ(p.codeSigma[3][5], 0.6);
    EXPECT_EQ(p.roverMeteoDefault[1], 1010.0);
    EXPECT_EQ(p.circle.mode, 85);
    EXPECT_EQ(p.circle.set, 0);
    EXPECT_TRUE(p.usePreambleInfo);
    EXPECT_EQ(p.slowLimitMode, 1);
    EXPECT_EQ(p.seedId, -1);
    EXPECT_FALSE(p.useSignal[3]);
    EXPECT_EQ(p.slowPeriodMs, 1000);
    EXPECT_EQ(p.dionPeriod, 600);
    EXPECT_TRUE(p.dionOn);
}

TEST(EngineParams, BridgeDefaults) {
    EngineParams p;
    p.commonReset();
    // Values off their defaults, to show that brgReset runs the common reset itself and discards
    // what was set before it.
    p.minSat = 9;
    p.circle.set = 1;
    p.brgReset();
    EXPECT_TRUE(p.wideLane);
    EXPECT_FALSE(p.extraLane);
    EXPECT_EQ(p.dynamic, 3);
    EXPECT_EQ(p.ifr, 0.0);
    EXPECT_EQ(p.pdopLimit, 5.0);
    EXPECT_TRUE(p.resetAll);
    EXPECT_EQ(p.snrSet, 0);
    EXPECT_EQ(p.b2Mode, 1);
    EXPECT_EQ(p.codeErrorScale, 6.0);
    EXPECT_EQ(p.engineIntL, 15);
    EXPECT_FALSE(p.srp);
    EXPECT_EQ(p.minSat, 6);  // the common defaults come first
    EXPECT_EQ(p.circle.set, 0);
    EXPECT_TRUE(p.usePreambleInfo);
}

TEST(EngineParams, FixLevelsAndContrasts) {
    for (int c = -1; c <= 10; ++c) {
        // Contrasts 4, 6 and 8 survive the round trip. Others fall back to 2: 5 comes back as 2,
        // and so does -1. Levels outside the enumeration, such as 4 and -1, give 0, which no
        // contrast in this loop returns.
        const int back = EngineParams::fixLevelToContrast(EngineParams::contrastToFixLevel(c));
        EXPECT_EQ(back, (c == 4 || c == 6 || c == 8) ? c : 2) << c;
    }
    EXPECT_EQ(EngineParams::contrastToFixLevel(EngineParams::fixLevelToContrast(OPT::FixLevel0)), OPT::FixLevel0);
    EXPECT_EQ(EngineParams::fixLevelToContrast(static_cast<OPT::FixLevel>(4)), 0);
    EXPECT_EQ(EngineParams::fixLevelToContrast(static_cast<OPT::FixLevel>(-1)), 0);
}

}  // namespace
