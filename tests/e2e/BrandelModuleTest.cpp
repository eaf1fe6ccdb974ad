#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SbfInventory.h"
#include "TestSupport.h"
#include "mcusim/SimulatedMcu.h"
#include "mcusim/SimulatorServer.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

// Brandel with the GNSS module present: the module simulator replays a real log once, as fast as
// the link takes it, and Brandel's dispatch thread reports every block it receives.
class BrandelModuleTest : public ::testing::Test {
  protected:
    void run(const std::string& dataDir, const std::string& file, std::map<int, int> expected) {
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        const int nmeaPort = testsupport::freeLoopbackPort();
        const std::string root = dir / "root";
        testsupport::makeRoot(
            root, {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                   std::to_string(sbfPort), "--shell-port", std::to_string(testsupport::freeLoopbackPort())});
        const std::string config = root + "/home/root/config";
        std::string app = testsupport::readFile(config + "/AppFwConfig.xml");
        // Information lines ("GPS is active") are read here; a shipped receiver logs notices and up.
        const std::string all = "<all_level>5</all_level>";
        const auto at = app.find(all);
        ASSERT_NE(at, std::string::npos);
        app.replace(at, all.size(),
                    "<all_level>6</all_level><SBF2ZEK_level>7</SBF2ZEK_level>"
                    "<SBFMessagePublisher_level>5</SBFMessagePublisher_level>");
        testsupport::writeFile(config + "/AppFwConfig.xml", app);

        mcusim::SimulatedMcu mcu;
        mcusim::SimulatorServer mcuServer(mcu, root + "/dev/spidev1.0", root + "/dev/i2c-1");
        mcuServer.start();

        // 100 epochs a second, the rate the receiver must keep up with; at unlimited speed a
        // sanitizer build with real converters falls behind and hits the queue limit's abort.
        ChildProcess sim({GNSS_SIM_PATH, "--command-port", std::to_string(commandPort), "--sbf-port",
                          std::to_string(sbfPort), "--nmea-port", std::to_string(nmeaPort), "--password1",
                          "tivek", "--password2", "P4nd0rw1ck", "--replay", dataDir + "/" + file, "--pace",
                          "100", "--no-loop", "--replay-waits-for-client"},
                         {}, dir.path());
        ASSERT_TRUE(sim.waitForOutput("gnss-module-sim: ready", 10s)) << sim.out() << sim.err();

        ChildProcess brandel(
            {BRANDEL_PATH, "--config", config + "/AppFwConfig.xml", "--tolkConfig",
             config + "/TolkConfig.xml", "--tolkPersistConfig", config + "/TolkPersistConfig.xml"},
            {{"ZEK_ROOT", root}, {"ASAN_OPTIONS", "detect_leaks=0"}}, dir.path());
        int total = 0;
        for (const auto& [n, c] : expected)
            total += c;
        const std::string marker = "dispatched SBF block ";
        std::map<int, int> seen;
        int seenTotal = 0;
        std::size_t read = 0;  // bytes of standard error taken in so far
        std::string partial;   // an incomplete last line, counted once it ends
        std::optional<int> endedEarly;
        for (int i = 0; i < 1200 && seenTotal < total; ++i) {
            endedEarly = brandel.wait(100ms);
            if (endedEarly.has_value())
                break;
            // The console log goes to standard error; read only what is new since the last look.
            const std::string fresh = brandel.errFrom(read);
            read += fresh.size();
            partial += fresh;
            const std::size_t end = partial.rfind('\n');
            if (end == std::string::npos)
                continue;
            for (std::size_t p = partial.find(marker); p != std::string::npos && p < end;
                 p = partial.find(marker, p + 1)) {
                // Parse in place: a copy of the rest of a megabyte log per line would be quadratic.
                ++seen[static_cast<int>(std::strtol(partial.c_str() + p + marker.size(), nullptr, 10))];
                ++seenTotal;
            }
            partial.erase(0, end + 1);
        }
        const std::string out = brandel.err();
        EXPECT_FALSE(endedEarly.has_value())
            << "Brandel ended with status " << *endedEarly << "; the end of its log:\n"
            << out.substr(out.size() > 6000 ? out.size() - 6000 : 0) << brandel.out().substr(0, 2000);
        EXPECT_NE(out.find("GPS is active"), std::string::npos) << out.substr(0, 4000);
        brandel.signal(SIGTERM);
        EXPECT_TRUE(brandel.wait(30s).has_value());
        sim.signal(SIGTERM);
        sim.wait(10s);
        EXPECT_EQ(seen, expected);
    }

    testsupport::TempDir dir{"brandel-module"};
};

}  // namespace

TEST_F(BrandelModuleTest, DispatchesTheReplayedMosaicLogByBlockNumber) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string file = "sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf";
    auto expected = sbfInventory(data, file);
    ASSERT_EQ(expected.size(), 48u);
    expected[5894] += 1;  // the simulator adds a GPSUtc block to logs without one
    run(data, file, expected);
}

TEST_F(BrandelModuleTest, DispatchesTheGoodBlocksOfTheDamagedBaseLog) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    const std::string file = "sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf";
    auto expected = sbfInventory(data, file);
    ASSERT_FALSE(expected.empty());
    run(data, file, expected);
}
