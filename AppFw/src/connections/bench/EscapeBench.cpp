// Escape search over correction input: the regular expression against the hand-written search,
// on RTCM 3-like chunks (random payload, no escape present: the common case at line rate).
#include <benchmark/benchmark.h>

#include <random>
#include <regex>
#include <string>

#include "connections/EscapeSearch.h"

namespace {

std::string chunk(std::size_t size) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string s(size, '\0');
    for (auto& c : s) c = static_cast<char>(byte(rng));
    for (std::size_t i = 0; i < size; i += 200) s[i] = '\xd3';  // frame preambles
    return s;
}

void BM_RegexSearch(benchmark::State& state) {
    const std::string data = chunk(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::smatch m;
        benchmark::DoNotOptimize(std::regex_search(data, m, connections::dataEscapeRegex()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_HandWrittenSearch(benchmark::State& state) {
    const std::string data = chunk(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::size_t pos = 0, len = 0;
        benchmark::DoNotOptimize(connections::findDataEscape(data, pos, len));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_RegexSearch)->Arg(1024)->Arg(4096);
BENCHMARK(BM_HandWrittenSearch)->Arg(1024)->Arg(4096);

}  // namespace
