// The log file engine: the writer's throughput, what the controller adds per message, making a
// file with 8000 files in the tree, the watcher's handling of 8000 deletions, and two ZEK loggers
// at 20 Hz, also on a slow disk.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <benchmark/benchmark.h>

#include "BenchRoot.h"
#include "config/ConfigUtil.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "platform/RootPath.h"
#include "zekLoggerSubsystem/EntityCollection.h"
#include "zekLoggerSubsystem/InotifyClient.h"
#include "zekLoggerSubsystem/InotifyManager.h"
#include "zekLoggerSubsystem/LogFileNames.h"
#include "zekLoggerSubsystem/LogFileWriter.h"
#include "zekLoggerSubsystem/LoggingResourceController.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"
#include "zekLoggerSubsystem/loggers/ZekMessageLogger.h"

// Measures the logging classes on real files below one shared scratch root. Each benchmark sets up
// its own folder, runs the timed loop and then reports counters computed after it. The benchmarks
// share a process, so they also share its static state: the file count limits, the loggers' base
// folder and the slow-disk delay. A benchmark that changes the limits or the delay puts them back
// before it returns. Allocation figures are differences of g_allocations, read just before and
// after the measured calls.
extern std::atomic<long long> g_allocations;

using namespace zeklog;
using zeklog::bench::benchParams;
using zeklog::bench::benchRoot;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kBatch = 64;

void BM_WriterThroughput(benchmark::State& state) {
    const std::string dir = benchRoot() + "/writer";
    fs::create_directories(dir);
    LoggerParamsBase params = benchParams("writer", dir);
    RealFileSystem rfs;
    const std::string chunk(4096, 'w');
    long long allocations = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        // Removing the old file and opening a new one stay outside the measured time, so every
        // iteration writes to a file that starts empty.
        state.PauseTiming();
        fs::remove(dir + "/w.log");
        LogFileWriter<RealFileSystem> writer(Poco::Logger::get("bench.writer"), params, rfs);
        writer.open(dir + "/w.log");
        state.ResumeTiming();
        // Read after the writer is open, so allocations made by opening do not count towards the
        // messages.
        const long long before = g_allocations.load();
        for (int i = 0; i < 2560; ++i) benchmark::DoNotOptimize(writer.writeMessage(chunk));  // 10 MiB
        // Part of the timed section: bytes still in the writer's buffer would otherwise be counted
        // as processed without having been handed on.
        writer.flushBuffer();
        allocations += g_allocations.load() - before;
        bytes += 2560LL * 4096;
    }
    state.SetBytesProcessed(bytes);
    state.counters["allocs_per_msg"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations() * 2560);
}
BENCHMARK(BM_WriterThroughput)->Unit(benchmark::kMillisecond);

// Arg 0: the writer alone (baseline); 1: through the controller, with its free-space query; 2:
// through the controller in batches of 64, as a stream logger hands over what it gathered.
void BM_MessagePath(benchmark::State& state) {
    // The argument is part of the folder name, so the three variants write to path0, path1 and
    // path2.
    const std::string dir = benchRoot() + "/path" + std::to_string(state.range(0));
    fs::remove_all(dir);
    fs::create_directories(dir);
    LoggerParamsBase params = benchParams("path", dir);
    const std::string message(100, 'm');
    if (state.range(0) == 0) {
        RealFileSystem rfs;
        LogFileWriter<RealFileSystem> writer(Poco::Logger::get("bench.path"), params, rfs);
        writer.open(dir + "/w.log");
        for (auto _ : state) benchmark::DoNotOptimize(writer.writeMessage(message));
    } else {
        LoggingResourceController controller("path", 0, 0, std::chrono::duration<int>(0), params);
        controller.initialize();
        controller.registerCloseCallback([](EntityCollectionIF::OnFileClosedStatus) { return EntityCollectionIF::Continue; });
        if (state.range(0) == 1) {
            for (auto _ : state) benchmark::DoNotOptimize(controller.writeMessage(message));
        } else {
            // All 64 views point at the one message string, which has to outlive the batch;
            // nothing is copied to build it.
            const std::vector<std::string_view> batch(kBatch, message);
            for (auto _ : state) {
                std::size_t next = 0;
                controller.writeMessages(batch.data(), batch.size(), next);
            }
        }
        // Closes the file while its folder still exists; the folder is deleted at the end of the
        // function.
        controller.closeActive(EntityCollectionIF::EntityClosed);
    }
    // An iteration of arg 2 writes 64 messages, so 1000 iterations count as 64000 items. That
    // makes items per second comparable between the variants, while the time per iteration is not.
    state.SetItemsProcessed(state.iterations() * (state.range(0) == 2 ? kBatch : 1));
    fs::remove_all(dir);
}
BENCHMARK(BM_MessagePath)->Arg(0)->Arg(1)->Arg(2);

// Making the next file while 8000 files lie below the loggers' base folder; arg 1 asks the file
// limit the way a user logger does with remove-oldest off (one walk), arg 0 does not.
void BM_CreateFileAmong8000(benchmark::State& state) {
    const std::string base = benchRoot() + "/base";
    // A static initialiser runs once per process, so the 8000 files are made on the first call and
    // reused by later calls and by the other argument.
    static const bool filled = [&] {
        fs::create_directories(base + "/other");
        for (int i = 0; i < 8000; ++i) std::ofstream(base + "/other/f" + std::to_string(i));
        return true;
    }();
    (void)filled;
    LoggingSubsystem::_zekLoggerBaseDir = "/base";  // below the root folder
    if (state.range(0) == 1) {
        // The folder counted at every new file against a cap it stays under, removal off.
        EntityCollection::setFileCountLimits({[](const fs::path&) { return true; },
                                              []() -> std::uint64_t { return LoggingSubsystem::countLogFiles(); },
                                              []() -> std::uint64_t { return 8000 + 1000; },
                                              [] { return false; }});
    }
    const std::string dir = base + "/logs";
    LoggerParamsBase params = benchParams("create", dir);
    {
        LoggingResourceController controller("create", 0, 0, std::chrono::duration<int>(0), params);
        controller.initialize();
        controller.registerCloseCallback([](EntityCollectionIF::OnFileClosedStatus) { return EntityCollectionIF::Continue; });
        int n = 0;
        for (auto _ : state) {
            // The counter gives every file of a run a new name (c0.log, c1.log and so on), so no
            // call meets a name already used in that run.
            if (!controller.createEntity("c" + std::to_string(n++) + ".log")) state.SkipWithError("no file");
            if (n % 500 == 0) {
                state.PauseTiming();
                controller.clearAllEntities();
                state.ResumeTiming();
            }
        }
        controller.clearAllEntities();
    }
    // The limits are static and would otherwise stay in force for the benchmarks that run
    // afterwards.
    EntityCollection::setFileCountLimits(FileCountLimits::none());
    state.counters["files_in_tree"] = static_cast<double>(LoggingSubsystem::countLogFiles());
}
// With 50 iterations a run adds 50 files to the 8000, which stays below the cap of 9000, so arg 1
// measures the counting and not a refusal.
BENCHMARK(BM_CreateFileAmong8000)->Arg(0)->Arg(1)->Iterations(50)->Unit(benchmark::kMicrosecond);

// Adds up the watcher's reports for a waiting benchmark thread. One report can cover many
// deletions, so files and calls are counted separately; mutex guards both counters.
class CountingClient : public InotifyClient {
  public:
    CountingClient() : InotifyClient("bench") {}
    void onFileDeleted(unsigned count) override {
        std::lock_guard<std::mutex> lock(mutex);
        deleted += count;
        ++calls;
        cv.notify_all();
    }
    void onWatchedFileDeleted(const fs::path&) override {}
    void onMoveEvent(unsigned) override {}
    std::mutex mutex;
    std::condition_variable cv;
    unsigned deleted = 0;
    unsigned calls = 0;
};

// From the first of 8000 deletions to the watcher's last report of them.
void BM_Watcher8000Deletions(benchmark::State& state) {
    const std::string dir = benchRoot() + "/watched";
    fs::create_directories(dir);
    CountingClient client;
    // The manager is given the address of a local object, so the client has to be removed again
    // before this function returns.
    InotifyManager::getInstance().registerBaseDirWatch(dir, &client);
    unsigned calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 8000; ++i) std::ofstream(dir + "/d" + std::to_string(i));
        {
            // Reset after the files are made and before the first deletion, under the lock because
            // the callback changes the same counters.
            std::lock_guard<std::mutex> lock(client.mutex);
            client.deleted = 0;
            client.calls = 0;
        }
        state.ResumeTiming();
        for (int i = 0; i < 8000; ++i) ::unlink((dir + "/d" + std::to_string(i)).c_str());
        std::unique_lock<std::mutex> lock(client.mutex);
        // The predicate is tested before the first wait, so reports that arrived during the
        // deletions are not missed. The wait gives up after 10 seconds, and the iteration then
        // ends with fewer than 8000 counted.
        client.cv.wait_for(lock, std::chrono::seconds(10), [&] { return client.deleted >= 8000; });
        // Still under the lock taken for the wait, so no callback can change the value during the
        // read.
        calls += client.calls;
    }
    InotifyManager::getInstance().removeBaseDirWatch(&client);
    state.counters["callbacks_per_8000"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
}
// Real time is needed because this thread sleeps while it waits for the reports, and CPU time
// would leave that out.
BENCHMARK(BM_Watcher8000Deletions)->Unit(benchmark::kMillisecond)->UseRealTime();

// Two ZEK loggers, each epoch a tick (which syncs the file) and 100 messages of 200 bytes per
// logger. Measured: the producer's time to hand over one epoch, and the time until the queue has
// written it. Arg: the slow-disk delay in microseconds per write and per sync (0: off).
void BM_TwoZekLoggersPerEpoch(benchmark::State& state) {
    // Loads the scratch configuration before the static cache below is constructed.
    benchRoot();
    static Poco::AutoPtr<NotificationCacheSubsystem> cache(new NotificationCacheSubsystem());
    const auto delay = static_cast<unsigned>(state.range(0));
    const std::string dir = benchRoot() + "/zek" + std::to_string(delay);
    fs::remove_all(dir);
    std::vector<std::unique_ptr<ZekMessageLogger>> loggers;
    for (const char* name : {"a", "b"}) {
        LoggerParams p(name, std::string("zek_loggers.logger_") + name);
        p.directoryName = dir + "/" + name;
        p.fileNameTemplate = "{}_{}{}.zek";
        p.filenamePrefix = "Z";
        p.groupId = static_cast<int>(::getgid());
        p.afrmRotMode = false;
        p.afrmFileCount = 0;
        loggers.push_back(std::make_unique<ZekMessageLogger>(p, cache.get()));
        loggers.back()->initialize(false);
    }
    // Set after both loggers are initialised, so their set-up is not slowed.
    RealFileSystem::setSlowDisk(delay, delay);
    const std::string message(200, 'z');
    long long t = 1765962000000000LL;
    double handOver = 0;
    std::size_t deepest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (auto id : {ZekLoggerMsg::LOGGER_A, ZekLoggerMsg::LOGGER_B}) {
            ZekMessageLogger::receiveMessage(new ZekLoggerMsg(util::notification::NO_TYPE, "", Poco::Timestamp(t), id));
            for (int i = 0; i < 100; ++i) {
                ZekMessageLogger::receiveMessage(
                    new ZekLoggerMsg(util::notification::RVS_PV, message, Poco::Timestamp(t), id));
            }
        }
        handOver += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        // Sampled once per epoch after the hand-over, so it shows what was left in the queue at
        // that moment, not a peak reached in between.
        deepest = std::max(deepest, ZekMessageLogger::queueSize());
        while (ZekMessageLogger::queueSize() != 0) std::this_thread::yield();
        // Poco timestamps count microseconds, so message time advances by 50 ms, the step of 20
        // Hz. The loop itself does not sleep: the next epoch starts as soon as the queue is empty.
        t += 50000;
    }
    RealFileSystem::setSlowDisk(0, 0);
    // Destroys the loggers before their folders are deleted below.
    loggers.clear();
    // An epoch hands over 202 records: two loggers with one tick and 100 messages each.
    state.counters["handover_us_per_record"] = handOver / static_cast<double>(state.iterations() * 202);
    state.counters["max_queue_depth"] = static_cast<double>(deepest);
    fs::remove_all(dir);
}
BENCHMARK(BM_TwoZekLoggersPerEpoch)->Arg(0)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
