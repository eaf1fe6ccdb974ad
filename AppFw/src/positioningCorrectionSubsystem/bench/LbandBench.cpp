// The L-band correction service: what putData costs the SBF thread per 64-byte piece, the
// decoding per received byte and per frame on the decoding thread, and the heap allocations of
// the data path (none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gnsssim/LbandStream.h"
#include "positioningCorrectionSubsystem/fuzz/LbandFuzz.h"
#include "platform/RootPath.h"
#include "positioningCorrectionSubsystem/lband/LBandReceiver.h"
#include "positioningCorrectionSubsystem/lband/VeriposGnssReceiver.h"
#include "positioningCorrectionSubsystem/lband/wadiff/wadiff.h"

// Measures the L-band path from two sides: a synthetic minute of correction frames pushed through
// the decoder, and a single 64-byte piece handed to a running service. Both read this process-wide
// allocation counter before and after the measured calls, so an allocation that another thread
// makes in between is counted as well. The stream is built once before timing starts, and the same
// bytes are decoded again on each iteration.
extern std::atomic<long long> g_allocations;

namespace {

// A minute of the service at 1200 bit/s: per station a type 1 of nine satellites every 5 s.
std::vector<std::uint8_t> serviceMinute(std::size_t& frames) {
    namespace lb = gnsssim::lband;
    lb::FrameEncoder encoder(1);
    encoder.idle(3);
    for (unsigned s : {101u, 102u})
        encoder.add(lb::longMessage(3, lb::rawRtcmBody(3, s, {})));
    // Twelve rounds at 5 s spacing fill the minute, giving 24 messages of nine satellites each.
    // The z value grows by 8 per round, from 0 to 88. The corrections run from -166 for satellite
    // 2 to 310 for satellite 30, so both signs are encoded.
    for (int round = 0; round < 12; ++round) {
        for (unsigned station : {101u, 102u}) {
            lb::CompressedMessage m;
            m.station = station;
            m.z = static_cast<unsigned>(round * 8);
            for (unsigned prn : {2u, 5u, 7u, 12u, 15u, 19u, 24u, 28u, 30u}) {
                lb::CompressedSatellite sat;
                sat.number = prn;
                sat.iode = prn;
                sat.prc = static_cast<int>(prn) * 17 - 200;
                sat.rrc = 3;
                m.satellites.push_back(sat);
            }
            encoder.add(lb::longMessage(1, lb::compressedBody(m)));
        }
    }
    // The division rounds down, and the four extra frames cover the remainder. With 4480 queued
    // bits this gives 10 + 4 = 14 frames and a stream of 882 bytes.
    frames = encoder.queuedBits() / 448 + 4;
    return encoder.bytes(63 * frames);
}

void BM_LbandDecode(benchmark::State& state) {
    lbandfuzz::makeRoot();
    std::size_t frames = 0;
    const auto stream = serviceMinute(frames);
    lbandfuzz::OpenedDecoder decoder;
    wadiff_s* h = decoder.h;
    std::uint64_t rtcm = 0;
    // The callback captures a local by reference while the receiver is a shared instance, so it
    // must be taken out again before this function returns. The byte count it gathers shows
    // whether the run really produced RTCM output.
    LBAND::VeriposGnssReceiver::getInstance()->setRtcmDecoder(
        [&](const unsigned char*, unsigned n) { rtcm += n; });
    long long allocations = 0;
    for (auto _ : state) {
        const long long before = g_allocations.load();
        // In pieces of 64 bytes, as the binding hands them on.
        for (std::size_t at = 0; at < stream.size(); at += 64)
            wadiff_processData(h, stream.data() + at, static_cast<unsigned>(std::min<std::size_t>(64, stream.size() - at)));
        allocations += g_allocations.load() - before;
    }
    LBAND::VeriposGnssReceiver::getInstance()->setRtcmDecoder(nullptr);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
    // With the rate and invert flags together the library divides elapsed time by the count, which
    // gives time per byte instead of bytes per second.
    state.counters["ns_per_byte"] = benchmark::Counter(static_cast<double>(state.iterations() * stream.size()),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(state.iterations() * frames),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations_per_minute"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["rtcm_bytes"] = static_cast<double>(rtcm) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LbandDecode);

// The SBF thread's share: one 64-byte piece into a running service.
void BM_LbandPutData(benchmark::State& state) {
    lbandfuzz::makeRoot();
    // The library may call this function several times while it settles on an iteration count. The
    // static service is created and started once and is shared by those calls.
    static LBAND::VeriposService* service = [] {
        auto* s = new LBAND::VeriposService();
        s->start();
        return s;
    }();
    std::vector<unsigned char> piece(64, 0x5A);
    long long allocations = 0;
    for (auto _ : state) {
        const long long before = g_allocations.load();
        service->putData(piece.data(), 64);
        allocations += g_allocations.load() - before;
    }
    state.counters["allocations_per_piece"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LbandPutData);

}  // namespace

