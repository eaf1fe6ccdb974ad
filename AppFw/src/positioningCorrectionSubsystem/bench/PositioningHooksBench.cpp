// The positioning subsystem on the made RTK pair, as the SBF dispatch thread drives it: the rover
// hooks per epoch (every later block of the epoch waits for them) and one base epoch (its echoed
// frames, the base packing and the slow run).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <Poco/Util/Application.h>

#include "config/ConfigUtil.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "platform/RootPath.h"
#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"
#include "rtkpair/RtkPair.h"
#include "sbf/Sbf.h"

namespace {

class BenchApp : public Poco::Util::Application {};

// Every send returns 1 and leaves the reply vector as it came in, so the subsystem runs with no
// antenna module answering it.
struct NoAntennas : MosaicControllerIF {
    int sendMsg(const std::string&, std::vector<std::string>&, bool) override { return 1; }
};

// `base` points into the base epochs held by `Pair::pair`, so it stays valid only while that
// vector is left unchanged. It is null when no base epoch has the time of week of the rover epoch.
struct Epoch {
    std::vector<SbfNotification::Ptr> blocks;
    const rtkpair::BaseEpoch* base = nullptr;
};

// The pair cut into epochs (each closed by its InputLink), with the subsystem started on a scratch
// configuration.
struct Pair {
    // The early return leaves `ok` false and `root` empty. The benchmarks test `ok` before they
    // touch the epochs, and the destructor tests `root` before it deletes anything.
    Pair() {
        const char* data = std::getenv("ZEK_SHARED_DATA");
        if (data == nullptr)
            return;
        // The process id in the folder name keeps two runs at the same time out of each other's
        // files.
        root = std::filesystem::temp_directory_path() / ("poshooks-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(root / "home/root/log");
        platform::setRootDirForTesting(root.string());
        // Each temporary stream is closed at its semicolon, so both files are complete on disk
        // before ConfigUtil reads them below.
        std::ofstream(root / "app.xml") << "<config></config>";
        std::ofstream(root / "tolk.xml") << "<config><par><pos><msint>1000</msint><rtk><internal>on</internal>"
                                            "<elm>15</elm></rtk></pos></par></config>";
        ConfigUtil::getInstance().ConfigInitialize((root / "app.xml").string());
        ConfigUtil::getInstance().TolkInitialize((root / "tolk.xml").string());
        rtkpair::PairSettings settings;
        settings.rinexDir = std::string(data) + "/rinex/rtk_mosaic-x5-pair_2024-06-24_static-1m";
        pair = rtkpair::makePair(settings);
        std::map<std::int64_t, const rtkpair::BaseEpoch*> bases;
        // The remainder by the 604800000 ms of a week turns the running time into a time of week,
        // the key the SBF blocks carry: 2 * 604800000 + 5000 becomes 5000.
        for (const rtkpair::BaseEpoch& e : pair.baseEpochs)
            bases[e.gpsMs % 604800000LL] = &e;
        Epoch current;
        for (const sbf::StreamSplitter::Piece& piece : sbf::splitStream(pair.roverSbf)) {
            if (!piece.isBlock)
                continue;
            // The notification gets its own copy of the bytes, because the split stream ends with
            // this loop while the epochs live on.
            current.blocks.emplace_back(new SbfNotification(
                std::make_shared<std::vector<std::uint8_t>>(piece.bytes), Poco::Timestamp(), 0));
            sbf::BlockView v(piece.bytes);
            // Block 4090 closes an epoch, and its time of week finds the base epoch. Blocks after
            // the last 4090 stay in `current` and are dropped with it.
            if (v.number().value_or(0) == 4090) {
                const auto it = bases.find(*v.tow());
                current.base = it == bases.end() ? nullptr : it->second;
                epochs.push_back(std::move(current));
                // The moved-from epoch is replaced by a new one, so the next starts with no blocks
                // and a null base.
                current = Epoch();
            }
        }
        ok = !epochs.empty();
    }
    ~Pair() {
        if (!root.empty())
            std::filesystem::remove_all(root);
    }

    // Builds a new subsystem for each call, with the module interface set before `initialize`. The
    // subsystem is handed the address of `antennas`, so this Pair has to outlive it. The caller
    // uninitializes it before letting it go.
    Poco::AutoPtr<PositioningCorrectionSubsystem> start() {
        Poco::AutoPtr<PositioningCorrectionSubsystem> pc(new PositioningCorrectionSubsystem);
        pc->setModuleInterface(&antennas);
        pc->initialize(app);
        return pc;
    }

    bool ok = false;
    std::filesystem::path root;
    rtkpair::Pair pair;
    std::vector<Epoch> epochs;
    NoAntennas antennas;
    BenchApp app;
};

// The pair is built at the first call and shared by both benchmarks, so the data is made and the
// configuration loaded once, ahead of the measured loops.
Pair& pair() {
    static Pair p;
    return p;
}

// Each block passes the three hooks in this order before the next block starts. `DoNotOptimize`
// keeps the returned solution alive for the compiler, so the work behind it is not dropped.
void roverHooks(PositioningCorrectionSubsystem& pc, const Epoch& e) {
    for (SbfNotification::Ptr n : e.blocks) {
        pc.posRecalculationToPC(n.get());
        pc.processForRover(n.get());
        SbfNotification::Ptr out = pc.replaceToRoverSolution(n.get());
        benchmark::DoNotOptimize(out.get());
    }
}

// An epoch without a base epoch decodes nothing. In `baseEpoch` it still counts as an iteration,
// with a time near zero.
void baseFrames(PositioningCorrectionSubsystem& pc, const Epoch& e) {
    if (e.base != nullptr)
        for (const std::vector<std::uint8_t>& frame : e.base->frames)
            pc.decodeRtcm3(frame.data(), frame.size());
}

// Only the rover side is timed; the base epoch between keeps the engine fixing.
void roverHookPerEpoch(benchmark::State& state) {
    Pair& p = pair();
    if (!p.ok) {
        state.SkipWithError("no data (ZEK_SHARED_DATA)");
        return;
    }
    auto pc = p.start();
    std::size_t k = 0;
    for (auto _ : state) {
        const Epoch& e = p.epochs[k];
        const auto t0 = std::chrono::steady_clock::now();
        roverHooks(*pc, e);
        const auto t1 = std::chrono::steady_clock::now();
        baseFrames(*pc, e);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        k = (k + 1) % p.epochs.size();
        // After the last epoch the data starts again at an earlier time, so a new subsystem takes
        // over instead of one that has already seen later epochs. With 60 epochs this happens
        // every 60 iterations, outside the reported time.
        if (k == 0) {
            pc->uninitialize();
            pc = p.start();
        }
    }
    pc->uninitialize();
}
BENCHMARK(roverHookPerEpoch)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

// One base epoch: its frames through the decoders, the packing and the slow run.
void baseEpoch(benchmark::State& state) {
    Pair& p = pair();
    if (!p.ok) {
        state.SkipWithError("no data (ZEK_SHARED_DATA)");
        return;
    }
    auto pc = p.start();
    std::size_t k = 0;
    for (auto _ : state) {
        const Epoch& e = p.epochs[k];
        // The rover blocks go in first, as in `roverHookPerEpoch`, but here they lie ahead of the
        // first clock reading and stay out of the result.
        roverHooks(*pc, e);
        const auto t1 = std::chrono::steady_clock::now();
        baseFrames(*pc, e);
        const auto t2 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
        k = (k + 1) % p.epochs.size();
        if (k == 0) {
            pc->uninitialize();
            pc = p.start();
        }
    }
    // Read before `uninitialize`, from the subsystem that is running when the loop ends.
    state.counters["slow runs"] = static_cast<double>(pc->slowRuns());
    pc->uninitialize();
}
BENCHMARK(baseEpoch)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
