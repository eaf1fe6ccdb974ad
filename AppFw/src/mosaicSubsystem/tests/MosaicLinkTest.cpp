#include <atomic>
#include <iostream>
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
            "<networkTimeoutMs>4000</networkTimeoutMs>"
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
    // How long a late reply is waited for before the next command goes, for one test.
    struct LateAllowance {
        explicit LateAllowance(int ms) { set("mosaic_config.networkTimeoutMs", std::to_string(ms)); }
        ~LateAllowance() { set("mosaic_config.networkTimeoutMs", "4000"); }
    };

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

// A module that answers one command late (its whole reply held back): that command is answered
// from its own reply or its own time-out, the late reply is dropped with one line, and the next
// command (another, or the same one again) is answered from its own reply, never from the late one.
TEST_F(MosaicLinkTest, ALateReplyIsDroppedAndNeverAnswersTheNextCommand) {
    Poco::Logger& logger = DebugLogger::getInstance().getLogger("MosaicController_subsystem");
    Poco::AutoPtr<Poco::Channel> previous(logger.getChannel(), true);
    const int level = logger.getLevel();
    // The wait of every command here is rcvTimeoutMs, 300 ms; a late reply is waited for before
    // the next command goes for `allowanceMs`, and dropped when it comes after that too.
    struct Case {
        int lateMs;
        bool mustTimeOut;
        int allowanceMs;
    };
    for (const Case& c : {Case{0, false, 4000}, Case{150, false, 4000}, Case{450, true, 4000},
                          Case{900, true, 4000}, Case{1500, true, 400}}) {
        SCOPED_TRACE(c.lateMs);
        const LateAllowance allowance(c.allowanceMs);
        Poco::AutoPtr<MosaicControllerSubsystem> link(new MosaicControllerSubsystem(nullptr));
        logger.setLevel(Poco::Message::PRIO_WARNING);
        link->connectLink();
        ASSERT_TRUE(link->isConnected());
        Poco::AutoPtr<RecordingChannel> channel(new RecordingChannel);
        logger.setChannel(channel);
        gnsssim::Faults late;
        late.lateMin = late.lateMax = std::chrono::milliseconds(c.lateMs);
        late.lateCommand = "sem";
        sim->module().setFaults(late);
        std::vector<std::string> replies;
        const int first = link->sendMsg("sem, Tracking, 5", replies, false);
        if (c.mustTimeOut) {
            EXPECT_EQ(first, 10);
        }
        // Its own reply, or nothing.
        if (first == 0) {
            ASSERT_FALSE(replies.empty());
            EXPECT_EQ(replies[0].rfind("$R: sem", 0), 0u) << replies[0];
        } else {
            EXPECT_EQ(first, 10);
            EXPECT_TRUE(replies.empty()) << replies[0];
        }
        // The same command again, late as well: the first late reply is not its answer.
        const int second = link->sendMsg("sem, Tracking, 7", replies, false);
        if (second == 0) {
            ASSERT_FALSE(replies.empty());
            EXPECT_NE(replies[0].find("7"), std::string::npos) << replies[0];
        } else {
            EXPECT_EQ(second, 10);
        }
        // Another command, answered at once by the module but after both late replies: its own
        // reply, or its own time-out while the module's backlog lasts longer than its wait.
        sim->module().setFaults(gnsssim::Faults{});
        int third = 10;
        for (int tries = 0; tries < 20 && third == 10; ++tries)
            third = link->sendMsg("gem", replies, false);
        EXPECT_EQ(third, 0);
        ASSERT_EQ(replies.size(), 3u);
        EXPECT_EQ(replies[0], "$R: gem");
        EXPECT_EQ(replies[1], "  ElevationMask, Tracking, 7");
        logger.setChannel(previous);
        const std::string log = channel->all();
        std::size_t dropped = 0;
        for (auto at = log.find("Dropped the late reply of sem"); at != std::string::npos;
             at = log.find("Dropped the late reply of sem", at + 1))
            ++dropped;
        EXPECT_EQ(dropped, static_cast<std::size_t>((first == 10) + (second == 10))) << log;
        EXPECT_EQ(link->lateReplies(), 0u) << log;
    }
    logger.setLevel(level);
}

// Every reply late by more or less than the wait, command after command, and late replies that
// come while the next command already waits: each command gets its own reply (the echo names it)
// or its own time-out, never the reply of another.
TEST_F(MosaicLinkTest, EveryCommandOfASlowModuleGetsItsOwnReplyOrItsOwnTimeOut) {
    const LateAllowance allowance(400);
    Poco::AutoPtr<MosaicControllerSubsystem> link(new MosaicControllerSubsystem(nullptr));
    link->connectLink();
    ASSERT_TRUE(link->isConnected());
    gnsssim::Faults slow;
    slow.lateMin = std::chrono::milliseconds(100);
    slow.lateMax = std::chrono::milliseconds(900);
    sim->module().setFaults(slow);
    int answered = 0, timedOut = 0;
    for (int round = 0; round < 2; ++round) {
        for (const std::string command : {"gsu", "gem", "gpm", "gnv", "gdca", "gnrc", "gr3f", "gwbi"}) {
            std::vector<std::string> replies;
            const int result = link->sendMsg(command, replies, false);
            if (result == 0) {
                ++answered;
                ASSERT_FALSE(replies.empty()) << command;
                EXPECT_EQ(replies[0], "$R: " + command);
            } else {
                ++timedOut;
                EXPECT_EQ(result, 10) << command;
                EXPECT_TRUE(replies.empty()) << command << ": " << replies[0];
            }
        }
    }
    // The link comes back once the module's backlog is through.
    sim->module().setFaults(gnsssim::Faults{});
    std::vector<std::string> replies;
    int last = 10;
    for (int tries = 0; tries < 20 && last == 10; ++tries)
        last = link->sendMsg("gsu", replies, false);
    EXPECT_EQ(last, 0);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies[0], "$R: gsu");
    EXPECT_EQ(link->lateReplies(), 0u);
    // Hold-backs from 100 to 900 ms against a 300 ms wait: both kinds of answer were met.
    EXPECT_GT(timedOut, 0);
    std::cout << answered << " answered, " << timedOut << " timed out\n";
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
