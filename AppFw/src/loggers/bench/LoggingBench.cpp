// Storing into a RAM logger, and what a caller pays to log through the asynchronous channel when
// the sink behind it is slow.
#include <atomic>
#include <chrono>
#include <thread>

#include <Poco/AsyncChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <benchmark/benchmark.h>

#include "loggers/PocoRamLogger.h"

extern std::atomic<long long> g_allocations;

namespace {

void BM_RamLoggerStore(benchmark::State& state) {
    Poco::AutoPtr<PocoRamLogger> ram(new PocoRamLogger("/tmp/zek-bench-ram/ram.log", 1048576, 0));
    const Poco::Message message("bench", std::string(static_cast<std::size_t>(state.range(0)), 'x'),
                                Poco::Message::PRIO_INFORMATION);
    const long long before = g_allocations.load();
    for (auto _ : state) {
        ram->log(message);
    }
    state.counters["allocs_per_msg"] = benchmark::Counter(static_cast<double>(g_allocations.load() - before) /
                                                          static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RamLoggerStore)->Arg(100)->Arg(1000);

// A sink that takes 200 µs per message, like a slow flash file system.
class SlowChannel : public Poco::Channel {
  public:
    void log(const Poco::Message&) override { std::this_thread::sleep_for(std::chrono::microseconds(200)); }
};

void BM_SlowSinkDirect(benchmark::State& state) {
    Poco::AutoPtr<SlowChannel> slow(new SlowChannel);
    Poco::Logger& logger = Poco::Logger::get("bench.direct");
    logger.setChannel(slow);
    logger.setLevel(Poco::Message::PRIO_INFORMATION);
    for (auto _ : state) {
        logger.information("a line of diagnostic text");
    }
}
BENCHMARK(BM_SlowSinkDirect)->Iterations(2000);

void BM_SlowSinkBehindAsyncChannel(benchmark::State& state) {
    Poco::AutoPtr<SlowChannel> slow(new SlowChannel);
    Poco::AutoPtr<Poco::AsyncChannel> async(new Poco::AsyncChannel(slow));
    async->setProperty("priority", "low");
    async->setProperty("queueSize", "unlimited");
    Poco::Logger& logger = Poco::Logger::get("bench.async");
    logger.setChannel(async);
    logger.setLevel(Poco::Message::PRIO_INFORMATION);
    for (auto _ : state) {
        logger.information("a line of diagnostic text");
    }
    async->close();  // drains the queue; code after the loop is not timed
}
BENCHMARK(BM_SlowSinkBehindAsyncChannel)->Iterations(2000);

}  // namespace
