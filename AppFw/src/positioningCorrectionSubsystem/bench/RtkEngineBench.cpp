// One slow-engine epoch (load and run) on the real mosaic pair, G+E+J and all five systems, with the
// heap allocations per epoch after the first pass and the memory the engines hold; one SBF epoch of
// 60 satellites with four signals each into a receiver state with its satellite positions.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include <Poco/Logger.h>

#include "AllocationCounter.h"
#include "BenchSharedData.h"
#include "RtkPairs.h"
#include "SbfEpochBlocks.h"
#include "config/ConfigUtil.h"
#include "core/Controller.h"
#include "ephemeris/RtkConversions.h"

namespace {

// Slot 0 holds the G+E+J pairs and slot 1 those of all five systems, each read from the files at
// its first request. Without the data the slot stays empty, which callers test, and the next call
// looks again. The returned reference stays valid to the end of the program.
const std::vector<rinex::EpochPair>& pairs(bool allSystems) {
    static std::vector<rinex::EpochPair> cache[2];
    std::vector<rinex::EpochPair>& p = cache[allSystems ? 1 : 0];
    if (p.empty() && benchdata::present("rinex/rtk_mosaic-x5-pair_2024-06-24_static-1m")) {
        const std::string dir =
            benchdata::sharedDataDir() + "/rinex/rtk_mosaic-x5-pair_2024-06-24_static-1m/";
        // The base position as latitude and longitude in degrees and height in metres; `geo2xyz`
        // turns it into the Cartesian position that `makePairs` takes.
        const double llh[3] = {35.134707705, 136.977577939, 104.853};
        double xyz[3];
        rtkppp::geo2xyz(llh, xyz);
        p = rinex::makePairs(dir, "rover_mosaic-x5_2024-06-24_1Hz.obs", "base_mosaic-x5_2024-06-24_1Hz.obs",
                             "base_mosaic-x5_2024-06-24.nav", allSystems ? "GREJC" : "GEJ", 18, xyz, 3);
    }
    return p;
}

void engineEpoch(benchmark::State& state) {
    const std::vector<rinex::EpochPair>& src = pairs(state.range(0) != 0);
    if (src.empty()) {
        state.SkipWithError(benchdata::missing("rinex/rtk_mosaic-x5-pair_2024-06-24_static-1m").c_str());
        return;
    }
    EngineParams par;
    par.commonReset();
    par.specialReset();
    par.elm = 15.0;
    par.dynamic = 3;
    // The engine is built once, ahead of the loop, so what it allocates at construction does not
    // show in the figure per epoch.
    Controller engine(TYPES::TaskSlow, true);
    rinex::EpochPair work;
    std::size_t k = 0;
    long long allocs = 0, counted = 0, fixed = 0, epochs = 0;
    bool firstPass = true;
    for (auto _ : state) {
        state.PauseTiming();
        // Past the last pair the data starts again at an earlier time, so the engine is reset
        // before it sees the first pair once more.
        if (k == src.size()) {
            k = 0;
            firstPass = false;
            engine.reset();
        }
        // The engine is given working copies, which leaves the cached pairs unchanged for the next
        // pass. Copying comes before the allocation count is read and while the timer is paused.
        work.rover = src[k].rover;
        work.base = src[k].base;
        ++k;
        const long long before = rtkbench::allocations.load();
        state.ResumeTiming();
        engine.setData(work.rover, work.base, par, nullptr, nullptr, false);
        engine.run();
        state.PauseTiming();
        // Only the very first epoch of the run is left out. `k` has already moved on, so it is 1
        // there while `firstPass` is still true. After a wrap `firstPass` is false, and the epoch
        // right after the reset counts too. The 3010 iterations therefore give 3009 counted
        // epochs.
        if (!firstPass || k > 1) {
            allocs += rtkbench::allocations.load() - before;
            ++counted;
        }
        // The status alone decides here, while `peerRunPair` also asks for a valid output.
        fixed += engine.out.status == 4;
        ++epochs;
        state.ResumeTiming();
    }
    state.counters["allocs/epoch"] = counted ? double(allocs) / counted : 0.0;
    state.counters["fixed share"] = epochs ? double(fixed) / epochs : 0.0;
    state.counters["engine bytes"] = engine.bytesUsed;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(engineEpoch)->Arg(0)->Arg(1)->ArgName("allSystems")->Unit(benchmark::kMicrosecond)->Iterations(3010);

// Nothing is timed to any purpose here: the engines are built once and their own size figures are
// reported. A controller without a slow task reports 0 bytes for it.
void engineMemory(benchmark::State& state) {
    for (auto _ : state) {
        Controller slow(TYPES::TaskSlow, true);
        Controller extended(TYPES::TaskExtended, false);
        state.counters["slow bytes"] = slow.bytesUsed;
        state.counters["extended bytes"] = extended.bytesUsed;
        state.counters["slow catchers bytes"] = slow.catchers.memoryBytes;
        state.counters["slow task bytes"] = slow.slowTask ? slow.slowTask->memoryBytes : 0;
        state.counters["sizeof RecState"] = sizeof(RecState);
    }
}
BENCHMARK(engineMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- one SBF epoch into a receiver state ----

// The folder outlives the store, which writes its file back when it ends.
struct BenchFolder {
    BenchFolder() {
        // `mkdtemp` writes the final name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal. On failure `path` stays empty, which
        // `IntervalStore` takes as not loaded.
        char name[] = "/tmp/rtkbenchXXXXXX";
        if (mkdtemp(name) != nullptr)
            path = name;
    }
    // `rmdir` removes only an empty folder, so the configuration file has to go first.
    ~BenchFolder() {
        std::remove((path + "/TolkConfig.xml").c_str());
        rmdir(path.c_str());
    }
    std::string path;
};

// A configuration store of the benchmark's own with the position interval of the epochs.
class IntervalStore : private BenchFolder, public ConfigUtil {
  public:
    // `BenchFolder` is the first base class, so it is constructed before `ConfigUtil` and
    // destroyed after it. With the bases swapped, the folder would be gone by the time the store
    // writes its file back.
    IntervalStore() {
        const std::string file = path + "/TolkConfig.xml";
        // The temporary stream is closed at the semicolon, so the file is complete before
        // `TolkInitialize` reads it.
        std::ofstream(file) << "<config><par><pos><msint>1000</msint></pos></par></config>";
        loaded = !path.empty() && TolkInitialize(file) == 0;
    }
    bool loaded = false;
};

// In each of these four tables the first entry becomes the signal of the Type1 block and the other
// three become its Type2 sub-blocks, so the order decides which signal leads.
constexpr int kGpsSignals[4] = {0, 2, 3, 4};        // L1 C/A, L2 P, L2C, L5
constexpr int kGlonassSignals[4] = {8, 9, 10, 11};  // L1 C/A, L1 P, L2 P, L2 C/A
constexpr int kGalileoSignals[4] = {17, 20, 21, 22};  // E1, E5a, E5b, AltBOC
constexpr int kBeidouSignals[4] = {28, 29, 30, 14};   // B1I, B2I, B3I, B2a

// Satellite positions for every published epoch, as the positioning layer adds them.
class PositionSink : public RecStateSafeBuf::Client {
  public:
    void epochPublished(const RecState& r) override {
        // The record arrives as const. The cast lets the positions be written into the published
        // record itself instead of a copy, which would add its own time and allocations to the
        // figures.
        RecState& epoch = const_cast<RecState&>(r);
        SbfToRecStateConverter::approximationSvManager(store, epoch);
        SbfToRecStateConverter::fillSvPosAll(store, epoch, nullptr);
        // `positioned` and `signals` start again at every epoch, so the benchmark reports those of
        // the last one, while `epochs` runs on over the whole benchmark.
        positioned = 0;
        for (int i = 0; i < epoch.numSat; ++i)
            positioned += epoch.sat[i].svPosValid;
        signals = 0;
        for (int i = 0; i < epoch.numSat; ++i)
            for (int k = 0; k < rtkstate::kSlots; ++k)
                signals += epoch.sat[i].prState[k] == rtkstate::kValid;
        ++epochs;
    }
    std::shared_ptr<SvEphManager> store;
    int positioned = 0, signals = 0;
    long long epochs = 0;
};

// 60 satellites with ephemerides in the mosaic pair's navigation file (GPS, GLONASS, Galileo,
// BeiDou), four signals each, over 600 one-second MeasEpoch and PVTCartesian pairs.
void sbfEpoch(benchmark::State& state) {
    const std::string nav = benchdata::sharedFile(
        state, "rinex/rtk_mosaic-x5-pair_2024-06-24_static-1m/base_mosaic-x5_2024-06-24.nav");
    if (nav.empty())
        return;
    const rinex::NavFile navFile = rinex::readNav(nav);
    if (navFile.records.empty()) {
        state.SkipWithError(("no navigation records in " + nav).c_str());
        return;
    }
    const util::DateTime start(util::Date(2024, 6, 24), util::Time(8, 20, 0));
    PositionSink sink;
    sink.store = std::make_shared<SvEphManager>(2);
    rinex::NavFeeder feeder(navFile);
    // The run covers 600 s from `start`, and the store is fed 900 s ahead, once. No ephemeris has
    // to be loaded inside the measured loop.
    feeder.feedUntil(start.addSeconds(900.0), *sink.store);

    // A satellite has several records in the navigation file, and the set keeps its number once.
    // It is also sorted, so the cut at 60 below takes the lowest numbers first: GPS, then GLONASS,
    // Galileo and BeiDou.
    std::set<int> svids;
    for (const rinex::NavRecord& r : navFile.records) {
        // Turns the number within a system into the SBF satellite number: GLONASS 5 becomes 42 and
        // Galileo 12 becomes 82. BeiDou has two ranges, so 40 becomes 180 but 41 becomes 223.
        // Records of other systems match no case and are passed over.
        switch (r.sys) {
            case 'G':
                svids.insert(r.prn);
                break;
            case 'R':
                svids.insert(r.prn + 37);
                break;
            case 'E':
                svids.insert(r.prn + 70);
                break;
            case 'C':
                svids.insert(r.prn <= 40 ? r.prn + 140 : r.prn + 182);
                break;
        }
    }
    std::vector<roverepoch::Type1> sats;
    for (int svid : svids) {
        if (sats.size() == 60)
            break;
        const bool glonass = svid >= 38 && svid <= 61;
        // The tests depend on their order, since GLONASS numbers are also below 106. 42 is caught
        // as GLONASS before the Galileo test, 82 reaches Galileo, and 141 falls through to BeiDou.
        const int* sig = svid <= 37 ? kGpsSignals : glonass ? kGlonassSignals : svid <= 106 ? kGalileoSignals : kBeidouSignals;
        roverepoch::Type1 t;
        t.type = static_cast<uint8_t>(sig[0]);
        t.svid = static_cast<uint8_t>(svid);
        t.misc = 5;  // 21,474 km plus the low part: 22,000 km
        // The code range counts millimetres, with `misc` supplying the multiples of 2^32: 5 *
        // 4294967296 + 525163520 = 22000000000 mm.
        t.codeLsb = 525163520u;
        // The GLONASS frequency number sits from bit 3 upwards with an offset of 8, so 8 means
        // frequency number 0. Every GLONASS satellite gets it here.
        t.obsInfo = glonass ? static_cast<uint8_t>(8 << 3) : 0;
        for (int k = 1; k < 4; ++k) {
            roverepoch::Type2 e;
            e.type = static_cast<uint8_t>(sig[k]);
            t.extra.push_back(e);
        }
        sats.push_back(t);
    }
    const util::GpsWeekSecond gw = util::GpsWeekSecond::fromDateTime(start);
    // Rounding, not truncating, keeps a seconds value that lies a hair under a whole millisecond
    // from losing one.
    const uint32_t tow0 = static_cast<uint32_t>(std::lround(gw.second() * 1000.0));
    const uint16_t wnc = static_cast<uint16_t>(gw.week());
    std::vector<std::vector<uint8_t>> meas, pvt;
    // All blocks are built ahead, so the loop measures only their conversion. Both blocks of one
    // index carry the same week and time of week, which makes them one epoch; the last pair lies
    // at `tow0` + 599000 ms.
    for (int k = 0; k < 600; ++k) {
        meas.push_back(roverepoch::measEpoch(tow0 + 1000u * k, wnc, sats));
        pvt.push_back(roverepoch::pvtCartesian(tow0 + 1000u * k, wnc));
    }

    // The interval of 1000 ms in this store matches the step between the epochs built above.
    IntervalStore config;
    if (!config.loaded) {
        state.SkipWithError("no configuration store");
        return;
    }
    // The buffer holds the address of `sink`. As `sink` is declared earlier, it is destroyed after
    // the buffer and the converter.
    auto buffer = std::make_shared<RecStateSafeBuf>(4, &sink);
    SbfToRecStateConverter converter(buffer, Poco::Logger::get("rtkbench"), config);
    std::size_t k = 0;
    long long allocs = 0, counted = 0;
    for (auto _ : state) {
        const long long before = rtkbench::allocations.load();
        converter.process(meas[k].data(), meas[k].size());
        converter.process(pvt[k].data(), pvt[k].size());
        // The first epoch stays out of the allocation average, leaving 599 counted. With 600
        // iterations over 600 epochs, `k` returns to 0 only at the end, so the converter never
        // sees time run backwards.
        if (k > 0) {
            allocs += rtkbench::allocations.load() - before;
            ++counted;
        }
        k = (k + 1) % meas.size();
    }
    state.counters["allocs/epoch"] = counted ? double(allocs) / counted : 0.0;
    // The count of published epochs, to hold against the iterations: a lower number means that
    // some block pairs gave no epoch.
    state.counters["epochs"] = static_cast<double>(sink.epochs);
    state.counters["satellites positioned"] = sink.positioned;
    state.counters["signals"] = sink.signals;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(sbfEpoch)->Iterations(600)->Unit(benchmark::kMicrosecond);

// One whole pair as rnx2rtkp solves it, read from RINEX and solved epoch by epoch, once: the run
// that scripts/bench/peers.py times against rnx2rtkp (0 mosaic G+E+J, 1 mosaic all systems, 2 GEONET).
void peerRunPair(benchmark::State& state) {
    const std::string shared = benchdata::sharedDataDir();
    const int which = static_cast<int>(state.range(0));
    const char* pair = which < 2 ? "rinex/rtk_mosaic-x5-pair_2024-06-24_static-1m"
                                 : "rinex/rtk_geonet-0759-3040_2005-04-02_gps-l1l2";
    if (!benchdata::present(pair)) {
        state.SkipWithError(benchdata::missing(pair).c_str());
        return;
    }
    // Reading the files, building the engine and solving all lie inside the loop, so the time of
    // the single iteration is that of the whole job.
    for (auto _ : state) {
        std::vector<rinex::EpochPair> p;
        EngineParams par;
        par.commonReset();
        par.specialReset();
        par.elm = 15.0;
        par.dynamic = 3;
        par.posMode = 2;
        if (which < 2) {
            const double llh[3] = {35.134707705, 136.977577939, 104.853};
            double xyz[3];
            rtkppp::geo2xyz(llh, xyz);
            p = rinex::makePairs(shared + "/rinex/rtk_mosaic-x5-pair_2024-06-24_static-1m/",
                                 "rover_mosaic-x5_2024-06-24_1Hz.obs", "base_mosaic-x5_2024-06-24_1Hz.obs",
                                 "base_mosaic-x5_2024-06-24.nav", which == 1 ? "GREJC" : "GEJ", 18, xyz, 3);
            par.velocityOutput = true;
        } else {
            // This position is Cartesian already, in metres, so no conversion is needed. The pair
            // is from 2005, when GPS time was 13 s ahead of UTC, hence 13 where the mosaic pair
            // has 18.
            const double xyz[3] = {-3978241.958, 3382840.234, 3649900.853};
            p = rinex::makePairs(shared + "/rinex/rtk_geonet-0759-3040_2005-04-02_gps-l1l2/", "07590920.05o",
                                 "30400920.05o", "30400920.05n", "G", 13, xyz, 6);
            par.velocityOutput = false;
        }
        if (p.empty()) {
            state.SkipWithError(benchdata::missing(pair).c_str());
            return;
        }
        Controller engine(TYPES::TaskSlow, true);
        long long fixed = 0, solved = 0, satellites = 0, present = 0;
        // Holds the last valid solution, which is not that of the last epoch if the run ends on
        // epochs without one.
        Vect3d last;
        for (auto& e : p) {
            // The pairs are local to this iteration and used once, so the engine gets them
            // directly, without the working copies of `engineEpoch`.
            engine.setData(e.rover, e.base, par, nullptr, nullptr, false);
            engine.run();
            fixed += engine.out.valid && engine.out.status == 4;
            // Satellites are summed over valid epochs only and later divided by `solved`: 900 used
            // satellites over 60 solutions give 15. Epochs without a solution do not pull the
            // averages down.
            if (engine.out.valid) {
                last = engine.out.position;
                ++solved;
                satellites += engine.out.satellitesUsed;
                for (const int n : engine.out.satellitesPerSystem)
                    present += n;
            }
        }
        state.counters["epochs"] = static_cast<double>(p.size());
        state.counters["fixed"] = static_cast<double>(fixed);
        // Satellites a solution (used, and present in the epoch data), to hold against the peer's on
        // the same pair.
        state.counters["satellites"] = solved > 0 ? static_cast<double>(satellites) / solved : 0.0;
        state.counters["present"] = solved > 0 ? static_cast<double>(present) / solved : 0.0;
        // The last solution in full, so that runs on two targets (or under an emulator) compare.
        state.counters["last x"] = last.x;
        state.counters["last y"] = last.y;
        state.counters["last z"] = last.z;
    }
}
BENCHMARK(peerRunPair)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
