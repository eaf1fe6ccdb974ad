// The PPP float task per steady-state epoch on 14 satellites (GPS and Galileo, three bands) of moving
// synthetic geometry: float only, and with the Melbourne-Wuebbena processor and integer resolution fixing
// every epoch; heap allocations per epoch.

#include <benchmark/benchmark.h>

#include "AllocationCounter.h"
#include "FloatTaskEpochs.h"

namespace {

// Construction brings the filter to its steady state: one initialising epoch at the true start
// position, then 600 ordinary ones, so that the timed loop sees no start-up work.
struct Run {
    FloatTaskEpochs e;
    explicit Run(bool integer) {
        e.motion = 0.004;
        e.integerBiases();
        for (int s : {0, 3}) {
            e.mw->averaging(s)->maxReferenceTries = 5;
        }
        e.task->settings->isInteger = integer;
        e.task->settings->resolutionThresholdA = 0.15;
        e.task->resolution.referenceCandidates = 5;
        // A copy, taken before measure() is called, so that the model and the filter start from
        // the same point.
        const Vect3d start = e.truth;
        e.measure();
        e.manager.initialize(start, false);
        e.task->initializeEpoch(e.clock, &start, nullptr);
        ++e.epoch;
        for (int k = 0; k < 600; ++k) {
            epoch();
        }
    }
    // The steps depend on each other: the model is set up at the last solution's position, the
    // Melbourne-Wuebbena averages are refreshed, and only then is the filter predicted over 1 s
    // and updated.
    bool epoch() {
        e.measure();
        e.manager.initialize(e.task->solution->position, false);
        e.mw->process();
        e.task->predictFilter(1.0, Vect3d(0, 0, 0), 0.0, 0.0, nullptr);
        const bool ok = e.task->processEpoch(1.0, nullptr);
        ++e.epoch;
        return ok;
    }
};

void floatTask(benchmark::State& state, bool integer) {
    Run run(integer);
    // Read after Run is built, so the allocations of the warm-up stay out of the count.
    const long long before = rtkbench::allocations.load();
    int fixed = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(run.epoch());
        // Solution type 8 is counted as fixed; 900 such epochs out of 1000 give a share of 0.9.
        fixed += run.e.task->solution->solutionType == 8 ? 1 : 0;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["allocs/epoch"] = static_cast<double>(rtkbench::allocations.load() - before) / n;
    state.counters["fixed share"] = fixed / n;
    state.counters["task bytes"] = run.e.task->memoryTotal;
}

void BM_FloatTaskEpoch(benchmark::State& state) {
    floatTask(state, false);
}
BENCHMARK(BM_FloatTaskEpoch);

void BM_FloatTaskEpochWithIntegerResolution(benchmark::State& state) {
    floatTask(state, true);
}
BENCHMARK(BM_FloatTaskEpochWithIntegerResolution);

}  // namespace
