// The base integrity monitor on the made pair's rover log: one whole-second epoch through the intake,
// the release, the check against the previous one (defineAlert) and the 4091 frame, with the heap
// allocations per epoch; and the hold-back's wait for frames that arrive while epochs are released
// in real time (median and longest wait, and the share held back).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <Poco/Logger.h>
#include <Poco/NObserver.h>

#include "config/ConfigUtil.h"
#include "ephemeris/SvEphManager.h"
#include "notification/CorrectionNotifications.h"
#include "notification/NotificationCenter.h"
#include "platform/RootPath.h"
#include "positioningCorrectionSubsystem/navigation/SbfNavToEph.h"
#include "positioningCorrectionSubsystem/sentry/RtkSentryEngine.h"
#include "rtkpair/RtkPair.h"
#include "sbf/Sbf.h"
#include "sbfSubsystem/SbfNotification.h"

extern std::atomic<long long> g_allocations;

namespace {

// The rover log cut into epochs (each closed by its InputLink), on a scratch configuration with
// the monitor on.
struct RoverLog {
    RoverLog() {
        const char* data = std::getenv("ZEK_SHARED_DATA");
        if (data == nullptr)
            return;
        root = std::filesystem::temp_directory_path() / ("sentry-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "home/root/log");
        platform::setRootDirForTesting(root.string());
        std::ofstream(root / "app.xml") << "<config></config>";
        std::ofstream(root / "tolk.xml")
            << "<config><par><base><sentry>on</sentry><sentryblock>on</sentryblock><sentryto>10</sentryto>"
               "<sentrymvto>on</sentrymvto><sentrycemu>off</sentrycemu><sentrybrd>0.5</sentrybrd>"
               "<sentryperiod>1000</sentryperiod></base><rtcm3><base><stid>25</stid></base></rtcm3></par></config>";
        ConfigUtil::getInstance().ConfigInitialize((root / "app.xml").string());
        ConfigUtil::getInstance().TolkInitialize((root / "tolk.xml").string());
        rtkpair::PairSettings settings;
        settings.rinexDir = std::string(data) + "/rinex/rtk_mosaic-x5-pair_2024-06-24_static-1m";
        const rtkpair::Pair pair = rtkpair::makePair(settings);
        std::vector<SbfNotification::Ptr> current;
        for (const sbf::StreamSplitter::Piece& piece : sbf::splitStream(pair.roverSbf)) {
            if (!piece.isBlock)
                continue;
            current.emplace_back(
                new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(piece.bytes), Poco::Timestamp(), 0));
            if (sbf::BlockView(piece.bytes).number().value_or(0) == 4090)
                epochs.push_back(std::move(current)), current.clear();
        }
    }
    ~RoverLog() {
        if (!root.empty())
            std::filesystem::remove_all(root);
    }
    std::filesystem::path root;
    std::vector<std::vector<SbfNotification::Ptr>> epochs;
};

RoverLog& roverLog() {
    static RoverLog log;
    return log;
}

struct FrameCount {
    long long frames = 0;
    void take(const Poco::AutoPtr<RTCMv3::Notification>&) { ++frames; }
};

// One monitor and its ephemeris store, fed epoch by epoch from the start of the log.
struct Rig {
    Rig()
        : centre(std::make_shared<zek::NotificationCenter>()),
          store(std::make_shared<SvEphManager>(2)),
          sentry(store, centre, Poco::Logger::get("SentryBench")),
          observer(count, &FrameCount::take) {
        centre->addObserver(observer);
    }
    ~Rig() { centre->removeObserver(observer); }
    void feed(std::vector<SbfNotification::Ptr>& epoch) {
        for (SbfNotification::Ptr& n : epoch) {
            putSbfEphAny(n.get(), *store);
            sentry.process(n.get());
        }
    }
    std::shared_ptr<zek::NotificationCenter> centre;
    std::shared_ptr<SvEphManager> store;
    RtkSentryEngine sentry;
    FrameCount count;
    Poco::NObserver<FrameCount, RTCMv3::Notification> observer;
};

void BM_SentryCheckedEpoch(benchmark::State& st) {
    RoverLog& log = roverLog();
    if (log.epochs.size() < 20) {
        st.SkipWithError("ZEK_SHARED_DATA not set or the pair not found");
        return;
    }
    auto rig = std::make_unique<Rig>();
    // The first epochs fill the ephemeris store and give the first check its previous epoch.
    std::size_t at = 0;
    for (; at < 10; ++at)
        rig->feed(log.epochs[at]);
    long long epochs = 0, allocations = 0, frames = 0;
    for (auto _ : st) {
        if (at == log.epochs.size()) {
            st.PauseTiming();
            rig = std::make_unique<Rig>();
            for (at = 0; at < 10; ++at)
                rig->feed(log.epochs[at]);
            st.ResumeTiming();
        }
        const long long before = g_allocations.load();
        const long long framesBefore = rig->count.frames;
        rig->feed(log.epochs[at++]);
        allocations += g_allocations.load() - before;
        frames += rig->count.frames - framesBefore;
        ++epochs;
    }
    st.counters["allocs_per_epoch"] = epochs > 0 ? static_cast<double>(allocations) / static_cast<double>(epochs) : 0;
    st.counters["frames_per_epoch"] = epochs > 0 ? static_cast<double>(frames) / static_cast<double>(epochs) : 0;
}
BENCHMARK(BM_SentryCheckedEpoch)->Unit(benchmark::kMicrosecond);

// Epochs released once a second on one thread, a frame every 100 ms asked on another: how long
// blockRtkData holds each one (at most 50 ms, then it fails closed).
void BM_SentryFrameWaits(benchmark::State& st) {
    RoverLog& log = roverLog();
    if (log.epochs.size() < 40) {
        st.SkipWithError("ZEK_SHARED_DATA not set or the pair not found");
        return;
    }
    for (auto _ : st) {
        Rig rig;
        std::atomic<bool> done{false};
        std::thread feeder([&] {
            for (std::size_t at = 0; at < 30; ++at) {
                rig.feed(log.epochs[at]);
                std::this_thread::sleep_for(std::chrono::seconds(1));
            }
            done = true;
        });
        std::vector<double> waits;
        int held = 0;
        while (!done) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const RTCMv3::Notification frame(util::notification::RTCM3_1005, "frame", Poco::Timestamp());
            const auto start = std::chrono::steady_clock::now();
            held += rig.sentry.blockRtkData(frame) ? 1 : 0;
            waits.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        feeder.join();
        std::sort(waits.begin(), waits.end());
        st.counters["frames"] = static_cast<double>(waits.size());
        st.counters["median_wait_ms"] = waits.empty() ? 0 : waits[waits.size() / 2];
        st.counters["max_wait_ms"] = waits.empty() ? 0 : waits.back();
        st.counters["held_back_share"] = waits.empty() ? 0 : static_cast<double>(held) / static_cast<double>(waits.size());
    }
}
BENCHMARK(BM_SentryFrameWaits)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
