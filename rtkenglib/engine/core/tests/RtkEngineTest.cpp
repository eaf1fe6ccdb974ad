#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/EngineTables.h"
#include "core/FreqData.h"
#include "core/RtkEngine.h"
#include "core/SysData.h"
#include "core/tests/EpochDataFixture.h"

using epoch_fixture::rangeOf;

namespace {

// A slow engine fed n GPS L1 satellites by hand, as the controller would load them: a base on the
// equator, a rover 100 m east of it, code noise of a few decimetres, integer phase ambiguities.
struct EngineScene {
    std::unique_ptr<RTKEngine> engine;
    const Vect3d base{6378137.0, 0.0, 0.0};
    Vect3d rover{6378137.0, 100.0, 0.0};
    const double lambda = ENGINE::kLightSpeed / ENGINE::kFreq0[0][0];
    const double lambda2 = ENGINE::kLightSpeed / ENGINE::kFreq0[0][1];
    bool secondBand = false;  // also load L2 (both signals)
    Vect3d seedOffset{2.0, -1.5, 3.0};  // of the stand-alone position
    std::vector<Vect3d> sats;
    std::vector<int> ch;
    int timeMs = 36000000;

    explicit EngineScene(int n, TYPES::TaskType task = TYPES::TaskSlow) {
        engine = std::make_unique<RTKEngine>(task, false, false, false, false);
        RTKEngine& e = *engine;
        e.settings.tropoOn = 0;
        e.basePos = base;
        for (int i = 0; i < n; ++i) {
            const double el = (20.0 + 60.0 * i / (n - 1)) * M_PI / 180.0, az = i * 2.4;
            sats.push_back(base + Vect3d(std::sin(el), std::cos(el) * std::sin(az), std::cos(el) * std::cos(az)) * 20e6);
        }
    }

    // Loads one epoch and runs it; returns the output status.
    int epoch() {
        RTKEngine& e = *engine;
        timeMs += 1000;
        e.epochTimeMs = timeMs;
        e.seedPos = e.standAlonePos = rover + seedOffset;
        e.standAloneValid = true;
        const int k = timeMs / 1000;
        for (size_t i = 0; i < sats.size(); ++i) {
            const double noise = 0.3 * std::sin(1.7 * i + 0.9 * k);
            for (TYPES::ReceiverType r : {TYPES::Rover, TYPES::Base}) {
                if (!e.getCell(r, TYPES::GPS, static_cast<int>(i) + 1, 0, 0))
                    return -1;
                const Vect3d& p = r == TYPES::Rover ? rover : base;
                const double range = rangeOf(sats[i], p);
                *e.chan.satPosition = sats[i];
                *e.chan.iod = 5;
                UserData::ChanData::Signal& s = e.chan.freq[TYPES::L1][TYPES::C];
                *s.code = range + (r == TYPES::Rover ? noise : 0.0);
                *s.phase = range + (r == TYPES::Rover ? (4.0 + i) * lambda : 0.0);
                *s.cn0 = 45;
                *s.flags = 1;
                *s.lockMs = 60000 + (timeMs - 36000000);
                for (int g = 0; g < 2 && secondBand; ++g) {
                    UserData::ChanData::Signal& t = e.chan.freq[TYPES::L2][g];
                    if (!t.code || !t.phase)
                        continue;
                    *t.code = range + (r == TYPES::Rover ? noise : 0.0);
                    *t.phase = range + (r == TYPES::Rover ? (4.0 + 2.0 * i) * lambda2 : 0.0);
                    *t.cn0 = 45;
                    *t.flags = 1;
                    *t.lockMs = 60000 + (timeMs - 36000000);
                }
            }
        }
        e.run(nullptr);
        return e.out.status;
    }
};

}  // namespace

TEST(RtkEngine, SlowEngineFixesANoiseFreePhaseScene) {
    EngineScene s(8);
    RTKEngine& e = *s.engine;
    int firstFix = -1;
    for (int k = 0; k < 10; ++k) {
        const int st = s.epoch();
        if (st == 4 && firstFix < 0)
            firstFix = k;
        if (firstFix >= 0) {
            EXPECT_EQ(st, 4) << k;
            EXPECT_NEAR((e.out.position - s.rover).norm2(), 0.0, 0.005) << k;
        }
    }
    ASSERT_GE(firstFix, 0);
    EXPECT_LE(firstFix, 5);
    EXPECT_EQ(e.errorCode, 0);
    EXPECT_EQ(e.out.valid, 1);
    EXPECT_EQ(e.out.satellitesUsed, 8);
    EXPECT_GT(e.out.pdop, 0.0);
    EXPECT_GT(e.out.positionRms, 0.0);
    EXPECT_LT(e.out.positionRms, 0.3);
    EXPECT_EQ(e.out.fixReliability, 1.0);
    EXPECT_EQ(e.out.channelCount, 8);
    EXPECT_NEAR((e.out.baseline - (s.rover - s.base)).norm2(), 0.0, 0.005);
}

TEST(RtkEngine, FloatOnlyAndCodeOnlyModes) {
    EngineScene f(8);
    f.engine->settings.positionMode = 1;
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(f.epoch(), 3) << k;
    EXPECT_NEAR((f.engine->out.position - f.rover).norm2(), 0.0, 0.3);

    // A code-only engine stays code differential and is not reset by it.
    EngineScene c(8);
    c.engine->settings.positionMode = 0;
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(c.epoch(), 2) << k;
    EXPECT_EQ(c.engine->runCount, 3);
    EXPECT_NEAR((c.engine->out.position - c.rover).norm2(), 0.0, 1.0);
}

TEST(RtkEngine, TooFewSatellitesGiveTheStandAlonePosition) {
    EngineScene s(4);
    s.engine->settings.minSats = 6;
    EXPECT_EQ(s.epoch(), 1);
    RTKEngine& e = *s.engine;
    EXPECT_NE(e.errorCode, 0);
    EXPECT_NEAR((e.out.position - e.standAlonePos).norm2(), 0.0, 1e-9);
    EXPECT_TRUE(e.needInit);  // the engine reset itself after the epoch
    EXPECT_EQ(e.status, 0);
}

TEST(RtkEngine, DopAndErrorOrder) {
    EngineScene s(8);
    s.epoch();
    RTKEngine& e = *s.engine;
    // The first error of an epoch stays.
    e.errorCode = 0;
    e.setErrorCode(6);
    e.setErrorCode(19);
    EXPECT_EQ(e.errorCode, 6);
    // Status 1 counts no channel.
    e.status = 1;
    EXPECT_EQ(e.getDop(), 0.0);
    EXPECT_EQ(e.dopMatrix.nRow, 4);
    e.status = 3;
    EXPECT_GT(e.getDop(), 1.0);
    EXPECT_EQ(e.catchers.satCount, 8);
    EXPECT_GE(e.pdop, e.hdop);

    // Resolution is needed unless a non-pending fix is younger than the period.
    e.status = 4;
    e.fixPending = false;
    e.settings.resolutionPeriod = -1;
    EXPECT_FALSE(e.resolutionNeed());
    e.status = 3;
    EXPECT_TRUE(e.resolutionNeed());
}

TEST(RtkEngine, DopNeedsMoreSatellitesThanStatesAndIonosphereNeedsTwoBands) {
    // Satellites on GPS and Galileo: two clock columns. Four satellites leave no DOP, five give one.
    for (int n : {4, 5}) {
        EngineScene s(8);
        s.epoch();
        RTKEngine& e = *s.engine;
        FreqData& gps = e.freq(TYPES::GPS, TYPES::L1);
        FreqData& gal = e.freq(TYPES::GAL, TYPES::L1);
        SysData& g = e.sysOf(TYPES::GAL);
        int kept = 0;
        for (int c = 0; c < gps.channelCount; ++c)
            if (gps.status[c] > 0 && ++kept > n - 2)
                gps.status[c] = 0;
        for (int i = 0; i < 2; ++i) {
            const int c = g.getSVCell(i + 1, 0, 0);
            g.rover.satPosition[c] = s.sats[6 + i];
            gal.status[c] = 2;
        }
        Vect3d p = e.roverPos;
        e.rUpdateGeom(p);
        e.status = 3;
        const double pdop = e.getDop();
        EXPECT_EQ(e.catchers.satCount, n);
        if (n == 4) {
            EXPECT_EQ(pdop, 0.0);
            EXPECT_EQ(e.dopMatrix.nRow, 4);
        } else {
            EXPECT_GT(pdop, 0.0);
        }
        // Only the first band carries channels: no ionosphere figure.
        EXPECT_EQ(e.IonRms(), 0.0);
    }
}

namespace {

// Inverse of a small symmetric matrix by Gauss-Jordan elimination.
std::vector<double> gaussJordanInverse(std::vector<double> a, int n) {
    std::vector<double> b(n * n, 0.0);
    for (int i = 0; i < n; ++i)
        b[i * n + i] = 1.0;
    for (int p = 0; p < n; ++p) {
        const double d = a[p * n + p];
        for (int j = 0; j < n; ++j) {
            a[p * n + j] /= d;
            b[p * n + j] /= d;
        }
        for (int r = 0; r < n; ++r) {
            if (r == p)
                continue;
            const double m = a[r * n + p];
            for (int j = 0; j < n; ++j) {
                a[r * n + j] -= m * a[p * n + j];
                b[r * n + j] -= m * b[p * n + j];
            }
        }
    }
    return b;
}

}  // namespace

// The extended engine's DOP has one clock for every system: four counting channels give a value,
// three none. Its PDOP is the position trace of the inverse normal matrix and its HDOP the
// horizontal part (east and north are y and z on the equator at longitude 0).
TEST(RtkEngine, ExtendedDopNeedsFourChannels) {
    for (int n : {3, 4, 6}) {
        RTKEngine e(TYPES::TaskExtended, false, true, false, false);
        e.basePos = Vect3d(6378137.0, 0.0, 0.0);
        SysData& g = e.sysOf(TYPES::GPS);
        SysData& r = e.sysOf(TYPES::GLN);
        std::vector<Vect3d> los;
        for (int i = 0; i < n; ++i) {
            const double el = (25.0 + 12.0 * i) * M_PI / 180.0, az = i * 1.9;
            const Vect3d sat = e.basePos + Vect3d(std::sin(el), std::cos(el) * std::sin(az), std::cos(el) * std::cos(az)) * 20e6;
            // Half the channels on GLONASS: one clock for both systems.
            SysData& y = i % 2 ? r : g;
            const int c = y.getSVCell(i + 1, 0, 0);
            y.rover.satPosition[c] = y.base.satPosition[c] = sat;
            FreqData& f = e.freq(i % 2 ? TYPES::GLN : TYPES::GPS, i % 3 == 2 ? TYPES::L2 : TYPES::L1);
            f.usable = true;
            f.status[c] = 1;
        }
        Vect3d p = e.basePos;
        e.rUpdateGeom(p);
        for (int i = 0; i < n; ++i) {
            SysData& y = i % 2 ? r : g;
            los.push_back(y.rover.lineOfSight[y.getSVCell(i + 1, 0, 0)]);
        }
        e.status = 4;
        const double pdop = e.getDopExtended();
        if (n < 4) {
            EXPECT_EQ(pdop, 0.0);
            EXPECT_EQ(e.hdop, 0.0);
            EXPECT_EQ(e.dopMatrix.nRow, 4);
            continue;
        }
        std::vector<double> N(16, 0.0);
        for (const Vect3d& u : los) {
            const double a[4] = {u.x, u.y, u.z, 1.0};
            for (int i = 0; i < 4; ++i)
                for (int j = 0; j < 4; ++j)
                    N[i * 4 + j] += a[i] * a[j];
        }
        const std::vector<double> Q = gaussJordanInverse(N, 4);
        EXPECT_NEAR(pdop, std::sqrt(Q[0] + Q[5] + Q[10]), 1e-9 * pdop) << n;
        EXPECT_NEAR(e.pdop, pdop, 0.0);
        EXPECT_NEAR(e.hdop, std::sqrt(Q[5] + Q[10]), 1e-6 * e.hdop) << n;
        // A slow engine's DOP stays 0 for the extended task, and the extended one for a slow engine.
        EXPECT_EQ(e.getDop(), 0.0);
    }
    RTKEngine slow(TYPES::TaskSlow, false, false, false, false);
    EXPECT_EQ(slow.getDopExtended(), 0.0);
}

// The ionosphere figure of two bands is the weighted spread of the single-difference ionosphere
// between satellites: a term common to every satellite (the two bands' clocks) goes into the
// model, what differs per satellite stays, scaled back to metres by the mean weight.
TEST(RtkEngine, IonosphereRmsOfTwoBands) {
    EngineScene s(8);
    s.secondBand = true;
    for (int k = 0; k < 4; ++k)
        s.epoch();
    RTKEngine& e = *s.engine;
    FreqData& one = e.freq(TYPES::GPS, TYPES::L1);
    FreqData& two = e.freq(TYPES::GPS, TYPES::L2);
    e.status = 3;
    two.formInd(TYPES::Used, TYPES::WithL1);
    const int n = two.formedCount;
    ASSERT_GE(n, 6);
    std::vector<int> list(two.formedList.get(), two.formedList.get() + n);
    const double r = s.lambda2 / s.lambda, g = r * r - 1.0;
    struct Case {
        const char* name;
        double common;       // m, in every satellite
        double spread[8];    // m of L1 ionosphere per satellite
    };
    const Case cases[] = {
        {"none", 0.0, {}},
        {"common only", 0.37, {}},
        {"spread", 0.11, {0.01, -0.02, 0.03, 0.0, 0.015, -0.01, 0.02, -0.005}},
        {"one satellite", 0.0, {0.0, 0.0, 0.0, 0.05, 0.0, 0.0, 0.0, 0.0}},
    };
    for (const Case& k : cases) {
        one.cTauValid = two.cTauValid = 0;
        double sw = 0.0, sw2 = 0.0, swI = 0.0;
        std::vector<double> w(n);
        for (int i = 0; i < n; ++i) {
            const int c = list[i];
            one.amb[c] = two.amb[c] = 0.0;
            two.phaseSd[c] = 10.0 + i;
            // L1 advances by I, L2 by I r^2: m1 - m2 = (r^2 - 1) I, plus the common term.
            one.phaseSd[c] = two.phaseSd[c] + k.common + g * k.spread[i];
            w[i] = two.weight(c, OPT::FixedPhase, OPT::IonoFree);
            sw += std::fabs(w[i]);
            sw2 += w[i] * w[i];
            swI += w[i] * w[i] * k.spread[i];
        }
        const double mean = swI / sw2;
        double S = 0.0;
        for (int i = 0; i < n; ++i)
            S += w[i] * w[i] * (k.spread[i] - mean) * (k.spread[i] - mean);
        const double expected = std::sqrt(S / (n - 1)) / (sw / n);
        EXPECT_NEAR(e.IonRms(), expected, 1e-9 + 1e-6 * expected) << k.name;
    }
    // Fixed epochs take the fixed channels: none fixed on the second band, no figure.
    for (int i = 0; i < n; ++i)
        two.status[list[i]] = 1;
    e.status = 4;
    EXPECT_EQ(e.IonRms(), 0.0);
}

// The test pass rounds each float ambiguity to the nearest half cycle: flag 1 marks a distance above
// an eighth of a cycle, flag 5 a rounding that differs from the verified integer; flag 6 a change
// of the epoch interval. (Flags 2 to 4 compare sums of squared distances of at most a quarter
// cycle, scaled by satellite factors below 1, with chi-square bounds of at least 2.7: they stay
// clear on any such epoch.)
TEST(RtkEngine, TestPassFlags) {
    struct Case {
        const char* name;
        double first, others;  // added to the integers: the first used channel, the rest
        int flags[5];          // flags 1 to 5
    };
    const Case cases[] = {
        {"integers", 0.0, 0.0, {0, 0, 0, 0, 0}},
        {"three eighths", 0.375, 0.0, {0, 0, 0, 0, 1}},
        {"just above an eighth", 0.37, 0.0, {1, 0, 0, 0, 1}},
        {"minus three eighths", -0.375, 0.0, {0, 0, 0, 0, 1}},
        {"an eighth everywhere", 0.125, -0.125, {0, 0, 0, 0, 0}},
        {"a fifth everywhere", 0.2, 0.2, {1, 0, 0, 0, 0}},
        {"a whole cycle", 1.0, 0.0, {0, 0, 0, 0, 1}},
    };
    for (const Case& k : cases) {
        // The test pass works at the seed: put it on the rover, so the verified integers are whole.
        EngineScene s(8);
        s.seedOffset = Vect3d();
        for (int i = 0; i < 4; ++i)
            s.epoch();
        RTKEngine& e = *s.engine;
        e.settings.testMode = 1;
        EXPECT_EQ(s.epoch(), 3) << k.name;
        FreqData& f = e.freq(TYPES::GPS, TYPES::L1);
        ASSERT_GE(f.usedCount, 6);
        for (int i = 0; i < f.usedCount; ++i) {
            const int c = f.usedList[i];
            // The pass recomputes the integers from the noise-free phases: they stay as they are.
            f.ambFloat[c] = std::round(f.amb[c]) + (i == 0 ? k.first : k.others);
        }
        EXPECT_EQ(s.epoch(), 3) << k.name;
        for (int j = 0; j < 5; ++j)
            EXPECT_EQ(e.out.testFlags[j], k.flags[j]) << k.name << " flag " << j + 1;
    }

    // Flag 6: 1 s, 1 s, then 2 s between test epochs; the first two leave it clear.
    EngineScene s(8);
    s.engine->settings.testMode = 1;
    const int gaps[] = {0, 0, 0, 1000, 0};
    const int flag6[] = {0, 0, 0, 1, 1};
    for (int k = 0; k < 5; ++k) {
        s.timeMs += gaps[k];
        s.epoch();
        EXPECT_EQ(s.engine->out.testFlags[5], flag6[k]) << k;
    }
}
