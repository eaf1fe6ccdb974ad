// One slow-engine epoch (load and run) on the real mosaic pair, G+E+J and all five systems, with the
// heap allocations per epoch after the first pass and the memory the engines hold.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "AllocationCounter.h"
#include "RtkPairs.h"
#include "core/Controller.h"
#include "ephemeris/RtkConversions.h"

namespace {

const std::vector<rinex::EpochPair>& pairs(bool allSystems) {
    static std::vector<rinex::EpochPair> cache[2];
    std::vector<rinex::EpochPair>& p = cache[allSystems ? 1 : 0];
    if (p.empty()) {
        const char* data = std::getenv("ZEK_SHARED_DATA");
        const std::string dir = std::string(data ? data : "/work/shared/data") +
                                "/rinex/rtk_mosaic-x5-pair_2024-06-24_static-1m/";
        const double llh[3] = {35.134707705, 136.977577939, 104.853};
        double xyz[3];
        rtkppp::geo2xyz(llh, xyz);
        p = rinex::makePairs(dir, "rover_mosaic-x5_2024-06-24_1Hz.obs", "base_mosaic-x5_2024-06-24_1Hz.obs",
                             "base_mosaic-x5_2024-06-24.nav", allSystems ? "GREJC" : "GEJ", 18, xyz, 3);
    }
    return p;
}

void engineEpoch(benchmark::State& state) {
    const std::vector<rinex::EpochPair>& src = pairs(state.range(0) != 0);
    if (src.empty()) {
        state.SkipWithError("no data (ZEK_SHARED_DATA)");
        return;
    }
    EngineParams par;
    par.commonReset();
    par.specialReset();
    par.elm = 15.0;
    par.dynamic = 3;
    Controller engine(TYPES::TaskSlow, true);
    rinex::EpochPair work;
    std::size_t k = 0;
    long long allocs = 0, counted = 0, fixed = 0, epochs = 0;
    bool firstPass = true;
    for (auto _ : state) {
        state.PauseTiming();
        if (k == src.size()) {
            k = 0;
            firstPass = false;
            engine.reset();
        }
        work.rover = src[k].rover;
        work.base = src[k].base;
        ++k;
        const long long before = rtkbench::allocations.load();
        state.ResumeTiming();
        engine.setData(work.rover, work.base, par, nullptr, nullptr, false);
        engine.run();
        state.PauseTiming();
        if (!firstPass || k > 1) {
            allocs += rtkbench::allocations.load() - before;
            ++counted;
        }
        fixed += engine.out.status == 4;
        ++epochs;
        state.ResumeTiming();
    }
    state.counters["allocs/epoch"] = counted ? double(allocs) / counted : 0.0;
    state.counters["fixed share"] = epochs ? double(fixed) / epochs : 0.0;
    state.counters["engine bytes"] = engine.bytesUsed;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(engineEpoch)->Arg(0)->Arg(1)->ArgName("allSystems")->Unit(benchmark::kMicrosecond)->Iterations(3010);

void engineMemory(benchmark::State& state) {
    for (auto _ : state) {
        Controller slow(TYPES::TaskSlow, true);
        Controller extended(TYPES::TaskExtended, false);
        state.counters["slow bytes"] = slow.bytesUsed;
        state.counters["extended bytes"] = extended.bytesUsed;
        state.counters["sizeof RecState"] = sizeof(RecState);
    }
}
BENCHMARK(engineMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
