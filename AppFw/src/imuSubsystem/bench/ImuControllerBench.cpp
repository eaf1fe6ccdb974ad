// IMU frames from the board to the sample: the driver alone (parse, queue, take) at 100 and 200 Hz, with
// and without a calibration stage accumulating, and the whole interface road from
// xm_imu_controller__process_data through the receive task to the sample callback, also with and
// without a stage; heap allocations per frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "imuSubsystem/hardware/xmimucontroller.h"
#include "imuSubsystem/hardware/xmimudriver.h"
#include "imusim/SimulatedLiraImu.h"

extern std::atomic<long long> g_allocations;

namespace {

// Measurement frames of a board at `hz`, one per output period, made beforehand.
std::vector<std::vector<std::uint8_t>> xmFrames(int hz, int count) {
    imusim::SimulatedLiraImu board;
    board.setOutputRateHz(hz);
    const auto on = imusim::SimulatedLiraImu::frame(0x05, {0x80});
    board.receive(on.data(), on.size());
    std::vector<std::vector<std::uint8_t>> frames;
    frames.reserve(static_cast<std::size_t>(count));
    const int period = 1000 / hz;
    for (int i = 1; static_cast<int>(frames.size()) < count; ++i) {
        board.advanceTo(static_cast<std::uint64_t>(i) * period);
        std::vector<std::uint8_t> f = board.takeOutput();
        if (!f.empty()) {
            frames.push_back(std::move(f));
        }
    }
    return frames;
}

imusim::SimulatedLiraImu* gXmBenchBoard = nullptr;
unsigned int gXmBenchNow = 0;

// The driver after its parameter initialisation against a board at `hz`, output switched on.
void xmSwitchOn(XMImuDriver& driver, XMImuCalibEngine* engine, int hz) {
    imusim::SimulatedLiraImu board;
    board.setOutputRateHz(hz);
    gXmBenchBoard = &board;
    unsigned int& now = gXmBenchNow;
    now = 0;
    setSendImuDataCallback([](unsigned char* d, int n) { gXmBenchBoard->receive(d, static_cast<std::size_t>(n)); });
    setGetTimeCallback([] { return gXmBenchNow; });
    driver.connectImuCalibEngine(engine);
    driver.performImuParamsInit();
    for (int k = 0; k < 1000 && !driver.isImuParamsInitPerformed(); ++k) {
        now += 10;
        board.advanceTo(now);
        auto out = board.takeOutput();
        driver.receiveDataFromImu(out.data(), static_cast<int>(out.size()), now);
        while (driver.parseReceivedData(0)) {
        }
        driver.processRealTimeTick(now);
    }
    driver.startImuMeasurements();
    for (int k = 0; k < 20; ++k) {
        now += 10;
        driver.processRealTimeTick(now);
    }
    setSendImuDataCallback([](unsigned char*, int) {});
    gXmBenchBoard = nullptr;
}

void BM_DriverFrame(benchmark::State& state) {
    const int hz = static_cast<int>(state.range(0));
    const bool stage = state.range(1) != 0;
    const int n = static_cast<int>(state.max_iterations);
    const auto frames = xmFrames(hz, n);
    auto driverOwner = std::make_unique<XMImuDriver>();
    auto engineOwner = std::make_unique<XMImuCalibEngine>();
    XMImuDriver& driver = *driverOwner;
    XMImuCalibEngine& engine = *engineOwner;
    xmSwitchOn(driver, &engine, hz);
    if (stage) {
        XMImuCalibEngineConfig cfg;
        cfg.setMode(kXMImuCalibMode_Dynamic);
        cfg.setDate(19, 12, 2026);
        engine.imuCalibEngineAPI_applyCalibEngineCfg(&cfg);
        engine.imuCalibEngineAPI_initImuCalibPsp(kXMImuCalibPspInitMode_New);
        // The board's rate as the status answer would give it.
        engine.imuCalibEngineAPI_runCalibProcControlCmd(kXMImuCalibProcControlCmd_Init);
        engine.imuCalibEngineAPI_runCalibStageControlCmd(kXMImuCalibStageControlCmd_Start);
    }
    sExternalImuRawData imu;
    sExternalInclinometerRawData incl;
    std::size_t i = 0;
    const long long before = g_allocations.load();
    for (auto _ : state) {
        const auto& f = frames[i++];
        driver.receiveDataFromImu(f.data(), static_cast<int>(f.size()), static_cast<unsigned>(i));
        driver.parseReceivedData(0);
        benchmark::DoNotOptimize(driver.popNextImuData(&imu));
        benchmark::DoNotOptimize(driver.popNextInclData(&incl));
    }
    const long long allocations = g_allocations.load() - before;
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / n;
    state.counters["samples"] = driver.getTotalNumOfReceivedImuData();
    state.counters["stage_running"] = engine.imuCalibEngineAPI_getCalibProcState() == kXMImuCalibProcState_Launched &&
                                              engine.isStageRunning()
                                          ? 1
                                          : 0;
    setSendImuDataCallback({});
    setGetTimeCallback({});
}

std::atomic<int> gXmBenchSamples{0};

void xmBenchCallback(XMEscDataStructType, int count, void*) {
    sExternalImuRawData s;
    for (int k = 0; k < count && xm_imu_controller__get_imu_data(&s); ++k) {
    }
    gXmBenchSamples += count;
}

// The interface's road, tasks included: each frame is handed in and its sample awaited.
void BM_InterfaceFrame(benchmark::State& state) {
    const int hz = static_cast<int>(state.range(0));
    const bool stage = state.range(1) != 0;
    const int n = static_cast<int>(state.max_iterations);
    const auto frames = xmFrames(hz, n);
    static imusim::SimulatedLiraImu board;
    static const auto t0 = std::chrono::steady_clock::now();
    auto now = [] {
        return static_cast<unsigned>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    };
    // The interface reads the board's parameters once per process: the first run's rate stays, and
    // a stage needs frames at that rate (the timestamp check refuses others).
    static const int boardHz = [hz] {
        board.setOutputRateHz(hz);
        return hz;
    }();
    if (stage && hz != boardHz) {
        state.SkipWithError("the interface's board runs at the first run's rate: filter on this rate alone");
        return;
    }
    setSendImuDataCallback([](unsigned char* d, int size) { board.receive(d, static_cast<std::size_t>(size)); });
    setGetTimeCallback(now);
    xm_imu_controller__init();
    xm_imu_controller__register_callback_for_imu_data(xmBenchCallback, nullptr);
    // Bring the board's parameters in, then switch the controller's output on.
    for (int k = 0; k < 500 && !xm_imu_controller__imu_params_ready(); ++k) {
        board.advanceTo(now());
        auto out = board.takeOutput();
        if (!out.empty()) {
            xm_imu_controller__process_data(out.data(), static_cast<int>(out.size()), now());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int k = 0; k < 100 && !xm_imu_controller__start_imu_measurements(); ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (stage) {
        XMImuCalibEngineConfig cfg;
        cfg.setMode(kXMImuCalibMode_Dynamic);
        cfg.setDate(19, 12, 2026);
        xm_imu_calibration__apply_calib_engine_cfg(&cfg);
        xm_imu_calibration__init_imu_calib_psp(kXMImuCalibPspInitMode_New);
        xm_imu_calibration__run_calib_proc_control_cmd(kXMImuCalibProcControlCmd_Init);
        xm_imu_calibration__run_calib_stage_control_cmd(kXMImuCalibStageControlCmd_Start);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    board.takeOutput();  // the board's own frames are not part of the measured stream
    std::size_t i = 0;
    const long long before = g_allocations.load();
    for (auto _ : state) {
        const int want = gXmBenchSamples.load() + 1;
        auto& f = const_cast<std::vector<std::uint8_t>&>(frames[i++]);
        xm_imu_controller__process_data(f.data(), static_cast<int>(f.size()), now());
        while (gXmBenchSamples.load() < want) {
        }
    }
    const long long allocations = g_allocations.load() - before;
    state.counters["allocs_per_frame"] = static_cast<double>(allocations) / n;
    state.counters["stage_running"] =
        xm_imu_calibration__get_calib_proc_state() == kXMImuCalibProcState_Launched && stage ? 1 : 0;
    if (stage) {
        xm_imu_calibration__run_calib_proc_control_cmd(kXMImuCalibProcControlCmd_Break);
    }
}

}  // namespace

BENCHMARK(BM_DriverFrame)
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({200, 0})
    ->Args({200, 1})
    ->ArgNames({"hz", "stage"})
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InterfaceFrame)
    ->Args({100, 0})
    ->Args({100, 1})
    ->Args({200, 0})
    ->Args({200, 1})
    ->ArgNames({"hz", "stage"})
    ->Iterations(5000)
    ->Unit(benchmark::kMicrosecond);
