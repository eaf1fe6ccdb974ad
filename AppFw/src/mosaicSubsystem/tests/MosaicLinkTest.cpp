#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "gnsssim/Simulator.h"
#include "loggers/DebugLogger.h"
#include "mosaicSubsystem/MosaicControllerSubsystem.h"
#include "mosaicSubsystem/ProcessAbort.h"
#include "platform/RootPath.h"

namespace {

class RecordingChannel : public Poco::Channel {
  public:
    void log(const Poco::Message& msg) override {
        std::lock_guard<std::mutex> lock(_m);
        _lines.push_back(msg.getText());
    }
    std::string all() {
        std::lock_guard<std::mutex> lock(_m);
        std::string text;
        for (const auto& l : _lines)
            text += l + "\n";
        return text;
    }

  private:
    std::mutex _m;
    std::vector<std::string> _lines;
};

class MosaicLinkTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static testsupport::TempDir dir{"mosaiclink"};
        platform::setRootDirForTesting(dir.path());
        const std::string app = dir / "AppFwConfig.xml";
        testsupport::writeFile(
            app,
            "<config><mosaic_config><mosaic_present>true</mosaic_present><IP>127.0.0.1</IP>"
            "<mosaic_ctrl_port><number>1</number></mosaic_ctrl_port>"
            "<rcvTimeoutMs>300</rcvTimeoutMs><txTimeoutMs>300</txTimeoutMs>"
            "<login><first_password>pw1</first_password>"
            "<second_password>pw2</second_password></login>"
            "</mosaic_config>"
            "<mosaic_initialize><_1>setSatelliteUsage, G05+E11</_1></mosaic_initialize>"
            "</config>");
        ASSERT_EQ(ConfigUtil::getInstance().ConfigInitialize(app), 0);
    }

    void SetUp() override {
        gnsssim::SimSettings s;
        s.commandPort = 0;
        s.sbfPort = 0;
        s.nmeaPort = 0;
        s.login.password1 = "pw1";
        s.login.password2 = "pw2";
        sim = std::make_unique<gnsssim::Simulator>(s);
        sim->start();
        set("mosaic_config.mosaic_ctrl_port.number", std::to_string(sim->commandPort()));
        set("mosaic_config.login.second_password", "pw2");
    }
    void TearDown() override { sim->stop(); }

    static void set(const std::string& key, const std::string& value) {
        ASSERT_EQ(ConfigUtil::getInstance().setString(key, value, false), 0) << key;
    }

    std::unique_ptr<gnsssim::Simulator> sim;
};

}  // namespace

TEST_F(MosaicLinkTest, LogsInRunsTheStartListAndAnswersCommands) {
    Poco::AutoPtr<MosaicControllerSubsystem> link(new MosaicControllerSubsystem(nullptr));
    link->connectLink();
    ASSERT_TRUE(link->isConnected());
    link->establishMosaicConnectionsAndStreams();

    std::vector<std::string> replies;
    EXPECT_EQ(link->sendMsg("gsu", replies, false), 0);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies[0].rfind("$R: gsu", 0), 0u) << replies[0];
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[1], "  SatelliteUsage, E11+G05") << "the start list set the satellite usage";

    EXPECT_EQ(link->sendMsg("noSuchCommand, 1", replies, false), 1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].rfind("$R? noSuchCommand", 0), 0u);

    EXPECT_EQ(link->sendMsg("", replies, false), 0);
    EXPECT_TRUE(replies.empty());
    // A value with a line end would become a second command.
    EXPECT_EQ(link->sendMsg("setAntennaOffset, Main, 0, 0, 0, \"x\r\nerst, hard\"", replies, false), 1);
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(link->sendMsg("gsu", replies, false), 0) << "the module was not reset";
}

TEST_F(MosaicLinkTest, ALateReplyIsNotTakenForTheNextCommandsReply) {
    Poco::AutoPtr<MosaicControllerSubsystem> link(new MosaicControllerSubsystem(nullptr));
    link->connectLink();
    ASSERT_TRUE(link->isConnected());
    gnsssim::Faults slow;
    slow.replyDelay = std::chrono::milliseconds(500);
    sim->module().setFaults(slow);
    std::vector<std::string> replies;
    EXPECT_EQ(link->sendMsg("ssu, GPS", replies, false), 10);
    sim->module().setFaults(gnsssim::Faults{});
    EXPECT_EQ(link->sendMsg("gsu", replies, false), 0);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies[0].rfind("$R: gsu", 0), 0u) << replies[0];
}

TEST_F(MosaicLinkTest, ConcurrentCallersEachGetTheirOwnReply) {
    Poco::AutoPtr<MosaicControllerSubsystem> link(new MosaicControllerSubsystem(nullptr));
    link->connectLink();
    ASSERT_TRUE(link->isConnected());
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::string command = t % 2 == 0 ? "gsu" : "noSuchCommand";
            for (int i = 0; i < 25; ++i) {
                std::vector<std::string> replies;
                const int result = link->sendMsg(command, replies, false);
                if (replies.empty() || replies[0].find(command) == std::string::npos ||
                    result != (t % 2 == 0 ? 0 : 1))
                    ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(MosaicLinkTest, ARefusedLoginLeavesTheLinkDown) {
    set("mosaic_config.login.second_password", "wrong");
    Poco::AutoPtr<MosaicControllerSubsystem> link(new MosaicControllerSubsystem(nullptr));
    link->connectLink();
    EXPECT_FALSE(link->isConnected());
    std::vector<std::string> replies;
    EXPECT_EQ(link->sendMsg("gsu", replies, false), 4);
}

TEST_F(MosaicLinkTest, QuietCommandsNeverShowTheirArgumentsInTheLog) {
    Poco::AutoPtr<MosaicControllerSubsystem> link(new MosaicControllerSubsystem(nullptr));
    Poco::Logger& logger = DebugLogger::getInstance().getLogger("MosaicController_subsystem");
    Poco::AutoPtr<RecordingChannel> channel(new RecordingChannel);
    Poco::AutoPtr<Poco::Channel> previous(logger.getChannel(), true);
    const int level = logger.getLevel();
    logger.setChannel(channel);
    logger.setLevel(Poco::Message::PRIO_TRACE);
    link->connectLink();
    std::vector<std::string> replies;
    link->sendMsg("setNtripSettings, NTR1, Client, caster, 2101, user, s3cretPW, MP", replies, true);
    link->sendMsg("noSuchCommand, s3cretPW", replies, true);
    link->sendMsg("noSuchCommand, s3cretPW\n", replies, true);
    logger.setChannel(previous);
    logger.setLevel(level);
    const std::string log = channel->all();
    EXPECT_EQ(log.find("s3cretPW"), std::string::npos) << log;
    EXPECT_EQ(log.find("pw2"), std::string::npos) << log;
    EXPECT_NE(log.find("noSuchCommand"), std::string::npos) << log;
}

TEST_F(MosaicLinkTest, AbsentModuleAnswersEverythingWithoutALink) {
    set("mosaic_config.mosaic_present", "false");
    set("mosaic_config.IP", "no-such-host.invalid");
    Poco::AutoPtr<MosaicControllerSubsystem> link(new MosaicControllerSubsystem(nullptr));
    link->connectLink();
    std::vector<std::string> replies;
    EXPECT_EQ(link->sendMsg("gsu", replies, false), 0);
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(MosaicControllerSubsystem::WaitForMosaic(), 0);
    set("mosaic_config.mosaic_present", "true");
    set("mosaic_config.IP", "127.0.0.1");
}
