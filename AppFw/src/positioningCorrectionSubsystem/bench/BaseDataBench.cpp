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

#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "positioningCorrectionSubsystem/Receiver.h"
#include "positioningCorrectionSubsystem/cpd/Rtcm3Client.h"

extern std::atomic<long long> g_allocations;

namespace {

struct NoAntennas : MosaicControllerIF {
    int sendMsg(const std::string&, std::vector<std::string>&, bool) override { return 1; }
};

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

struct Chain {
    Chain() : receiver(std::make_shared<SvEphManager>(2)) {
        receiver.setModuleInterface(&module);
        receiver.setActualTime(util::DateTime(util::Date(2024, 8, 18), util::Time(21, 14, 25)));
        clients[0] = receiver.cpdClient(0);
        client.init(clients, nullptr);
        decoder = std::make_unique<RTCM3_Decoder>(nullptr, &client);
        front.setDecoder(decoder.get(), RCV_PORT_DEFAULT);
    }
    // Feeds frames from `at` until an epoch is published and packed; false at the end.
    bool epoch(const std::vector<unsigned char>& b, std::size_t& at, RecState& state) {
        while (at + 6 <= b.size()) {
            const std::size_t len = ((b[at + 1] & 3u) << 8 | b[at + 2]) + 6u;
            if (b[at] != 0xd3 || at + len > b.size()) {
                ++at;
                continue;
            }
            front.putData(&b[at], static_cast<int>(len));
            at += len;
            if (receiver.buffer() >= 0) {
                receiver.packObs(state);
                receiver.packBias(state, true);
                receiver.setBuffer(-1);
                return true;
            }
        }
        return false;
    }
    NoAntennas module;
    Receiver receiver;
    Rtcm3CpdClient* clients[1] = {};
    Rtcm3Client client;
    std::unique_ptr<RTCM3_Decoder> decoder;
    NAV_Decoder front;
};

void BM_BaseEpoch(benchmark::State& st) {
    static const Stream stream;
    if (stream.bytes.empty()) {
        st.SkipWithError("ZEK_SHARED_DATA not set");
        return;
    }
    Chain chain;
    auto state = std::make_unique<RecState>();
    std::size_t at = 0;
    chain.epoch(stream.bytes, at, *state);  // the first epoch warms the chain
    long long epochs = 0;
    const long long before = g_allocations.load();
    for (auto _ : st) {
        if (!chain.epoch(stream.bytes, at, *state)) {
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
