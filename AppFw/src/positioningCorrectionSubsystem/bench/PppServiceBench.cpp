// The PPP service on the recorded static data set with its SSR stream: one epoch of conversion and
// corrections through the rover hooks (MeasEpoch and PVTCartesian of a 35-satellite epoch, the SSR
// store's precise states and biases), and one slow-task epoch of the rover engine, each with the
// heap allocations per epoch; beside each, the library harness's own step on the same epochs (its
// `fill` from the RINEX files and precise products, and the library called without the service's
// engine around it).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <unistd.h>

#include <Poco/Logger.h>
#include <Poco/Util/Application.h>

#include "pppLibInterface.h"
#include "PppRealData.h"
#include "config/ConfigUtil.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "platform/RootPath.h"
#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"
#include "positioningCorrectionSubsystem/params/PositioningParams.h"
#include "positioningCorrectionSubsystem/pppEngine/EphUtils.h"
#include "positioningCorrectionSubsystem/pppEngine/PppEngine.h"
#include "positioningCorrectionSubsystem/veripos/SsrStorage.h"
#include "pppRecState.h"
#include "rtkpair/PppReplay.h"
#include "sbf/Sbf.h"

extern std::atomic<long long> g_allocations;

namespace {

class BenchApp : public Poco::Util::Application {};

struct SilentModule : MosaicControllerIF {
    int sendMsg(const std::string&, std::vector<std::string>& replies, bool) override {
        replies.clear();
        return 0;
    }
};

SbfNotification::Ptr notificationOf(const std::vector<std::uint8_t>& bytes) {
    return SbfNotification::Ptr(
        new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(bytes), Poco::Timestamp(), 0));
}

// The replay fed through the subsystem up to the epoch measured; that epoch's two blocks kept.
struct Service {
    static constexpr int kEpoch = 600;

    Service() {
        const char* data = std::getenv("ZEK_SHARED_DATA");
        if (data == nullptr)
            return;
        root = std::filesystem::temp_directory_path() / ("pppservice-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "home/root/log");
        platform::setRootDirForTesting(root.string());
        std::ofstream(root / "app.xml") << "<config></config>";
        // The shipped settings (the engine's masks, sigmas and thresholds), rover PPP on with SSR.
        std::ifstream shipped(std::string(ZEK_SHIPPED_CONFIG_DIR) + "/DefTolkConfig.xml");
        std::string tolk{std::istreambuf_iterator<char>(shipped), std::istreambuf_iterator<char>()};
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"<cur>pd</cur>", "<cur>pp</cur>"},
                                       {"<ppp><source>terra</source>", "<ppp><source>ssr</source>"}}) {
            const std::size_t at = tolk.find(from);
            if (at == std::string::npos)
                return;
            tolk.replace(at, from.size(), to);
        }
        std::ofstream(root / "tolk.xml") << tolk;
        ConfigUtil::getInstance().ConfigInitialize((root / "app.xml").string());
        ConfigUtil::getInstance().TolkInitialize((root / "tolk.xml").string());
        folder = rtkpair::pppDataDir(data);
        rtkpair::PppReplaySettings settings;
        settings.folder = folder;
        const rtkpair::PppReplay replay = rtkpair::makePppReplay(settings);
        pc->setModuleInterface(&module);
        pc->initialize(app);
        ppp::PppRoverEngine& engine = *pc->getPppRoverEngine();
        int epochs = 0;
        for (const sbf::StreamSplitter::Piece& piece : sbf::splitStream(replay.sbf)) {
            if (!piece.isBlock)
                continue;
            const std::uint16_t number = sbf::BlockView(piece.bytes).number().value_or(0);
            if (number == 5919 && piece.bytes.size() > 19) {
                const std::size_t len = ((piece.bytes[17] & 3u) << 8 | piece.bytes[18]) + 6;
                if (16 + len <= piece.bytes.size())
                    pc->decodeRtcm3(&piece.bytes[16], len);
                continue;
            }
            if (epochs == kEpoch && (number == sbf::block::MeasEpoch || number == sbf::block::PVTCartesian))
                blocks.push_back(notificationOf(piece.bytes));
            if (number == sbf::block::PVTCartesian && ++epochs > kEpoch)
                break;
            pc->processForRover(notificationOf(piece.bytes).get());
            while (!engine.idle())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pc->setPppEpochObserver([this](const ppp::RecState& e) { satellites = e.count(); });
        ok = blocks.size() == 2;
    }
    ~Service() {
        pc->uninitialize();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    std::filesystem::path root;
    std::string folder;
    SilentModule module;
    BenchApp app;
    Poco::AutoPtr<PositioningCorrectionSubsystem> pc{new PositioningCorrectionSubsystem};
    std::vector<SbfNotification::Ptr> blocks;
    int satellites = 0;
    bool ok = false;
};

Service& service() {
    static Service s;
    return s;
}

// The shared service, or none (and the benchmark skipped) without the data set.
Service* serviceOrSkip(benchmark::State& st) {
    Service& s = service();
    if (s.ok)
        return &s;
    st.SkipWithError("ZEK_SHARED_DATA not set");
    return nullptr;
}

void allocationsPerIteration(benchmark::State& st, long long before) {
    st.counters["allocs/epoch"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(st.iterations()));
}

// Consecutive epochs of the data set from epoch 300 as the harness fills them, with the single-point
// position as the record's own; `wrapped` once past the last epoch, when it starts again.
struct HarnessEpochs {
    explicit HarnessEpochs(const std::string& folder) : h(folder) {}
    void next(ppp::RecState& epoch, Vect3d& approximate, double& clock, bool& wrapped) {
        wrapped = false;
        if (k >= h.epochs()) {
            k = 300;
            wrapped = true;
        }
        while (k < h.epochs() && !h.singlePoint(k, approximate, clock))
            ++k;
        h.fill(k, epoch);
        epoch.position.position = approximate;
        ++k;
    }
    pppdata::Harness h;
    int k = 300;
};

// Valid solutions per epoch and used satellites per valid solution.
struct SolutionCounts {
    std::int64_t epochs = 0, valid = 0, used = 0;
    long long allocations = 0;
    void report(benchmark::State& st) const {
        st.counters["allocs/epoch"] = benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(epochs));
        st.counters["valid"] = static_cast<double>(valid) / static_cast<double>(epochs);
        st.counters["used"] = valid > 0 ? static_cast<double>(used) / static_cast<double>(valid) : 0.0;
    }
};

// The same epoch again: the engine passes it over (nearer than the period), so only the intake, the
// conversion and the corrections are measured.
void BM_PppEpochConversion(benchmark::State& st) {
    Service* s = serviceOrSkip(st);
    if (s == nullptr)
        return;
    const long long before = g_allocations.load();
    for (auto _ : st)
        for (SbfNotification::Ptr& n : s->blocks)
            s->pc->processForRover(n.get());
    st.counters["satellites"] = s->satellites;
    allocationsPerIteration(st, before);
}
BENCHMARK(BM_PppEpochConversion);

// The rover engine's slow-task step on consecutive epochs of the data set (the harness's records),
// from a fresh engine at epoch 300.
void BM_PppSlowTaskEpoch(benchmark::State& st) {
    Service* s = serviceOrSkip(st);
    if (s == nullptr)
        return;
    HarnessEpochs source(s->folder);
    ppp::PppRoverParams params;
    params.loadParams();
    params.setPppMode("pp");
    vps::SsrStorage store;
    ppp::EphUtils eph(&store, nullptr);
    ppp::PppRoverEngine engine(params, eph, Poco::Logger::get("PppServiceBench"));
    auto epoch = std::make_unique<ppp::RecState>(true, false);
    SolutionCounts counts;
    for (auto _ : st) {
        st.PauseTiming();
        Vect3d approximate;
        double clock = 0.0;
        bool wrapped = false;
        source.next(*epoch, approximate, clock, wrapped);
        if (wrapped) {
            // Off and on again: the engine's full reset (a second engine on the same settings
            // object would find their change taken by the first).
            params.setPppMode("off");
            params.setPppMode("pp");
        }
        const long long before = g_allocations.load();
        st.ResumeTiming();
        engine.process(*epoch, clock, Vect3d(0, 0, 0), 2149, epoch->timeOfWeek);
        counts.allocations += g_allocations.load() - before;
        ++counts.epochs;
        ppp::PppSolution solution;
        if (engine.solution(solution)) {
            ++counts.valid;
            counts.used += solution.used;
        }
    }
    counts.report(st);
}
BENCHMARK(BM_PppSlowTaskEpoch)->Unit(benchmark::kMillisecond);

// Baseline of the conversion: the harness fills the same epoch's record from the RINEX observations,
// the interpolated precise orbits and the bias file.
void BM_HarnessFillEpoch(benchmark::State& st) {
    Service* s = serviceOrSkip(st);
    if (s == nullptr)
        return;
    const pppdata::Harness h(s->folder);
    auto epoch = std::make_unique<ppp::RecState>(true, false);
    const long long before = g_allocations.load();
    for (auto _ : st)
        h.fill(Service::kEpoch, *epoch);
    st.counters["satellites"] = epoch->count();
    allocationsPerIteration(st, before);
}
BENCHMARK(BM_HarnessFillEpoch);

// Baseline of the slow task: the library itself on the harness's records from epoch 300 (import and
// run), as the library's own checks call it.
void BM_LibrarySlowTaskEpoch(benchmark::State& st) {
    Service* s = serviceOrSkip(st);
    if (s == nullptr)
        return;
    HarnessEpochs source(s->folder);
    pppEngineParams params;
    params.isModePPP = true;
    auto ppp = std::make_unique<pppLibInterface>();
    auto epoch = std::make_unique<ppp::RecState>(true, false);
    SolutionCounts counts;
    for (auto _ : st) {
        st.PauseTiming();
        Vect3d approximate;
        double clock = 0.0;
        bool wrapped = false;
        source.next(*epoch, approximate, clock, wrapped);
        if (wrapped)
            ppp = std::make_unique<pppLibInterface>();
        const long long before = g_allocations.load();
        st.ResumeTiming();
        if (ppp->epochsProcessed() == 0) {
            ppp->setRoverPosition(approximate);
            ppp->importSettings(params);
        }
        ppp->setInputSource(0);
        ppp->importExtRoverMeasurements(*epoch, clock, Vect3d(0.0, 0.0, 0.0));
        ppp->run();
        counts.allocations += g_allocations.load() - before;
        ++counts.epochs;
        const pppTask::Solution& S = ppp->pppSolution();
        if (ppp->hasValidPPPSolution() && S.valid) {
            ++counts.valid;
            for (int i = 0; i < S.usedCount && i < pppTask::Solution::USED_CAPACITY; ++i)
                counts.used += S.usedSatellites[i].used != 0;
        }
    }
    counts.report(st);
}
BENCHMARK(BM_LibrarySlowTaskEpoch)->Unit(benchmark::kMillisecond);

}  // namespace
