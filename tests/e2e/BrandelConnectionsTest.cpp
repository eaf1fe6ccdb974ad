// Brandel's ports over loopback: TCP login and its refusals, the login-free loopback terminal,
// a serial line on a pseudo-terminal that switches input modes and escapes back, and one whose
// host stops reading or reads slowly beside the other terminals and the SBF log.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "TolkFrames.h"

namespace {

using namespace std::chrono_literals;
using testsupport::readFile;

// Strangers' threads, stopped and joined when the test ends however it ends.
struct FloodThreads {
    std::atomic<bool> stop{false};
    std::vector<std::thread> all;
    ~FloodThreads() {
        stop = true;
        for (auto& thread : all)
            thread.join();
    }
};

class BrandelConnectionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string root = dir / "root";
        tcpPort = testsupport::freeLoopbackPort();
        loopPort = testsupport::freeLoopbackPort();
        testsupport::makeRoot(
            root, {"--no-module", "--shell-port", std::to_string(testsupport::freeLoopbackPort()),
                   "--tcp-port", std::to_string(tcpPort), "--tcp-loop-port", std::to_string(loopPort),
                   "--tcp-password", kPassword, "--tcp-login-timeout", loginTimeout});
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

    // A user from an address of its own logs in and asks a print, `tries` times: how many were
    // answered.
    int answeredTries(const std::string& from, int tries) {
        int answered = 0;
        for (int i = 0; i < tries; ++i) {
            e2e::TcpLine user(tcpPort, from);
            if (!user.login("", kPassword)) {
                ADD_FAILURE() << "try " << i << ": " << user.received;
                continue;
            }
            user.send("%t1%print,/par/none\r\n");
            user.readUntil("%t1%");
            answered += user.received.find("ER") != std::string::npos ? 1 : 0;
        }
        return answered;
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
        EXPECT_NE(local.received.find("ER"), std::string::npos)
            << "connection " << i << ": " << local.received;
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
    const auto floodFor = [&](e2e::TcpLine* user, std::chrono::milliseconds time,
                              const std::string& text = "") {
        const auto start = std::chrono::steady_clock::now();
        const auto waiting = [&] {
            const auto now = std::chrono::steady_clock::now();
            return now < start + time ||
                   (user != nullptr && !user->ended && !text.empty() &&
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

// Six connections from one stranger's address answer the prompt (an empty name, then a made-up
// one) and then say nothing, each connecting again as soon as it is closed: the five terminals
// stay open to a user from another address, who logs in at every try and is answered.
TEST_F(BrandelTcpFloodTest, AStrangerWhoAnswersOnlyTheNameKeepsNoUserOut) {
    // Each from an address of its own, so that the second is not refused for the first's sake.
    for (const auto& [name, from] :
         std::vector<std::pair<std::string, std::string>>{{"", "127.0.0.2"}, {"stranger", "127.0.0.4"}}) {
        SCOPED_TRACE("name '" + name + "'");
        std::atomic<int> prompts{0};
        std::atomic<int> refused{0};
        FloodThreads flood;
        std::atomic<bool>& stop = flood.stop;
        for (int i = 0; i < 6; ++i) {
            flood.all.emplace_back([&, name = name, from = from] {
                while (!stop) {
                    try {
                        e2e::TcpLine line(tcpPort, from);
                        line.readFor(5s, [&] {
                            return stop || line.ended || line.received.find("Login: ") != std::string::npos;
                        });
                        if (line.received.find("Login: ") == std::string::npos) {
                            ++refused;
                            continue;
                        }
                        ++prompts;
                        line.send(name + "\r\n");
                        while (!stop && !line.ended)
                            line.readFor(200ms);
                    } catch (const Poco::Exception&) {
                        std::this_thread::sleep_for(10ms);
                    }
                }
            });
        }
        ASSERT_TRUE(e2e::waitFor([&] { return prompts >= 2 && refused >= 1; }, 60s))
            << "the flood did not start: " << prompts << " prompts, " << refused << " refused";
        EXPECT_EQ(answeredTries("127.0.0.3", 3), 3);
    }
}

// Strangers from twelve addresses, each keeping its two connections (its share) without a login
// and connecting again a second after each close: 24 of them for the 16 places, so the door closes
// some. A user from an address of its own who answers the prompt at once logs in at every try and
// is answered.
TEST_F(BrandelTcpFloodTest, StrangersWhoEachStayInTheirShareKeepNoUserOut) {
    std::atomic<int> answers{0};
    std::atomic<int> closed{0};
    FloodThreads flood;
    std::atomic<bool>& stop = flood.stop;
    for (int i = 0; i < 24; ++i) {
        flood.all.emplace_back([&, from = "127.0.0." + std::to_string(2 + i / 2)] {
            while (!stop) {
                try {
                    e2e::TcpLine line(tcpPort, from);
                    line.readFor(5s, [&] {
                        return stop || line.ended || line.received.find("Login: ") != std::string::npos;
                    });
                    ++answers;
                    const bool prompted = line.received.find("Login: ") != std::string::npos;
                    while (!stop && !line.ended)
                        line.readFor(200ms);
                    if (prompted && line.ended && !stop)
                        ++closed;
                } catch (const Poco::Exception&) {
                }
                for (int k = 0; k < 10 && !stop; ++k)
                    std::this_thread::sleep_for(100ms);
            }
        });
    }
    // Each of the 24 has met the server once (a prompt, or a refusal): the user comes while every
    // place holds a dialogue within its grace, and some of them are closed.
    ASSERT_TRUE(e2e::waitFor([&] { return answers >= 24; }, 60s)) << answers << " answers";
    EXPECT_EQ(answeredTries("127.0.0.99", 4), 4);
    EXPECT_TRUE(e2e::waitFor([&] { return closed > 0; }, 60s)) << "the door closed none";
}

// Five connections from the receiver's own address that send nothing and connect again as soon as
// they are closed, beside three users logged in from addresses of their own: they earn nothing
// without a login, so no user's terminal is closed for them, and a fourth user logs in at every
// try.
TEST_F(BrandelTcpFloodTest, SilentConnectionsFromTheBoardItselfCloseNoUsersTerminal) {
    std::vector<std::unique_ptr<e2e::TcpLine>> users;
    for (const char* from : {"127.0.3.1", "127.0.3.2", "127.0.3.3"}) {
        users.push_back(std::make_unique<e2e::TcpLine>(tcpPort, from));
        ASSERT_TRUE(users.back()->login("", kPassword)) << from << ": " << users.back()->received;
    }
    std::atomic<int> prompts{0};
    FloodThreads flood;
    std::atomic<bool>& stop = flood.stop;
    for (int i = 0; i < 5; ++i) {
        flood.all.emplace_back([&] {
            while (!stop) {
                try {
                    e2e::TcpLine line(tcpPort, "127.0.0.1");
                    line.readFor(5s, [&] {
                        return stop || line.ended || line.received.find("Login: ") != std::string::npos;
                    });
                    if (line.received.find("Login: ") != std::string::npos)
                        ++prompts;
                    while (!stop && !line.ended)
                        line.readFor(200ms);
                } catch (const Poco::Exception&) {
                    std::this_thread::sleep_for(10ms);
                }
            }
        });
    }
    ASSERT_TRUE(e2e::waitFor([&] { return prompts >= 5; }, 60s)) << prompts << " prompts";
    EXPECT_EQ(answeredTries("127.0.3.4", 3), 3);
    for (auto& user : users) {
        EXPECT_FALSE(user->ended) << "a logged-in terminal was closed";
        user->received.clear();
        user->send("%t2%print,/par/none\r\n");
        user->readUntil("%t2%");
        EXPECT_NE(user->received.find("ER"), std::string::npos) << user->received;
    }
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

// A serial terminal on a pseudo-terminal subscribed to about 700 B/s of the log's messages (here at
// eight times the log's pace, so that the line fills in seconds), beside the loopback terminal on PV, a TCP
// terminal on the module's RTCM 3 stream and the SBF log, the module simulator replaying a real log and a
// correction stream.
class BrandelSerialStallTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZEK_SHARED_DATA_OR_SKIP(data);
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        const int corrPort = testsupport::freeLoopbackPort();
        const int nmeaPort = testsupport::freeLoopbackPort();
        const int imuPort = testsupport::freeLoopbackPort();
        sim = e2e::startModuleSim(
            GNSS_SIM_PATH, dir.path(), commandPort, sbfPort, -1,
            {"--replay", data + "/sbf/sbf_mosaic_2020-09-18_all-streams_42s.sbf", "--pace", "8",
             "--corr-output-port", std::to_string(corrPort), "--corr-output-replay",
             data + "/rtcm3/rtcm3_msm7_gps-glo-gal-bds_ntrip-station25_2024-08-18.rtcm3",
             "--corr-output-rate", "2000", "--corr-output-loop", "--imu-port", std::to_string(imuPort)},
            nmeaPort);
        ASSERT_TRUE(sim->waitForOutput("gnss-module-sim: ready", 30s)) << sim->out() << sim->err();
        root = dir / "root";
        const int tcpPort = testsupport::freeLoopbackPort();
        const int loopPort = testsupport::freeLoopbackPort();
        testsupport::makeRoot(
            root, {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                   std::to_string(sbfPort), "--nmea-port", std::to_string(nmeaPort), "--imu-port",
                   std::to_string(imuPort), "--corr-output-port", std::to_string(corrPort), "--shell-port",
                   std::to_string(testsupport::freeLoopbackPort()), "--tcp-port", std::to_string(tcpPort),
                   "--tcp-loop-port", std::to_string(loopPort), "--tcp-password", "e2e-pw", "--clock-set"});
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        serial = std::make_unique<e2e::PtyLine>(root + "/dev/ttyS1");
        ASSERT_TRUE(e2e::insertAfter(
            brandel->config("TolkConfig.xml"), "<dev>",
            "<ser><a><addr>/dev/ttyS1</addr><imode>cmd</imode><echo>/dev/null</echo><dup></dup><dtp></dtp>"
            "<rate>115200</rate><bits>8</bits><rtscts>off</rtscts><parity>N</parity><stops>1</stops>"
            "</a></ser>"));
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        tcp = std::make_unique<e2e::TcpLine>(tcpPort);
        ASSERT_TRUE(tcp->login("", "e2e-pw")) << tcp->received << brandel->output();
        loop = std::make_unique<e2e::TcpLine>(loopPort);
    }
    void TearDown() override {
        tcp.reset();
        loop.reset();
        if (brandel && brandel->running()) {
            EXPECT_EQ(brandel->stop(), SIGTERM) << brandel->output().substr(0, 4000);
        }
    }

    // What the other terminals and the SBF log got while the serial host did as it was told.
    struct Window {
        int pv = 0;              // PV frames on the loopback terminal
        std::size_t rtcm3 = 0;   // bytes on the TCP terminal
        std::uintmax_t sbf = 0;  // growth of the SBF log
    };
    enum class Host { Reads, Stops, ReadsSlowly };

    std::uintmax_t sbfLogSize() const {
        std::uintmax_t total = 0;
        std::error_code ec;
        for (const auto& e :
             std::filesystem::recursive_directory_iterator(root + "/home/root/log/internal/sbf", ec))
            if (e.is_regular_file(ec))
                total += e.file_size(ec);
        return total;
    }

    // Reads the terminals until `enough` says so or the limit passes, the serial host reading as
    // told: all there is, nothing, or 30 bytes every 100 ms (300 B/s).
    Window watch(Host host, const std::function<bool(const Window&)>& enough,
                 std::chrono::milliseconds limit) {
        Window w;
        const std::uintmax_t sbfAtStart = sbfLogSize();
        e2e::Received frames;
        loopBytes.clear();
        tcp->received.clear();
        serial->readLimit = host == Host::ReadsSlowly ? 30 : 0;
        auto nextSerialRead = std::chrono::steady_clock::now();
        for (const auto end = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < end;) {
            loop->readFor(1ms);
            loopBytes += loop->received;
            loop->received.clear();
            e2e::cut(loopBytes, frames);
            tcp->readFor(1ms);
            const auto now = std::chrono::steady_clock::now();
            if (host != Host::Stops && now >= nextSerialRead) {
                serial->readFor(1ms);
                if (host == Host::ReadsSlowly)
                    nextSerialRead = now + 100ms;
            }
            serial->received.clear();
            w.pv = frames.frames["PV"];
            w.rtcm3 = tcp->received.size();
            w.sbf = sbfLogSize() - sbfAtStart;
            if (enough(w))
                break;
        }
        return w;
    }

    testsupport::TempDir dir{"brandelstall"};
    std::string root;
    std::string loopBytes;
    std::unique_ptr<testsupport::ChildProcess> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::PtyLine> serial;
    std::unique_ptr<e2e::TcpLine> tcp;
    std::unique_ptr<e2e::TcpLine> loop;
};

// A serial host that stops reading, or reads slower than its subscription, holds back only its own
// terminal: the loopback terminal's positions, the RTCM 3 stream a base sends and the SBF log go on
// as before, and the serial terminal answers once its host reads again.
TEST_F(BrandelSerialStallTest, AHostThatStopsOrReadsSlowlyHoldsBackNoOtherTerminalNorTheLog) {
    const std::string copy = "RE01B%p%={copy command response}\r\n";
    ASSERT_TRUE(e2e::waitFor(
        [&] {
            serial->send("%p%copy\r\n");
            serial->readFor(2s, [&] { return serial->received.find(copy) != std::string::npos; });
            return serial->received.find(copy) != std::string::npos;
        },
        120s))
        << brandel->output().substr(0, 4000);
    serial->send(
        "em,/cur/term,/msg/rvs/{PV:0.05,rS:0.05,SS:1,XS:1,GE:1,NE:1},nmea/{GGA:0.05,GSV:0.05,RMC:0.05}\r\n");
    loop->send("em,/cur/term,/msg/rvs/PV:1\r\n");
    tcp->send("em,/cur/term,/msg/rtcm3/{1006,1033,1077,1087}\r\n");

    constexpr int kLines = 40;  // five seconds of the log at eight times its pace
    const Window before = watch(
        Host::Reads, [](const Window& w) { return w.pv >= kLines; }, 180s);
    ASSERT_GE(before.pv, kLines) << brandel->output().substr(0, 4000);
    ASSERT_GT(before.rtcm3, 0u);
    ASSERT_GT(before.sbf, 0u);

    // The host stops: once what waits for it stands still (the line fills a few seconds later),
    // the others get three times as much as before, within a limit many times as long.
    std::size_t held = 0;
    auto since = std::chrono::steady_clock::now();
    watch(
        Host::Stops,
        [&](const Window&) {
            const std::size_t now = serial->pending();
            if (now != held) {
                held = now;
                since = std::chrono::steady_clock::now();
            }
            return held > 0 && std::chrono::steady_clock::now() - since >= 3s;
        },
        180s);
    ASSERT_GT(held, 0u);
    const auto times = [&](int n) {
        return [&before, n](const Window& w) {
            return w.pv >= n * kLines && w.rtcm3 >= n * before.rtcm3 && w.sbf >= n * before.sbf;
        };
    };
    const Window stalled = watch(Host::Stops, times(3), 180s);
    EXPECT_GE(stalled.pv, 3 * kLines)
        << "PV lines on the loopback terminal while the serial host reads nothing";
    EXPECT_GE(stalled.rtcm3, 3 * before.rtcm3) << "RTCM 3 bytes; before: " << before.rtcm3;
    EXPECT_GE(stalled.sbf, 3 * before.sbf) << "SBF log bytes; before: " << before.sbf;

    // The host reads 300 B/s, far less than its subscription.
    const Window slow = watch(Host::ReadsSlowly, times(2), 180s);
    EXPECT_GE(slow.pv, 2 * kLines) << "PV lines on the loopback terminal while the serial host reads slowly";
    EXPECT_GE(slow.rtcm3, 2 * before.rtcm3) << "RTCM 3 bytes; before: " << before.rtcm3;
    EXPECT_GE(slow.sbf, 2 * before.sbf) << "SBF log bytes; before: " << before.sbf;

    // The host reads again: its terminal answers, after what was queued for it.
    serial->send("dm\r\n");
    serial->received.clear();
    serial->readLimit = 0;
    EXPECT_TRUE(e2e::waitFor(
        [&] {
            serial->send("%p%copy\r\n");
            serial->readFor(2s, [&] { return serial->received.find(copy) != std::string::npos; });
            return serial->received.find(copy) != std::string::npos;
        },
        120s));
    const std::string log = brandel->output();
    EXPECT_NE(log.find("(ser_a) output: the queue holds its bound of 65536 bytes"), std::string::npos);
    EXPECT_NE(log.find("Output on port /dev/ttyS1 has not moved for 2 s"), std::string::npos);
    EXPECT_EQ(log.find("Failed to write complete message"), std::string::npos) << "no message is cut";
}

}  // namespace
