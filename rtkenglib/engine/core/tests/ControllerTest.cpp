#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/Controller.h"
#include "core/FreqData.h"
#include "core/SysData.h"
#include "core/tests/ControllerScene.h"
#include "core/tests/EpochDataFixture.h"

using epoch_fixture::rangeOf;
using namespace controller_scene;

TEST(Controller, CarrierFrequencies) {
    struct Case {
        TYPES::SysType sys;
        int band, param;
        double mhz;
    };
    for (const Case& c : {Case{TYPES::GLN, 0, -7, 1598.0625}, Case{TYPES::GLN, 1, 6, 1248.625},
                          Case{TYPES::GLN, 4, 2, 401.1}, Case{TYPES::BDS, 1, 1, 1176.45},
                          Case{TYPES::BDS, 3, 1, 384.648}, Case{TYPES::GAL, 2, 1, 1191.795},
                          Case{TYPES::GAL, 4, 1, 383.625}, Case{TYPES::GPS, 3, 0, 347.82}})
        EXPECT_NEAR(Controller::carrier(c.sys, c.band, c.param), c.mhz * 1e6, 1e-3) << c.sys << " " << c.band;
}

TEST(Controller, ConvertTranslatesTheSettings) {
    Controller e;
    EngineParams p = defaults();
    p.elm = 15.0;
    p.textr = 2.5;
    p.experiod = 45;
    p.codeErrorScale = 4.0;
    p.codeSigma[1][2] = 0.5;
    p.phaseSigmaFactor[3][4] = 2.0;
    p.minSnr[2][4] = 33;
    p.measures[0][3] = false;
    p.resolutionPeriodSec = 9;
    p.dynamic = 1;
    p.posMode = 1;
    p.resolveQzss = false;
    e.convert(p, 0.0);
    const RTKSettings& s = e.settings;
    EXPECT_NEAR(s.elevationMask, std::sin(15.0 * M_PI / 180.0), 1e-15);
    EXPECT_EQ(s.fixAgeLimit, 2500);
    EXPECT_EQ(s.maxCorrectionAge, 45000);
    EXPECT_DOUBLE_EQ(s.rangeZenithWeight[0][0][0], 1.0 / (4.0 * 0.6));
    EXPECT_DOUBLE_EQ(s.rangeZenithWeight[1][1][0], 1.0 / (4.0 * 0.5));
    EXPECT_DOUBLE_EQ(s.phaseSigma[3][2][0], 0.1);
    EXPECT_DOUBLE_EQ(s.phaseSigma[0][0][0], 0.05);
    EXPECT_EQ(s.qualityThreshold[2][2][0], 33);
    // A wide lane's code weight follows from its bands' weights: GPS L1-L2 with 2.4 m on both bands.
    const double l1 = 1575.42 * 2.4, l2 = 1227.60 * 2.4;
    EXPECT_NEAR(s.rangeZenithWeight[0][3][0], 347.82 / std::sqrt(l1 * l1 + l2 * l2), 1e-12);
    EXPECT_EQ(s.signalUse[0][1][1], 0);
    EXPECT_EQ(s.signalUse[0][1][0], 1);
    EXPECT_EQ(s.resolutionPeriod, 9000);
    EXPECT_EQ(s.extrapolationMode, 1);
    EXPECT_EQ(s.positionMode, 1);
    EXPECT_EQ(s.noSearch, 1);
    EXPECT_EQ(s.qzssFix, 1);  // float only resolves QZSS whatever the switch says
    EXPECT_EQ(s.minSats, 6);
    EXPECT_EQ(s.minRedundancy, 1);
    EXPECT_EQ(s.useLastFix, 1);
    EXPECT_EQ(s.fixWideLane[0], 0);
    EXPECT_EQ(s.fixWideLane[1], 1);
    EXPECT_DOUBLE_EQ(s.longBaselineDistance, 10000.0);
    EXPECT_DOUBLE_EQ(s.residualMinDistance, 10000.0);
    // The scintillation detector's settings arrive: switched off by default, with their values.
    EXPECT_EQ(s.scinOn, 0);
    p.engineFlagQ = true;
    p.engineRealJ = 0.05;
    p.engineIntPairC[1] = 90;
    e.convert(p, 0.0);
    EXPECT_EQ(s.scinOn, 1);
    EXPECT_EQ(s.scinReportOnly, 0);
    EXPECT_DOUBLE_EQ(s.scinThrLow, 0.02);
    EXPECT_DOUBLE_EQ(s.scinThrHigh, 0.05);
    EXPECT_EQ(s.scinMinSats, 3);
    EXPECT_EQ(s.scinWindowSec, 90);
    EXPECT_EQ(s.scinWeightMode, 2);

    // A base farther than the distances: wide-lane forced, the distances become 0; the reset scope.
    p.resetAll = true;
    p.vrs = true;
    e.convert(p, 50000.0);
    EXPECT_EQ(s.fixWideLane[0], 1);
    EXPECT_EQ(s.fixWideLane[1], 0);
    EXPECT_EQ(s.longBaselineDistance, 0.0);
    EXPECT_EQ(s.residualMinDistance, 0.0);
    EXPECT_EQ(s.useLastFix, 0);
    EXPECT_EQ(s.resetBiases, 1);
    EXPECT_EQ(s.resetScintillation, 1);
    EXPECT_DOUBLE_EQ(s.phaseSigma[3][2][0], 0.1);
    EXPECT_DOUBLE_EQ(s.phaseSigma[0][0][0], 0.1);
}

TEST(Controller, SetDataLoadsTheCells) {
    Scene sc(6);
    RecState rover, base;
    sc.fill(rover, true, 0);
    sc.fill(base, false, 0);
    base.sat[2].dtsv = 12.5;
    rover.sat[4].svPosValid = false;  // no orbit: left out
    rover.sat[5].enabled = 0;         // switched off: left out
    Controller e;
    const EngineParams p = defaults();
    e.setData(rover, base, p, nullptr, nullptr, false);
    EXPECT_TRUE(e.dataLoaded);
    EXPECT_EQ(e.epochTimeMs, sc.ms);
    EXPECT_EQ(e.date.year, 2024);
    EXPECT_EQ(e.basePosValid, 1);
    EXPECT_TRUE(e.standAloneValid);
    EXPECT_NEAR((e.seedPos - rover.pos.xyz).norm2(), 0.0, 0.0);
    EXPECT_EQ(e.bandKind[0][0], 1);  // the base has only P on L2

    SysData& y = e.sysOf(TYPES::GPS);
    FreqData& l1 = e.freq(TYPES::GPS, TYPES::L1);
    FreqData& l2 = e.freq(TYPES::GPS, TYPES::L2);
    FreqData& wl = e.freq(TYPES::GPS, TYPES::WL12);
    const int c2 = y.getSVCell(2, 0, 0);
    EXPECT_DOUBLE_EQ(l1.base.code[TYPES::C][c2], base.sat[2].pr[0] + 12.5);
    EXPECT_DOUBLE_EQ(l1.base.phase[TYPES::C][c2], kL1 * base.sat[2].ph[0] + 12.5);
    EXPECT_DOUBLE_EQ(l2.base.phase[TYPES::P][c2], kL2 * base.sat[2].ph[3] + 12.5);
    EXPECT_EQ(l1.base.cn0[TYPES::C][c2], 45);
    EXPECT_EQ(l1.base.flags[TYPES::C][c2], 1);
    EXPECT_EQ(l1.rover.lockMs[TYPES::C][c2], 60000);
    EXPECT_DOUBLE_EQ(l1.rover.rangeRate[TYPES::C][c2], -kL1);
    // The first epoch chose P on L2: its wide lane waits for an epoch without a change.
    const SatObsState& r2 = rover.sat[2];
    EXPECT_EQ(wl.rover.cn0[TYPES::C][c2], 0);
    EXPECT_TRUE(e.bandChanged[0][0]);
    e.setData(rover, base, p, nullptr, nullptr, false);
    EXPECT_FALSE(e.bandChanged[0][0]);
    // Wide lane of L1 C with L2 P: phase in metres of the wide-lane wavelength.
    EXPECT_NEAR(wl.rover.phase[TYPES::C][c2], (r2.ph[0] - r2.ph[3]) * kC / 347.82e6, 1e-6);
    EXPECT_NEAR(wl.rover.code[TYPES::C][c2], (1575.42 * r2.pr[0] - 1227.60 * r2.pr[3]) / 347.82, 1e-6);
    EXPECT_EQ(wl.rover.cn0[TYPES::C][c2], 45);
    EXPECT_EQ(wl.rover.lockMs[TYPES::C][c2], 60000);
    EXPECT_EQ(wl.rover.cn0[TYPES::P][c2], 0);  // no P on L1
    // The satellites without orbit or switched off carry no signal this epoch.
    const int c4 = y.getSVCell(4, 0, 0), c5 = y.getSVCell(5, 0, 0);
    EXPECT_EQ(l1.rover.cn0[TYPES::C][c4], 0);
    EXPECT_EQ(l1.rover.cn0[TYPES::C][c5], 0);
    EXPECT_EQ(l1.base.cn0[TYPES::C][c4], 45);
}

// Each Galileo satellite's E5 source (E5a in slot 4, E5b in slot 1, AltBOC in slot 3) reaches the
// third band with its own carrier: the decision counts frequency steps from E5a.
TEST(Controller, GalileoE5SourcesKeepTheirCarrier) {
    struct Case {
        int sourceSlot;
        int freqNumber;
        double mhz;
    };
    const Case cases[] = {{4, 0, 1176.45}, {1, 2, 1207.14}, {3, 1, 1191.795}};
    Scene sc(3);
    RecState rover, base;
    for (int isRover = 0; isRover < 2; ++isRover) {
        RecState& r = isRover ? rover : base;
        sc.fill(r, isRover != 0, 0);
        for (int g = 0; g < 4; ++g)
            r.sysStart[g] = 0;  // every satellite in the Galileo group
        for (int i = 0; i < 3; ++i) {
            SatObsState& s = r.sat[i];
            s.system = 8;
            for (int slot = 1; slot < 6; ++slot)
                s.prState[slot] = s.phState[slot] = s.bnState[slot] = 0;
            const int k = cases[i].sourceSlot;
            s.pr[k] = s.pr[0];
            s.ph[k] = 1000.0 + i;
            s.prState[k] = s.phState[k] = s.bnState[k] = s.ttState[k] = 3;
            s.bn[k] = 45;
            s.bnc[k] = 600000;
            s.tt[k] = 60;
        }
        r.fillInd();
    }
    Controller e;
    e.setData(rover, base, defaults(), nullptr, nullptr, false);
    SysData& y = e.sysOf(TYPES::GAL);
    FreqData& e5 = e.freq(TYPES::GAL, TYPES::L3);
    for (int i = 0; i < 3; ++i) {
        int c = -1;
        for (int k = 0; k < y.channelCount; ++k)
            if (y.slotOf[k] == i)
                c = k;
        ASSERT_GE(c, 0) << i;
        EXPECT_EQ(y.freqNumber[c], cases[i].freqNumber) << i;
        EXPECT_NEAR(e5.rover.phase[TYPES::C][c], kC / (cases[i].mhz * 1e6) * (1000.0 + i), 1e-6) << i;
    }
}

TEST(Controller, SignalChoiceAndCodeOnly) {
    Scene sc(6);
    RecState rover, base;
    sc.fill(rover, true, 0);
    sc.fill(base, false, 0);
    rover.sat[1].phState[0] = 0;  // C code without phase
    rover.sat[1].bnState[3] = 1;  // present, C/N0 unknown: 100
    Controller e;
    e.setData(rover, base, defaults(), nullptr, nullptr, false);
    SysData& y = e.sysOf(TYPES::GPS);
    const int c1 = y.getSVCell(1, 0, 0);
    FreqData& l1 = e.freq(TYPES::GPS, TYPES::L1);
    FreqData& l2 = e.freq(TYPES::GPS, TYPES::L2);
    EXPECT_EQ(l1.rover.cn0[TYPES::C][c1], 0);
    EXPECT_EQ(l2.rover.cn0[TYPES::P][c1], 100);

    // Code only: the code is loaded without its phase.
    Controller k;
    EngineParams p = defaults();
    p.posMode = 0;
    k.setData(rover, base, p, nullptr, nullptr, false);
    FreqData& k1 = k.freq(TYPES::GPS, TYPES::L1);
    EXPECT_EQ(k1.rover.cn0[TYPES::C][k.sysOf(TYPES::GPS).getSVCell(1, 0, 0)], 45);
}

TEST(Controller, EpochGapAndSecondSetLock) {
    Scene sc(6);
    RecState rover, base;
    Controller e;
    sc.fill(rover, true, 0);
    sc.fill(base, false, 0);
    e.setData(rover, base, defaults(), nullptr, nullptr, false);
    EXPECT_EQ(e.epochGapMs, 0);
    sc.ms += 2000;
    sc.fill(rover, true, 1);
    sc.fill(base, false, 1);
    rover.sat[0].bnc[0] = 1500;  // locked for less than the gap: its C/N0 is not taken
    e.setData(rover, base, defaults(), nullptr, nullptr, false);
    EXPECT_EQ(e.epochGapMs, 2000);
    const int c0 = e.sysOf(TYPES::GPS).getSVCell(0, 0, 0);
    EXPECT_EQ(e.freq(TYPES::GPS, TYPES::L1).rover.cn0[TYPES::C][c0], 0);
    EXPECT_EQ(e.freq(TYPES::GPS, TYPES::L1).base.cn0[TYPES::C][c0], 45);
    // An epoch from the past counts no gap.
    sc.ms -= 5000;
    sc.fill(rover, true, 2);
    sc.fill(base, false, 2);
    e.setData(rover, base, defaults(), nullptr, nullptr, false);
    EXPECT_EQ(e.epochGapMs, 0);
}

// Epochs loaded through the controller alone fix and hold the rover.
TEST(Controller, LoadedEpochsFixTheRover) {
    Scene sc(8);
    RecState rover, base;
    Controller e;
    EngineParams p = defaults();
    p.elm = 10.0;
    e.settings.tropoOn = 0;
    int firstFix = -1;
    for (int k = 0; k < 12; ++k) {
        sc.ms += 1000;
        sc.fill(rover, true, k);
        sc.fill(base, false, k);
        e.setData(rover, base, p, nullptr, nullptr, false);
        e.settings.tropoOn = 0;
        e.run();
        if (e.out.status == 4 && firstFix < 0)
            firstFix = k;
        // The epoch after the wide lanes first appear may fall back to code (seen on real data too).
        if (k >= 3) {
            EXPECT_EQ(e.out.status, 4) << k;
            EXPECT_NEAR((e.out.position - sc.rover).norm2(), 0.0, 0.005) << k;
        }
    }
    ASSERT_GE(firstFix, 0);
    EXPECT_LE(firstFix, 1);
}

// Extended passes: a slow engine fixes the rover; an extended engine takes its exchange record and
// the rover's epoch of that time as its base and carries the fix to the rover's next epoch. The
// BAM variant only says whether the antenna left the reference position; the hold keeps a
// stop-and-go rover on the reference until it moves farther than the tolerance.
TEST(Controller, ExtendedPassesCarryTheFixToTheNextEpoch) {
    struct Case {
        const char* name;
        Vect3d move;
        int refStatus, refAge;
        bool bam, held;
        double shiftX;
        int status, error;
        bool atReference;  // the output stays at the reference position
    };
    const Vect3d kMove(0.3, -0.2, 0.1), kSmall(0.02, 0.0, 0.01);
    const Case cases[] = {
        {"follows", kMove, 4, 0, false, false, 0.0, 4, 0, false},
        {"shifted", kMove, 4, 0, false, false, 1.0, 4, 0, false},
        {"float reference", kMove, 3, 0, false, false, 0.0, 3, 0, false},
        {"stand-alone reference", kMove, 1, 0, false, false, 0.0, 1, 12, false},
        {"old corrections", kMove, 4, 40000, false, false, 0.0, 1, 12, false},
        {"bam still", Vect3d(), 4, 0, true, false, 0.0, 4, 0, true},
        {"bam moved", kMove, 4, 0, true, false, 0.0, 3, 0, true},
        {"held, small move", kSmall, 4, 0, false, true, 0.0, 4, 0, true},
        {"held, moved", kMove, 4, 0, false, true, 0.0, 4, 0, false},
    };
    for (const Case& k : cases) {
        Scene sc(8);
        RecState rover, base, then;
        Controller slow;
        EngineParams p = defaults();
        p.elm = 10.0;
        for (int i = 0; i < 6; ++i) {
            sc.ms += 1000;
            sc.fill(rover, true, i);
            sc.fill(base, false, i);
            slow.setData(rover, base, p, nullptr, nullptr, false);
            slow.settings.tropoOn = 0;
            slow.run();
        }
        ASSERT_EQ(slow.out.status, 4) << k.name;
        then = rover;
        then.pos.posType = 1;
        EngineExchangeData x;
        x.getFrom(slow.out);
        x.valid = 1;
        x.status = k.refStatus;
        x.age = k.refAge;
        x.fixHeld = k.held ? 1 : 0;

        sc.ms += 1000;
        sc.move = k.move;
        sc.fill(rover, true, 6);
        Controller ext(TYPES::TaskExtended);
        ext.setData(rover, then, p, nullptr, nullptr, false);
        ext.settings.tropoOn = 0;
        ext.settings.bamMode = k.bam ? 1 : 0;
        ext.settings.extrapolationMode = k.held ? 2 : 3;
        ext.extendedShift = Vect3d(k.shiftX, 0.0, 0.0);
        ext.runExtended(x);
        EXPECT_EQ(ext.out.status, k.status) << k.name;
        EXPECT_EQ(ext.errorCode, k.error) << k.name;
        if (k.error != 0)
            continue;
        const Vect3d want = k.atReference ? x.position : sc.rover + k.move + Vect3d(k.shiftX, 0.0, 0.0);
        EXPECT_NEAR((ext.out.position - want).norm2(), 0.0, k.atReference ? 1e-9 : 0.005) << k.name;
        if (k.held) {
            EXPECT_EQ(ext.floatHold, k.atReference) << k.name;
        }
    }
}
