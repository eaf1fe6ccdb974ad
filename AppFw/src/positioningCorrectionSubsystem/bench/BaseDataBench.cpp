// One base epoch of station 25's MSM7 stream through the RTCM 3 decoder, the positioning
// subsystem's client, the base decoder and its buffer into the packed receiver state, with the heap
// allocations per epoch (the base-data layer makes none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "positioningCorrectionSubsystem/tests/BaseDataChain.h"

extern std::atomic<long long> g_allocations;

namespace {

// The stream's frames, grouped by the epoch that each one's last frame publishes.
struct Stream {
    Stream() {
        const char* dir = std::getenv("ZEK_SHARED_DATA");
        if (dir == nullptr)
            return;
        std::ifstream in(std::string(dir) + "/rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3",
                         std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<unsigned char> bytes;
};

// Feeds frames from `at` until an epoch is published and packed; false at the end.
bool nextEpoch(BaseDataChain& c, const std::vector<unsigned char>& b, std::size_t& at, RecState& state) {
    while (at + 6 <= b.size()) {
        const std::size_t len = BaseDataChain::frameAt(b, at);
        if (len == 0) {
            ++at;
            continue;
        }
        c.front.putData(&b[at], static_cast<int>(len));
        at += len;
        if (c.receiver.buffer() >= 0) {
            c.receiver.packObs(state);
            c.receiver.packBias(state, true);
            c.receiver.setBuffer(-1);
            return true;
        }
    }
    return false;
}

void BM_BaseEpoch(benchmark::State& st) {
    static const Stream stream;
    if (stream.bytes.empty()) {
        st.SkipWithError("ZEK_SHARED_DATA not set");
        return;
    }
    BaseDataChain chain;
    chain.module.answer = 0;  // the base antenna is asked of the module once, as a known name is kept
    chain.receiver.setActualTime(util::DateTime(util::Date(2024, 8, 18), util::Time(21, 14, 25)));
    auto state = std::make_unique<RecState>();
    std::size_t at = 0;
    nextEpoch(chain, stream.bytes, at, *state);  // the first epoch warms the chain
    long long epochs = 0;
    const long long before = g_allocations.load();
    for (auto _ : st) {
        if (!nextEpoch(chain, stream.bytes, at, *state)) {
            at = 0;
            chain.client.reset(RCV_PORT_DEFAULT);
            continue;
        }
        ++epochs;
        benchmark::DoNotOptimize(state->numSat);
    }
    st.counters["allocs_per_epoch"] =
        epochs > 0 ? static_cast<double>(g_allocations.load() - before) / static_cast<double>(epochs) : 0.0;
    st.counters["epochs"] = static_cast<double>(epochs);
}
BENCHMARK(BM_BaseEpoch);

}  // namespace
