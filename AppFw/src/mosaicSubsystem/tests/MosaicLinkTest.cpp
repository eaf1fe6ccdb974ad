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
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "gnsssim/Simulator.h"
#include "loggers/DebugLogger.h"
#include "mosaicHealthSubsystem/MosaicHealthSubsystem.h"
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

// A module stand-in on a loopback port: it takes the login, then hands every command line, in
// order, to `answer`, which writes what the module would (or would not) send.
class StandIn {
  public:
    using Answer = std::function<void(const std::string& command, Poco::Net::StreamSocket& peer)>;
    explicit StandIn(Answer answer)
        : _server(Poco::Net::SocketAddress("127.0.0.1", 0)), _answer(std::move(answer)) {
        _thread = std::thread([this] { serve(); });
    }
    ~StandIn() {
        _stop = true;
        try {
            _peer.shutdown();
        } catch (...) {
        }
        _server.close();
        _thread.join();
    }
    int port() const { return _server.address().port(); }
    std::vector<std::string> received() {
        std::lock_guard<std::mutex> lock(_m);
        return _received;
    }
    // Waits (generously) until `n` command lines have come.
    bool waitReceived(std::size_t n) {
        std::unique_lock<std::mutex> lock(_m);
        return _cv.wait_for(lock, std::chrono::seconds(30), [&] { return _received.size() >= n; });
    }
    static void write(Poco::Net::StreamSocket& peer, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const int n = peer.sendBytes(bytes.data() + sent, static_cast<int>(bytes.size() - sent));
            if (n <= 0)
                throw Poco::IOException("stand-in: peer gone");
            sent += static_cast<std::size_t>(n);
        }
    }

  private:
    void serve() {
        try {
            _peer = _server.acceptConnection();
            std::string line;
            readLine(line);  // the login
            write(_peer, "Welcome\r\nIP10>IP10>");
            while (!_stop && readLine(line)) {
                if (line.empty())
                    continue;
                {
                    std::lock_guard<std::mutex> lock(_m);
                    _received.push_back(line);
                }
                _cv.notify_all();
                _answer(line, _peer);
            }
        } catch (const Poco::Exception&) {
        }
    }
    bool readLine(std::string& line) {
        line.clear();
        char c = 0;
        while (_peer.receiveBytes(&c, 1) == 1) {
            if (c == '\n')
                return true;
            if (c != '\r')
                line += c;
        }
        return false;
    }

    Poco::Net::ServerSocket _server;
    Poco::Net::StreamSocket _peer;
    Answer _answer;
    std::atomic<bool> _stop{false};
    std::mutex _m;
    std::condition_variable _cv;
    std::vector<std::string> _received;
    std::thread _thread;
};

std::string nameOf(const std::string& command) {
    return command.substr(0, command.find(','));
}

// The plain answer: the echo, one line that repeats the whole command, the prompt.
void answerPlainly(const std::string& command, Poco::Net::StreamSocket& peer) {
    StandIn::write(peer, "$R: " + nameOf(command) + "\r\n  " + command + "\r\nIP10>");
}

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:" && status >> value)
            return value;
    }
    return 0;
}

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

    // A link to a stand-in instead of the simulator.
    Poco::AutoPtr<MosaicControllerSubsystem> linkTo(const StandIn& standIn) {
        set("mosaic_config.mosaic_ctrl_port.number", std::to_string(standIn.port()));
        Poco::AutoPtr<MosaicControllerSubsystem> link(new MosaicControllerSubsystem(nullptr));
        link->connectLink();
        EXPECT_TRUE(link->isConnected());
        return link;
    }
    // Sends `command` until it is answered (the module's backlog may outlast a few waits); its
    // result.
    static int answeredInTheEnd(MosaicControllerSubsystem& link, const std::string& command,
                                std::vector<std::string>& replies, int tries = 40) {
        int result = 10;
        for (int i = 0; i < tries && result == 10; ++i)
            result = link.sendMsg(command, replies, false);
        return result;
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
            if (!replies.empty())
                EXPECT_EQ(replies[0].rfind("$R: sem", 0), 0u) << replies[0];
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
                // What came of its own reply before its time ran out, or nothing.
                if (!replies.empty())
                    EXPECT_EQ(replies[0], "$R: " + command);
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

// A reply whose bytes trickle in without a line end ends its command at the command's own time,
// not when the bytes stop; the link comes back once that reply has ended.
TEST_F(MosaicLinkTest, ATrickledReplyEndsItsCommandAtItsOwnTime) {
    StandIn standIn([](const std::string& command, Poco::Net::StreamSocket& peer) {
        if (nameOf(command) != "gem")
            return answerPlainly(command, peer);
        StandIn::write(peer, "$R: gem\r\n  ");
        // One byte every 50 ms for 3 s: each gap far inside the 300 ms wait.
        for (int i = 0; i < 60; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            StandIn::write(peer, "x");
        }
        StandIn::write(peer, "\r\nIP10>");
    });
    auto link = linkTo(standIn);
    std::vector<std::string> replies;
    EXPECT_EQ(link->sendMsg("gem", replies, false), 10);
    EXPECT_EQ(answeredInTheEnd(*link, "gsu", replies), 0);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies[0], "$R: gsu");
    EXPECT_EQ(link->lateReplies(), 0u);
}

// Megabytes without a line end: the command ends with its error, the bytes are dropped as they
// come (the resident size stays), and the link comes back after them.
TEST_F(MosaicLinkTest, AMessageWithoutAnEndIsDroppedPastItsBound) {
    constexpr std::size_t kFlood = 32u << 20;
    StandIn standIn([](const std::string& command, Poco::Net::StreamSocket& peer) {
        if (nameOf(command) != "gem")
            return answerPlainly(command, peer);
        StandIn::write(peer, "$R: gem\r\n  ");
        const std::string chunk(64 * 1024, 'x');
        for (std::size_t sent = 0; sent < kFlood; sent += chunk.size())
            StandIn::write(peer, chunk);
        StandIn::write(peer, "\r\nIP10>");
    });
    auto link = linkTo(standIn);
    std::vector<std::string> replies;
    ASSERT_EQ(link->sendMsg("gsu", replies, false), 0);
    const long before = residentKb();
    EXPECT_NE(link->sendMsg("gem", replies, false), 0);
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(answeredInTheEnd(*link, "gsu", replies, 400), 0);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies[0], "$R: gsu");
    const long grownKb = residentKb() - before;
    std::cout << "resident size after " << (kFlood >> 20) << " MB without a line end: " << grownKb
              << " KB more\n";
    EXPECT_LT(grownKb, 8 * 1024);
}

// A reply that names another command (renamed, or a name of 10 KB) stands in the place of the
// command's own: that command is answered by its time-out and owes nothing, so the next commands,
// nameless replies among them, are each answered from their own reply.
TEST_F(MosaicLinkTest, AReplyNamingAnotherCommandLeavesNothingOwed) {
    StandIn standIn([](const std::string& command, Poco::Net::StreamSocket& peer) {
        const std::string name = nameOf(command);
        if (name == "gem")
            StandIn::write(peer, "$R: gsu\r\n  SatelliteUsage, GPS\r\nIP10>");
        else if (name == "gdca")
            StandIn::write(peer, "$R: " + std::string(10 * 1024, 'A') + "\r\nIP10>");
        else if (name == "gnv")
            StandIn::write(peer, "  " + command + "\r\nIP10>");
        else
            answerPlainly(command, peer);
    });
    auto link = linkTo(standIn);
    for (const std::string odd : {"gem", "gdca"}) {
        SCOPED_TRACE(odd);
        std::vector<std::string> replies;
        EXPECT_EQ(link->sendMsg(odd, replies, false), 10);
        EXPECT_TRUE(replies.empty());
        EXPECT_EQ(link->lateReplies(), 0u);
        for (int i = 0; i < 20; ++i) {
            const std::string command = (i % 2 == 0 ? "gnv, " : "gpm, ") + std::to_string(i);
            ASSERT_EQ(link->sendMsg(command, replies, false), 0) << command;
            ASSERT_FALSE(replies.empty());
            EXPECT_EQ(replies.back(), "  " + command);
        }
    }
}

// A command behind a slow one waits for the link no longer than its own time: it answers its
// error and is never sent.
TEST_F(MosaicLinkTest, ACommandBehindASlowOneAnswersItsErrorAtItsOwnTime) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    StandIn standIn([&](const std::string& command, Poco::Net::StreamSocket& peer) {
        if (nameOf(command) == "lnst") {
            std::unique_lock<std::mutex> lock(m);
            cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
        }
        answerPlainly(command, peer);
    });
    auto link = linkTo(standIn);
    int slowResult = -100;
    std::thread slow([&] {
        std::vector<std::string> replies;
        slowResult = link->sendMsg("lnst, 1", replies, false);
    });
    ASSERT_TRUE(standIn.waitReceived(1));
    std::vector<std::string> replies;
    EXPECT_EQ(link->sendMsg("gsu", replies, false), 10);
    EXPECT_EQ(standIn.received().size(), 1u) << "sent behind the slow command";
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    slow.join();
    EXPECT_EQ(slowResult, 0);
    EXPECT_EQ(link->sendMsg("gsu", replies, false), 0);
}

// Callers that wait for the link behind a slow command are served in the order they asked.
TEST_F(MosaicLinkTest, CommandsAreServedInTheOrderTheyAsked) {
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    StandIn standIn([&](const std::string& command, Poco::Net::StreamSocket& peer) {
        if (nameOf(command) == "lnst") {
            std::unique_lock<std::mutex> lock(m);
            cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
        }
        answerPlainly(command, peer);
    });
    // Every caller here waits long enough for its turn.
    set("mosaic_config.rcvTimeoutMs", "20000");
    auto link = linkTo(standIn);
    set("mosaic_config.rcvTimeoutMs", "300");
    std::vector<std::thread> callers;
    callers.emplace_back([&] {
        std::vector<std::string> replies;
        link->sendMsg("lnst, 1", replies, false);
    });
    ASSERT_TRUE(standIn.waitReceived(1));
    std::vector<int> results(6, -100);
    for (int i = 0; i < 6; ++i) {
        callers.emplace_back([&, i] {
            std::vector<std::string> replies;
            results[static_cast<std::size_t>(i)] = link->sendMsg("gsu, " + std::to_string(i), replies, false);
        });
        for (int wait = 0; wait < 3000 && link->waitingForLink() < static_cast<std::size_t>(i + 1); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(link->waitingForLink(), static_cast<std::size_t>(i + 1));
    }
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    for (auto& caller : callers)
        caller.join();
    const auto log = standIn.received();
    ASSERT_EQ(log.size(), 7u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(results[static_cast<std::size_t>(i)], 0);
        EXPECT_EQ(log[static_cast<std::size_t>(i) + 1], "gsu, " + std::to_string(i));
    }
}

// The stop ends a command that waits for its reply at once: it sees the link end.
TEST_F(MosaicLinkTest, StopEndsACommandWaitingForItsReply) {
    StandIn standIn([](const std::string& command, Poco::Net::StreamSocket& peer) {
        if (nameOf(command) != "lnst")
            answerPlainly(command, peer);
    });
    auto link = linkTo(standIn);
    int result = -100;
    std::thread waiting([&] {
        std::vector<std::string> replies;
        result = link->sendMsg("lnst, 1", replies, false);
    });
    ASSERT_TRUE(standIn.waitReceived(1));
    link->stop();
    waiting.join();
    EXPECT_EQ(result, 4) << "ended by its own time-out, not by the stop";
    EXPECT_FALSE(link->isConnected());
}

// The health query is not sent behind another command's late reply, so that reply costs no
// restart; on a free link the query's own miss is one.
TEST_F(MosaicLinkTest, TheHealthQueryAsksOnlyAFreeLink) {
    Poco::AutoPtr<MosaicControllerSubsystem> link(new MosaicControllerSubsystem(nullptr));
    link->connectLink();
    ASSERT_TRUE(link->isConnected());
    int restarts = 0;
    MosaicHealthSubsystem::Seams seams;
    seams.query = [&](const std::string& c, std::vector<std::string>& r, bool q) {
        return link->queryIfFree(c, r, q);
    };
    seams.healthText = [] { return std::string(); };
    seams.restart = [&] { ++restarts; };
    seams.askStatus = [](int) { return std::shared_ptr<void>(); };
    MosaicHealthSubsystem monitor(seams);
    Poco::Logger& healthLog = Poco::Logger::get("MosaicLinkTestHealth");

    // Later than the network wait (4 s here): the longest any command waits for its own reply.
    gnsssim::Faults late;
    late.lateMin = late.lateMax = std::chrono::milliseconds(6000);
    late.lateCommand = "gem";
    sim->module().setFaults(late);
    std::vector<std::string> replies;
    EXPECT_EQ(link->sendMsg("gem", replies, false), 10);
    EXPECT_FALSE(monitor.poll(healthLog));
    EXPECT_EQ(restarts, 0);

    // Once the late reply has come, the query is sent and answered.
    bool free = false;
    for (int i = 0; i < 150 && !free; ++i) {
        free = link->queryIfFree("gsu", replies, true) != MosaicControllerIF::kBusy;
        if (!free)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(free);
    EXPECT_FALSE(monitor.poll(healthLog));
    EXPECT_EQ(restarts, 0);

    late.lateMin = late.lateMax = std::chrono::milliseconds(1500);
    late.lateCommand = "lif";
    sim->module().setFaults(late);
    EXPECT_TRUE(monitor.poll(healthLog));
    EXPECT_EQ(restarts, 1);
}

// A caster's table line that looks like the prompt is table text: the reply ends at the prompt
// that no line end follows.
TEST_F(MosaicLinkTest, APromptLikeTableLineIsText) {
    StandIn standIn([](const std::string& command, Poco::Net::StreamSocket& peer) {
        if (nameOf(command) != "lnst")
            return answerPlainly(command, peer);
        StandIn::write(peer, "$R: lnst\r\n---->\r\nSTR;a\r\nIP10>\r\nSTR;b\r\nENDSOURCETABLE\r\nIP10>");
    });
    auto link = linkTo(standIn);
    std::vector<std::string> replies;
    ASSERT_EQ(link->sendMsg("lnst, 1", replies, false), 0);
    EXPECT_EQ(replies,
              (std::vector<std::string>{"$R: lnst", "---->", "STR;a", "IP10>", "STR;b", "ENDSOURCETABLE"}));
    EXPECT_EQ(link->sendMsg("gsu", replies, false), 0);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies[0], "$R: gsu");
}
