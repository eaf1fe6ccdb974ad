/*
 * Tests the data cache: the list of used satellites asked from the module, the base station
 * position and the stored GLONASS frequency numbers. The cache and the configuration are single
 * objects of the process, so the fixture resets the cache before a test and puts changed
 * configuration keys back after the suite. A scripted command sender and a hand-moved clock stand
 * in for the module and real time; the last test uses a simulator over a real link instead.
 */
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Poco/AutoPtr.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "gnsssim/Simulator.h"
#include "mosaicSubsystem/MosaicControllerSubsystem.h"
#include "platform/Clock.h"
#include "platform/RootPath.h"
#include "sbfSubsystem/MosaicDataCache.h"

namespace {

// Time stands still until a test moves it. A sleep returns at once with the clock moved on, so
// retry spacings are tested without waiting.
class ManualClock : public platform::Clock {
  public:
    std::chrono::steady_clock::time_point now() override { return _now; }
    void sleepFor(std::chrono::milliseconds d) override { _now += d; }
    void advance(std::chrono::milliseconds d) { _now += d; }

  private:
    std::chrono::steady_clock::time_point _now{std::chrono::hours(1)};
};

// Answers "gsu" like the module would, or stays silent (a time-out) when told so.
struct ScriptedModule {
    std::atomic<int> queries{0};
    std::atomic<bool> silent{false};
    std::string usageLine = "  SatelliteUsage, G01+E11";

    MosaicDataCache::CommandSender sender() {
        // The sender keeps a pointer to this object, so the object must outlive its use by the
        // cache; TearDown takes the sender out before the fixture's members go.
        return [this](const std::string& command, std::vector<std::string>& replies) {
            replies.clear();
            // Counted before the silent check, so a query that times out counts too.
            if (command == "gsu")
                ++queries;
            if (silent)
                return 10;
            // The command's echo comes first and the usage line second, the two-line form the
            // cache needs to load its list.
            replies = {"$R: " + command, usageLine};
            return 0;
        };
    }
};

class MosaicDataCacheTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Static, so the directory outlives this function: the root directory set on the next line
        // still points to it while the tests run.
        static testsupport::TempDir dir{"datacache"};
        platform::setRootDirForTesting(dir.path());
        testsupport::writeFile(dir / "AppFwConfig.xml", "<config><flush_interval>0</flush_interval></config>");
        testsupport::writeFile(dir / "TolkConfig.xml", "<config><extra/></config>");
        testsupport::writeFile(dir / "TolkPersistConfig.xml", "<config><par/></config>");
        // Loads these files only where no earlier test of the process loaded others: the keys
        // these tests read are put into whatever is loaded, and put back as they were at the end.
        ConfigUtil& config = ConfigUtil::getInstance();
        ASSERT_EQ(config.ConfigInitialize(dir / "AppFwConfig.xml"), 0);
        ASSERT_EQ(config.TolkInitialize(dir / "TolkConfig.xml"), 0);
        ASSERT_EQ(config.TolkPersistInitialize(dir / "TolkPersistConfig.xml"), 0);
        // Slot 2 alone gets a number other than 0, so a lookup that is off by one slot shows.
        for (int slot = 1; slot <= 30; ++slot)
            put("extra.fcnmap._" + std::to_string(slot), slot == 2 ? "-4" : "0");
        for (const auto& [key, value] : {std::pair<const char*, const char*>{"mosaic_config.mosaic_present", "true"},
                                         {"mosaic_config.IP", "127.0.0.1"},
                                         {"mosaic_config.mosaic_ctrl_port.number", "1"},
                                         {"mosaic_config.rcvTimeoutMs", "300"},
                                         {"mosaic_config.txTimeoutMs", "300"},
                                         {"mosaic_config.login.first_password", "pw1"},
                                         {"mosaic_config.login.second_password", "pw2"}})
            put(key, value);
    }
    static void TearDownTestSuite() {
        ConfigUtil& config = ConfigUtil::getInstance();
        // Undone from the last change to the first, so a key put twice ends at its oldest value:
        // with A replaced by B and then by C, the steps back give B, then A.
        for (auto it = earlier().rbegin(); it != earlier().rend(); ++it) {
            if (it->second)
                config.setString(it->first, *it->second, false);
            else
                config.remove(it->first);
        }
        earlier().clear();
    }
    static void put(const std::string& key, const std::string& value) {
        ConfigUtil& config = ConfigUtil::getInstance();
        std::string before;
        const bool had = config.has(key) && config.getString(key, before) == 0;
        // The earlier value is noted before the key is changed. An empty optional means the key
        // did not exist, and TearDownTestSuite then removes it instead of writing a value.
        earlier().emplace_back(key, had ? std::optional<std::string>(before) : std::nullopt);
        ASSERT_EQ(config.addString(key, value), 0) << key;
    }
    static std::vector<std::pair<std::string, std::optional<std::string>>>& earlier() {
        static std::vector<std::pair<std::string, std::optional<std::string>>> keys;
        return keys;
    }

    // The clock is in place before the cache is reset and used, so the times the cache takes come
    // from the manual clock. The five-second spacing set here is what the silent-module test
    // counts on.
    void SetUp() override {
        platform::setClock(&clock);
        cache().resetForTesting();
        cache().setQueryRetrySpacing(std::chrono::seconds(5));
        cache().setCommandSender(module.sender());
    }
    // Both the sender and the clock belong to this fixture, while the cache and the platform live
    // on, so they are detached before the members are destroyed.
    void TearDown() override {
        cache().setCommandSender({});
        platform::setClock(nullptr);
    }
    static MosaicDataCache& cache() { return MosaicDataCache::getInstance(); }

    ManualClock clock;
    ScriptedModule module;
};

}  // namespace

TEST_F(MosaicDataCacheTest, TheFirstUseQueriesTheModuleOnceAndListsTheUsedSatellites) {
    EXPECT_TRUE(cache().getSatelliteUsage("G01"));
    EXPECT_TRUE(cache().getSatelliteUsage("E11"));
    EXPECT_FALSE(cache().getSatelliteUsage("G02"));
    // The module listed G01 first; the cache gives the names back sorted and joined by a plus
    // sign.
    EXPECT_EQ(cache().getResponseString(), "E11+G01");
    EXPECT_EQ(module.queries.load(), 1);
    EXPECT_TRUE(cache().isSatelliteUsageLoaded());
}

TEST_F(MosaicDataCacheTest, ReplyLinesAreTrimmedAndReplaceEveryFlag) {
    struct Case {
        const char* line;
        const char* used;
    };
    // Covers blanks, tab and line ends around names, the word none, a line without a comma, and
    // empty names between or after plus signs. A case that expects an empty list also shows that
    // the names of the line before it were cleared.
    const Case cases[] = {
        {"  SatelliteUsage, R05 +G01\r", "G01+R05"},
        {"SatelliteUsage,\tC05+E11+G01+G02\r\n", "C05+E11+G01+G02"},
        {"  SatelliteUsage, ", ""},
        {"  SatelliteUsage, none", ""},
        {"no comma at all", ""},
        {"  SatelliteUsage, G01++X99+", "G01+X99"},
    };
    // Loaded first, so no query refills the list between the cases.
    ASSERT_TRUE(cache().getSatelliteUsage("G01"));
    for (const auto& c : cases) {
        cache().extractSatelliteData(c.line);
        EXPECT_EQ(cache().getResponseString(), c.used) << c.line;
    }
    // X99 is still flagged from the last case above.
    EXPECT_TRUE(cache().getSatelliteUsage("X99")) << "a name met first in a reply is added";
    EXPECT_FALSE(cache().getSatelliteUsage("Z42"));
    // The name asked for is compared as given: the trailing blank is not trimmed, though names in
    // a reply are.
    EXPECT_FALSE(cache().getSatelliteUsage("R05 "));
}

TEST_F(MosaicDataCacheTest, ASilentModuleIsAskedAtMostOncePerSpacing) {
    module.silent = true;
    // The calls fall at 0, 0.1 and so on up to 4.9 s, all inside the spacing that began with the
    // failed query at 0. The clock stands at 5.0 s after the loop.
    for (int epoch = 0; epoch < 50; ++epoch) {
        EXPECT_FALSE(cache().getSatelliteUsage("G01"));
        clock.advance(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(module.queries.load(), 1) << "every epoch waited for the module";
    // Moves to 5.1 s, past the spacing, so the next call asks again and a new spacing starts from
    // there.
    clock.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(cache().getSatelliteUsage("G01"));
    EXPECT_EQ(module.queries.load(), 2) << "after the spacing the module is asked again";

    module.silent = false;
    EXPECT_FALSE(cache().getSatelliteUsage("G01")) << "still inside the spacing";
    // At 10.1 s the third query gets an answer and loads the list. The minute that follows adds no
    // query.
    clock.advance(std::chrono::seconds(5));
    EXPECT_TRUE(cache().getSatelliteUsage("G01"));
    clock.advance(std::chrono::seconds(60));
    EXPECT_TRUE(cache().getSatelliteUsage("G01"));
    EXPECT_EQ(module.queries.load(), 3) << "a loaded list is never queried again";
}

// The command succeeds with return code 0, but its reply holds the echo without a usage line.
// Success alone must not mark the list as loaded.
TEST_F(MosaicDataCacheTest, AReplyOfOneLineLeavesTheListUnloaded) {
    cache().setCommandSender([this](const std::string&, std::vector<std::string>& replies) {
        ++module.queries;
        replies = {"$R: gsu"};
        return 0;
    });
    EXPECT_EQ(cache().getResponseString(), "");
    EXPECT_FALSE(cache().isSatelliteUsageLoaded());
}

TEST_F(MosaicDataCacheTest, BaseStationIsInvalidUntilSetAndThenOverwritten) {
    // Start values that no base station here uses, to show that a failed read leaves the caller's
    // variables alone.
    double x = 1.5, y = 2.5, z = 3.5;
    std::string lat = "keep", lon = "keep";
    double h = 9.0;
    EXPECT_FALSE(cache().isBaseStationValid());
    EXPECT_FALSE(cache().BaseStationXYZ(x, y, z));
    EXPECT_FALSE(cache().BaseStationGeo(lat, lon, h));
    EXPECT_EQ(x, 1.5);
    EXPECT_EQ(lat, "keep");
    EXPECT_EQ(h, 9.0);

    cache().SetBaseStation(-3.0e6, 4.0e6, 3.7e6, "35.1N", "136.9E", 104.8);
    // The second position replaces the first as a whole; the checks below read Cartesian and
    // geographic values of the second call.
    cache().SetBaseStation(-3.1e6, 4.1e6, 3.8e6, "35.2N", "137.0E", -12.5);
    ASSERT_TRUE(cache().BaseStationXYZ(x, y, z));
    ASSERT_TRUE(cache().BaseStationGeo(lat, lon, h));
    EXPECT_EQ(x, -3.1e6);
    EXPECT_EQ(z, 3.8e6);
    EXPECT_EQ(lon, "137.0E");
    EXPECT_EQ(h, -12.5);
}

TEST_F(MosaicDataCacheTest, FrequencyNumbersAreCheckedAndWrittenOnlyWhenTheyChange) {
    ConfigUtil& config = ConfigUtil::getInstance();
    cache().InitFCNMap();
    // Indexes count from 0 and the stored keys from 1: index 1 reads key _2, which the suite set
    // to -4.
    EXPECT_EQ(cache().fcn(1), -4) << "slot 2 from the stored map";

    // Index 29 is the last of the 30 slots, and 13 is accepted as a frequency number.
    cache().SetFcn(29, 13);
    int value = 0;
    ASSERT_EQ(config.getInt("extra.fcnmap._30", value), 0);
    EXPECT_EQ(value, 13);

    // Index 30 lies past the last slot, and 14 and -8 are refused as frequency numbers, so index 0
    // keeps its 0.
    cache().SetFcn(30, 0);
    cache().SetFcn(0, 14);
    cache().SetFcn(0, -8);
    EXPECT_EQ(cache().fcn(0), 0);

    cache().SetFcn(3, -2);
    // Changes the stored value behind the cache's back, from -2 to 5. Setting -2 again matches
    // what the cache holds, so the 5 survives; a second write would have put -2 there.
    ASSERT_EQ(config.setInt("extra.fcnmap._4", 5, false), 0);
    cache().SetFcn(3, -2);
    ASSERT_EQ(config.getInt("extra.fcnmap._4", value), 0);
    EXPECT_EQ(value, 5) << "an unchanged number was written again";
}

TEST_F(MosaicDataCacheTest, ReadsTheUsageFromTheSimulatedModule) {
    // The link waits for the module in real time.
    platform::setClock(nullptr);
    gnsssim::SimSettings s;
    // Port 0 lets the system pick a free port, so the real number is known after the start and is
    // written to the configuration before the link is made.
    s.commandPort = 0;
    s.sbfPort = 0;
    s.nmeaPort = 0;
    s.login.password1 = "pw1";
    s.login.password2 = "pw2";
    gnsssim::Simulator sim(s);
    sim.start();
    ASSERT_EQ(ConfigUtil::getInstance().setString("mosaic_config.mosaic_ctrl_port.number",
                                                  std::to_string(sim.commandPort()), false),
              0);
    Poco::AutoPtr<MosaicControllerSubsystem> link(new MosaicControllerSubsystem(nullptr));
    link->connectLink();
    ASSERT_TRUE(link->isConnected());
    std::vector<std::string> replies;
    // Sets the usage in the simulator first, so the query below has a known answer. The names go
    // in as G07+E02 and come back sorted.
    ASSERT_EQ(link->sendMsg("ssu, G07+E02", replies, false), 0) << (replies.empty() ? "" : replies[0]);
    cache().setCommandSender(
        [&](const std::string& command, std::vector<std::string>& out) { return link->sendMsg(command, out, false); });

    EXPECT_EQ(cache().getResponseString(), "E02+G07");
    EXPECT_TRUE(cache().getSatelliteUsage("G07"));
    // The link is stopped before the simulator it talks to.
    link->stop();
    sim.stop();
}
