/*
 * Measures RTCM 3 decoding through the same front end that live data takes, in two ways. Stream
 * runs build a fresh kernel for each pass over recorded or synthetic bytes and report throughput,
 * while message runs keep one kernel and decode a single built frame again and again. A counting
 * client stands in for the consumers of decoded data.
 */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "../tests/Rtcm3TestFrames.h"
#include "BenchSharedData.h"
#include "correctionsSubsystem/NavDecoder.h"
#include "correctionsSubsystem/rtcm3/RTCM3_Decoder.h"

namespace {

// Does as little as possible per report, so that the time measured is the decoder's.
class CountingClient : public RTCM3_Decoder_Client {
  public:
    void updateStatus(const RTCM3_Decoder::DEC_STATUS&, tRcvPort) override { ++frames; }
    long frames = 0;
};

std::vector<unsigned char> sharedFile(const char* rel) {
    // A file that cannot be opened yields an empty vector, which runStream turns into a skipped
    // benchmark.
    std::ifstream in(benchdata::sharedDataDir() + "/" + rel, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh kernel behind its front end, fed in pieces of 1 KiB: the frames it reported.
long decodeStream(const std::vector<unsigned char>& bytes) {
    // The kernel keeps a pointer to the client and the front end one to the kernel; declared in
    // this order, they are destroyed users first.
    CountingClient client;
    RTCM3_Decoder kernel(nullptr, &client);
    NAV_Decoder front;
    front.setDecoder(&kernel, RCV_PORT_DEFAULT);
    for (std::size_t i = 0; i < bytes.size(); i += 1024) {
        // The last piece is shorter: 2500 bytes go in as 1024, 1024 and 452.
        front.putData(bytes.data() + i, static_cast<int>(std::min<std::size_t>(1024, bytes.size() - i)));
    }
    return client.frames;
}

void runStream(benchmark::State& state, const std::vector<unsigned char>& bytes, const char* rel = "") {
    // The name serves only the message about a missing file; callers with generated bytes leave it
    // out.
    if (bytes.empty()) {
        state.SkipWithError(benchdata::missing(rel).c_str());
        return;
    }
    for (auto _ : state) {
        // Using the frame count keeps the compiler from dropping the decoding as dead work.
        benchmark::DoNotOptimize(decodeStream(bytes));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_Rtcm3_SsrStream(benchmark::State& state) {
    const char* rel = "rtcm3-ssr/ssr_gps-gal_1059-1060-1242-1243_idd_2023-08-17.rtcm3";
    // The library may call this function several times while it looks for an iteration count; the
    // static reads the file once.
    static const auto bytes = sharedFile(rel);
    runStream(state, bytes, rel);
}
BENCHMARK(BM_Rtcm3_SsrStream);

void BM_Rtcm3_Msm7Stream(benchmark::State& state) {
    const char* rel = "rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3";
    static const auto bytes = sharedFile(rel);
    runStream(state, bytes, rel);
}
BENCHMARK(BM_Rtcm3_Msm7Stream);

// Random bytes of the given size: the cost per byte must not grow with the size.
void BM_Rtcm3_RandomGarbage(benchmark::State& state) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(state.range(0)));
    // The fixed seed gives the same bytes on each run, so that timings can be compared.
    std::mt19937 rng(7);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    runStream(state, bytes);
}
// The sizes are 65536 and 1048576 bytes; a steady cost per byte shows as about equal throughput
// for both.
BENCHMARK(BM_Rtcm3_RandomGarbage)->Arg(64 << 10)->Arg(1 << 20);

// The worst garbage: every byte a preamble announcing a 979-byte frame.
void BM_Rtcm3_AllPreambles(benchmark::State& state) {
    // The frame length is the low ten bits of the two bytes after the preamble: 0xD3D3 & 0x3FF =
    // 0x3D3 = 979.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(state.range(0)), 0xD3);
    runStream(state, bytes);
}
BENCHMARK(BM_Rtcm3_AllPreambles)->Arg(64 << 10)->Arg(256 << 10);

// The file that ZEK_PEER_FILE names, read and framed and decoded once: the run that
// scripts/bench/peers.py times against gpsdecode.
void PeerRun_Rtcm3File(benchmark::State& state) {
    const char* path = std::getenv("ZEK_PEER_FILE");
    if (path == nullptr) {
        state.SkipWithError("set ZEK_PEER_FILE");
        return;
    }
    for (auto _ : state) {
        // Opening and reading lie inside the timed loop on purpose, as the whole run is what is
        // compared. An unreadable path is not skipped but shows as 0 bytes and 0 frames.
        std::ifstream in(path, std::ios::binary);
        const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        state.counters["frames"] = static_cast<double>(decodeStream(bytes));
        state.counters["bytes"] = static_cast<double>(bytes.size());
    }
}
// One fixed iteration keeps the library from repeating the run to reach its minimum time.
BENCHMARK(PeerRun_Rtcm3File)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// One frame decoded again and again behind its front end: the cost of one message.
void runFrames(benchmark::State& state, const std::vector<std::vector<unsigned char>>& setup,
               const std::vector<unsigned char>& frame) {
    CountingClient client;
    RTCM3_Decoder kernel(nullptr, &client);
    NAV_Decoder front;
    front.setDecoder(&kernel, RCV_PORT_DEFAULT);
    // Setup frames are decoded outside the timed loop. The kernel lives through all iterations, so
    // what it learns from them stays available to the measured frame.
    for (const auto& f : setup) front.putData(f.data(), static_cast<int>(f.size()));
    for (auto _ : state) {
        front.putData(frame.data(), static_cast<int>(frame.size()));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

std::uint64_t firstBits(int n, int width) {
    // Sets the n highest of width bits: firstBits(20, 40) is 0xFFFFF00000. The shift needs n below
    // 64 and not above width.
    return ((1ull << n) - 1) << (width - n);
}

void BM_Ssr_Combined30Satellites(benchmark::State& state) {
    FrameBuilder b(1060);
    // The final 30 is the satellite count and must match the loop below.
    b.put(1000, 20).put(0, 4).put(0, 1).put(0, 1).put(1, 4).put(1, 16).put(0, 4).put(30, 6);
    for (int i = 0; i < 30; ++i) {
        // Each satellite takes 205 bits; 30 of them make 6150 bits, about 769 bytes, which fits
        // the 1023-byte limit of an RTCM 3 message.
        b.put(i + 1, 6).put(i, 8).putSigned(-i, 22).putSigned(i, 20).putSigned(1, 20);
        b.putSigned(2, 21).putSigned(-3, 19).putSigned(0, 19).putSigned(i * 10, 22).putSigned(1, 21).putSigned(0, 27);
    }
    runFrames(state, {}, b.frame());
}
BENCHMARK(BM_Ssr_Combined30Satellites);

void BM_Cssr_Orbit40Satellites(benchmark::State& state) {
    // The orbit message names no satellites itself, so this mask has to reach the same kernel
    // first, as the setup frame.
    FrameBuilder mask(4073);
    mask.put(1, 4).put(100, 20).put(0, 4).put(0, 1).put(1, 4).put(2, 4);
    for (unsigned id : {0u, 2u}) {
        const std::uint64_t sats = firstBits(20, 40);
        // The 40-bit mask goes out as 8 and 32 bits: 0xFF, then 0xFFF00000.
        mask.put(id, 4).put(static_cast<std::uint32_t>(sats >> 32), 8).put(static_cast<std::uint32_t>(sats), 32);
        mask.put(0xC000, 16).put(0, 1);
    }
    FrameBuilder orbit(4073);
    orbit.put(2, 4).put(100, 12).put(0, 4).put(0, 1).put(1, 4);
    // Satellites follow in mask order: the first 20 belong to system 0 with an 8-bit issue number,
    // the other 20 to system 2 with 10 bits.
    for (int i = 0; i < 40; ++i) orbit.put(i, i < 20 ? 8 : 10).putSigned(i, 15).putSigned(-i, 13).putSigned(1, 13);
    runFrames(state, {mask.frame()}, orbit.frame());
}
BENCHMARK(BM_Cssr_Orbit40Satellites);

void BM_Has_OrbitAndClock40Satellites(benchmark::State& state) {
    FrameBuilder b(4081);
    // 0x38 sets the first three of six flags, for the mask, orbit and clock blocks that follow.
    // With the mask in the same message, no setup frame is needed.
    b.put(100, 12).put(0x38, 6).put(0, 4).put(1, 5).put(0, 5);
    b.put(2, 4);
    for (unsigned id : {0u, 2u}) {
        const std::uint64_t sats = firstBits(20, 40);
        b.put(id, 4).put(static_cast<std::uint32_t>(sats >> 32), 8).put(static_cast<std::uint32_t>(sats), 32);
        b.put(0xC000, 16).put(0, 1).put(0, 3);
    }
    b.put(0, 6).put(0, 4);
    for (int i = 0; i < 40; ++i) b.put(i, i < 20 ? 8 : 10).putSigned(i, 13).putSigned(-i, 12).putSigned(1, 12);
    b.put(0, 4).put(0, 2).put(1, 2);
    // One clock value per satellite, in the same order as the orbits above.
    for (int i = 0; i < 40; ++i) b.putSigned(i, 13);
    runFrames(state, {}, b.frame());
}
BENCHMARK(BM_Has_OrbitAndClock40Satellites);

}  // namespace
