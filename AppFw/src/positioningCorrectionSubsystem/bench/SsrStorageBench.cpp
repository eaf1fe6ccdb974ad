// One epoch of precise satellite states from the SSR store (every satellite of the one-hour GPS and
// Galileo stream with orbit and clock, its broadcast state, the corrections and its code biases),
// with the heap allocations per epoch.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "RinexEpochs.h"
#include "correctionsSubsystem/NavDecoder.h"
#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"
#include "positioningCorrectionSubsystem/cpd/Rtcm3Client.h"
#include "positioningCorrectionSubsystem/veripos/SsrStorage.h"

extern std::atomic<long long> g_allocations;

namespace {

// Built once, this holds everything the timed loop reads: the store filled from the decoded
// stream, the broadcast ephemerides and the satellite manager set to one epoch. A missing
// environment variable ends the constructor early and leaves ok false, so the benchmark is
// skipped.
struct Loaded {
    Loaded() {
        const char* dir = std::getenv("ZEK_SHARED_DATA");
        if (dir == nullptr)
            return;
        std::ifstream in(std::string(dir) + "/rtcm3-ssr/ssr_gps-gal_1059-1060-1242-1243_idd_2023-08-17.rtcm3",
                         std::ios::binary);
        const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The global refers to this object's store only while putData runs. It is cleared straight
        // after, so no later decoding through it can change the data being measured.
        vps::_ssrStorage = &store;
        Rtcm3Client client;
        RTCM3_Decoder decoder(nullptr, &client);
        NAV_Decoder front;
        front.setDecoder(&decoder, RCV_PORT_DEFAULT);
        front.putData(b.data(), static_cast<int>(b.size()));
        vps::_ssrStorage = nullptr;
        nav = rinex::readNav(std::string(dir) + "/rtcm3-ssr/ssr_companion-brdc_OBE42023229c.nav");
        const util::DateTime gps = util::GpsWeekSecond(2275, second).toDateTime();
        rinex::NavFeeder feeder(nav);
        feeder.feedUntil(gps, *eph);
        PositioningCorrectionSubsystem::approximationSvManager(gps.date(), static_cast<int>(tod * 1000), 18, eph);
        manager.setInternalManager(eph.get());
        manager.approximation(gps);
        ok = true;
    }
    // 02:59:55 of the day is second 10795. Four whole days are added for second, which gives
    // 356395 in week 2275, the Thursday the stream was recorded on.
    static constexpr double tod = 2 * 3600 + 59 * 60 + 55.0;
    static constexpr double second = 4 * 86400.0 + tod;
    vps::SsrStorage store;
    rinex::NavFile nav;
    // The manager is given the raw pointer of this object, so eph is declared before it and
    // destroyed after it.
    std::shared_ptr<SvEphManager> eph = std::make_shared<SvEphManager>(2);
    SvManager manager;
    bool ok = false;
};

void BM_SsrEpoch(benchmark::State& st) {
    // Static, because the library may call this function several times with different iteration
    // counts, and the decoding should happen once and outside the timing.
    static Loaded data;
    if (!data.ok) {
        st.SkipWithError("ZEK_SHARED_DATA not set");
        return;
    }
    int corrected = 0;
    const long long before = g_allocations.load();
    for (auto _ : st) {
        // Reset in each iteration, so the counter reports the satellites of one epoch and not the
        // sum over the run.
        corrected = 0;
        for (int sys : {SV_GPS, SV_GALILEO}) {
            for (int n = 1; n <= 36; ++n) {
                vps::SsrStorage::PreciseSat p;
                vps::SsrStorage::Terms t;
                if (data.store.preciseSat(data.manager, static_cast<tSvType>(sys), n, Loaded::second, Loaded::tod, p))
                    ++corrected;
                else
                    benchmark::DoNotOptimize(data.store.terms(static_cast<tSvType>(sys), n, Loaded::tod, t));
                float bias = 0.0f;
                // Two systems of 36 numbers with eight slots each make 576 bias lookups an epoch,
                // asked whether or not the satellite had a precise state.
                for (int slot = 0; slot < 8; ++slot)
                    benchmark::DoNotOptimize(data.store.codeBias(static_cast<tSvType>(sys), n, slot, bias));
                benchmark::DoNotOptimize(p);
            }
        }
    }
    st.counters["corrected"] = corrected;
    st.counters["allocs/epoch"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before) / static_cast<double>(st.iterations()));
}
BENCHMARK(BM_SsrEpoch);

}  // namespace

