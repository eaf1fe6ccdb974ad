#include <benchmark/benchmark.h>

#include "zekMessages/RawZekMsgs.h"

using namespace TOLK;

namespace {

// 60 satellites with 3 signals each, as in a busy epoch.
rSDataType::RawMeas busyEpoch() {
    rSDataType::RawMeas m;
    for (int s = 0; s < 60; ++s) {
        rSDataType::RawSlotsData sat;
        sat.svid = static_cast<std::uint8_t>(s + 1);
        sat.signalCountMinusOne = 2;
        for (int k = 0; k < 3; ++k)
            sat.records.push_back({static_cast<std::uint8_t>(k), static_cast<std::int16_t>(s * k),
                                   0x12345678u * k, 0, 0x3FF, 0x9ABCDEF0u});
        m.satellites.push_back(sat);
    }
    return m;
}

void BM_TolkChecksum16(benchmark::State& state) {
    const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(tolkChecksum16(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TolkChecksum16)->Arg(64)->Arg(2800);

void BM_TolkChecksum8(benchmark::State& state) {
    const std::string data(static_cast<std::size_t>(state.range(0)), 'x');
    for (auto _ : state)
        benchmark::DoNotOptimize(tolkChecksum(data));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TolkChecksum8)->Arg(2800);

// Builds the rS message of 60 satellites x 3 signals (L = 2804); the builder is reused.
void BM_BuildRawMessage60x3(benchmark::State& state) {
    rSZekMsgType rs;
    rs.record = busyEpoch();
    for (auto _ : state) {
        rs.calcBodySize(rs.record);
        rs.generateZekMessage();
        benchmark::DoNotOptimize(rs.zekMsg.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(rs.zekMsg.size()));
}
BENCHMARK(BM_BuildRawMessage60x3);

}  // namespace
