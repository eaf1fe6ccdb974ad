// The IMU library's application layer on the sample and epoch paths: one sample through
// ximuProcessImuData (engine and log buffer), one epoch of the six task-layer steps, the
// dynamic-tilt update and its output, with and without the three IMU-log builders; heap
// allocations of each; the receiver's ImuDriver::RunSolution around the same epoch, its IMU log off
// and on (the log's bytes go to a logger that only counts them). One mode and rate a process: XIMU_BENCH_MODE=level|dtilt (level: the
// pole standing, levelling; dtilt: the walking pole in state 7), XIMU_BENCH_HZ=100|200. The
// library prints its lines to the standard output, which is sent to /dev/null: read the figures
// with --benchmark_out=FILE --benchmark_out_format=console. Allocations are counted process-wide,
// so the controller's own tasks add theirs.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <Poco/Util/Application.h>
#include <unistd.h>

#include "imuSubsystem/ImuDriver.h"
#include "imuSubsystem/api/tests/PoleTruth.h"
#include "imuSubsystem/api/tests/XmEpochRig.h"
#include "imusim/ImuSimServer.h"
#include "platform/RootPath.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"
#include "zekLoggerSubsystem/loggers/StreamLoggers.h"

extern std::atomic<long long> g_allocations;

namespace {

void xmBenchNoPost(XMEscDataStructType, int, void*) {}

struct XmBench {
    XmEpochRig* rig = nullptr;
    PoleTruth truth{47.4, 8.5, 420.0};
    std::mt19937 rng{31};
    int hz = 100;
    bool dtilt = true;
    int expectedState = kXMDynamicTiltState_Working;
    bool ready = false;

    static XmBench& get() {
        static XmBench b;
        return b;
    }

    XmBench() {
        const char* m = std::getenv("XIMU_BENCH_MODE");
        const char* h = std::getenv("XIMU_BENCH_HZ");
        dtilt = !(m != nullptr && std::string(m) == "level");
        hz = h != nullptr && std::atoi(h) == 200 ? 200 : 100;
        expectedState = dtilt ? kXMDynamicTiltState_Working : kXMDynamicTiltState_Leveling;
        rig = new XmEpochRig();  // the library's tasks keep calling it until exit
        rig->keepAll = false;
        rig->stepMs = 1000 / hz;
        rig->board.setOutputRateHz(hz);
        constexpr double kSamplesFrom = 4.0, kEnd = 1500.0;
        if (!dtilt) {
            truth.firstStand = kEnd;  // standing all the time
        }
        imusim::MotionSegment still;
        still.kind = imusim::MotionSegment::Static;
        still.durationS = kSamplesFrom;
        {
            const Eigen::Matrix3d c = truth.standAttitude(0);
            for (int i = 0; i < 9; ++i) {
                still.attitude[static_cast<std::size_t>(i)] = c(i / 3, i % 3);
            }
        }
        imusim::MotionSegment moving;
        moving.kind = imusim::MotionSegment::Samples;
        moving.durationS = kEnd - kSamplesFrom;
        moving.increments = truth.boardIncrements(kSamplesFrom, kEnd, 1.0 / hz);
        rig->board.setMotion({still, moving});
        rig->board.setGravity(truth.gamma);
        rig->fillGnss = [this](XMApiGnssData& g, double t) { fillRtkEpoch(truth, rng, g, t); };
        std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
        (void)quiet;
        xm_imu_controller__init();
        ximuInit();
        dtilt_init();
        dtilt_enable(true);
        dtilt_run(kXMDynamicTiltMode_Off);
        dtilt_run(dtilt ? kXMDynamicTiltMode_DTilt : kXMDynamicTiltMode_ELevel);
        ximufmwlib_Cfg_SetImudt(1.0 / hz);
        imusim::SensorErrors acc, gyro;
        acc.bias = {0.02, 0.02, 0.02};
        gyro.bias = {0.01 * kScDeg, 0.01 * kScDeg, 0.01 * kScDeg};
        acc.noiseSigma = ximufmwlib_Cfg_AccNoise() * std::sqrt(1.0 / hz);
        gyro.noiseSigma = ximufmwlib_Cfg_GyroNoise() * std::sqrt(1.0 / hz);
        rig->board.setErrors(acc, gyro);
        for (int e = 0; e < 1200 && !(rig->last.state == expectedState && ximuGetLayerState() == kXimuLayerRunning);
             ++e) {
            rig->epoch();
        }
        // From here the bench thread takes the samples itself: the data task is not woken.
        xm_imu_controller__register_callback_for_imu_data(xmBenchNoPost, nullptr);
        xm_imu_controller__register_callback_for_incl_data(xmBenchNoPost, nullptr);
        rig->waitEachRead = false;  // nothing wakes the data task now: waiting for it would time out each read
        ready = rig->last.state == expectedState;
        std::fprintf(stderr, "%s at %d Hz: state %d after %.1f s of receiver time\n", dtilt ? "dtilt" : "level", hz,
                     rig->last.state, (rig->now - rig->boardStart) / 1000.0);
    }

    // One GNSS epoch's worth of samples, each through ximuProcessImuData; then the epoch. Times and
    // allocations of the parts asked for are added up.
    struct Figures {
        double sampleNs = 0, epochNs = 0;
        long long sampleAllocs = 0, epochAllocs = 0;
        int samples = 0, epochs = 0, inState = 0;
        void add(const Figures& o) {
            sampleNs += o.sampleNs;
            epochNs += o.epochNs;
            sampleAllocs += o.sampleAllocs;
            epochAllocs += o.epochAllocs;
            samples += o.samples;
            epochs += o.epochs;
            inState += o.inState;
        }
    };
    // With a driver its RunSolution is the epoch.
    void epoch(bool builders, Figures& f, ImuDriver* driver = nullptr) {
        using Clock = std::chrono::steady_clock;
        for (int i = 0; i < 100 / rig->stepMs; ++i) {
            rig->deliver(rig->stepMs);
            const long long a0 = g_allocations.load();
            const auto t0 = Clock::now();
            ximuProcessImuData();
            const auto t1 = Clock::now();
            f.sampleAllocs += g_allocations.load() - a0;
            f.sampleNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
            ++f.samples;
        }
        rig->timeReq = rig->now.load();
        rig->gnss.timeReq = rig->now;
        rig->gnss.gnssTime = static_cast<std::int32_t>(rig->now.load());
        rig->fillGnss(rig->gnss, (rig->now - rig->boardStart) / 1000.0);
        static char buf[kXmMsgXNSize + kXmMsgXMSize + kXmMsgLLSize];
        const long long a0 = g_allocations.load();
        const auto t0 = Clock::now();
        if (driver != nullptr) {
            driver->RunSolution(rig->gnss);
        } else {
            benchmark::DoNotOptimize(XmEpochRig::epochSteps(buf, builders));
        }
        const auto t1 = Clock::now();
        f.epochAllocs += g_allocations.load() - a0;
        f.epochNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        ++f.epochs;
        f.inState += rig->last.state == expectedState;
    }
};

void report(benchmark::State& state, const XmBench::Figures& f) {
    state.counters["sample_ns"] = f.samples ? f.sampleNs / f.samples : 0;
    state.counters["epoch_ns"] = f.epochs ? f.epochNs / f.epochs : 0;
    state.counters["allocs_per_sample"] = f.samples ? static_cast<double>(f.sampleAllocs) / f.samples : 0;
    state.counters["allocs_per_epoch"] = f.epochs ? static_cast<double>(f.epochAllocs) / f.epochs : 0;
    state.counters["in_state_share"] = f.epochs ? static_cast<double>(f.inState) / f.epochs : 0;
}

// One sample through ximuProcessImuData (manual time: the sample's own call).
void BM_XimuSample(benchmark::State& state) {
    XmBench& b = XmBench::get();
    if (!b.ready) {
        state.SkipWithError("the engine did not reach its state");
        return;
    }
    XmBench::Figures f;
    for (auto _ : state) {
        XmBench::Figures one;
        b.epoch(true, one);
        state.SetIterationTime(one.sampleNs / one.samples * 1e-9);
        f.add(one);
    }
    report(state, f);
}

// One epoch: the six steps, the dynamic-tilt update and output, with or without the builders.
void BM_XimuEpoch(benchmark::State& state) {
    XmBench& b = XmBench::get();
    if (!b.ready) {
        state.SkipWithError("the engine did not reach its state");
        return;
    }
    const bool builders = state.range(0) != 0;
    XmBench::Figures f;
    for (auto _ : state) {
        XmBench::Figures one;
        b.epoch(builders, one);
        state.SetIterationTime(one.epochNs * 1e-9);
        f.add(one);
    }
    report(state, f);
}

// The receiver's driver on the bench's library: it needs a board device to open and a logging
// subsystem to fetch the IMU log from.
struct DriverBench {
    struct CountingLog : zeklog::ImuMessageLoggerIF {
        std::atomic<bool> on{false};
        std::size_t bytes = 0;
        void logMessage(std::string_view b) override { bytes += b.size(); }
        bool isEnabled() const override { return on; }
        void enable(bool o) override { on = o; }
    };
    struct App : Poco::Util::Application {};
    App app;
    CountingLog log;
    imusim::SimulatedLiraImu unread;  // behind the device the reader opens; the rig's board is the one read
    std::unique_ptr<imusim::ImuSimServer> server;
    std::unique_ptr<ImuDriver> driver;

    static DriverBench& get(XmBench& b) {
        static DriverBench* d = new DriverBench(b);  // the library's tasks outlive static destruction
        return *d;
    }
    explicit DriverBench(XmBench& b) {
        const std::string root =
            (std::filesystem::temp_directory_path() / ("ximu-driver-bench-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(root + "/dev");
        platform::setRootDirForTesting(root);
        server = std::make_unique<imusim::ImuSimServer>(unread, root + "/dev/spidev2.0", "");
        server->start();
        app.addSubsystem(new zeklog::LoggingSubsystem);
        zeklog::ImuMessageLogger::_imuMessageLoggerIF = &log;
        driver = std::make_unique<ImuDriver>(true);
        // The reader took the send callback for its device: the rig's board gets the requests again.
        setSendImuDataCallback([&b](unsigned char* d, int n) { b.rig->board.receive(d, static_cast<std::size_t>(n)); });
    }
};

// ImuDriver::RunSolution: arg 0 with the IMU log off, 1 with it on.
void BM_RunSolution(benchmark::State& state) {
    XmBench& b = XmBench::get();
    if (!b.ready) {
        state.SkipWithError("the engine did not reach its state");
        return;
    }
    DriverBench& d = DriverBench::get(b);
    d.log.on = state.range(0) != 0;
    XmBench::Figures f;
    for (auto _ : state) {
        XmBench::Figures one;
        b.epoch(false, one, d.driver.get());
        state.SetIterationTime(one.epochNs * 1e-9);
        f.add(one);
    }
    report(state, f);
    state.counters["log_bytes_per_epoch"] = static_cast<double>(d.log.bytes) / static_cast<double>(f.epochs);
    d.log.bytes = 0;
}

}  // namespace

BENCHMARK(BM_RunSolution)->Arg(0)->Arg(1)->UseManualTime()->Iterations(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XimuSample)->UseManualTime()->Iterations(600)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_XimuEpoch)->Arg(0)->Arg(1)->UseManualTime()->Iterations(600)->Unit(benchmark::kMicrosecond);
