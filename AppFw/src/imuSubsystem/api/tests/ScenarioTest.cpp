#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imuSubsystem/api/dtilt.h"
#include "imuSubsystem/ane/ximucfg.h"
#include "imuSubsystem/ane/xmvengine.h"
#include "imuSubsystem/api/ximutasks.h"
#include "imuSubsystem/hardware/xmimucontroller.h"
#include "imuSubsystem/tools/rbuf.h"
#include "imuSubsystem/tools/xmhost.h"
#include "imuSubsystem/api/tests/PoleTruth.h"
#include "imuSubsystem/api/tests/XmEpochRig.h"
#include "imusim/SimulatedLiraImu.h"

namespace {

constexpr double kScRad = M_PI / 180.0;

// One receiver message of the IMU log, checked by a reader of our own: identifier, length digits,
// payload, checksum over identifier to payload, line feed.
struct XmLogMessage {
    std::string id;
    std::string payload;
};

std::vector<XmLogMessage> readImuLog(const std::string& bytes) {
    std::vector<XmLogMessage> out;
    std::size_t at = 0;
    while (at < bytes.size()) {
        EXPECT_GE(bytes.size() - at, 7u);
        if (bytes.size() - at < 7) {
            break;
        }
        const int len = std::stoi(bytes.substr(at + 2, 3), nullptr, 16);
        const std::size_t payload = static_cast<std::size_t>(len - 1);
        const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        EXPECT_EQ(b[5 + payload], CRC1::crc8(b, static_cast<int>(5 + payload)));
        EXPECT_EQ(b[6 + payload], '\n');
        out.push_back({bytes.substr(at, 2), bytes.substr(at + 5, payload)});
        at += 7 + payload;
    }
    return out;
}

std::uint32_t le32At(const std::string& s, std::size_t at) {
    const unsigned char* b = reinterpret_cast<const unsigned char*>(s.data() + at);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

template <class F>
void xmCapturedQuiet(F&& f) {
    testing::internal::CaptureStdout();
    f();
    testing::internal::GetCapturedStdout();
}

int countOf(const std::string& log, const std::string& words) {
    int n = 0;
    for (std::size_t at = log.find(words); at != std::string::npos; at = log.find(words, at + 1)) {
        ++n;
    }
    return n;
}

// Attitude tilt of a body-to-local rotation (the angle of the body's z axis from the local up axis).
double tiltOfR22(double r22) { return std::acos(std::max(-1.0, std::min(1.0, r22))) / kScRad; }

double tiltOfQuaternion(const float* q) {
    const double r22 = static_cast<double>(q[0]) * q[0] - static_cast<double>(q[1]) * q[1] -
                       static_cast<double>(q[2]) * q[2] + static_cast<double>(q[3]) * q[3];
    return tiltOfR22(r22);
}

}  // namespace

// The library, its tasks and the board are process-wide: one test walks them.
TEST(XimuInProcess, LevelModeOnAStandingTiltedBoard) {
    if (XmEpochRig::started()) {
        GTEST_SKIP() << "the library runs once per process";
    }
    // The library's tasks outlive the test and keep calling the host callbacks: the rig stays until exit.
    XmEpochRig& rig = *new XmEpochRig();
    imusim::MotionSegment still;
    still.kind = imusim::MotionSegment::Static;
    still.durationS = 1e6;
    still.attitude = imusim::rotation({1, 0, 0}, 15.0 * kScRad);
    rig.board.setMotion({still});
    rig.board.setGravity(9.80665);

    ASSERT_EQ(xm_imu_controller__init(), 0);
    ximuInit();
    dtilt_init();
    dtilt_enable(true);
    dtilt_run(kXMDynamicTiltMode_Off);
    dtilt_run(kXMDynamicTiltMode_ELevel);

    int levelled = 0;
    double worstTilt = 0;
    for (int e = 0; e < 600 && levelled < 50; ++e) {
        rig.epoch();
        const XMDynamicTiltSolution& s = rig.solutions.back();
        EXPECT_EQ(s.timeStamp, static_cast<std::int32_t>(rig.timeReq.load()));
        if (s.state == kXMDynamicTiltState_Leveling) {
            ++levelled;
            EXPECT_EQ(s.attitudeValid, 1);
            EXPECT_EQ(s.qRmse[0], 1000.0f);
            const double r22 = std::cos(15.0 * kScRad);  // the board's, its frames being the engine's (LiraImu)
            // The epoch that starts the run reports the levelling quaternion before any sample.
            if (levelled > 1) {
                EXPECT_NEAR(tiltOfQuaternion(s.q), tiltOfR22(r22), 0.05) << levelled;
                worstTilt = std::max(worstTilt, std::fabs(tiltOfQuaternion(s.q) - tiltOfR22(r22)));
            }
        }
    }
    EXPECT_GE(levelled, 50) << "layer state " << ximuGetLayerState();
    std::printf("level mode: %d epochs in state 9, worst tilt error %.6f deg\n", levelled, worstTilt);

    // The IMU log of the levelling epochs: every XM carries the epoch's ten samples, none missing.
    int xmRecords = 0, llMessages = 0, xnRecords = 0;
    std::uint32_t lastImuTime = 0;
    for (std::size_t e = rig.messages.size() - 45; e < rig.messages.size(); ++e) {
        for (const XmLogMessage& m : readImuLog(rig.messages[e])) {
            if (m.id == "XM") {
                ASSERT_EQ(m.payload.size() % 36, 0u);
                const std::size_t n = m.payload.size() / 36;
                EXPECT_EQ(n, 10u) << e;
                for (std::size_t r = 0; r < n; ++r) {
                    const std::uint32_t imuTime = le32At(m.payload, r * 36 + 32);
                    if (lastImuTime != 0) {
                        EXPECT_EQ(imuTime - lastImuTime, 10u) << e;
                    }
                    lastImuTime = imuTime;
                    ++xmRecords;
                }
            } else if (m.id == "XN") {
                EXPECT_EQ(m.payload.size() % 28, 0u);
                xnRecords += static_cast<int>(m.payload.size() / 28);
                EXPECT_EQ(m.payload[10], 1) << "data valid";
            } else {
                EXPECT_EQ(m.id, "LL");
                EXPECT_EQ(m.payload.size(), 478u);
                EXPECT_EQ(static_cast<unsigned char>(m.payload[4]), 12) << "e_leveling";
                ++llMessages;
            }
        }
    }
    EXPECT_EQ(xmRecords, 450);
    EXPECT_GE(xnRecords, 400);
    EXPECT_EQ(llMessages, 45);

    // No sample for 250 ms: one restart, with the outage line.
    testing::internal::CaptureStdout();
    rig.silentBoard = true;
    for (int e = 0; e < 3; ++e) {
        rig.epoch();
    }
    rig.silentBoard = false;
    rig.epoch();
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(log, "ximuImuOutageProcessing || IMU outage detected! Will restart algorithm!\n"), 1) << log;
    EXPECT_NE(log.find("ximuStateProcessing || ximu start....\n"), std::string::npos);
    ASSERT_TRUE(rig.levelAgain()) << "not levelling again, layer state " << ximuGetLayerState();

    // A GNSS period of 100 ms against an engine set for 0.2 s restarts with the two lines.
    for (int e = 0; e < 5; ++e) {
        rig.epoch();
    }
    ASSERT_EQ(ximuGetLayerState(), kXimuLayerRunning);
    ximufmwlib_Cfg_SetGnssdt(0.2);
    testing::internal::CaptureStdout();
    rig.epoch();
    log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("XIMUEngine::checkIfGnssSolutionPeriodIsApplicable || Detected posMsInt [100] != "
                       "setupGnssSolutionPeriod_ms [200]!\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("GNSS solution period changed! Algor will be restarted!\n"), std::string::npos);
    EXPECT_EQ(ximuGetLayerState(), kXimuLayerStartRequested);
    ASSERT_TRUE(rig.levelAgain()) << "not levelling again, layer state " << ximuGetLayerState();
    EXPECT_NEAR(ximufmwlib_Cfg_Gnssdt(), 0.1, 1e-12) << "the set-up takes the host's period again";

    // A command thread switching dynamic tilt on and off, as TOLK does, while epochs and samples run:
    // the three threads' lock order holds (a deadlock would leave this loop stuck).
    std::atomic<bool> stop{false};
    std::atomic<int> switches{0};
    testing::internal::CaptureStdout();
    std::thread commands([&] {
        while (!stop) {
            dtilt_enable(true);
            dtilt_run(kXMDynamicTiltMode_Off);
            dtilt_run(switches % 2 == 0 ? kXMDynamicTiltMode_ELevel : kXMDynamicTiltMode_DTilt);
            if (switches % 3 == 0) {
                dtilt_enable(false);
            }
            ++switches;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    for (int e = 0; e < 300; ++e) {
        rig.epoch();
    }
    stop = true;
    commands.join();
    testing::internal::GetCapturedStdout();
    EXPECT_GT(switches.load(), 10);
    xmCapturedQuiet([] { dtilt_enable(true); });
    xmCapturedQuiet([] {
        dtilt_run(kXMDynamicTiltMode_Off);
        dtilt_enable(false);
    });
}

namespace {

imusim::Mat3 toMat3(const Eigen::Matrix3d& m) {
    imusim::Mat3 out;
    for (int i = 0; i < 9; ++i) {
        out[static_cast<std::size_t>(i)] = m(i / 3, i % 3);
    }
    return out;
}

// The board's errors: constant biases of 0.02 m/s^2 and 0.01 deg/s per axis and white noise at the
// engine's configured densities.
void poleBoardErrors(imusim::SimulatedLiraImu& board, double dt) {
    imusim::SensorErrors acc, gyro;
    acc.bias = {0.02, 0.02, 0.02};
    gyro.bias = {0.01 * kScRad, 0.01 * kScRad, 0.01 * kScRad};
    acc.noiseSigma = ximufmwlib_Cfg_AccNoise() * std::sqrt(dt);
    gyro.noiseSigma = ximufmwlib_Cfg_GyroNoise() * std::sqrt(dt);
    board.setErrors(acc, gyro);
    board.setNoiseSeed(2718);
}

}  // namespace

// The pole walks between three ground points and stands tilted at each: dynamic tilt goes from
// initialising through alignment to working and holds the tilt and heading of the truth.
TEST(XimuInProcess, DynamicTiltOnAWalkingPole) {
    if (XmEpochRig::started()) {
        GTEST_SKIP() << "the library runs once per process";
    }
    XmEpochRig& rig = *new XmEpochRig();
    const PoleTruth truth(47.4, 8.5, 420.0);
    constexpr double kSamplesFrom = 4.0, kEnd = 130.0;
    // Standing still the board integrates its own attitude; from kSamplesFrom on it reads the truth's
    // increments, one per output period.
    imusim::MotionSegment still;
    still.kind = imusim::MotionSegment::Static;
    still.durationS = kSamplesFrom;
    still.attitude = toMat3(truth.standAttitude(0));
    imusim::MotionSegment moving;
    moving.kind = imusim::MotionSegment::Samples;
    moving.durationS = kEnd - kSamplesFrom;
    moving.increments = truth.boardIncrements(kSamplesFrom, kEnd, 0.01);
    rig.board.setMotion({still, moving});
    rig.board.setGravity(truth.gamma);

    std::mt19937 rng(31);
    rig.fillGnss = [&](XMApiGnssData& g, double t) { fillRtkEpoch(truth, rng, g, t); };

    testing::internal::CaptureStdout();
    ASSERT_EQ(xm_imu_controller__init(), 0);
    ximuInit();
    dtilt_init();
    dtilt_enable(true);
    dtilt_run(kXMDynamicTiltMode_Off);
    dtilt_run(kXMDynamicTiltMode_DTilt);
    poleBoardErrors(rig.board, 0.01);

    std::vector<int> states;  // each change of state
    int firstWorkingEpoch = -1, firstState7 = -1, compared = 0, standsCompared = 0;
    int lastStandCompared = -1, firstComparedStand = -1;
    double worstTilt = 0, worstHeading = 0;
    bool validBeforeWorking = false, halted = false, outputBeforeSamples = false;
    const int epochs = static_cast<int>(std::lround(kEnd * 10)) - 5;
    for (int e = 0; e < epochs; ++e) {
        rig.epoch();
        const double t = (rig.now - rig.boardStart) / 1000.0;
        if (t <= kSamplesFrom + 1e-9 && rig.board.measurementsSent() > 0) {
            outputBeforeSamples = true;
        }
        const XMDynamicTiltSolution& s = rig.solutions.back();
        if (states.empty() || states.back() != s.state) {
            states.push_back(s.state);
        }
        halted = halted || s.state == kXMDynamicTiltState_Halted;
        if (firstWorkingEpoch < 0 && ximuApiLocked([] { return xmvEngine.state; }) == XMVEngine::working) {
            firstWorkingEpoch = e;
        }
        if (s.attitudeValid && firstWorkingEpoch < 0) {
            validBeforeWorking = true;
        }
        if (s.state != kXMDynamicTiltState_Working) {
            continue;
        }
        if (firstState7 < 0) {
            firstState7 = e;
        }
        const int stand = truth.standIndex(t);
        if (stand < 0) {
            continue;
        }
        if (firstComparedStand < 0) {
            firstComparedStand = stand + 1;  // the first stand in state 7 converges; the next ones count
        }
        if (stand < firstComparedStand) {
            continue;
        }
        EXPECT_EQ(s.attitudeValid, 1) << e;
        double tilt, heading;
        poleAttitudeError(truth, poleQuaternionMatrix(s.q), truth.bodyToEcef(t), tilt, heading);
        EXPECT_LT(tilt, 0.3) << "epoch " << e << " at " << t << " s";
        EXPECT_LT(heading, 2.5) << "epoch " << e << " at " << t << " s";
        worstTilt = std::max(worstTilt, tilt);
        worstHeading = std::max(worstHeading, heading);
        ++compared;
        if (stand != lastStandCompared) {
            ++standsCompared;
            lastStandCompared = stand;
        }
    }
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(outputBeforeSamples) << "the board's output started after its scripted samples";
    EXPECT_FALSE(halted);
    EXPECT_FALSE(validBeforeWorking);
    ASSERT_GE(states.size(), 4u);
    EXPECT_EQ(states[0], kXMDynamicTiltState_Init);
    std::string seen;
    for (int st : states) {
        seen += std::to_string(st) + " ";
    }
    // Initialising, then waiting for a stop, aligning, settling; back to waiting for a stop when the
    // azimuth window closes without a walk; working.
    for (int st : {kXMDynamicTiltState_WaitStop, kXMDynamicTiltState_Align, kXMDynamicTiltState_Settling,
                   kXMDynamicTiltState_Working}) {
        EXPECT_NE(std::find(states.begin(), states.end(), st), states.end()) << st << " in " << seen;
    }
    for (std::size_t i = 1; i < states.size(); ++i) {
        if (states[i] == kXMDynamicTiltState_WaitStop) {
            EXPECT_TRUE(states[i - 1] == kXMDynamicTiltState_Init ||
                        states[i - 1] == kXMDynamicTiltState_Settling ||
                        states[i - 1] == kXMDynamicTiltState_Align)
                << seen;
        }
    }
    ASSERT_GE(firstState7, 0) << seen << "\n" << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
    EXPECT_LE(firstState7, 600) << "state 7 within 60 s";
    EXPECT_GE(compared, 300);
    EXPECT_GE(standsCompared, 5);
    std::printf("dynamic tilt: states %s; working at %.1f s, state 7 at %.1f s; %d state-7 epochs over %d stands: "
                "worst tilt error %.3f deg, worst heading error %.3f deg\n",
                seen.c_str(), firstWorkingEpoch / 10.0, firstState7 / 10.0, compared, standsCompared, worstTilt,
                worstHeading);
}

namespace {

void xmNoPost(XMEscDataStructType, int, void*) {}

}  // namespace

// At 200 Hz: lost frames, delays out of range, parse callbacks that post nothing, and a command thread
// switching dynamic tilt for two minutes of receiver time while epochs and samples run.
TEST(XimuInProcess, TwoHundredHertzFaultsAndSwitching) {
    if (XmEpochRig::started()) {
        GTEST_SKIP() << "the library runs once per process";
    }
    XmEpochRig& rig = *new XmEpochRig();
    rig.stepMs = 5;  // one frame a read, each with its own receive time
    imusim::MotionSegment still;
    still.kind = imusim::MotionSegment::Static;
    still.durationS = 1e6;
    still.attitude = imusim::rotation({1, 0, 0}, 15.0 * kScRad);
    rig.board.setMotion({still});
    rig.board.setOutputRateHz(200);

    testing::internal::CaptureStdout();
    ASSERT_EQ(xm_imu_controller__init(), 0);
    ximuInit();
    dtilt_init();
    dtilt_enable(true);
    dtilt_run(kXMDynamicTiltMode_Off);
    dtilt_run(kXMDynamicTiltMode_ELevel);
    ximufmwlib_Cfg_SetImudt(0.005);  // nothing takes the board's rate into the configuration
    ASSERT_TRUE(rig.levelAgain()) << "not levelling again, layer state " << ximuGetLayerState();
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(ximuGetLayerState(), kXimuLayerRunning);

    // Three frames lost: the time tags and the board's own times jump by 20 ms.
    testing::internal::CaptureStdout();
    rig.dropFrames = 3;
    rig.epoch();
    log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(countOf(log, "ximuProcessImuData || Huge IMU timestamp deviation detected!"), 1) << log;
    EXPECT_NE(log.find("delta threshold = 7 ms\n"), std::string::npos) << log;
    EXPECT_NE(log.find("expected timeinterval = 5 ms, num of lost packets = 3\n"), std::string::npos) << log;

    // A parse callback with a count of 0, or of type 7, posts nothing: the samples stay unread.
    xm_imu_controller__register_callback_for_imu_data(xmNoPost, nullptr);
    xm_imu_controller__register_callback_for_incl_data(xmNoPost, nullptr);
    rig.waitEachRead = false;
    // Posts made before the switch may still wake the data task: deliver until samples stay a second.
    for (int round = 0; round < 20; ++round) {
        rig.deliver(25);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (xm_imu_controller__have_imu_data()) {
            break;
        }
    }
    ASSERT_TRUE(xm_imu_controller__have_imu_data());
    ximu_callback(EXTERNAL_IMU_RAW_DATA, 0, nullptr);
    ximu_callback(EXTERNAL_IMU_SENSORS_BIASES_TEMP_DRIFT_PARAMS, 10, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(xm_imu_controller__have_imu_data());
    ximu_callback(EXTERNAL_IMU_RAW_DATA, 1, nullptr);
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         xm_imu_controller__have_imu_data() && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(xm_imu_controller__have_imu_data()) << "a count above 0 of type 5 wakes the data task";
    xm_imu_controller__register_callback_for_imu_data(ximu_callback, nullptr);
    xm_imu_controller__register_callback_for_incl_data(ximu_callback, nullptr);
    rig.waitEachRead = true;

    // A delay above 110 ms (or below 0) logs its range and leaves the layer idle; the stored
    // configuration reaches the engine without the setters' checks.
    struct DelayCase {
        double delayS;
        const char* line;
    };
    for (const DelayCase& c : {DelayCase{0.111, "ximuStateProcessing || imuDelay out of allowed range: 111 [ms]\n"},
                               DelayCase{-0.002, "ximuStateProcessing || imuDelay out of allowed range: -2 [ms]\n"}}) {
        auto cfg = std::make_unique<XIMUCFG>();
        ximufmwlib_GetCopyOfConfig(*cfg);
        cfg->imuParams.delay = c.delayS;
        ximufmwlib_ApplyConfig(*cfg);
        testing::internal::CaptureStdout();
        ximuRun(kXMXimuEngineRunMode_ELevel, false);
        for (int e = 0; e < 100 && ximuGetLayerState() != kXimuLayerIdle; ++e) {
            rig.epoch();
        }
        log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ximuGetLayerState(), kXimuLayerIdle) << c.delayS;
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(countOf(log, "ximuStateProcessing || Starting navigation algorithm!\n"), 1);
        EXPECT_EQ(xmvEngine.state, XMVEngine::idle) << "not started";
    }
    {
        auto cfg = std::make_unique<XIMUCFG>();
        ximufmwlib_GetCopyOfConfig(*cfg);
        cfg->imuParams.delay = 0.0;
        ximufmwlib_ApplyConfig(*cfg);
    }
    xmCapturedQuiet([&] {
        ximuRun(kXMXimuEngineRunMode_ELevel, false);
        ASSERT_TRUE(rig.levelAgain()) << "not levelling again, layer state " << ximuGetLayerState();
    });

    // Two minutes of receiver time at 200 Hz with a command thread switching dynamic tilt as TOLK
    // does: the three threads' lock order holds (a deadlock would leave this loop stuck).
    std::atomic<bool> stop{false};
    std::atomic<int> switches{0};
    testing::internal::CaptureStdout();
    const auto wall = std::chrono::steady_clock::now();
    std::thread commands([&] {
        while (!stop) {
            dtilt_enable(true);
            dtilt_run(kXMDynamicTiltMode_Off);
            dtilt_run(switches % 2 == 0 ? kXMDynamicTiltMode_ELevel : kXMDynamicTiltMode_DTilt);
            ximufmwlib_Cfg_SetImudt(0.005);
            if (switches % 3 == 0) {
                dtilt_enable(false);
            }
            ++switches;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    for (int e = 0; e < 1200; ++e) {
        rig.epoch();
    }
    stop = true;
    commands.join();
    testing::internal::GetCapturedStdout();
    EXPECT_GT(switches.load(), 10);
    std::printf("200 Hz: 1200 epochs with %d switches in %.1f s\n", switches.load(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count());
}
