#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "correctionsSubsystem/NavDecoder.h"
#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"

namespace {

class CountingClient : public RTCM3_Decoder_Client {
  public:
    void updateStatus(const RTCM3_Decoder::DEC_STATUS&, tRcvPort) override { ++frames; }
    long frames = 0;
};

std::vector<unsigned char> sharedFile(const char* rel) {
    const char* dir = std::getenv("ZEK_SHARED_DATA");
    const std::string base = dir != nullptr ? dir : "../shared/data";
    std::ifstream in(base + "/" + rel, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void runStream(benchmark::State& state, const std::vector<unsigned char>& bytes) {
    if (bytes.empty()) {
        state.SkipWithError("stream not found; set ZEK_SHARED_DATA");
        return;
    }
    for (auto _ : state) {
        CountingClient client;
        RTCM3_Decoder kernel(nullptr, &client);
        NAV_Decoder front;
        front.setDecoder(&kernel, RCV_PORT_DEFAULT);
        for (std::size_t i = 0; i < bytes.size(); i += 1024) {
            front.putData(bytes.data() + i, static_cast<int>(std::min<std::size_t>(1024, bytes.size() - i)));
        }
        benchmark::DoNotOptimize(client.frames);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_Rtcm3_SsrStream(benchmark::State& state) {
    static const auto bytes = sharedFile("rtcm3-ssr/ssr_gps-gal_1059-1060-1242-1243_idd_2023-08-17.rtcm3");
    runStream(state, bytes);
}
BENCHMARK(BM_Rtcm3_SsrStream);

void BM_Rtcm3_Msm7Stream(benchmark::State& state) {
    static const auto bytes = sharedFile("rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3");
    runStream(state, bytes);
}
BENCHMARK(BM_Rtcm3_Msm7Stream);

// Random bytes of the given size: the cost per byte must not grow with the size.
void BM_Rtcm3_RandomGarbage(benchmark::State& state) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(state.range(0)));
    std::mt19937 rng(7);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    runStream(state, bytes);
}
BENCHMARK(BM_Rtcm3_RandomGarbage)->Arg(64 << 10)->Arg(1 << 20);

// The worst garbage: every byte a preamble announcing a 979-byte frame.
void BM_Rtcm3_AllPreambles(benchmark::State& state) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(state.range(0)), 0xD3);
    runStream(state, bytes);
}
BENCHMARK(BM_Rtcm3_AllPreambles)->Arg(64 << 10)->Arg(256 << 10);

}  // namespace
