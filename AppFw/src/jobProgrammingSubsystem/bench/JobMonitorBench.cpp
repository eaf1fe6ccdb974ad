#include <atomic>
#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include "config/ConfigUtil.h"
#include "jobProgrammingSubsystem/JobExecutionTimeMonitor.h"
#include "notification/NotificationCenter.h"
#include "util/GpsClock.h"

extern std::atomic<long long> g_allocations;

namespace {

// The epoch-end handler with sixteen executions queued and none due: one lock and one compare.
void BM_MonitorEpochEndNothingDue(benchmark::State& state) {
    auto center = std::make_shared<zek::NotificationCenter>();
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, center);
    const GpsTimePoint now(std::chrono::seconds(1'500'000'000));
    util::gpsclock::setForTesting([now] { return now; });
    JobExecutionTimeMonitor monitor;
    if (monitor.initialize() != 0) {
        state.SkipWithError("no epoch centre");
        return;
    }
    for (int job = 0; job < 16; ++job) {
        monitor.registerJobExecution(job, 0, now + std::chrono::hours(1 + job), [](int, bool) {});
    }
    Poco::AutoPtr<ZekNotification<181>> epoch(new ZekNotification<181>("", Poco::Timestamp()));
    const long long before = g_allocations.load();
    for (auto _ : state) {
        monitor.handleTimeNotification(epoch);
    }
    state.counters["allocs/call"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations()));
    monitor.deinitialize();
    util::gpsclock::setForTesting({});
}
BENCHMARK(BM_MonitorEpochEndNothingDue);

}  // namespace
