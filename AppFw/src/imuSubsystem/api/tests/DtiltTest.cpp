/*
 * Tests the dynamic-tilt engine on its own and then through the dtilt functions. The fixture feeds
 * an engine matching GNSS and navigation solutions, epoch by epoch, and reads the state it moves
 * to. The last test goes through registered callbacks instead: time and GNSS data come in through
 * them, and finished records leave through a sink that collects them. Callbacks, the task layer
 * and xcfg are process-wide, so they are released or reset at the end.
 */
#include <gtest/gtest.h>

#include "imuSubsystem/tools/tests/XmCapture.h"

#include <string>
#include <vector>

#include "imuSubsystem/api/dtilt.h"
#include "imuSubsystem/api/ximutasks.h"
#include "imuSubsystem/tools/xmhost.h"

namespace {

// GoogleTest builds a new fixture for each test, so the engine and the clock t start afresh. cfg
// is declared ahead of engine because members are constructed in that order and the engine's
// constructor takes it.
struct DtiltEngineFixture : testing::Test {
    XMDynamicTiltConfig cfg;
    XMDynamicTiltEngine engine{cfg};
    int t = 1000;

    void SetUp() override {
        cfg.init();
        // The period of 100 matches the step of t in epoch(), so 30 epochs stand for 3 s.
        setGetPosMsIntCallback([] { return 100; });
    }
    void TearDown() override { setGetPosMsIntCallback(nullptr); }

    // One epoch: a GNSS solution of type g, then a navigation solution in engine state c.
    int epoch(int c, std::uint8_t g = 4, std::uint8_t motion = 1) {
        // Both solutions and the update carry the same time, since an update whose time differs
        // from the navigation solution invalidates the attitude.
        t += 100;
        XMGnssMeasurement m;
        m.init();
        m.time = t;
        m.solType = g;
        m.antEcefPos[0] = 4e6;
        m.antEcefPos[1] = 1e6;
        m.antEcefPos[2] = 4.8e6;
        engine.processGnssSolution(m);
        xqm::VisorSolution2 v{};
        v.time = static_cast<std::uint32_t>(t);
        v.solutionInfo = static_cast<std::uint8_t>(c);
        v.q[0] = 0.9f;
        v.q[1] = 0.1f;
        // Variances: their square roots, 0.02, 0.01 and 0.03, are what the solution reports in
        // qRmse.
        v.pDiag[0] = 4e-4f;
        v.pDiag[1] = 1e-4f;
        v.pDiag[2] = 9e-4f;
        v.navigatingFlag = c >= 9 && c <= 11;
        v.gnssSolType = g;
        // The motion code sits in the top byte of the flags; the default 1 gives 0x01000000 and
        // shows up as event bit 0.
        v.flags = static_cast<std::uint32_t>(motion) << 24;
        engine.processIntegratedDebugSolution(v);
        engine.updateDynamicTiltSolution(t);
        return engine.getState();
    }
    XMDynamicTiltSolution solution() {
        XMDynamicTiltSolution s;
        engine.provideDynamicTiltSolution(s);
        return s;
    }
};

}  // namespace

TEST_F(DtiltEngineFixture, StatesFollowTheNavigationEngine) {
    engine.runInMode(kXMDynamicTiltMode_DTilt);
    EXPECT_EQ(engine.getState(), 2);
    EXPECT_EQ(epoch(XMVEngine::idle), 2) << "idle right after the start is the engine starting";
    EXPECT_EQ(epoch(XMVEngine::init_state), 2);
    EXPECT_EQ(epoch(XMVEngine::wait_stop), 3);
    EXPECT_EQ(epoch(XMVEngine::alignment), 4);
    EXPECT_EQ(epoch(XMVEngine::wait_start), 5);
    EXPECT_EQ(epoch(XMVEngine::yaw_test), 6);
    // Good working epochs do not lead to state 7 at once: the engine stays in 6 for 30 of them, 3
    // s, and changes on the 31st.
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(epoch(XMVEngine::working), 6) << i;
    }
    EXPECT_EQ(epoch(XMVEngine::working), 7);
    const XMDynamicTiltSolution s = solution();
    EXPECT_EQ(s.timeStamp, t);
    EXPECT_EQ(s.state, 7);
    EXPECT_EQ(s.attitudeValid, 1);
    EXPECT_FLOAT_EQ(s.qRmse[0], 0.02f);
    EXPECT_FLOAT_EQ(s.qRmse[2], 0.03f);
    EXPECT_FLOAT_EQ(s.q[1], 0.1f);
    EXPECT_EQ(s.opAreaValid, 1);
    // The longitude follows from the fixture's ECEF position: atan2(1e6, 4e6) is 14.036 degrees.
    EXPECT_NEAR(s.opAreaLon_deg, 14.036, 0.001);
    EXPECT_EQ(s.gnssPosType, 4);
    EXPECT_EQ(s.events, 1u) << "standing, fixed";

    // A short loss of fix: 8, then 7 again without settling.
    EXPECT_EQ(epoch(XMVEngine::working, 3), 8);
    EXPECT_EQ(solution().events, (1u << 0) | (1u << 7));
    EXPECT_EQ(epoch(XMVEngine::working), 7);
    // A long one: 32 epochs without fix raise a settling period of 3 s.
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(epoch(XMVEngine::working, 3), 8);
    }
    // After 3.2 s without fix the 30 epochs in state 6 are required again, as at the first start.
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(epoch(XMVEngine::working), 6) << i;
    }
    EXPECT_EQ(epoch(XMVEngine::working), 7);
}

TEST_F(DtiltEngineFixture, HaltsOnStatesItCannotUse) {
    struct Case {
        std::vector<int> before;
        int code;
        const char* words;
    };
    // Idle is accepted as long as the engine is starting, so the first case passes through
    // wait_stop to make it an error. The other codes halt the engine straight after the run call.
    const Case cases[] = {
        {{XMVEngine::wait_stop}, XMVEngine::idle, "Got IDLE integrated solution state after init"},
        {{}, XMVEngine::calibration_1, "Got unexpected integrated solution state = 9"},
        {{}, XMVEngine::calibration_2, "Got unexpected integrated solution state = 10"},
        {{}, XMVEngine::static_bias_est, "Got unexpected integrated solution state = 2"},
        {{}, 13, "Got unknown integrated solution state = 13"},
    };
    for (const Case& c : cases) {
        engine.runInMode(kXMDynamicTiltMode_DTilt);
        for (int code : c.before) {
            epoch(code);
        }
        // The epoch runs inside the capture because the message is printed while it is processed;
        // the state 1 is checked in the same pass.
        const std::string out = xmCapturedStdout([&] { EXPECT_EQ(epoch(c.code), 1) << c.code; });
        EXPECT_NE(out.find(c.words), std::string::npos) << out;
        // A good state does not lift the halt; the runInMode call at the top of the loop does,
        // which lets one engine serve all cases.
        EXPECT_EQ(epoch(XMVEngine::working), 1) << "halted until the next run";
        EXPECT_EQ(solution().attitudeValid, 0);
    }
}

TEST_F(DtiltEngineFixture, LevelModeAndGnssEvents) {
    engine.runInMode(kXMDynamicTiltMode_ELevel);
    EXPECT_EQ(epoch(XMVEngine::init_state, 0), 2);
    XMDynamicTiltSolution s = solution();
    EXPECT_EQ(s.attitudeValid, 0);
    // Solution type 0 sets bit 7, no fix, and bit 8, no solution, together. Type 3 sets only the
    // first of them.
    EXPECT_EQ(s.events & ((1u << 7) | (1u << 8)), (1u << 7) | (1u << 8));
    // The measurement does carry coordinates, but with solution type 0 they are not taken as the
    // operating area.
    EXPECT_EQ(s.opAreaValid, 0) << "no position yet";
    EXPECT_EQ(epoch(XMVEngine::e_leveling, 0), 9);
    s = solution();
    EXPECT_EQ(s.attitudeValid, 1);
    // Level mode reports 1000 for these two components in place of the fed deviations of 0.02 and
    // 0.03, although the attitude counts as valid.
    EXPECT_EQ(s.qRmse[0], 1000.0f);
    EXPECT_EQ(s.qRmse[2], 1000.0f);
    EXPECT_EQ(epoch(XMVEngine::e_leveling, 4), 9);
    EXPECT_EQ(solution().events & ((1u << 7) | (1u << 8)), 0u);
    EXPECT_EQ(solution().opAreaValid, 1);

    // The GNSS time tag is not compared in level mode, the navigation time tag is.
    XMGnssMeasurement m;
    m.init();
    m.time = 5;
    engine.processGnssSolution(m);
    engine.updateDynamicTiltSolution(t);
    EXPECT_EQ(solution().attitudeValid, 1);
    // One unit off the navigation time is enough: the attitude becomes invalid and q falls back to
    // the identity, while the state remains 9.
    const std::string out = xmCapturedStdout([&] { engine.updateDynamicTiltSolution(t + 1); });
    EXPECT_NE(out.find("Timestamps does NOT coincide! Update ts = "), std::string::npos) << out;
    s = solution();
    EXPECT_EQ(s.attitudeValid, 0);
    EXPECT_EQ(s.state, 9);
    EXPECT_EQ(s.q[0], 1.0f);
}

TEST_F(DtiltEngineFixture, EventsOutliveADisableUntilTheNextRun) {
    engine.runInMode(kXMDynamicTiltMode_DTilt);
    epoch(XMVEngine::wait_stop, 0);
    engine.runInMode(kXMDynamicTiltMode_Off);
    // Switching off takes the mode to state 0 but keeps the event bits of the last epoch. The next
    // run clears them, so the update after it reports 0 with no new data.
    engine.updateDynamicTiltSolution(t);
    EXPECT_EQ(solution().state, 0);
    EXPECT_NE(solution().events & (1u << 8), 0u);
    engine.runInMode(kXMDynamicTiltMode_DTilt);
    engine.updateDynamicTiltSolution(t);
    EXPECT_EQ(solution().events, 0u);
    XMDynamicTiltSolution r;
    // Event numbers end at 9: setting 10 is refused, and asking for 12 yields false.
    EXPECT_FALSE(r.setEvent(true, static_cast<XMDynamicTiltStateEvent>(10)));
    EXPECT_TRUE(r.setEvent(true, static_cast<XMDynamicTiltStateEvent>(9)));
    EXPECT_TRUE(r.getEvent(static_cast<XMDynamicTiltStateEvent>(9)));
    EXPECT_FALSE(r.getEvent(static_cast<XMDynamicTiltStateEvent>(12)));
}

namespace {

// The sink and the callbacks below capture nothing, so the collected records and the current epoch
// time are shared through these globals.
std::vector<XMDynamicTiltSolution> g_dtiltOut;
void dtiltTestSink(const XMDynamicTiltSolution& s) { g_dtiltOut.push_back(s); }
unsigned int g_dtiltReq = 0;

}  // namespace

TEST(DtiltApi, UpdatesAndOutputThroughTheLogBuffer) {
    setGetTimeReqCallback([] { return g_dtiltReq; });
    setGetTimeCallback([] { return g_dtiltReq + 3; });
    setGetPosMsIntCallback([] { return 100; });
    setGetGnssDataCallback([](XMApiGnssData& g) {
        g.reset();
        g.timeReq = g_dtiltReq;
        g.solutionType = 4;
    });
    register_callback_for_dtilt_sol_output(dtiltTestSink);
    xmCapturedStdout([] { dtilt_init(); });
    // Drops whatever was delivered during the setup, so that the counts below cover only the calls
    // made here.
    g_dtiltOut.clear();

    // Disabled: nothing is pushed and the output is an empty record of the epoch.
    g_dtiltReq = 7000;
    dtilt_update();
    outputDynamicTiltSolution();
    // Fatal on purpose: the next lines read element 0, which must exist.
    ASSERT_EQ(g_dtiltOut.size(), 1u);
    EXPECT_EQ(g_dtiltOut[0].timeStamp, 7000);
    EXPECT_EQ(g_dtiltOut[0].state, 0);
    EXPECT_EQ(g_dtiltOut[0].q[0], 1.0f);
    EXPECT_EQ(g_dtiltOut[0].qRmse[1], 1000.0f);

    // The refused run must not leak into the task layer, so its state is noted first and compared
    // afterwards, along with the enabled flag.
    const int stateBefore = ximuGetLayerState();
    const std::string out = xmCapturedStdout([] { dtilt_run(kXMDynamicTiltMode_DTilt); });
    EXPECT_NE(out.find("dtilt_run || Can not run dtilt (not enabled or not init)!"), std::string::npos);
    EXPECT_EQ(ximuGetLayerState(), stateBefore);
    EXPECT_FALSE(getXimuEnabledFlag());

    // Enabled and run: the task layer is forced on and asked to start; five updates, the fifth is output.
    dtilt_enable(true);
    xmCapturedStdout([] { dtilt_run(kXMDynamicTiltMode_DTilt); });
    EXPECT_TRUE(getXimuEnabledFlag());
    EXPECT_EQ(getXimuRunMode(), kXMXimuEngineRunMode_Navigation);
    EXPECT_EQ(ximuGetLayerState(), kXimuLayerStartRequested);
    // Starting the tilt mode writes its own limits into xcfg, which is why the defaults are
    // restored at the end.
    EXPECT_EQ(xcfg.algParams.maxDeadReckonNavTime, 5.0);
    EXPECT_EQ(xcfg.imuParams.gyroMaxValue_dps, 450.0);
    EXPECT_EQ(dtilt_getRunMode(), kXMDynamicTiltMode_DTilt);
    g_dtiltOut.clear();
    xmCapturedStdout([] {
        // Updates carry the times 8100 to 8500. A single output call must deliver one record, the
        // newest, not five. Its state is 2, starting, as no navigation solution has arrived.
        for (int i = 1; i <= 5; ++i) {
            g_dtiltReq = 8000 + 100 * i;
            dtilt_update();
        }
        outputDynamicTiltSolution();
    });
    ASSERT_EQ(g_dtiltOut.size(), 1u);
    EXPECT_EQ(g_dtiltOut[0].timeStamp, 8500);
    EXPECT_EQ(g_dtiltOut[0].mode, 1);
    EXPECT_EQ(g_dtiltOut[0].state, 2);

    // Back to mode 0 restores the task layer's own flag; disabling empties the buffer.
    xmCapturedStdout([] { dtilt_run(kXMDynamicTiltMode_Off); });
    EXPECT_FALSE(getXimuEnabledFlag());
    dtilt_enable(false);
    g_dtiltOut.clear();
    g_dtiltReq = 9000;
    // With the buffer emptied, the output is a blank record stamped with the requested time 9000
    // and mode 0, not the earlier one of 8500.
    outputDynamicTiltSolution();
    ASSERT_EQ(g_dtiltOut.size(), 1u);
    EXPECT_EQ(g_dtiltOut[0].timeStamp, 9000);
    EXPECT_EQ(g_dtiltOut[0].mode, 0);

    // The registrations outlast this test, so they are withdrawn before another one can run with
    // this test's clock and sink.
    register_callback_for_dtilt_sol_output(nullptr);
    setGetTimeReqCallback(nullptr);
    setGetTimeCallback(nullptr);
    setGetPosMsIntCallback(nullptr);
    setGetGnssDataCallback(nullptr);
    ximuRun(kXMXimuEngineRunMode_Stop, false);
    xcfg.setDefault();
}
