// Galileo HAS: restoring a 19-page message from 19 parity pages and framing it as 4081, and the
// heap allocations per page and per message (expected none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "../tests/HasTestPages.h"
#include "correctionsSubsystem/has/GalileoHasEngine.h"

// Counted by the shared operator new of the benchmarks.
extern std::atomic<long long> g_allocations;

namespace {

constexpr int kPages = 19;

std::vector<std::vector<unsigned>> parityPageWords(unsigned mid) {
    std::mt19937 rng(5);
    std::vector<unsigned char> body(kPages * 53);
    for (auto& b : body) b = static_cast<unsigned char>(rng());
    const auto pages = hastest::pagesOf(body, kPages);
    std::vector<std::vector<unsigned>> words;
    for (int id = 100; id < 100 + kPages; ++id) words.push_back(hastest::pageWords(mid, kPages, static_cast<unsigned>(id), pages[id - 1]));
    return words;
}

// Restore and frame alone, from a completed set of parity pages.
void BM_HasRestoreAndFrame19(benchmark::State& state) {
    auto converter = std::make_unique<HasConverter>();
    const auto words = parityPageWords(3);
    for (const auto& w : words) converter->putData(w.data(), static_cast<int>(w.size()), 100.0);
    const HasPages message = converter->completed();
    const long before = g_allocations.load();
    long runs = 0;
    for (auto _ : state) {
        if (!converter->process(message) || converter->frameLength() != 5 + 53 * kPages + 3) {
            state.SkipWithError("restore failed");
            break;
        }
        benchmark::DoNotOptimize(converter->frame());
        ++runs;
    }
    state.counters["allocs_per_message"] = runs ? double(g_allocations.load() - before) / double(runs) : 0.0;
}
BENCHMARK(BM_HasRestoreAndFrame19)->Unit(benchmark::kMillisecond);

// Page intake of 19 pages that complete a message, per page (message ids cycle past the
// recently-completed list).
void BM_HasPageIntake(benchmark::State& state) {
    auto converter = std::make_unique<HasConverter>();
    std::vector<std::vector<std::vector<unsigned>>> messages;
    for (unsigned mid = 0; mid < 8; ++mid) messages.push_back(parityPageWords(mid));
    const long before = g_allocations.load();
    long pages = 0;
    unsigned mid = 0;
    for (auto _ : state) {
        for (const auto& w : messages[mid]) benchmark::DoNotOptimize(converter->putData(w.data(), static_cast<int>(w.size()), 100.0));
        pages += kPages;
        mid = (mid + 1) % 8;
    }
    state.counters["allocs_per_page"] = pages ? double(g_allocations.load() - before) / double(pages) : 0.0;
    state.SetItemsProcessed(pages);
}
BENCHMARK(BM_HasPageIntake);

}  // namespace
