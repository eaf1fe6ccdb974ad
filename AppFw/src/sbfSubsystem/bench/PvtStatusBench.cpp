/*
 * Replays the blocks of a recorded SBF log through a set of converters and measures what that
 * costs the calling thread. The log is read and split once; each iteration then builds typed
 * notifications with the timer paused and posts them on an SBF centre, while a sink counts what
 * arrives on a second centre, registered in ConfigUtil under ZEK. That registration comes before
 * the converters are made and is undone at the end. CPU time, allocations and posts are summed
 * over the iterations and divided by the epochs replayed.
 */
#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <Poco/NObserver.h>

#include "config/ConfigUtil.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SbfConverter.h"
#include "sbfSubsystem/tests/converters/PvtStatusConverters.h"
#include "util/TimeConversion.h"

extern std::atomic<long long> g_allocations;

namespace {

struct PvtStatusSink {
    std::uint64_t posted = 0;
    void on(const Poco::AutoPtr<ZekMsgNotification>&) { ++posted; }
};

// CPU time the calling thread itself has used, so waiting and the work of other threads stay out.
// Only the difference of two readings on the same thread has a meaning.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The 42-second log's blocks through the position, velocity, time and status converters on the
// calling thread, as the converter thread runs them; the blocks are typed beforehand, as the
// dispatch does before the converters see them. Reports converter-thread CPU time and
// allocations per 1 Hz epoch.
void BM_PvtStatusConvertersOnAllStreamsLog(benchmark::State& state) {
    const char* data = std::getenv("ZEK_SHARED_DATA");
    const std::string path = std::string(data ? data : "") + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf";
    std::ifstream in(path, std::ios::binary);
    if (!data || !in) {
        state.SkipWithError(("missing " + path + " (ZEK_SHARED_DATA)").c_str());
        return;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::pair<std::uint16_t, std::shared_ptr<std::vector<std::uint8_t>>>> blocks;
    for (auto& piece : sbf::splitStream(bytes))
        if (piece.isBlock)
            blocks.emplace_back(sbf::BlockView(piece.bytes).number().value_or(0),
                                std::make_shared<std::vector<std::uint8_t>>(piece.bytes));
    // Has to match the length of the log named above, since each per-epoch figure is divided by
    // it.
    constexpr double kEpochs = 42;

    auto zek = std::make_shared<zek::NotificationCenter>();
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, zek);
    PvtStatusSink sink;
    Poco::NObserver<PvtStatusSink, ZekMsgNotification> observer(sink, &PvtStatusSink::on);
    zek->addObserver(observer);
    auto centre = std::make_shared<zek::NotificationCenter>();
    auto converters = convtest::pvtStatusConverters();
    for (auto& c : converters)
        c->subscribe(centre);

    double cpu = 0;
    long long allocations = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Made anew for each pass, off the clock. They are released at the end of the loop body,
        // after the last CPU reading, so their release counts in the benchmark's own time but not
        // in cpu_us/epoch.
        std::vector<SbfNotification::Ptr> notifications;
        notifications.reserve(blocks.size());
        for (const auto& [number, block] : blocks) {
            const sbf::BlockView v(*block);
            SbfNotification::Ptr plain(
                new SbfNotification(block, TimeConversion::gpsToPocoTimestamp(*v.wnc(), *v.tow())));
            notifications.push_back(retypeSbfNotification(number, *plain));
        }
        state.ResumeTiming();
        const double cpuBefore = threadCpuSeconds();
        const long long allocBefore = g_allocations.load();
        for (const auto& n : notifications)
            if (!n.isNull())
                centre->postNotification(n);
        allocations += g_allocations.load() - allocBefore;
        cpu += threadCpuSeconds() - cpuBefore;
    }
    for (auto& c : converters)
        c->unsubscribe(centre);
    zek->removeObserver(observer);
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, nullptr);
    // Ten iterations make 420 epochs; 0.021 s of CPU time over them would be reported as 50 us per
    // epoch.
    const double epochs = kEpochs * static_cast<double>(state.iterations());
    state.counters["cpu_us/epoch"] = cpu * 1e6 / epochs;
    state.counters["allocations/epoch"] = static_cast<double>(allocations) / epochs;
    state.counters["posts/epoch"] = static_cast<double>(sink.posted) / epochs;
}
BENCHMARK(BM_PvtStatusConvertersOnAllStreamsLog)->Unit(benchmark::kMillisecond);

}  // namespace
