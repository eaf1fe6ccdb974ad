#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <Poco/Thread.h>

#include "gnsssim/Simulator.h"
#include "notification/NotificationCenter.h"
#include "sbfSubsystem/SBFMessagePublisher.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/SbfBlockQueue.h"

namespace {

// Real logs of the shared data folder; the valid blocks and the recorded GPS time span are those
// of its README (the simulator adds one GPSUtc block to a log that has none).
struct Log {
    const char* file;
    std::uint64_t blocks;
    double recordedSeconds;
};
constexpr Log kLogs[] = {
    {"sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf", 1857 + 1, 42},
    {"sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf", 23734, 798},
};

// One replay of a real log: simulator -> TCP -> reader and framing -> queue -> dispatch thread
// with the converter stubs. Arguments: the log (index into kLogs) and the replay pace (0 = as
// fast as the simulator can send, 100 = a 1 Hz log at 100 epochs per second).
void BM_ReplayRealLog(benchmark::State& state) {
    const char* data = std::getenv("ZEK_SHARED_DATA");
    if (data == nullptr) {
        state.SkipWithError("ZEK_SHARED_DATA is not set (the shared data folder)");
        return;
    }
    const Log& log = kLogs[state.range(0)];
    const std::string path = std::string(data) + "/" + log.file;
    if (!std::ifstream(path)) {
        state.SkipWithError(("missing " + path).c_str());
        return;
    }
    std::uint64_t blocks = 0;
    std::size_t deepest = 0;
    double seconds = 0;
    std::uint64_t lost = 0;
    std::uint64_t overWarning = 0;
    for (auto _ : state) {
        gnsssim::SimSettings s;
        s.commandPort = 0;
        s.sbfPort = 0;
        s.nmeaPort = 0;
        s.replayFile = path;
        s.pace = static_cast<double>(state.range(1));
        s.loop = false;
        s.replayWaitsForClient = true;
        gnsssim::Simulator sim(s);
        sim.start();

        auto center = std::make_shared<zek::NotificationCenter>();
        auto queue = std::make_shared<SbfBlockQueue>();
        SBFtoZEKConverter converter(center, queue);
        Poco::Thread dispatch("SBF_Converter");
        dispatch.start(converter);
        SBFMessagePublisher publisher(nullptr, queue);
        publisher.overrideEndpoint("127.0.0.1", static_cast<unsigned short>(sim.sbfPort()));

        // From the connection (the replay starts with it) to the last block dispatched.
        const auto start = std::chrono::steady_clock::now();
        publisher.start(5000);
        const auto limit = start + std::chrono::seconds(120);
        while (converter.dispatchedTotal() < log.blocks && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        publisher.stop();
        converter.stop();
        dispatch.join();
        sim.stop();
        blocks += converter.dispatchedTotal();
        lost += log.blocks - std::min<std::uint64_t>(log.blocks, converter.dispatchedTotal());
        deepest = std::max(deepest, publisher.maxQueueDepth());
        overWarning += publisher.queueWarnings();
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["blocks_per_s"] = static_cast<double>(blocks) / seconds;
    state.counters["epochs_per_s"] = log.recordedSeconds * runs / seconds;
    state.counters["deepest_queue"] = static_cast<double>(deepest);
    state.counters["queue_warning"] = static_cast<double>(SBFMessagePublisher::kQueueWarning);
    // Share of the blocks that found the queue above the warning level when they were queued.
    state.counters["over_warning_share"] =
        blocks == 0 ? 0.0 : static_cast<double>(overWarning) / static_cast<double>(blocks);
    state.counters["lost_blocks"] = static_cast<double>(lost);
}
BENCHMARK(BM_ReplayRealLog)
    ->ArgsProduct({{0, 1}, {0, 100}})
    ->ArgNames({"log", "pace"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
