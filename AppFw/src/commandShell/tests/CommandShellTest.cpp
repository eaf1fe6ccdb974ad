/*
 * Runs whole shell sessions and compares their answers, exactly where the output is fixed and by
 * its stable parts where it depends on the machine. Dispatcher cases pass text through string
 * streams with runShell, while the socket cases start a real server on a loopback port and talk to
 * it through converse. Both kinds reach state that outlives a session: the Poco loggers with their
 * levels, and the ConfigUtil singleton. The stat parser and the load calculation are called
 * directly on made-up samples, so their expected numbers hold on any machine.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Logger.h>
#include <Poco/NObserver.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "commandShell/CommandDispatcher.h"
#include "commandShell/CpuLoadHandler.h"
#include "commandShell/ShellConnections.h"
#include "config/ConfigUtil.h"
#include "framework/MainControllerIF.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "util/ClientThread.h"

namespace {

struct FakeController : MainControllerIF {
    void stopComponents() override {}
    bool isRunning() override { return true; }
};

// The prompt has no line break, so an answer starts right behind it and the expected texts are
// plain concatenations.
const std::string kPrompt = "Brandel > ";
// Starts with the full stop that ends the error sentence, so the expected texts give each error
// without one.
const std::string kHint = ".\nType 'help' for a list of available commands.\n";

// Each call is a complete session with a new controller and dispatcher, ended by quit or by the
// end of the input. What carries over between calls is process-wide, such as logger levels.
std::string runShell(const std::string& input) {
    FakeController controller;
    cmdshell::CommandDispatcher dispatcher(controller);
    std::istringstream in(input);
    std::ostringstream out;
    dispatcher.runLoop(in, out);
    return out.str();
}

TEST(CommandDispatcher, AnswersLinesAndErrorsWithTheHintAndGoesOn) {
    struct Case {
        const char* input;
        std::string expected;
    };
    // A prompt is written once for each line that gets an answer, not for blank ones: three blank
    // lines and quit give a single prompt. Input that ends without quit leaves one more prompt at
    // the end. The order of checks is fixed too: 'dl setlv NoSuchLoggerAnywhere x' has a bad name
    // and a bad level, and the name is what gets reported.
    const std::vector<Case> cases = {
        {"", kPrompt},
        {"\n   \n\t\r\nquit\n", kPrompt + "Goodbye!!!!\n"},
        {"quit now\n", kPrompt + "Goodbye!!!!\n"},
        {"HELP\n", kPrompt + "Unknown command: HELP" + kHint + kPrompt},
        {"foo  bar\r\n", kPrompt + "Unknown command: foo  bar" + kHint + kPrompt},
        // The client's control bytes are not sent back to its terminal.
        {"\x1b[2J\x1b]0;x\x07\x7f\x9b\n", kPrompt + "Unknown command: .[2J.]0;x..." + kHint + kPrompt},
        {"dl \x1b[31m\n", kPrompt + "Unknown Debug Loggers command: .[31m" + kHint + kPrompt},
        {"dl setlv \x1b[1m\x08 1\n",
         kPrompt + "Debug Loggers: there is no logger with the name '.[1m.'" + kHint + kPrompt},
        {"dl\n", kPrompt + "Unknown Debug Loggers command: " + kHint + kPrompt},
        {"mc\n", kPrompt + "Unknown Main Controller command: " + kHint + kPrompt},
        {"mc start now\n",
         kPrompt + "Not implemented yet. Requires support from the MainController class.\n" + kPrompt},
        {"tl send\n", kPrompt + "ZEK Loggers: the message size is not an integer" + kHint + kPrompt},
        {"tl send abc\n", kPrompt + "ZEK Loggers: the message size is not an integer" + kHint + kPrompt},
        {"tl send -1\n", kPrompt + "ZEK Loggers: the message size is not an integer" + kHint + kPrompt},
        {"tl send 0\n", kPrompt + "ZEK Loggers: the message size is out of range" + kHint + kPrompt},
        {"tl send 101\n", kPrompt + "ZEK Loggers: the message size is out of range" + kHint + kPrompt},
        {"tl recv 1\n", kPrompt + "Unknown ZEK Loggers command: recv" + kHint + kPrompt},
        {"dl setlv\n", kPrompt + "Debug Loggers: the logger name must not be empty" + kHint + kPrompt},
        {"dl setlv root\n",
         kPrompt + "Debug Loggers: the log level number is not an integer" + kHint + kPrompt},
        {"dl setlv root 9\n",
         kPrompt + "Debug Loggers: the log level number is out of range" + kHint + kPrompt},
        {"dl setlv NoSuchLoggerAnywhere x\n",
         kPrompt + "Debug Loggers: there is no logger with the name 'NoSuchLoggerAnywhere'" + kHint +
             kPrompt},
        {"dl lstlv extra\n",
         kPrompt +
             "  0 : none\n  1 : fatal\n  2 : critical\n  3 : error\n  4 : warning\n  5 : notice\n"
             "  6 : information\n  7 : debug\n  8 : trace\n" +
             kPrompt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runShell(c.input), c.expected) << "input: " << c.input;
    }
}

TEST(CommandDispatcher, RefusesOverLongLinesWithoutKeepingThemAndGoesOn) {
    // Ends with the next prompt, so adding the farewell to it proves that the line after the
    // refused one was served.
    const std::string tooLong = kPrompt + "Line too long (more than 4096 bytes); ignored" + kHint + kPrompt;
    // The longest line still counts as a command; one byte more is refused as a whole, also when
    // the input ends inside it, and the next line is served.
    EXPECT_EQ(runShell(std::string(4096, 'x') + "\nquit\n"),
              kPrompt + "Unknown command: " + std::string(4096, 'x') + kHint + kPrompt + "Goodbye!!!!\n");
    EXPECT_EQ(runShell(std::string(4097, 'x') + "\nquit\n"), tooLong + "Goodbye!!!!\n");
    // Without the length limit this would be a valid quit, since blanks around a command are
    // ignored. The five megabytes of padding give one refusal, not one for every 4096 bytes read.
    EXPECT_EQ(runShell("quit" + std::string(5 << 20, ' ') + "\nquit\n"), tooLong + "Goodbye!!!!\n");
    // 9000 bytes are more than two full limits, and still a single message is expected.
    EXPECT_EQ(runShell(std::string(9000, 'x')), tooLong);
}

TEST(CommandDispatcher, HelpListsEveryCommandInOrder) {
    // The blanks around the word check that a command is recognised after trimming.
    const std::string out = runShell("  help  \n");
    const std::string expected =
        "Available commands:\n"
        "  help   - Display this help message.\n"
        "  quit   - Exit the command shell.\n"
        "  mc [start | stop]   - Interaction with the Main Controller.\n"
        "  tl send <N>   - Send [1, 100] megabytes of dummy ZEK messages, one megabyte each, to ZEK Loggers.\n"
        "  dl lstlv   - List all possible debug levels.\n"
        "  dl lstlg   - List all debug loggers with their levels.\n"
        "  dl setlv <logger> <level>   - Set the logging level for the debug logger.\n"
        "    It is enough to enter the first few letters of the logger name, provided that such a name is "
        "unambiguous.\n"
        "    The search of the logger is case insensitive. Both of these statements do not apply to logger "
        "aliases.\n"
        "    The logging level is set both for the specified logger itself and for all its descendants.\n"
        "    If the level is set to zero, the logger is effectively disabled.\n"
        "  cpu <num top threads>   - Return CPU load of <num> busiest threads.\n";
    // The text is compared whole, so adding, rewording or moving a command means changing the
    // expected text as well.
    EXPECT_EQ(out, kPrompt + expected + kPrompt);
}

TEST(DebugLoggersCommand, FindsLoggersByPrefixAndSetsLevelsOnDescendants) {
    // Poco creates a logger on the first get and keeps it for the process. The dot makes
    // Alpha.child a descendant of Alpha, whereas AlphaBeta merely shares its first letters; the
    // test needs both relations.
    Poco::Logger& alpha = Poco::Logger::get("Alpha");
    Poco::Logger& alphaBeta = Poco::Logger::get("AlphaBeta");
    Poco::Logger& child = Poco::Logger::get("Alpha.child");
    alpha.setLevel(6);
    alphaBeta.setLevel(6);
    child.setLevel(6);

    // An exact name wins although it is also a prefix of the other two loggers. The child follows
    // its parent from 6 to 3, and AlphaBeta stays at 6.
    EXPECT_EQ(runShell("dl setlv Alpha 3\n"), kPrompt + kPrompt);
    EXPECT_EQ(alpha.getLevel(), 3);
    EXPECT_EQ(child.getLevel(), 3);
    EXPECT_EQ(alphaBeta.getLevel(), 6);

    // In lower case there is no exact match, so the word counts as a prefix, and it fits more than
    // one logger.
    EXPECT_EQ(runShell("dl setlv alpha 2\n"),
              kPrompt + "Debug Loggers: the logger name 'alpha' is ambiguous" + kHint + kPrompt);
    EXPECT_EQ(runShell("dl setlv AlphaB 7\n"), kPrompt + kPrompt);
    EXPECT_EQ(alphaBeta.getLevel(), 7);
    // The alias 'root' has to be typed exactly: the case-insensitive search does not cover it.
    EXPECT_EQ(runShell("dl setlv ROOT 7\n"),
              kPrompt + "Debug Loggers: there is no logger with the name 'ROOT'" + kHint + kPrompt);

    // Setting the root reaches every logger below it, which brings AlphaBeta back from 7 to the 6
    // that the listing must show.
    EXPECT_EQ(runShell("dl setlv root 6\n"), kPrompt + kPrompt);
    const std::string list = runShell("dl lstlg\n");
    EXPECT_NE(list.find("  root (an alias) : 6 (information)\n"), std::string::npos) << list;
    EXPECT_NE(list.find("  AlphaBeta : 6 (information)\n"), std::string::npos) << list;

    EXPECT_EQ(runShell("dl setlv root 0\n"), kPrompt + kPrompt);
    EXPECT_EQ(alpha.getLevel(), 0);
    EXPECT_EQ(alphaBeta.getLevel(), 0);
}

// Keeps the size and the first three bytes of each message, so the megabytes themselves need not
// be held for the comparison.
struct MessageCatcher {
    void on(const Poco::AutoPtr<ZekNotification<228>>& n) {
        sizes.push_back(n->getMessage().size()), heads.push_back(n->getMessage().substr(0, 3));
    }
    std::vector<std::size_t> sizes;
    std::vector<std::string> heads;
};

// The asked size comes as messages of a megabyte each, so a call never holds the whole of it.
TEST(ZekLoggersCommand, PostsTheAskedSizeAMegabyteAMessage) {
    // Has to come before the registration below, because it expects the answer given while no
    // centre is registered.
    EXPECT_EQ(runShell("tl send 1\n"),
              kPrompt + "ZEK Loggers: no receiver-message centre is registered" + kHint + kPrompt);

    auto center = std::make_shared<zek::NotificationCenter>();
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, center);
    MessageCatcher catcher;
    Poco::NObserver<MessageCatcher, ZekNotification<228>> observer(catcher, &MessageCatcher::on);
    center->addObserver(observer);
    // One message for the first command and five for the second make the six expected below. The
    // extra word 'more' is ignored.
    EXPECT_EQ(runShell("tl send 1\ntl send 5 more\n"), kPrompt + kPrompt + kPrompt);
    // The observer refers to the local catcher, so it is taken off the centre before the catcher
    // goes out of scope.
    center->removeObserver(observer);
    EXPECT_EQ(catcher.sizes, std::vector<std::size_t>(6, 1048576u));
    // The length is given because the third byte is a null character, at which a plain literal
    // would end.
    EXPECT_EQ(catcher.heads, std::vector<std::string>(6, std::string("~~\0", 3)));
}

TEST(CpuLoad, ParsesStatFilesAndComputesShareOfOneCpu) {
    struct Case {
        const char* text;
        bool ok;
        const char* name;
        std::uint32_t utime, stime;
    };
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 37 5 0 0 20 0 1 0\n";
    // The name runs from the first opening bracket to the last closing one, so '(odd) (name))'
    // yields 'odd) (name)'. Behind it come the state letter and ten numbers, then the two times,
    // here 37 and 5. A line may end right after them, but one that ends earlier is refused.
    const std::vector<Case> cases = {
        {"123 (x) S 1 2 3 4 5 6 7 8 9 10 37 5 0 0 20 0 1 0\n", true, "x", 37, 5},
        {"123 (a b) S 1 2 3 4 5 6 7 8 9 10 37 5 0 0\n", true, "a b", 37, 5},
        {"123 (odd) (name)) S 1 2 3 4 5 6 7 8 9 10 37 5\n", true, "odd) (name)", 37, 5},
        {"123 () S 1 2 3 4 5 6 7 8 9 10 1 2\n", true, "", 1, 2},
        {"123 (short) S 1 2\n", false, "", 0, 0},
        {"garbage", false, "", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        cmdshell::ThreadStat stat;
        ASSERT_EQ(cmdshell::parseThreadStat(c.text, stat), c.ok);
        if (c.ok) {
            EXPECT_EQ(stat.name, c.name);
            EXPECT_EQ(stat.utime, c.utime);
            EXPECT_EQ(stat.stime, c.stime);
        }
    }

    // Thread 1 gains 37 + 5 = 42 ticks between the samples, and 42 of 100 gives a load of 42.
    // Threads are matched by id: 'gone' has no second sample, and 'new' has no first one, so its
    // 500 ticks must not count as load.
    std::vector<cmdshell::ThreadStat> first = {{1, 100, 50, 0, "a"}, {2, 10, 10, 0, "gone"}};
    std::vector<cmdshell::ThreadStat> second = {{1, 137, 55, 0, "a"}, {3, 500, 0, 0, "new"}};
    cmdshell::computeLoads(first, second, 100);
    EXPECT_EQ(second[0].cpuLoad, 42u);
    EXPECT_EQ(second[1].cpuLoad, 0u) << "a thread created in the interval";
}

class SocketShellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only the low 16 bits of the setting count.
        port = static_cast<Poco::UInt16>(testsupport::freeLoopbackPort());
        // Adding 65536 leaves the low 16 bits unchanged: for port 50000 the setting is 115536, and
        // the server must still listen on 50000.
        settings.port = 65536u + port;
        server = cmdshell::startSocketShell(controller, settings, Poco::Logger::get("ShellTest"));
    }
    void TearDown() override {
        // The server goes first so that no new client is accepted while the remaining connections
        // are being shut down. A test that has already reset it does no harm here.
        server.reset();
        cmdshell::SocketConnection::shutDownAll();
    }

    // Sends the lines and reads until the peer closes.
    std::string converse(const std::string& lines) {
        // The lines must lead to a close, by quit or by a refusal. Otherwise the read below waits
        // out the 20 seconds and Poco throws a timeout.
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", port));
        socket.setReceiveTimeout(Poco::Timespan(20, 0));
        socket.sendBytes(lines.data(), static_cast<int>(lines.size()));
        std::string out;
        char buffer[4096];
        int n = 0;
        while ((n = socket.receiveBytes(buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

    // Declared before the server and therefore destroyed after it, as the connections hold a
    // reference to the controller.
    FakeController controller;
    cmdshell::ShellSettings settings;
    Poco::UInt16 port = 0;
    std::unique_ptr<util::ClientServer> server;
};

TEST_F(SocketShellTest, ServesCommandsOverLoopback) {
    const std::string out = converse("dl setlv root 6\ncpu 2\nquit\n");
    // Searching backwards from position 0 can match at the start alone, so this is a 'starts with'
    // check. The second prompt follows directly because setting a level prints nothing.
    EXPECT_EQ(out.rfind(kPrompt + kPrompt + "PID: ", 0), 0u) << out;
    EXPECT_NE(out.find("TID         CPU%  NAME\n"), std::string::npos) << out;
    // Two rows after the header, then the prompt and the farewell.
    const auto header = out.find("NAME\n");
    const auto end = out.find(kPrompt + "Goodbye!!!!\n");
    ASSERT_NE(end, std::string::npos) << out;
    // The 5 is the length of 'NAME' and its line break, so the rows begin right after the header.
    const std::string rows = out.substr(header + 5, end - header - 5);
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2) << rows;
}

// A connection that cannot be served (no thread for it, or every worker busy and the queue full)
// reads why and is closed; the next one is served as usual.
TEST_F(SocketShellTest, AConnectionThatCannotBeServedIsToldSoAndTheNextIsServed) {
    const std::string refused = "Error: the receiver cannot serve another shell connection now\n";
    // The failure is used up by the first connection; the second one must be served.
    util::failClientThreads(1);
    EXPECT_EQ(converse("help\nquit\n"), refused);
    EXPECT_EQ(converse("quit\n"), kPrompt + "Goodbye!!!!\n");

    // The old server has to release the port before the new one can bind the same number.
    server.reset();
    settings.threads = 1;
    // With one worker and no queue, a single open session is enough to have the next client
    // refused.
    settings.queues = 0;
    server = cmdshell::startSocketShell(controller, settings, Poco::Logger::get("ShellTest"));
    Poco::Net::StreamSocket held(Poco::Net::SocketAddress("127.0.0.1", port));
    held.setReceiveTimeout(Poco::Timespan(20, 0));
    char buffer[64];
    // Waiting for the prompt proves that the worker has taken this connection. Without it the next
    // client could get the worker first.
    ASSERT_EQ(held.receiveBytes(buffer, sizeof buffer), static_cast<int>(kPrompt.size()));
    EXPECT_EQ(converse("quit\n"), refused);
    held.sendBytes("quit\n", 5);
    // Its worker is free for the next once the held connection has ended.
    std::string next;
    // The worker becomes free some time after quit was sent, so refusals are retried for up to 60
    // seconds.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         next != kPrompt + "Goodbye!!!!\n" && std::chrono::steady_clock::now() < until;) {
        next = converse("quit\n");
    }
    EXPECT_EQ(next, kPrompt + "Goodbye!!!!\n");
}

// A second program of the same account that asks to share the port cannot bind it.
TEST_F(SocketShellTest, ThePortIsSharedWithNobody) {
    EXPECT_FALSE(testsupport::portShareable(port));
}

TEST_F(SocketShellTest, ListensOnLoopbackOnlyByDefaultAndShutDownEndsClients) {
    EXPECT_EQ(server->socket().address().host().toString(), "127.0.0.1");
    EXPECT_EQ(cmdshell::readShellSettings(ConfigUtil::getInstance()).bindAddress, "127.0.0.1");
    EXPECT_EQ(cmdshell::readShellSettings(ConfigUtil::getInstance()).port, 8042u);

    Poco::Net::StreamSocket idle(Poco::Net::SocketAddress("127.0.0.1", port));
    idle.setReceiveTimeout(Poco::Timespan(20, 0));
    char buffer[64];
    // The prompt shows that the connection is live, so the shutdown below has something to end.
    ASSERT_EQ(idle.receiveBytes(buffer, sizeof buffer), static_cast<int>(kPrompt.size()));
    // As the controller ends the shell: no new client, the clients ended, the server gone.
    server->stop();
    cmdshell::SocketConnection::shutDownAll();
    server.reset();
    // Zero is the peer's orderly close; a connection left open would run into the receive timeout
    // instead.
    EXPECT_EQ(idle.receiveBytes(buffer, sizeof buffer), 0) << "the connection was not ended";
}

}  // namespace
