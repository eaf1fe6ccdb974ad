// The PPP engine through its facade: run() per steady-state epoch on 35 synthetic satellites (9 GPS,
// 8 GLONASS, 9 Galileo, 9 BeiDou, three bands, the recorded set's precise orbits at its known position)
// with and without integer resolution, heap allocations per epoch, the core's bytes and the epoch record's
// size; and epochs per CPU-second of the recorded set, GPS only, in the service layer's calling order.
// Needs ZEK_SHARED_DATA.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "AllocationCounter.h"
#include "PPP_Scenario.h"
#include "SyntheticRecStates.h"

namespace {

std::unique_ptr<pppdata::Harness> loadHarness() {
    const char* root = std::getenv("ZEK_SHARED_DATA");
    if (!root) {
        return nullptr;
    }
    return std::make_unique<pppdata::Harness>(std::string(root) + "/rinex/ppp_mosaic-x5_2021-03-19_15min/");
}

pppdata::Harness* harness() {
    static std::unique_ptr<pppdata::Harness> h = loadHarness();
    return h.get();
}

void BM_RunSteadyEpoch(benchmark::State& state) {
    pppdata::Harness* h = harness();
    if (!h) {
        state.SkipWithError("ZEK_SHARED_DATA not set");
        return;
    }
    const bool integer = state.range(0) != 0;
    SyntheticEngine engine(*h, integer);
    for (int k = 0; k < 600; ++k) {
        engine.step();
    }
    long long allocations = 0, epochs = 0, fixed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        engine.records.fill(engine.epoch, *engine.record);
        engine.importNext();
        const long long before = rtkbench::allocations.load();
        state.ResumeTiming();
        engine.ppp.run();
        state.PauseTiming();
        allocations += rtkbench::allocations.load() - before;
        ++epochs;
        fixed += engine.ppp.pppSolution().solutionType == 8 ? 1 : 0;
        state.ResumeTiming();
    }
    state.counters["satellites"] = static_cast<double>(engine.records.sats.size());
    state.counters["allocs_per_epoch"] = static_cast<double>(allocations) / static_cast<double>(epochs);
    state.counters["fixed_share"] = static_cast<double>(fixed) / static_cast<double>(epochs);
    state.counters["core_bytes"] = engine.ppp.core->memory;
    state.counters["recstate_bytes"] = sizeof(ppp::RecState);
}
// 300 epochs after the 600 of warm-up stay within the quarter hour whose satellites are all in view.
BENCHMARK(BM_RunSteadyEpoch)->Arg(0)->Arg(1)->Iterations(300)->Unit(benchmark::kMicrosecond);

// The whole recorded set, GPS only, as the facade test drives it (fill, single point, import, run):
// epochs per CPU-second of the engine's own part (import and run) and of the whole loop.
void BM_RecordedGpsOnly(benchmark::State& state) {
    pppdata::Harness* h = harness();
    if (!h) {
        state.SkipWithError("ZEK_SHARED_DATA not set");
        return;
    }
    auto epoch = std::make_unique<ppp::RecState>(true, false);
    double engineSeconds = 0.0, loopSeconds = 0.0;
    long long epochs = 0;
    Vect3d last;
    for (auto _ : state) {
        pppLibInterface ppp;
        pppEngineParams params;
        params.isModePPP = true;
        params.isInteger = false;
        const std::clock_t loopStart = std::clock();
        for (int k = 0; k < h->epochs(); ++k) {
            Vect3d approximate;
            double clock = 0.0;
            if (!h->singlePoint(k, approximate, clock)) {
                continue;
            }
            h->fill(k, *epoch);
            epoch->position.position = approximate;
            for (int n = 0; n < ppp::MAX_SAT; ++n) {
                for (int slot = 0; (epoch->sat[n].system == 8 || epoch->sat[n].system == 4) && slot < ppp::SLOTS;
                     ++slot) {
                    epoch->sat[n].markAbsent(slot);
                }
            }
            const std::clock_t start = std::clock();
            if (ppp.epochsProcessed() == 0) {
                ppp.setRoverPosition(approximate);
                ppp.importSettings(params);
            }
            ppp.setInputSource(0);
            ppp.importExtRoverMeasurements(*epoch, clock, Vect3d(0.0, 0.0, 0.0));
            ppp.run();
            engineSeconds += static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
            ++epochs;
        }
        loopSeconds += static_cast<double>(std::clock() - loopStart) / CLOCKS_PER_SEC;
        last = ppp.getRoverPosition();
    }
    state.counters["engine_epochs_per_cpu_s"] = static_cast<double>(epochs) / engineSeconds;
    state.counters["loop_epochs_per_cpu_s"] = static_cast<double>(epochs) / loopSeconds;
    // The final position in full, so that runs on two targets (or under an emulator) compare.
    state.counters["last_x"] = last.x;
    state.counters["last_y"] = last.y;
    state.counters["last_z"] = last.z;
}
BENCHMARK(BM_RecordedGpsOnly)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
