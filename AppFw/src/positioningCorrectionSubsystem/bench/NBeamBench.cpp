// The laser aid on the SBF thread: one aided epoch's blocks on the block route (the release, seven
// rebuilt blocks and ND) and one NB message through the sensor intake, with allocations per call.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "positioningCorrectionSubsystem/nbeam/NBeamEngine.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"
#include "sbf/Sbf.h"
#include "positioningCorrectionSubsystem/tests/NBeamSensorFrames.h"

// Times the laser-aid engine on two inputs: the receiver blocks of one epoch, and one sensor
// message. Both benchmarks first set the shared parameters and then use an engine of their own,
// reading this allocation counter around the measured calls. In the epoch benchmark the sensor
// message is decoded before the blocks are processed, so that the engine has a record for that
// epoch.
extern std::atomic<long long> g_allocations;

namespace {

const double kRover[3] = {-3737000.0, 3558000.0, 3649000.0};

// Builds the seven blocks in the order in which they are fed to the engine, all with the same time
// of week. The common byte at offset 14 is written before each block's own fill, so the fill can
// replace it, as block 4043 does.
struct Epoch {
    std::vector<std::vector<std::uint8_t>> blocks;
    explicit Epoch(std::uint32_t tow) {
        auto add = [&](std::uint16_t number, std::uint8_t rev, std::size_t length, auto fill) {
            sbf::BlockWriter w(number, rev, tow, 2300);
            w.u1(14, 4);
            fill(w);
            w.reserve(length);
            blocks.push_back(w.finish());
        };
        add(4006, 2, 96, [](sbf::BlockWriter& w) {
            w.f8(16, kRover[0]).f8(24, kRover[1]).f8(32, kRover[2]).u2(76, 25).u2(78, 100);
        });
        add(4007, 2, 96, [](sbf::BlockWriter&) {});
        add(4043, 0, 68, [](sbf::BlockWriter& w) { w.u1(14, 1).u1(18, 4).u2(60, 25); });
        add(5905, 0, 56, [](sbf::BlockWriter& w) { w.f4(16, 1e-4f).f4(20, 1e-4f).f4(24, 4e-4f); });
        add(5906, 0, 56, [](sbf::BlockWriter&) {});
        add(5907, 0, 56, [](sbf::BlockWriter&) {});
        add(5908, 0, 56, [](sbf::BlockWriter&) {});
    }
};

void setUp() {
    // The parameters are global and guarded by this mutex, which is released when the function
    // returns, before the engine is created.
    std::lock_guard<std::mutex> lock(NBeamParamsMutex);
    NBeamParams.reset();
    NBeamParams.mode = true;
    NBeamParams.port = 1;
    NBeamParams.id = 0;
    NBeamParams.cur = 1;
    // Puts the fixed site about 36 m from the rover: the offsets 30, -20 and -1 give the square
    // root of 1301.
    const double site[3] = {kRover[0] + 30.0, kRover[1] - 20.0, kRover[2] - 1.0};
    for (int i = 0; i < 3; ++i)
        NBeamParams.fixXyz[0][i] = site[i];
}

void BM_AidedEpochBlocks(benchmark::State& st) {
    setUp();
    NBeamEngine engine;
    const std::string nb = nbeam_test::nbFrame(1.0, 1);
    std::uint32_t tow = 1000;
    std::int64_t stamp = 1000000;
    long long calls = 0, rebuilt = 0;
    for (auto _ : st) {
        // Building the blocks and notifications is kept out of the timing. The allocation mark is
        // taken after that work and read before the inputs are cleared, so the count covers the
        // process calls and not the setup.
        st.PauseTiming();
        engine.decodeRvs(PORT_USBH_A, nb);  // the sensor's record of this epoch
        const Epoch epoch(tow);
        std::vector<SbfNotification::Ptr> in;
        for (const auto& b : epoch.blocks)
            in.emplace_back(new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(b), Poco::Timestamp(stamp), 0));
        const long long mark = g_allocations.load();
        st.ResumeTiming();
        for (auto& n : in)
            rebuilt += engine.process(n.get()).isNull() ? 0 : 1;
        st.PauseTiming();
        calls += g_allocations.load() - mark;
        in.clear();
        // Both clocks advance by one second per iteration, the time of week in milliseconds and
        // the arrival stamp in microseconds, so each epoch is new to the engine.
        tow += 1000;
        stamp += 1000000;
        st.ResumeTiming();
    }
    st.counters["allocs_per_epoch"] = st.iterations() ? static_cast<double>(calls) / st.iterations() : 0.0;
    st.counters["rebuilt_per_epoch"] = st.iterations() ? static_cast<double>(rebuilt) / st.iterations() : 0.0;
}
BENCHMARK(BM_AidedEpochBlocks);

// Feeds the same message again and again. Allocations made on the first call are spread over the
// whole run, so 10 of them in 1000 iterations show as 0.01 per message.
void BM_NbIntake(benchmark::State& st) {
    setUp();
    NBeamEngine engine;
    const std::string nb = nbeam_test::nbFrame(1.0, 1);
    const long long before = g_allocations.load();
    for (auto _ : st)
        engine.decodeRvs(PORT_USBH_A, nb);
    st.counters["allocs_per_message"] =
        st.iterations() ? static_cast<double>(g_allocations.load() - before) / st.iterations() : 0.0;
}
BENCHMARK(BM_NbIntake);

}  // namespace

