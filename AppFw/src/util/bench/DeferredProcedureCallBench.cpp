#include "util/deferredProcedureCall/DeferredProcedureCall.h"

#include <atomic>

#include <benchmark/benchmark.h>

namespace {

struct Execution {
    int jobId;
    int sequenceNumber;
    long long time;
};

// The producer side: one allocation and one enqueue, never waiting for the callback.
void BM_DeferredProcedureCallPost(benchmark::State& state) {
    std::atomic<long long> sum{0};
    DeferredProcedureCall<Execution> dpc("DpcBench", [&](const Execution& e) { sum += e.time; });
    dpc.start();
    long long t = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dpc.post(Execution{1, 2, ++t}));
    }
    dpc.stop();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DeferredProcedureCallPost);

}  // namespace
