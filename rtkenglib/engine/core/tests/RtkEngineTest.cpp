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
        e.seedPos = e.standAlonePos = rover + Vect3d(2.0, -1.5, 3.0);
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
