#include <gtest/gtest.h>

#include <memory>

#include "app/RtkApp.h"

namespace {

struct NoEphemeris : RtkUtils {
    void synchPosData(RecState&, RecState&) override { ++synchs; }
    void getPreciseClockJumps(int, const RecState&, ClockJumps&) override {}
    int prepareSvPos(int, TYPES::SysType, double, int, double, int, Vect3d&, Vect3d&, double&, double&) override {
        return 0;
    }
    int synchs = 0;
};

EngineParamsExtended appSettings() {
    EngineParamsExtended p;
    p.commonReset();
    p.specialReset();
    p.commonResetExtended();
    return p;
}

RecState epochAt(int ms, int station = 1) {
    RecState r;
    r.msOfDay = ms;
    r.hasData = true;
    r.refStationId = static_cast<int16_t>(station);
    return r;
}

}  // namespace

// reset() is carried out by the next fast epoch and then by the next slow epoch; a slow epoch
// before the fast one does not run. A published reset request counts once, however long the
// published record keeps it, and is consumed only after the fast path has seen it.
TEST(RtkApp, ResetHandshakeBetweenThePaths) {
    NoEphemeris utils;
    auto app = std::make_unique<RtkApp>(utils, 20, false, nullptr, nullptr);
    EngineParamsExtended p = appSettings();
    RecState base = epochAt(1000);

    app->reset();
    EXPECT_TRUE(app->resetPending());
    app->runSlowPos(base, p, nullptr, nullptr, nullptr);
    EXPECT_TRUE(app->resetPending());  // the fast side has not reset yet
    EXPECT_EQ(utils.synchs, 0);
    app->runFastPos(epochAt(1000), p);
    EXPECT_TRUE(app->resetPending());
    app->runSlowPos(base, p, nullptr, nullptr, nullptr);
    EXPECT_FALSE(app->resetPending());
    EXPECT_EQ(utils.synchs, 1);  // and the slow run found its rover in the ring

    struct Step {
        bool published;
        bool slow;            // a slow epoch follows the fast one
        bool requestAfterFast;
        bool requestAfterSlow;
    };
    const Step steps[] = {
        {true, false, true, true},     // risen: raised in the working copy
        {true, true, true, false},     // seen by the fast path, then consumed by the slow one
        {true, true, false, false},    // still published: not raised again
        {false, true, false, false},
        {true, true, true, false},     // risen again
    };
    int t = 2000;
    for (const Step& k : steps) {
        p.resetRequest = k.published;
        app->runFastPos(epochAt(t), p);
        EXPECT_EQ(app->workingSettings().resetRequest, k.requestAfterFast) << t;
        if (k.slow) {
            RecState b = epochAt(t);
            app->runSlowPos(b, p, nullptr, nullptr, nullptr);
        }
        EXPECT_EQ(app->workingSettings().resetRequest, k.requestAfterSlow) << t;
        t += 1000;
    }

    // A base station change with `so` off raises the request; with `so` on it does not.
    p.resetRequest = false;
    for (bool so : {false, true}) {
        p.so = so;
        app->runFastPos(epochAt(t), p);
        RecState b = epochAt(t, so ? 3 : 2);
        app->runSlowPos(b, p, nullptr, nullptr, nullptr);
        EXPECT_EQ(app->workingSettings().resetRequest, !so) << so;
        t += 1000;
        app->runFastPos(epochAt(t), p);
        RecState again = epochAt(t, so ? 3 : 2);
        app->runSlowPos(again, p, nullptr, nullptr, nullptr);
        t += 1000;
    }
}

// Rover epochs off the slow period are not kept for the slow path, but their external velocity is
// integrated (at 5 Hz: a gap of 500 ms restarts the record); the record is cut only at whole
// seconds.
TEST(RtkApp, RoverRingAndVelocityIncrements) {
    NoEphemeris utils;
    auto app = std::make_unique<RtkApp>(utils, 20, false, nullptr, nullptr);
    EngineParamsExtended p = appSettings();
    for (int t = 43200000; t <= 43201000; t += 200) {
        RecState r = epochAt(t);
        r.auxVecValid = true;
        r.auxVec[0] = 2.0;
        r.auxSigma = 0.1f;
        app->runFastPos(r, p);
    }
    RecState b = epochAt(43200400);
    EXPECT_FALSE(app->runSlowPos(b, p, nullptr, nullptr, nullptr)->valid);
    EXPECT_EQ(utils.synchs, 0);  // no rover epoch of that time
    Vect3d d;
    ASSERT_TRUE(app->dpc().get(43201000, 43200000, d, false));
    EXPECT_NEAR(d.x, 2.0, 1e-9);
    EXPECT_FALSE(app->dpc().get(43200400, 43200000, d, false));  // one record over the second
    RecState b2 = epochAt(43201000);
    app->runSlowPos(b2, p, nullptr, nullptr, nullptr);
    EXPECT_EQ(utils.synchs, 1);
}

// In the extrapolation mode the 20th slow run after a reset is skipped and the count restarts; in
// the delay mode there is no limit.
TEST(RtkApp, SlowRunLimit) {
    NoEphemeris utils;
    auto app = std::make_unique<RtkApp>(utils, 20, false, nullptr, nullptr);
    for (bool extrapolation : {true, false}) {
        EngineParamsExtended p = appSettings();
        p.pdExtrap = extrapolation;
        ASSERT_EQ(p.slowLimitMode, 1);
        app->reset();
        int t = extrapolation ? 1000 : 100000;
        app->runFastPos(epochAt(t), p);
        for (int run = 1; run <= 20; ++run) {
            RecState b = epochAt(t);
            app->runSlowPos(b, p, nullptr, nullptr, nullptr);
            t += 1000;
            app->runFastPos(epochAt(t), p);
            EXPECT_EQ(app->slowRuns(), extrapolation && run == 20 ? 1 : run + 1) << run;
        }
    }
}

// The bridge keeps fixed slow solutions only in its mode: a float one clears the history and
// counts (up to 60), a fixed one is kept with its rover epoch (at most 11) and makes the epoch
// `lag` solutions back the reference; a seed is asked only after enough float solutions.
TEST(RtkBridge, HistoryOfFixedSolutions) {
    NoEphemeris utils;
    Controller engine;
    RtkBridge bridge(engine, &utils, 11);
    Controller source(TYPES::TaskExtended);
    UserData::DataOut* out = &source.out;
    out->valid = 1;
    out->status = 4;
    out->positionRms = 0.01;
    out->position = Vect3d(6378137.0, 0.0, 0.0);
    for (int k = 0; k < 14; ++k) {
        source.epochTimeMs = 1000 * k;
        bridge.update(epochAt(1000 * k), out, AmpClient::Brg, 2);
    }
    EXPECT_EQ(bridge.historySize(), 11u);
    EXPECT_TRUE(bridge.ready());
    EXPECT_TRUE(bridge.settings().resetRequest);
    Vect3d pos;
    double rms = 0.0;
    EXPECT_FALSE(bridge.getSeed(epochAt(20000), pos, rms, AmpClient::Brg, 1, 30000));  // no float yet

    out->status = 3;
    for (int k = 0; k < 70; ++k)
        bridge.update(epochAt(14000 + k), out, AmpClient::Brg, 2);
    EXPECT_EQ(bridge.floats(), 60);
    EXPECT_EQ(bridge.historySize(), 0u);

    out->status = 4;
    bridge.update(epochAt(90000), out, AmpClient::Auto, 2);  // another mode: all dropped
    EXPECT_EQ(bridge.floats(), 0);
    EXPECT_FALSE(bridge.ready());
}

TEST(RtkApp, ErrorsThatForbidAnExtrapolationBase) {
    for (int code = 0; code < 12; ++code)
        EXPECT_EQ(RtkApp::checkErrCodeForExtrap(code), code == 1 || code == 2 || code == 6 || code == 10) << code;
}
