// The RTK application facade on the five-system mosaic pair: one slow run per base epoch (second
// engine modes auto and scint), one fast run per rover epoch in the extrapolation mode (a base
// epoch every 5 s, adopted at 2 s), one rover record as a debug packet; heap allocations per call
// and the bytes one facade holds.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "BenchSharedData.h"
#include "RinexEpochs.h"
#include "app/RtkApp.h"
#include "app/RtkPacket.h"
#include "ephemeris/RtkConversions.h"
#include "ephemeris/SvManager.h"
#include "positioningCorrectionSubsystem/Receiver.h"
#include "positioningCorrectionSubsystem/RtkUtilsImp.h"
#include "positioningCorrectionSubsystem/SbfToRecStateConverter.h"
#include "positioningCorrectionSubsystem/tests/BaseEpochFeed.h"

namespace {

const std::string kPair = "rinex/rtk_mosaic-x5-pair_2024-06-24_static-1m";

// Rover epochs with satellite positions and a single-point position, base epochs packed by the
// base receiver model, and the store they were computed from.
struct Epochs {
    // The same store serves the base receiver and the satellite positions here and later the
    // `RtkUtilsImp` of the benchmarks. By then it has been fed up to the last rover epoch.
    std::shared_ptr<SvEphManager> store = std::make_shared<SvEphManager>(2);
    std::vector<RecState> rovers, bases;
};

// The work is done once, at the first call that finds the data. Without the data, or with files
// that do not fit, both vectors stay empty, and the benchmarks take empty `rovers` as the sign to
// skip.
const Epochs& epochs() {
    static Epochs e;
    if (!e.rovers.empty() || !benchdata::present(kPair))
        return e;
    const std::string dir = benchdata::sharedDataDir() + "/" + kPair + "/";
    const rinex::NavFile nav = rinex::readNav(dir + "base_mosaic-x5_2024-06-24.nav");
    const rinex::ObsFile rover = rinex::readObs(dir + "rover_mosaic-x5_2024-06-24_1Hz.obs", 1);
    const rinex::ObsFile base = rinex::readObs(dir + "base_mosaic-x5_2024-06-24_1Hz.obs", 1);
    // Rover and base epochs are paired by index, not by time, so the files have to start at the
    // same second and run without gaps. A longer base file is accepted and its tail ignored: 60
    // rover and 65 base epochs give 60 pairs.
    if (rover.epochs.empty() || base.epochs.size() < rover.epochs.size())
        return e;
    // Latitude and longitude in degrees and height in metres. Converted to Cartesian, this is the
    // position given to each base epoch and the starting point of the rover's single-point
    // solution.
    const double llh[3] = {35.134707705, 136.977577939, 104.853};
    double xyz[3];
    rtkppp::geo2xyz(llh, xyz);
    // GPS time was 18 s ahead of UTC in 2024. The two record makers below get the same number, and
    // these have to agree.
    RcvTimeScales::setGPS_UTC(18);
    rinex::NavFeeder feeder(nav);
    rinex::RecStateMaker roverMaker(rover, 18, "GREJC"), baseMaker(base, 18, "GREJC");
    Receiver receiver(e.store);
    e.rovers.resize(rover.epochs.size());
    e.bases.resize(rover.epochs.size());
    RecState raw;
    for (std::size_t k = 0; k < rover.epochs.size(); ++k) {
        RecState& r = e.rovers[k];
        // The store is fed only up to the time of this epoch, and before the satellite positions
        // are computed from it.
        feeder.feedUntil(rover.epochs[k].epoch, *e.store);
        roverMaker.make(rover.epochs[k], r);
        SbfToRecStateConverter::approximationSvManager(e.store, r);
        SbfToRecStateConverter::fillSvPosAll(e.store, r, nullptr);
        r.developer = 3;
        // Each epoch starts again from the base position, so a poor solution does not carry over
        // into the next. If `singlePoint` fails, the record keeps the position fields that `make`
        // left in it.
        double spp[3] = {xyz[0], xyz[1], xyz[2]};
        if (rinex::singlePoint(r, spp)) {
            r.pos.posType = 1;
            r.pos.posValid = true;
            r.pos.xyz = Vect3d(spp[0], spp[1], spp[2]);
        }
        baseMaker.make(base.epochs[k], raw);
        raw.pos.posType = 5;
        raw.pos.posValid = true;
        raw.pos.xyz = Vect3d(xyz[0], xyz[1], xyz[2]);
        receiver.setActualTime(rover.epochs[k].epoch);
        // The receiver needs the current time and the published epoch before `packObs` can write
        // the packed form into `bases[k]`.
        publishBaseEpoch(receiver, raw);
        receiver.packObs(e.bases[k]);
        receiver.setBuffer(-1);
    }
    return e;
}

// The three resets come first, since they would otherwise overwrite the values set after them.
EngineParamsExtended settings() {
    EngineParamsExtended p;
    p.commonReset();
    p.specialReset();
    p.commonResetExtended();
    p.elm = 15.0;
    p.dynamic = 3;
    p.posMode = 2;
    p.velocityOutput = true;
    return p;
}

// Allocations and fixed outputs of the timed calls.
struct Tally {
    long long allocs = 0, counted = 0, fixed = 0, runs = 0;
    // `count` decides only whether the call enters the allocation average; the fixed share is
    // taken over all calls. With 903 runs, 902 of them counted and 1804 allocations, the report
    // gives 2.0 allocations per run.
    void add(const UserData::DataOut& o, long long allocsBefore, bool count) {
        if (count) {
            allocs += rtkbench::allocations.load() - allocsBefore;
            ++counted;
        }
        fixed += o.valid && o.status == 4;
        ++runs;
    }
    void report(benchmark::State& state) const {
        state.counters["allocs/run"] = counted ? double(allocs) / counted : 0.0;
        state.counters["fixed share"] = runs ? double(fixed) / runs : 0.0;
    }
};

// One slow run per base epoch; the rover epoch reaches the ring through the fast path (not timed).
void slowPos(benchmark::State& state) {
    const Epochs& e = epochs();
    if (e.rovers.empty()) {
        state.SkipWithError(benchdata::missing(kPair).c_str());
        return;
    }
    RtkUtilsImp utils(e.store);
    auto app = std::make_unique<RtkApp>(utils, 20, false, nullptr, nullptr);
    EngineParamsExtended p = settings();
    p.pdExtrap = false;
    // The benchmark argument, 1 or 9, selects the second engine mode.
    p.sec = static_cast<int>(state.range(0));
    RecState base;
    std::size_t k = 0;
    Tally tally;
    for (auto _ : state) {
        state.PauseTiming();
        // The data jumps back to its first epoch here, so the facade is reset instead of being
        // given a time earlier than its last one.
        if (k == e.rovers.size()) {
            k = 0;
            app->reset();
        }
        app->runFastPos(e.rovers[k], p);
        // The slow run works on a copy, so the shared epochs stay as they were for the next pass.
        // The copy is made before the allocation count is read and is not charged to the run.
        base = e.bases[k];
        ++k;
        const long long before = rtkbench::allocations.load();
        state.ResumeTiming();
        const UserData::DataOut* o = app->runSlowPos(base, p, nullptr, nullptr, nullptr);
        state.PauseTiming();
        // `k` has already moved on, so it is 1 for the first epoch of a pass. That epoch, which
        // follows a start or a reset, stays out of the allocation average, and the second, with
        // `k` at 2, is counted.
        tally.add(*o, before, k > 1);
        state.ResumeTiming();
    }
    tally.report(state);
}
BENCHMARK(slowPos)->Arg(1)->Arg(9)->ArgName("sec")->Unit(benchmark::kMicrosecond)->Iterations(903);

// One fast run per rover epoch against a 50 ms epoch at 20 Hz; the slow run of the base epoch two
// seconds back comes first (not timed).
void fastPos(benchmark::State& state) {
    const Epochs& e = epochs();
    if (e.rovers.empty()) {
        state.SkipWithError(benchdata::missing(kPair).c_str());
        return;
    }
    RtkUtilsImp utils(e.store);
    auto app = std::make_unique<RtkApp>(utils, 20, false, nullptr, nullptr);
    const EngineParamsExtended p = settings();
    RecState base;
    std::size_t k = 0;
    Tally tally;
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        if (k == e.rovers.size()) {
            k = 0;
            app->reset();
        }
        // At one epoch per second the index two back is two seconds old. If `bases[5]` has
        // `msOfDay` 30005000, the remainder by 5000 is 0 and it is adopted when rover epoch 7 is
        // due. The test on `k` comes first because `k - 2` would wrap around for an unsigned 0 or
        // 1.
        if (k >= 2 && e.bases[k - 2].msOfDay % 5000 == 0) {
            base = e.bases[k - 2];
            app->runSlowPos(base, p, nullptr, nullptr, nullptr);
        }
        const RecState& rover = e.rovers[k];
        ++k;
        const long long before = rtkbench::allocations.load();
        const auto t0 = std::chrono::steady_clock::now();
        state.ResumeTiming();
        const UserData::DataOut* o = app->runFastPos(rover, p);
        state.PauseTiming();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // Only runs with a valid output enter the allocation average, which leaves out the epochs
        // before the first base epoch has been adopted.
        tally.add(*o, before, o->valid);
        state.ResumeTiming();
    }
    tally.report(state);
    // The mean run time as a part of the 50 ms period: 100 µs per run gives 0.002.
    state.counters["share of 50 ms"] = tally.runs ? seconds / tally.runs / 0.050 : 0.0;
}
BENCHMARK(fastPos)->Unit(benchmark::kMicrosecond)->Iterations(903);

// A rover record into a debug packet, delivered to an output that drops it.
struct DropDevice : RtkPacketsOutputDevice {
    // The packet has to be built before its size is read. Nothing of it is kept but the byte
    // count.
    bool writeToDevice(RtkPacket& p) override {
        p.build();
        bytes += p.size();
        return true;
    }
    long long bytes = 0;
};

// No iteration count is fixed, so the library chooses one and `k` wraps around the epochs as often
// as needed. No engine is involved, and the wrap needs no reset.
void debugPacket(benchmark::State& state) {
    const Epochs& e = epochs();
    if (e.rovers.empty()) {
        state.SkipWithError(benchdata::missing(kPair).c_str());
        return;
    }
    DropDevice device;
    std::size_t k = 0;
    long long allocs = 0, packets = 0;
    for (auto _ : state) {
        const long long before = rtkbench::allocations.load();
        device.write("OBSR", e.rovers[k]);
        allocs += rtkbench::allocations.load() - before;
        ++packets;
        k = (k + 1) % e.rovers.size();
    }
    state.counters["allocs/packet"] = packets ? double(allocs) / packets : 0.0;
    state.counters["bytes/packet"] = packets ? double(device.bytes) / packets : 0.0;
}
BENCHMARK(debugPacket)->Unit(benchmark::kMicrosecond);

// The byte difference is taken around the construction alone, so it holds the facade object and
// what its constructor allocates, but not the store and `utils` made before. `sizeof RtkApp` is
// reported beside it to show the part that is the object itself.
void facadeMemory(benchmark::State& state) {
    std::shared_ptr<SvEphManager> store = std::make_shared<SvEphManager>(2);
    RtkUtilsImp utils(store);
    for (auto _ : state) {
        const long long before = rtkbench::allocatedBytes.load();
        auto app = std::make_unique<RtkApp>(utils, 20, false, nullptr, nullptr);
        state.counters["facade bytes"] = double(rtkbench::allocatedBytes.load() - before);
        state.counters["sizeof RtkApp"] = sizeof(RtkApp);
        state.counters["engine bytes"] = double(app->engineBytes());
    }
}
BENCHMARK(facadeMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

