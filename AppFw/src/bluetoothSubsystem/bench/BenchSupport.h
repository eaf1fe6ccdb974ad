#pragma once

#include <atomic>
#include <cstdint>

#include <benchmark/benchmark.h>

#include "btstack/StandInStack.h"

extern std::atomic<long long> g_allocations;

namespace btbench {

// Runs write() once an iteration, letting the loop drain every 64 writes as a port's output
// would, and reports the bytes the stack sent on cid and the allocations per write.
template <typename Write>
void measureWrites(benchmark::State& state, platform::bt::StandInStack& stack, std::uint16_t cid,
                   std::size_t frame, Write write) {
    long long writes = 0;
    const long long before = g_allocations.load();
    for (auto _ : state) {
        write();
        if (++writes % 64 == 0) {
            stack.settle();
        }
    }
    stack.settle();
    const long long allocations = g_allocations.load() - before;
    const std::uint64_t sent = stack.sentByteCount(cid);
    state.SetBytesProcessed(static_cast<std::int64_t>(sent));
    state.counters["allocs_per_write"] = static_cast<double>(allocations) / static_cast<double>(writes);
    state.counters["all_sent"] = sent == static_cast<std::uint64_t>(writes) * frame ? 1 : 0;
}

}  // namespace btbench
