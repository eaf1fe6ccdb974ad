// A real base-station log with damage in it (blocks failing their CRC, stray bytes, a console
// prompt and a false sync that announces far more bytes than follow), replayed at its own pace
// pass after pass: the SBF input must keep flowing, so that the module health monitor never sees
// the module's up time stand still and never restarts the program.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "mcusim/SimulatedMcu.h"
#include "mcusim/SimulatorServer.h"
#include "sbf/Sbf.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ChildProcess;

// The log's first `seconds` (the false sync lies 12 s in), cut after a whole piece: three passes
// of the whole 798-s log would keep the suite waiting for 40 minutes.
std::string firstSeconds(const std::string& path, int seconds, const std::string& out) {
    const std::string bytes = testsupport::readFile(path);
    const auto pieces = sbf::splitStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    std::int64_t first = -1;
    std::string kept;
    for (const auto& p : pieces) {
        if (p.isBlock) {
            sbf::BlockView v(p.bytes);
            if (v.tow() && v.wnc()) {
                const std::int64_t t = static_cast<std::int64_t>(*v.wnc()) * 604800000LL + *v.tow();
                if (first < 0) first = t;
                if (t > first + seconds * 1000LL) break;
            }
        }
        kept.append(p.bytes.begin(), p.bytes.end());
    }
    std::ofstream(out, std::ios::binary) << kept;
    return out;
}

TEST(BrandelDamagedLogTest, SbfKeepsFlowingInEveryPassAndTheProgramIsNeverRestarted) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    testsupport::TempDir dir{"brandel-damaged-log"};
    constexpr int kSeconds = 100;
    const std::string log =
        firstSeconds(data + "/sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf", kSeconds,
                     dir / "damaged.sbf");
    // The simulator moves each pass on by the whole seconds the log spans.
    constexpr std::uint32_t kPass = kSeconds + 1;

    const int commandPort = testsupport::freeLoopbackPort();
    const int sbfPort = testsupport::freeLoopbackPort();
    const std::string root = dir / "root";
    testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                                 std::to_string(sbfPort), "--shell-port", std::to_string(testsupport::freeLoopbackPort())});
    const std::string config = root + "/home/root/config";
    // The shipped health limits; only the level shows the polls' "UpTime:" lines.
    std::string app = testsupport::readFile(config + "/AppFwConfig.xml");
    const std::string all = "<all_level>5</all_level>";
    ASSERT_NE(app.find(all), std::string::npos);
    app.replace(app.find(all), all.size(), "<all_level>6</all_level>");
    const std::string tag = "<mosaic_config>";
    ASSERT_NE(app.find(tag), std::string::npos);
    // Polls every 2 s so that every pass shows several up times; the stale limit stays shipped.
    app.insert(app.find(tag) + tag.size(), "<health_poll_ms>2000</health_poll_ms>");
    testsupport::writeFile(config + "/AppFwConfig.xml", app);

    mcusim::SimulatedMcu mcu;
    mcusim::SimulatorServer mcuServer(mcu, root + "/dev/spidev1.0", root + "/dev/i2c-1");
    mcuServer.start();
    ChildProcess sim({GNSS_SIM_PATH, "--command-port", std::to_string(commandPort), "--sbf-port",
                      std::to_string(sbfPort), "--nmea-port", std::to_string(testsupport::freeLoopbackPort()),
                      "--password1", "tivek", "--password2", "P4nd0rw1ck", "--replay", log, "--pace", "1",
                      "--replay-waits-for-client"},
                     {}, dir.path());
    ASSERT_TRUE(sim.waitForOutput("gnss-module-sim: ready", 10s)) << sim.out() << sim.err();
    ChildProcess brandel({BRANDEL_PATH, "--config", config + "/AppFwConfig.xml", "--tolkConfig",
                          config + "/TolkConfig.xml", "--tolkPersistConfig", config + "/TolkPersistConfig.xml"},
                         {{"ZEK_ROOT", root}, {"ASAN_OPTIONS", "detect_leaks=0"}}, dir.path());

    // Up times the health monitor read, by pass (the simulator adds a pass's seconds to them).
    const std::regex upTime("UpTime: ([0-9]+)");
    std::map<std::uint32_t, std::set<std::uint32_t>> byPass;
    std::uint32_t firstUp = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3 * kPass + 180);
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1s);
        if (brandel.wait(0ms).has_value()) {
            ended = true;
            break;
        }
        byPass.clear();
        const std::string err = brandel.err();
        for (auto it = std::sregex_iterator(err.begin(), err.end(), upTime); it != std::sregex_iterator(); ++it) {
            const auto up = static_cast<std::uint32_t>(std::stoul((*it)[1]));
            if (firstUp == 0) firstUp = up;
            if (up >= firstUp) byPass[(up - firstUp) / kPass].insert(up);
        }
        // Done once the third pass has shown most of its span.
        if (byPass.count(2) && *byPass[2].rbegin() >= firstUp + 2 * kPass + kSeconds * 3 / 4) break;
    }
    const std::string err = brandel.err();
    EXPECT_FALSE(ended) << "Brandel ended:\n" << err.substr(err.size() > 6000 ? err.size() - 6000 : 0);
    EXPECT_EQ(err.find("Detected stale Mosaic time"), std::string::npos);
    EXPECT_EQ(err.find("REBOOT DETECTED"), std::string::npos);
    for (std::uint32_t pass = 0; pass < 3; ++pass) {
        // ReceiverStatus comes every 10 s: each pass moves the up time on several times.
        EXPECT_GE(byPass[pass].size(), 5u) << "pass " << pass;
    }
    if (!ended) {
        brandel.signal(SIGTERM);
        if (!brandel.wait(60s)) brandel.signal(SIGKILL);
    }
    sim.signal(SIGTERM);
    sim.wait(10s);
}

}  // namespace
