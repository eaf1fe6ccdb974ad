// Brandel's ports over loopback: TCP login and its refusals, the login-free loopback terminal,
// and a serial line on a pseudo-terminal that switches input modes and escapes back.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BrandelHarness.h"

namespace {

using namespace std::chrono_literals;
using testsupport::readFile;

class BrandelConnectionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string root = dir / "root";
        tcpPort = testsupport::freeLoopbackPort();
        loopPort = testsupport::freeLoopbackPort();
        testsupport::makeRoot(root, {"--no-module", "--shell-port", std::to_string(testsupport::freeLoopbackPort()),
                                     "--tcp-port", std::to_string(tcpPort), "--tcp-loop-port",
                                     std::to_string(loopPort), "--tcp-password", kPassword,
                                     "--tcp-login-timeout", loginTimeout});
        // The password never rests in clear on disk, not even before the first start.
        ASSERT_EQ(readFile(root + "/home/root/config/TolkConfig.xml").find(kPassword), std::string::npos);
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        config = brandel->config();
        // Serial line a on a pseudo-terminal.
        line = std::make_unique<e2e::PtyLine>(root + "/dev/ttyS1");
        ASSERT_TRUE(e2e::insertAfter(
            config + "/TolkConfig.xml", "<dev>",
            "<ser><a><addr>/dev/ttyS1</addr><imode>cmd</imode><echo>/dev/null</echo><dup></dup><dtp></dtp>"
            "<rate>115200</rate><bits>8</bits><rtscts>off</rtscts><parity>N</parity><stops>1</stops>"
            "</a></ser>"));
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
    }

    void TearDown() override {
        if (brandel && brandel->running()) {
            EXPECT_EQ(brandel->stop(), SIGTERM);
        }
    }

    static constexpr const char* kPassword = "e2e-secret";
    std::string loginTimeout = "2";  // seconds
    testsupport::TempDir dir{"brandelports"};
    std::string config;
    int tcpPort = 0;
    int loopPort = 0;
    std::unique_ptr<e2e::PtyLine> line;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
};

// A login time-out that no dialogue reaches, however loaded the machine: a refused password is
// answered by "Incorrect", never cut short by the deadline.
class BrandelTcpLoginTest : public BrandelConnectionsTest {
  protected:
    BrandelTcpLoginTest() { loginTimeout = "300"; }
};

TEST_F(BrandelTcpLoginTest, TcpLoginAcceptsAndRefuses) {
    e2e::TcpLine good(tcpPort);
    good.sendLogin("", kPassword);  // no login name, as the web back end logs in
    good.readUntil("%\r\n");
    EXPECT_NE(good.received.find("%Logged in on /dev/tcp/a%"), std::string::npos) << good.received;
    good.send("%t1%print,/par/none\r\n");
    good.readUntil("%t1%");
    EXPECT_NE(good.received.find("ER"), std::string::npos) << good.received;
    // The stored value is the salted hash the login checks.
    const auto flushEnd = std::chrono::steady_clock::now() + 10s;
    while (readFile(config + "/TolkConfig.xml").find(kPassword) != std::string::npos &&
           std::chrono::steady_clock::now() < flushEnd) {
        std::this_thread::sleep_for(100ms);
    }
    const std::string stored = readFile(config + "/TolkConfig.xml");
    EXPECT_EQ(stored.find(kPassword), std::string::npos);
    EXPECT_NE(stored.find("<pass>$"), std::string::npos);

    for (const std::string wrong : {"not-it", ""}) {
        e2e::TcpLine bad(tcpPort);
        bad.sendLogin("", wrong);
        EXPECT_TRUE(bad.waitEnded(60s)) << wrong;
        EXPECT_EQ(bad.received, "Login: Password: Incorrect\r\n") << wrong;
    }

    // The loopback terminal needs no login, and serves a client that connects again as soon as
    // it has closed.
    for (int i = 0; i < 10; ++i) {
        e2e::TcpLine local(loopPort);
        local.send("%t2%print,/par/none\r\n");
        local.readUntil("%t2%");
        EXPECT_NE(local.received.find("ER"), std::string::npos) << "connection " << i << ": " << local.received;
    }
}

// A line that never answers the prompt is closed by the configured two seconds, well before the
// default half minute: the prompt alone, then the end, and the receiver says why.
TEST_F(BrandelConnectionsTest, TcpLoginTimesOutASilentLine) {
    e2e::TcpLine silent(tcpPort);
    EXPECT_TRUE(silent.waitEnded(20s));
    EXPECT_EQ(silent.received, "Login: ");
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (brandel->output().find("login timed out for 127.0.0.1") == std::string::npos &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(brandel->output().find("login timed out for 127.0.0.1"), std::string::npos)
        << brandel->output();
}

// The server keeps five connections. A host that opens an idle connection every half second (fifty
// kept open) closes idle pending logins, oldest first, never a login that is being typed (a slow
// user, two seconds between its answers) and never a terminal that has logged in.
class BrandelTcpFloodTest : public BrandelConnectionsTest {
  protected:
    BrandelTcpFloodTest() { loginTimeout = "300"; }
};

TEST_F(BrandelTcpFloodTest, AnIdleFloodClosesIdlePendingLoginsNotOneBeingTyped) {
    std::vector<std::unique_ptr<e2e::TcpLine>> flood;
    auto due = std::chrono::steady_clock::now();
    // Goes on flooding for the given time, and then until the user's line has received `text`
    // (or has ended, or a minute has passed).
    const auto floodFor = [&](e2e::TcpLine* user, std::chrono::milliseconds time, const std::string& text = "") {
        const auto start = std::chrono::steady_clock::now();
        const auto waiting = [&] {
            const auto now = std::chrono::steady_clock::now();
            return now < start + time || (user != nullptr && !user->ended && !text.empty() &&
                                          user->received.find(text) == std::string::npos && now < start + 60s);
        };
        while (waiting()) {
            if (flood.size() < 50 && std::chrono::steady_clock::now() >= due) {
                flood.push_back(std::make_unique<e2e::TcpLine>(tcpPort, "127.0.0.1"));
                due += 500ms;
            }
            if (user != nullptr && !user->ended) {
                user->readFor(100ms);
            } else {
                std::this_thread::sleep_for(100ms);
            }
        }
    };
    floodFor(nullptr, 3s);  // the server is full
    // A user from the flood's own address, who answers the prompt at once (an empty name) and then
    // takes two seconds over the password, the flood going on meanwhile.
    e2e::TcpLine user(tcpPort, "127.0.0.1");
    floodFor(&user, 0s, "Login: ");
    ASSERT_EQ(user.received, "Login: ") << "ended: " << user.ended;
    user.send("\r\n");
    floodFor(&user, 2s, "Password: ");
    ASSERT_EQ(user.received, "Login: Password: ") << "ended: " << user.ended;
    user.send(std::string(kPassword) + "\r\n");
    floodFor(&user, 2s, "%\r\n");
    ASSERT_NE(user.received.find("%Logged in on /dev/tcp/"), std::string::npos) << user.received;
    user.received.clear();
    floodFor(&user, 500ms * (50 - static_cast<int>(flood.size())) + 1s);
    EXPECT_EQ(flood.size(), 50u);
    EXPECT_FALSE(user.ended) << "the logged-in terminal was closed";
    user.send("%t1%print,/par/none\r\n");
    user.readUntil("%t1%");
    EXPECT_NE(user.received.find("ER"), std::string::npos) << user.received;
    EXPECT_TRUE(flood.front()->waitEnded(10s)) << "the flood's oldest pending login is still open";
}

// A user of a line-mode client, whose name goes out only with its Enter, waits two seconds at
// the prompt while idle connections come ten a second from many addresses: within its grace the
// prompt is not closed for them, and they wait or are refused instead.
TEST_F(BrandelTcpFloodTest, APromptWaitedAtIsNotClosedForAFloodFromManyAddresses) {
    e2e::TcpLine user(tcpPort, "127.0.0.1");
    user.readUntil("Login: ");
    ASSERT_EQ(user.received, "Login: ");
    std::vector<std::unique_ptr<e2e::TcpLine>> flood;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; std::chrono::steady_clock::now() < start + 2s; ++i) {
        flood.push_back(std::make_unique<e2e::TcpLine>(tcpPort, "127.0.0." + std::to_string(2 + i % 199)));
        user.readFor(100ms);
    }
    EXPECT_FALSE(user.ended) << "closed at the prompt";
    user.send("\r\n");
    user.readUntil("Password: ");
    ASSERT_EQ(user.received, "Login: Password: ") << "ended: " << user.ended;
    user.send(std::string(kPassword) + "\r\n");
    user.readUntil("%\r\n");
    EXPECT_NE(user.received.find("%Logged in on /dev/tcp/"), std::string::npos) << user.received;
    EXPECT_GE(flood.size(), 5u);
}

TEST_F(BrandelConnectionsTest, SerialLineSwitchesToCorrectionsAndEscapesBack) {
    line->send("%s1%print,/par/none\r\n");
    line->readUntil("%s1%");
    EXPECT_NE(line->received.find("ER"), std::string::npos) << line->received;

    line->send("%s2%set,/par/dev/ser/a/imode,rtcm3\r\n");
    line->readUntil("%s2%");
    EXPECT_NE(line->received.find("RE"), std::string::npos) << line->received;
    // In correction mode a command line is data: no reply.
    line->received.clear();
    line->send(std::string("\xd3\x00\x02\x01\x02", 5) + "%s3%print,/par/none\r\n");
    EXPECT_FALSE(line->readUntil("%s3%", 1500ms));
    EXPECT_EQ(line->received, "");

    line->send("!QUIT!");
    line->send("%s4%print,/par/none\r\n");
    line->readUntil("%s4%");
    EXPECT_NE(line->received.find("ER"), std::string::npos) << line->received;
}

}  // namespace
