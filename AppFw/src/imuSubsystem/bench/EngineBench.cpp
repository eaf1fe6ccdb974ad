// The aided-navigation engine at the IMU rate: imuData standing and moving, with and without the instant
// solution, at 100 and 200 Hz; one GNSS epoch with its three rounded updates; heap allocations per call
// in steady navigation.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "imuSubsystem/ane/tests/XmScenario.h"
#include "imuSubsystem/ane/xmvengine.h"

// Counted by the shared allocation counter linked into this benchmark.
extern std::atomic<long long> g_allocations;

namespace {

// The engine driven through alignment into navigation on the circle; with stand, it stops again and
// stands. Samples for the measured stretch are made beforehand, so only the engine is timed.
struct EngineRun {
    ScenarioTruth truth{47.4, 8.5, 420.0};
    std::unique_ptr<XIMUCFG> cfg = std::make_unique<XIMUCFG>();
    std::unique_ptr<XMVEngine> engine;
    std::unique_ptr<ScenarioFeed> feed;
    int stepMs = 10;
    int t = 0;

    EngineRun(double imudt, bool stand) {
        const double L[3] = {0.0097, 0.03, 0.0182};
        cfg->imuParams.accAndGyroBiasesCalibratedFlag = 1;
        cfg->imuParams.imudt = imudt;
        for (int i = 0; i < 3; ++i) {
            cfg->imuParams.gps_imu[i] = L[i];
        }
        engine = std::make_unique<XMVEngine>(*cfg);
        engine->veStart();
        feed = std::make_unique<ScenarioFeed>(truth, L, imudt, cfg->imuParams.gyroNoise,
                                              cfg->imuParams.accNoise, 7);
        stepMs = static_cast<int>(std::lround(imudt * 1000));
        truth.driveOff = 20.0;
        if (stand) {
            truth.stopAt = 70.0;
        }
        advance(stand ? 90000 : 60000);
    }
    // Runs the engine with samples and epochs up to tEnd (ms).
    void advance(int tEnd) {
        while (t < tEnd) {
            t += stepMs;
            engine->imuData(feed->imu(t));
            if (t % 100 == 0) {
                epoch(feed->gnss(t));
            }
        }
    }
    void epoch(const XMGnssMeasurement& g) {
        engine->gpsData(g);
        engine->updateRoundedNavState(g.time);
        engine->updateRoundedIntegratedSolution(g.time);
        engine->updateDemoComplexSol3D(g.time);
    }
};

// args: IMU rate (Hz), moving (1) or standing (0), instant solution at the IMU rate (1) or not (0).
void BM_ImuData(benchmark::State& state) {
    const double imudt = 1.0 / static_cast<double>(state.range(0));
    EngineRun run(imudt, state.range(1) == 0);
    run.cfg->algParams.shouldCalcIntegratedSolutionAtImuRateFlag = static_cast<std::int32_t>(state.range(2));
    if (run.engine->getState() != XMVEngine::working) {
        state.SkipWithError("the engine did not reach working");
        return;
    }
    // 20 s of samples without epochs: dead reckoning, which keeps the engine working.
    const int n = static_cast<int>(state.max_iterations);
    std::vector<XMImuMeasurement> samples;
    samples.reserve(static_cast<std::size_t>(n));
    for (int k = 1; k <= n; ++k) {
        samples.push_back(run.feed->imu(run.t + k * run.stepMs));
    }
    std::size_t i = 0;
    const long long before = g_allocations.load();
    for (auto _ : state) {
        run.engine->imuData(samples[i++]);
    }
    const long long allocations = g_allocations.load() - before;
    state.counters["allocs_per_sample"] = static_cast<double>(allocations) / static_cast<double>(n);
    state.counters["moving"] = run.engine->s.ms >= 4 ? 1 : 0;
    state.counters["working"] = run.engine->getState() == XMVEngine::working ? 1 : 0;
}

// One GNSS epoch with the three rounded updates, between the samples of its period (not timed).
void BM_GpsEpoch(benchmark::State& state) {
    const double imudt = 1.0 / static_cast<double>(state.range(0));
    EngineRun run(imudt, false);
    const int perEpoch = 100 / run.stepMs;
    const int n = static_cast<int>(state.max_iterations);
    std::vector<XMImuMeasurement> samples;
    std::vector<XMGnssMeasurement> epochs;
    for (int k = 1; k <= n * perEpoch; ++k) {
        const int t = run.t + k * run.stepMs;
        samples.push_back(run.feed->imu(t));
        if (t % 100 == 0) {
            epochs.push_back(run.feed->gnss(t));
        }
    }
    std::size_t si = 0, ei = 0;
    long long allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int k = 0; k < perEpoch; ++k) {
            run.engine->imuData(samples[si++]);
        }
        const long long before = g_allocations.load();
        state.ResumeTiming();
        run.epoch(epochs[ei++]);
        allocations += g_allocations.load() - before;
    }
    state.counters["allocs_per_epoch"] = static_cast<double>(allocations) / static_cast<double>(n);
    state.counters["working"] = run.engine->getState() == XMVEngine::working ? 1 : 0;
}

}  // namespace

BENCHMARK(BM_ImuData)
    ->ArgsProduct({{100, 200}, {0, 1}, {0, 1}})
    ->ArgNames({"hz", "moving", "instant"})
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GpsEpoch)->Arg(100)->Arg(200)->ArgName("hz")->Iterations(200)->Unit(benchmark::kMicrosecond);
