/*
 * Measures command round trips over a link to a simulator running in the same process. Both
 * benchmarks share one Rig, built on first use, and report failed sends as a counter, so that a
 * good time from a broken link can be told apart.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>

#include "config/ConfigUtil.h"
#include "gnsssim/Simulator.h"
#include "mosaicSubsystem/MosaicControllerSubsystem.h"

namespace {

// One simulator and one logged-in link for the whole run.
struct Rig {
    std::unique_ptr<gnsssim::Simulator> sim;
    Poco::AutoPtr<MosaicControllerSubsystem> link;

    Rig() {
        gnsssim::SimSettings s;
        // Port 0 leaves the choice of a free port to the system, so the simulator must be started
        // before commandPort() is written into the configuration.
        s.commandPort = 0;
        s.sbfPort = 0;
        s.nmeaPort = 0;
        s.login.password1 = "pw1";
        s.login.password2 = "pw2";
        sim = std::make_unique<gnsssim::Simulator>(s);
        sim->start();
        char dir[] = "/tmp/mosaiclinkbench-XXXXXX";
        const std::string base = mkdtemp(dir);
        const std::string file = base + "/AppFwConfig.xml";
        // The unnamed stream is destroyed at the end of this statement, which closes the file
        // before ConfigInitialize reads it.
        std::ofstream(file)
            << "<config><mosaic_config><mosaic_present>true</mosaic_present><IP>127.0.0.1</IP>"
               "<mosaic_ctrl_port><number>"
            << sim->commandPort()
            << "</number></mosaic_ctrl_port><login><first_password>pw1</first_password>"
               "<second_password>pw2</second_password></login></mosaic_config></config>";
        ConfigUtil::getInstance().ConfigInitialize(file);
        link = new MosaicControllerSubsystem(nullptr);
        link->connectLink();
    }
};

Rig& rig() {
    // Initialization of a local static is thread-safe: one benchmark thread builds the rig and
    // others wait for it.
    static Rig r;
    return r;
}

// Command round trip; with several threads the time includes waiting for the command lock.
void BM_CommandRoundTrip(benchmark::State& state) {
    Rig& r = rig();
    std::vector<std::string> replies;
    int failures = 0;
    for (auto _ : state) {
        if (r.link->sendMsg("gsu", replies, false) != 0)
            ++failures;
    }
    state.SetItemsProcessed(state.iterations());
    // Each thread sets its own count, and the library adds them up.
    state.counters["failures"] = failures;
}
BENCHMARK(BM_CommandRoundTrip)->Threads(1)->Threads(4)->UseRealTime();

// "gpm", which the automatic base's stability mode sends on the SBF thread once a second.
void BM_PvtModeQueryRoundTrip(benchmark::State& state) {
    Rig& r = rig();
    std::vector<std::string> replies;
    int failures = 0;
    for (auto _ : state) {
        // A successful send with fewer than two reply lines counts as a failure too.
        if (r.link->sendMsg("gpm", replies, false) != 0 || replies.size() < 2)
            ++failures;
    }
    state.counters["failures"] = failures;
}
BENCHMARK(BM_PvtModeQueryRoundTrip)->UseRealTime();

}  // namespace
