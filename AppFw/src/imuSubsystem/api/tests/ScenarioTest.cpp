#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "imuSubsystem/api/dtilt.h"
#include "imuSubsystem/api/ximutasks.h"
#include "imuSubsystem/hardware/xmimucontroller.h"
#include "imuSubsystem/tools/rbuf.h"
#include "imuSubsystem/tools/xmhost.h"
#include "imusim/SimulatedLiraImu.h"

namespace {

constexpr double kScRad = M_PI / 180.0;

// The receiver around the library, in process: the simulated board behind the host callbacks, the
// real XMDR, XMDT and XMUE tasks, and the driver's epoch order, all on the test's clock.
struct XmEpochRig {
    imusim::SimulatedLiraImu board;
    std::atomic<unsigned int> now{345600000};  // ms of the GPS week
    unsigned int boardStart = 345600000;
    std::atomic<unsigned int> timeReq{0};
    XMApiGnssData gnss;
    std::vector<XMDynamicTiltSolution> solutions;
    std::string xmLog;

    static XmEpochRig*& current() {
        static XmEpochRig* rig = nullptr;
        return rig;
    }
    static void sink(const XMDynamicTiltSolution& s) { current()->solutions.push_back(s); }

    XmEpochRig() {
        current() = this;
        gnss.reset();
        setSendImuDataCallback([this](unsigned char* d, int n) { board.receive(d, static_cast<std::size_t>(n)); });
        setGetTimeCallback([this] { return now.load(); });
        setGetTimeReqCallback([this] { return timeReq.load(); });
        setGetPosMsIntCallback([] { return 100; });
        setGetGnssDataCallback([this](XMApiGnssData& g) { g = gnss; });
        setGetLeverArmCallback([](double* v) {
            v[0] = -0.0013;
            v[1] = 0.0269;
            v[2] = 0.0513;
            return true;
        });
        register_callback_for_dtilt_sol_output(sink);
    }

    // Newest sample the engine took (its log record), or 0.
    static unsigned int newestLoggedSample() {
        XMMutex::ScopedLock lock(xqQimuLogBuf.mutex);
        return xqQimuLogBuf.num == 0 ? 0 : xqQimuLogBuf.items[(xqQimuLogBuf.wr + 127) % 128].time;
    }

    // 100 ms of board output in 10-ms reads, then one GNSS epoch in the driver's order.
    void epoch() {
        unsigned int lastDelivery = 0;
        for (int i = 0; i < 10; ++i) {
            now += 10;
            board.advanceTo(now - boardStart);
            std::vector<std::uint8_t> out = board.takeFrames(1000);
            if (silentBoard) {
                out.clear();
                board.takeOutput();
            }
            while (!out.empty()) {
                xm_imu_controller__process_data(out.data(), static_cast<int>(out.size()), now);
                lastDelivery = now;
                out = board.takeFrames(1000);
            }
            if (ximuGetLayerState() != kXimuLayerRunning) {
                // Let the parser answer the set-up's requests before the clock moves on.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        if (ximuGetLayerState() == kXimuLayerRunning && lastDelivery != 0 && board.outputOn()) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (newestLoggedSample() < lastDelivery && ximuGetLayerState() == kXimuLayerRunning &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        }
        timeReq = now.load();
        gnss.timeReq = now;
        gnss.gnssTime = static_cast<std::int32_t>(now.load());
        ximuFlagsProcessing();
        ximuStateProcessing();
        ximuImuOutageProcessing();
        ximuTakeNewGnssSolution();
        ximuProcessGpsData();
        ximuUpdateIntegratedSolutions();
        dtilt_update();
        outputDynamicTiltSolution();
        ximuSaveDebugSolution();
        char buf[kXmMsgXNSize + kXmMsgXMSize + kXmMsgLLSize];
        int n = fillMsgXN(buf);
        n += fillMsgXM(buf + n);
        n += fillMsgLL(buf + n);
        messages.emplace_back(buf, static_cast<std::size_t>(n));
    }
    std::vector<std::string> messages;
    bool silentBoard = false;

    // Epochs until the engine levels again after a restart.
    void levelAgain() {
        for (int e = 0; e < 400; ++e) {
            epoch();
            if (ximuGetLayerState() == kXimuLayerRunning && solutions.back().state == kXMDynamicTiltState_Leveling &&
                solutions.back().attitudeValid && solutions.back().q[0] != 1.0f) {
                return;
            }
        }
        ADD_FAILURE() << "not levelling again, layer state " << ximuGetLayerState();
    }
};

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
    rig.levelAgain();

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
    rig.levelAgain();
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
