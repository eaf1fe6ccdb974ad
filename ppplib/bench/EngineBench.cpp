// PPP engine measurement model and filter: one epoch of the measurement model for 35 satellites over four
// systems and three bands (initialize, the float task's ionosphere-free, Melbourne-Wuebbena, geometry-free
// and three-band builders, form), a 79-state sequential update of 35 rows, GPT initialisation for a moving
// and a standing receiver, and the heap allocations of each per call.

#include <benchmark/benchmark.h>

#include <random>

#include "AllocationCounter.h"
#include "EngineEpoch.h"
#include "filters/SequentialKalmanFilter.h"

namespace {

void BM_MeasurementModelEpoch(benchmark::State& state) {
    EngineEpoch e;
    e.run();
    const long long before = rtkbench::allocations.load();
    for (auto _ : state) {
        e.run();
        benchmark::DoNotOptimize(e.model.vector(0, 0));
    }
    state.counters["allocs/epoch"] =
        static_cast<double>(rtkbench::allocations.load() - before) / static_cast<double>(state.iterations());
    state.counters["manager bytes"] = e.manager.allocated;
    state.counters["interface bytes"] = e.manager.interfaceBytes;
}
BENCHMARK(BM_MeasurementModelEpoch);

void BM_SequentialUpdate79x35(benchmark::State& state) {
    const int n = 79, m = 35;
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Matrix3 H(m, n, false), z(m, 1, false), r(m, 1, false);
    H.reset(m, n);
    z.reset(m, 1);
    r.reset(m, 1);
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < 5; ++j) {
            H(i, j) = u(rng);
        }
        H(i, 5 + i) = 0.19;
        z(i, 0) = u(rng);
        r(i, 0) = 0.01;
    }
    SequentialKalmanFilter f(n);
    const long long before = rtkbench::allocations.load();
    for (auto _ : state) {
        f.reset(n, 30.0);
        f.update(H, z, r);
        benchmark::DoNotOptimize(f.x(0, 0));
    }
    state.counters["allocs/update"] =
        static_cast<double>(rtkbench::allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SequentialUpdate79x35);

void BM_GptInitialize(benchmark::State& state) {
    const bool moving = state.range(0) != 0;
    mmtp::GPTModel gpt;
    gpt.setDayOfYear(100);
    double lat = 0.8;
    const long long before = rtkbench::allocations.load();
    for (auto _ : state) {
        if (moving) {
            lat += 2e-5;  // beyond the recomputation threshold every epoch
        }
        gpt.initialize(Vect3d(lat, 0.2, 300.0));
        benchmark::DoNotOptimize(gpt.dryZenithDelay());
    }
    state.counters["allocs"] =
        static_cast<double>(rtkbench::allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GptInitialize)->Arg(1)->Arg(0);

}  // namespace
