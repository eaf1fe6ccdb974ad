#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "imuSubsystem/api/dtilt.h"
#include "imuSubsystem/api/ximutasks.h"
#include "imuSubsystem/hardware/xmimucontroller.h"
#include "imuSubsystem/tools/xmhost.h"
#include "imusim/SimulatedLiraImu.h"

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
    static void sink(const XMDynamicTiltSolution& s) {
        current()->last = s;
        if (current()->keepAll) {
            current()->solutions.push_back(s);
        }
    }

    // The library, its tasks and the board are process-wide: one rig per process (ctest runs each
    // test alone).
    static bool& started() {
        static bool once = false;
        return once;
    }

    XmEpochRig() {
        started() = true;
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

    // Until the engine has taken the sample received at `t` (while it runs).
    void waitForDataTask(unsigned int t) {
        if (ximuGetLayerState() != kXimuLayerRunning || !board.outputOn()) {
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (newestLoggedSample() < t && ximuGetLayerState() == kXimuLayerRunning &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    // `ms` of board output in reads of stepMs; the receive time of the last read, or 0.
    unsigned int deliver(int ms) {
        unsigned int lastDelivery = 0;
        for (int i = 0; i < ms / stepMs; ++i) {
            now += static_cast<unsigned int>(stepMs);
            board.advanceTo(now - boardStart);
            // While running the board sends only measurements; lost ones are taken frame by frame.
            const bool dropping = dropFrames > 0 && ximuGetLayerState() == kXimuLayerRunning;
            std::vector<std::uint8_t> out = board.takeFrames(dropping ? 1 : 1000);
            while (dropping && dropFrames > 0 && !out.empty()) {
                --dropFrames;
                out = board.takeFrames(dropFrames > 0 ? 1 : 1000);
            }
            if (silentBoard) {
                out.clear();
                board.takeOutput();
            }
            bool delivered = false;
            while (!out.empty()) {
                xm_imu_controller__process_data(out.data(), static_cast<int>(out.size()), now);
                lastDelivery = now;
                delivered = true;
                out = board.takeFrames(1000);
            }
            // The controller queues ten samples: a data task starved on a busy machine would lose
            // some, which a receiver's real-time task never is.
            if (delivered && waitEachRead) {
                waitForDataTask(lastDelivery);
            }
            if (ximuGetLayerState() != kXimuLayerRunning) {
                // Let the parser answer the set-up's requests before the clock moves on.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        return lastDelivery;
    }

    // The driver's epoch: six layer steps, the dynamic-tilt update and output, then with the IMU
    // log the three builders into buf; the bytes built.
    static int epochSteps(char* buf, bool builders) {
        ximuFlagsProcessing();
        ximuStateProcessing();
        ximuImuOutageProcessing();
        ximuTakeNewGnssSolution();
        ximuProcessGpsData();
        ximuUpdateIntegratedSolutions();
        dtilt_update();
        outputDynamicTiltSolution();
        if (!builders) {
            return 0;
        }
        ximuSaveDebugSolution();
        int n = fillMsgXN(buf);
        n += fillMsgXM(buf + n);
        n += fillMsgLL(buf + n);
        return n;
    }

    // 100 ms of board output, then one GNSS epoch in the driver's order.
    void epoch() {
        const unsigned int lastDelivery = deliver(100);
        if (lastDelivery != 0) {
            waitForDataTask(lastDelivery);
        }
        timeReq = now.load();
        gnss.timeReq = now;
        gnss.gnssTime = static_cast<std::int32_t>(now.load());
        if (fillGnss) {
            fillGnss(gnss, (now - boardStart) / 1000.0);
        }
        char buf[kXmMsgXNSize + kXmMsgXMSize + kXmMsgLLSize];
        const int n = epochSteps(buf, true);
        if (keepAll) {
            messages.emplace_back(buf, static_cast<std::size_t>(n));
        }
    }
    std::vector<std::string> messages;
    XMDynamicTiltSolution last;
    bool keepAll = true;  // every solution and message of the run, or only the last solution
    bool silentBoard = false;
    int dropFrames = 0;  // measurement frames lost on the link
    int stepMs = 10;     // between reads of the link
    bool waitEachRead = true;
    std::function<void(XMApiGnssData&, double)> fillGnss;  // the epoch's solution at board time t

    // Epochs until the engine levels again after a restart.
    bool levelAgain() {
        for (int e = 0; e < 400; ++e) {
            epoch();
            if (ximuGetLayerState() == kXimuLayerRunning && last.state == kXMDynamicTiltState_Leveling &&
                last.attitudeValid && last.q[0] != 1.0f) {
                return true;
            }
        }
        return false;
    }
};

// An RTK-fixed epoch of a truth's antenna at t: seeded noise of 1 cm and 0.5 cm/s per axis.
template <class Truth, class Rng>
void fillRtkEpoch(const Truth& truth, Rng& rng, XMApiGnssData& g, double t) {
    std::normal_distribution<double> n01(0.0, 1.0);
    const auto p = truth.antennaEcef(t);
    const auto v = truth.antennaVelEcef(t);
    for (int i = 0; i < 3; ++i) {
        g.pos[i] = p(i) + 0.01 * n01(rng);
        g.vel[i] = static_cast<float>(v(i) + 0.005 * n01(rng));
        g.posSigma[i] = 0.01f;
        g.velSigma[i] = 0.005f;
    }
    g.solutionType = 4;
    g.solutionValid = 1;
}
