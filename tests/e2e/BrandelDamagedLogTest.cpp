// A real base-station log with damage in it (blocks failing their CRC, stray bytes, a console
// prompt and a false sync that announces far more bytes than follow), replayed whole, pass after
// pass: the SBF input must keep flowing, so that the module health monitor never sees
// the module's up time stand still and never restarts the program.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <string_view>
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

// The whole seconds that hold the log, by which the simulator moves each pass on (and the up
// times with it).
std::uint32_t passSeconds(const std::string& path) {
    const std::string bytes = testsupport::readFile(path);
    std::int64_t earliest = -1, last = -1;
    for (const auto& p : sbf::splitStream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()))) {
        if (!p.isBlock)
            continue;
        sbf::BlockView v(p.bytes);
        if (!v.tow() || !v.wnc())
            continue;
        const std::int64_t t = static_cast<std::int64_t>(*v.wnc()) * 604800000LL + *v.tow();
        earliest = earliest < 0 ? t : std::min(earliest, t);
        last = std::max(last, t);
    }
    return static_cast<std::uint32_t>((last - earliest) / 1000 + 1);
}

TEST(BrandelDamagedLogTest, SbfKeepsFlowingInEveryPassAndTheProgramIsNeverRestarted) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    testsupport::TempDir dir{"brandel-damaged-log"};
    const std::string log = data + "/sbf/sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf";
    const std::uint32_t kPass = passSeconds(log);
    ASSERT_GT(kPass, 700u) << "the 13-minute log";
    // Eight times the log's pace keeps three whole passes within minutes. The reader sees the same
    // bytes at any pace, and the health monitor's limit scales with the status blocks' interval.
    constexpr int kPace = 8;

    const int commandPort = testsupport::freeLoopbackPort();
    const int sbfPort = testsupport::freeLoopbackPort();
    const std::string root = dir / "root";
    testsupport::makeRoot(
        root, {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port", std::to_string(sbfPort),
               "--shell-port", std::to_string(testsupport::freeLoopbackPort())});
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
                      "--password1", "tivek", "--password2", "P4nd0rw1ck", "--replay", log, "--pace",
                      std::to_string(kPace), "--replay-waits-for-client"},
                     {}, dir.path());
    ASSERT_TRUE(sim.waitForOutput("gnss-module-sim: ready", 10s)) << sim.out() << sim.err();
    ChildProcess brandel(
        {BRANDEL_PATH, "--config", config + "/AppFwConfig.xml", "--tolkConfig", config + "/TolkConfig.xml",
         "--tolkPersistConfig", config + "/TolkPersistConfig.xml"},
        {{"ZEK_ROOT", root}, {"ASAN_OPTIONS", "detect_leaks=0"}}, dir.path());

    // Up times the health monitor read, by pass (the simulator adds a pass's seconds to them).
    std::map<std::uint32_t, std::set<std::uint32_t>> byPass;
    std::uint32_t firstUp = 0;
    // The debug log grows by megabytes a pass: each look reads only the lines added since the last.
    std::size_t scanned = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3 * kPass / kPace + 300);
    bool ended = false;
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1s);
        if (brandel.wait(0ms).has_value()) {
            ended = true;
            break;
        }
        const std::string err = brandel.err();
        const std::size_t lines = err.rfind('\n');
        if (lines == std::string::npos || lines < scanned)
            continue;
        const std::string_view key = "UpTime: ";
        for (std::size_t at = err.find(key, scanned); at != std::string::npos && at < lines;
             at = err.find(key, at + key.size())) {
            std::size_t digits = at + key.size();
            while (digits < lines && std::isdigit(static_cast<unsigned char>(err[digits])))
                ++digits;
            if (digits == at + key.size())
                continue;
            const auto up =
                static_cast<std::uint32_t>(std::stoul(err.substr(at + key.size(), digits - at - key.size())));
            if (firstUp == 0)
                firstUp = up;
            if (up >= firstUp)
                byPass[(up - firstUp) / kPass].insert(up);
        }
        scanned = lines + 1;
        // Done once the third pass has shown most of its span.
        if (byPass.count(2) && *byPass[2].rbegin() >= firstUp + 2 * kPass + kPass * 3 / 4)
            break;
    }
    const std::string err = brandel.err();
    EXPECT_FALSE(ended) << "Brandel ended:\n" << err.substr(err.size() > 6000 ? err.size() - 6000 : 0);
    EXPECT_EQ(err.find("Detected stale Mosaic time"), std::string::npos);
    EXPECT_EQ(err.find("REBOOT DETECTED"), std::string::npos);
    for (std::uint32_t pass = 0; pass < 3; ++pass) {
        // ReceiverStatus comes every 10 s: each pass moves the up time on many times.
        EXPECT_GE(byPass[pass].size(), 10u) << "pass " << pass;
    }
    // 12 s into each pass a false sync announces 29 876 bytes, 18 s of the log: the valid blocks
    // behind it are read at once, not held until that many bytes have come.
    std::size_t falseSyncs = 0;
    for (auto at = err.find("false SBF sync"); at != std::string::npos; at = err.find("false SBF sync", at + 1))
        ++falseSyncs;
    EXPECT_GE(falseSyncs, 3u) << "one a pass";
    if (!ended) {
        brandel.signal(SIGTERM);
        if (!brandel.wait(60s))
            brandel.signal(SIGKILL);
    }
    sim.signal(SIGTERM);
    sim.wait(10s);
}

}  // namespace
