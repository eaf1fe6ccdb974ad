/*
 * Checks which commands a user sends are kept under extra.mosaic_cmds and sent again at the next
 * start, by driving a real controller over loopback against a simulated module. The configuration
 * files are written once for the suite, while each test gets its own simulator. The test runs two
 * links one after the other over the same ConfigUtil store, with the simulator rebooted in
 * between, so whatever the second link restores must have come from that store. ConfigUtil,
 * MosaicDataCache and the loggers are process-wide and outlive both links.
 */
#include <memory>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "ModuleSimSupport.h"
#include "loggers/DebugLogger.h"
#include "mosaicSubsystem/MosaicControllerSubsystem.h"
#include "platform/RootPath.h"
#include "sbfSubsystem/MosaicDataCache.h"

namespace {

// A simulated module and a program that can be "restarted": each link is a fresh controller over
// the same configuration store.
class StoredCommandsTest : public ::testing::Test {
  protected:
    // The directory is static because the root path and the configuration store go on using it
    // after this function returns. Control port 1 is only a filler that SetUp overwrites.
    static void SetUpTestSuite() {
        static testsupport::TempDir dir{"storedcmds"};
        platform::setRootDirForTesting(dir.path());
        testsupport::writeFile(dir / "AppFwConfig.xml",
                               "<config><flush_interval>0</flush_interval>"
                               "<mosaic_config><mosaic_present>true</mosaic_present><IP>127.0.0.1</IP>"
                               "<mosaic_ctrl_port><number>1</number></mosaic_ctrl_port>"
                               // Every command is answered: the time-outs only bound a loaded machine's delays.
                               "<rcvTimeoutMs>2000</rcvTimeoutMs><txTimeoutMs>2000</txTimeoutMs>"
                               "<login><first_password>pw1</first_password>"
                               "<second_password>pw2</second_password></login></mosaic_config></config>");
        // Left by the older rule: an output command and an NTRIP role with its password.
        testsupport::writeFile(dir / "TolkConfig.xml",
                               "<config><extra><mosaic_cmds>"
                               "<sso>sso, Stream1, IPS1, PVTGeodetic, sec1</sso>"
                               "<setNTRIPSettingsNTR1>snts, NTR1, Client, caster, 2101, u, secretpw, MP</setNTRIPSettingsNTR1>"
                               "</mosaic_cmds></extra></config>");
        testsupport::writeFile(dir / "TolkPersistConfig.xml", "<config><par/></config>");
        ConfigUtil& config = ConfigUtil::getInstance();
        ASSERT_EQ(config.ConfigInitialize(dir / "AppFwConfig.xml"), 0);
        ASSERT_EQ(config.TolkInitialize(dir / "TolkConfig.xml"), 0);
        ASSERT_EQ(config.TolkPersistInitialize(dir / "TolkPersistConfig.xml"), 0);
    }

    // The simulator picks a free port when it starts, so the port can be put in the configuration
    // only afterwards, and must be there before connect().
    void SetUp() override {
        sim = modulesim::startModule();
        ConfigUtil::getInstance().setString("mosaic_config.mosaic_ctrl_port.number",
                                            std::to_string(sim->commandPort()), false);
    }
    void TearDown() override { sim->stop(); }

    // EXPECT rather than ASSERT, since a gtest ASSERT cannot be used in a function that returns a
    // value.
    Poco::AutoPtr<MosaicControllerSubsystem> connect() {
        Poco::AutoPtr<MosaicControllerSubsystem> link(new MosaicControllerSubsystem(nullptr));
        link->connectLink();
        EXPECT_TRUE(link->isConnected());
        return link;
    }
    int send(MosaicControllerSubsystem& link, const std::string& command, bool quiet = false) {
        std::vector<std::string> replies;
        return link.sendMsg(command, replies, quiet);
    }
    // Both loggers that could show a stored value, at their most talkative.
    static void capture(const Poco::AutoPtr<modulesim::LogLines>& channel) {
        for (const char* name : {"MosaicCmdConfig", "MosaicController_subsystem"}) {
            Poco::Logger& logger = DebugLogger::getInstance().getLogger(name);
            logger.setChannel(channel);
            logger.setLevel(Poco::Message::PRIO_TRACE);
        }
    }
    static std::vector<std::string> storedKeys() {
        std::vector<std::string> names;
        ConfigUtil::getInstance().enumerate("extra.mosaic_cmds", names);
        return names;
    }

    std::unique_ptr<gnsssim::Simulator> sim;
};

}  // namespace

TEST_F(StoredCommandsTest, UserSettingsAreStoredAfterTheReplayAndSentAgainAtTheNextStart) {
    Poco::AutoPtr<modulesim::LogLines> channel(new modulesim::LogLines);
    auto link = connect();
    capture(channel);
    ASSERT_EQ(send(*link, "sem, PVT, 12"), 0);
    // The two keys are those TolkConfig.xml came with, so a count of 2 means that "sem, PVT, 12"
    // added none.
    EXPECT_TRUE(storedKeys().size() == 2u) << "stored before the start-up replay";

    // This first replay also opens the store: the same kind of command that left no trace above is
    // kept from here on.
    link->cmdConfig().configureMosaic();
    EXPECT_TRUE(link->cmdConfig().isConfigured());
    EXPECT_EQ(storedKeys().size(), 0u) << "the output command and the NTRIP role were dropped, not sent";
    EXPECT_EQ(sim->module().ntripSettings().count("NTR1"), 0u);

    // The mask's key includes its first argument, so PVT and Tracking are kept side by side.
    // Satellite usage has one key, so the second of its two commands below replaces the first.
    ASSERT_EQ(send(*link, "sem, PVT, 15"), 0);
    ASSERT_EQ(send(*link, "setElevationMask, Tracking, 5"), 0);
    ASSERT_EQ(send(*link, "ssu, G03+E05"), 0);
    ASSERT_EQ(send(*link, "setSatelliteUsage, G04+E05"), 0);
    ASSERT_EQ(send(*link, "srl, mode1"), 0);
    // Never stored: outputs, other components' settings, quiet commands, queries, refusals.
    ASSERT_EQ(send(*link, "sso, Stream2, IPS1, PVTCartesian, sec1"), 0);
    ASSERT_EQ(send(*link, "sr3o, IPS3, +RTCM1005"), 0);
    ASSERT_EQ(send(*link, "setStaticPosGeodetic, Geodetic1, 35.1, 136.9, 104.8"), 0);
    ASSERT_EQ(send(*link, "sdio, IPS3, , +RTCMv3"), 0);
    ASSERT_EQ(send(*link, "sdca, 30", true), 0);
    ASSERT_EQ(send(*link, "gsu"), 0);
    EXPECT_EQ(send(*link, "sem, Nowhere, 5"), 1);

    // Sorted so that the check does not depend on the order in which the store lists its keys.
    // Five storable commands leave four keys.
    std::vector<std::string> keys = storedKeys();
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"setElevationMaskPVT", "setElevationMaskTracking", "setRAIMLevels",
                                              "setSatelliteUsage"}));
    std::string value;
    ConfigUtil::getInstance().getString("extra.mosaic_cmds.setSatelliteUsage", value);
    EXPECT_EQ(value, "setSatelliteUsage, E05+G04") << "the short and the long form share the newest value";
    ConfigUtil::getInstance().getString("extra.mosaic_cmds.setElevationMaskPVT", value);
    EXPECT_EQ(value, "setElevationMask, PVT, 15");
    link->stop();

    // The next start: a fresh module state, a fresh program.
    sim->module().reboot();
    // The cache would otherwise still hold the first link's satellite usage, and the check of the
    // refreshed cache could pass without a replay.
    MosaicDataCache::getInstance().resetForTesting();
    auto next = connect();
    capture(channel);
    MosaicDataCache::getInstance().setCommandSender(
        [&](const std::string& command, std::vector<std::string>& out) { return next->sendMsg(command, out, false); });
    // Stands for a setting the program makes at start-up. Coming before the replay it is not
    // stored, so the kept 15 survives and then overrides this 0.
    ASSERT_EQ(send(*next, "sem, PVT, 0"), 0);
    next->cmdConfig().configureMosaic();
    EXPECT_EQ(sim->module().setting("setElevationMaskPVT"), "PVT, 15") << "the user's mask comes after the program's";
    EXPECT_EQ(sim->module().setting("setElevationMaskTracking"), "Tracking, 5");
    EXPECT_EQ(sim->module().setting("setRAIMLevels"), "mode1");
    EXPECT_EQ(sim->module().satelliteUsage(), (std::set<std::string>{"E05", "G04"}));
    EXPECT_EQ(MosaicDataCache::getInstance().getResponseString(), "E05+G04") << "the replay refreshed the cache";
    // The first link had set up Stream2, so "none" after the reboot shows that the output command
    // was not replayed.
    EXPECT_EQ(sim->module().sbfStreams()[2].connection, "none");

    const std::string log = channel->all();
    EXPECT_EQ(log.find("secretpw"), std::string::npos) << log;
    // The user's own "sem, PVT, 15" may rightly be in the log, so the search starts later, at the
    // first command sent under the long name. If there is none, substr throws and the test fails.
    const std::string replay = log.substr(log.find("sending command: setElevationMask"));
    EXPECT_EQ(replay.find("PVT, 15"), std::string::npos) << "a stored value reached the log: " << replay;
    EXPECT_NE(log.find("writing config: key(setSatelliteUsage)"), std::string::npos) << log;
    // The sender refers to the local next, which the cache outlives, so it is removed before the
    // link goes.
    MosaicDataCache::getInstance().setCommandSender({});
    next->stop();
}
