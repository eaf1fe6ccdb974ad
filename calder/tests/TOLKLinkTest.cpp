// The receiver link against a scripted terminal: login, refusals, the login-free form, a late
// prompt, replies split at every byte, a drop mid-frame with reconnection and replay, a failed
// write, a new address while connected, shutdown.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <boost/asio/post.hpp>

#include "Configurator.h"
#include "FakeTerminal.h"
#include "LinkUnderTest.h"
#include "LogCapture.h"
#include "TOLKAdapter.h"
#include "TolkSession.h"
#include "config/config.h"

using namespace std::chrono_literals;

namespace {

const std::string kGreeting = "RE019%Logged in on /dev/tcp/a%\r\n";
const std::string kQuery = "%0_0%print,/par/rcv/ver/gnss/fw\r\n";

std::string tolkFrame(const std::string& id, const std::string& body, const std::string& end = "\r\n") {
    return fmt::format("{}{:03X}{}{}", id, body.size(), body, end);
}

// Answers the login as Brandel does; false when the link did not send what it should.
bool acceptLogin(FakeConnection& c, const std::string& password) {
    c.send("Login: ");
    if (!c.readUntil("\r\n")) return false;
    const bool emptyName = c.received == "\r\n";
    c.received.clear();
    c.send("Password: ");
    if (!c.readUntil("\r\n")) return false;
    const bool right = c.received == password + "\r\n";
    c.received.clear();
    c.send(kGreeting);
    return emptyName && right;
}

// A whole session: login, the firmware query answered, then listening for a second.
void serveLoggedIn(FakeConnection& c) {
    acceptLogin(c, "pw-1");
    c.readUntil(kQuery);
    c.send(tolkFrame("RE", "%0_0%\"1\""));
    c.readFor(1s);
}

// Shuts the sending side of this process's loopback socket bound to the port: its next write
// fails while it still reads. False when no such socket is open.
bool shutDownSending(int localPort) {
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(fds)) {
        const int fd = std::atoi(entry->d_name);
        struct stat info {};
        if (fd <= 2 || ::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
        sockaddr_in address{};
        socklen_t size = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0 && address.sin_family == AF_INET &&
            ntohs(address.sin_port) == localPort) {
            found = ::shutdown(fd, SHUT_WR) == 0;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

class TOLKLinkTest : public ::testing::Test {
  protected:
    void configure(int port, const std::string& extra = "passwd=pw-1\n", int timeout = 2, int retryMinMs = 50) {
        testsupport::writeFile(dir / "calder.conf", fmt::format("[tolk]\nhost=127.0.0.1\nport={}\ntimeout={}\n"
                                                                "retry_min_ms={}\nretry_max_ms={}\n{}",
                                                                port, timeout, retryMinMs,
                                                                std::max(retryMinMs, 200), extra));
        under.configure(dir / "calder.conf");
    }

    LogCapture log;
    testsupport::TempDir dir{"calderlink"};
    LinkUnderTest under;
};

TEST_F(TOLKLinkTest, LogsInQueriesRepliesAndReconnectsAfterADropMidFrame) {
    std::atomic<bool> replayed{false};
    std::atomic<bool> loginOk{true};
    std::atomic<bool> stopped{false};
    std::atomic<bool> heldUntilTheEnd{false};
    FakeTerminal terminal([&](FakeConnection& c, int index) {
        loginOk = acceptLogin(c, "pw-1") && loginOk;
        if (!c.readUntil(kQuery)) return;
        c.received.clear();
        if (index == 0) {
            c.send(tolkFrame("ER", "%0_0%{3,,wrong 1st parameter}"));
            if (!c.readUntil("%5_1%print,/par/x\r\n")) return;
            c.trickle(tolkFrame("RE", "%5_1%\"val\"") + tolkFrame("PV", std::string("ab\x0a", 3), "\n"));
            c.readUntil("em,/cur/term,rvs/PV:1\r\n");
            // Half a frame, then the connection is gone.
            c.send(tolkFrame("RE", "%6_1%lost").substr(0, 7));
            std::this_thread::sleep_for(100ms);
            return;
        }
        c.send(tolkFrame("RE", "%0_0%\"4.2\""));
        replayed = c.readUntil("em,/cur/term,rvs/PV:1\r\n");
        c.send(tolkFrame("RE", "%7_2%after"));
        // Held open until the link has stopped: a stop that waited for this side to close fails below.
        const auto hold = std::chrono::steady_clock::now() + 60s;
        while (!stopped && std::chrono::steady_clock::now() < hold) {
            c.readFor(100ms);
            std::this_thread::sleep_for(10ms);
        }
        heldUntilTheEnd = !stopped;
    });
    configure(terminal.port);
    under.start();
    ASSERT_TRUE(waitFor([&] { return under.status() == ConnectionAdapter::eConnected && under.connected == 1; }));
    EXPECT_EQ(Configurator::instance().get_firmware_version(), "") << "an ER reply leaves it empty";
    EXPECT_EQ(under.link->pushRequest("%5_1%print,/par/x\r\n", false), ConnectionAdapter::eConnected);
    ASSERT_TRUE(waitFor([&] { return under.replyCount() == 1 && under.messageCount() == 1; }));
    auto replies = under.replies();
    const auto messages = under.messages();
    EXPECT_EQ(replies[0].sgsClientReqId, 5);
    EXPECT_EQ(replies[0].text(), "\"val\"");
    EXPECT_EQ(messages[0].sgsId, "rvs/PV");
    EXPECT_EQ(messages[0].text(), std::string("ab\x0a", 3));
    under.link->pushRequest("em,/cur/term,rvs/PV:1\r\n", true);

    ASSERT_TRUE(waitFor([&] { return under.connected == 2; })) << under.status();
    EXPECT_TRUE(loginOk.load());
    ASSERT_TRUE(waitFor([&] { return under.replyCount() == 2; }));
    replies = under.replies();
    EXPECT_EQ(replies[1].sgsClientReqId, 7) << "the half frame before the drop is gone";
    EXPECT_EQ(replies[1].text(), "after");
    EXPECT_TRUE(replayed.load());
    EXPECT_EQ(Configurator::instance().get_firmware_version(), "4.2");
    EXPECT_EQ(log.text().find("pw-1"), std::string::npos) << "the terminal password is never logged";

    under.stop();
    stopped = true;
    EXPECT_FALSE(heldUntilTheEnd.load()) << "the stop waited for the terminal to close the connection";
    EXPECT_EQ(under.status(), ConnectionAdapter::eShutDown);
    EXPECT_EQ(under.link->pushRequest("x\r\n", false), ConnectionAdapter::eShutDown);
}

TEST_F(TOLKLinkTest, AFailedWriteEndsInStatus15ThenReconnectsAndReplays) {
    std::atomic<int> linkPort{0};
    std::atomic<bool> replayed{false};
    std::atomic<bool> finished{false};
    const std::string em = "em,/cur/term,rvs/PV:1\r\n";
    FakeTerminal terminal([&](FakeConnection& c, int index) {
        acceptLogin(c, "pw-1");
        c.readUntil(kQuery);
        c.send(tolkFrame("RE", "%0_0%\"1\""));
        if (index == 0) {
            if (c.readUntil(em)) linkPort = c.peerPort();
        } else {
            replayed = c.readUntil(em);
        }
        // The connection stays open: only the link's write may end it.
        waitFor([&] { return finished.load(); });
    });
    configure(terminal.port, "passwd=pw-1\n", 2, 1500);
    under.start();
    ASSERT_TRUE(under.waitStatus(ConnectionAdapter::eConnected));
    under.link->pushRequest(em, false);
    ASSERT_TRUE(waitFor([&] { return linkPort.load() != 0; }));
    ASSERT_TRUE(shutDownSending(linkPort.load()));
    EXPECT_EQ(under.link->pushRequest("print,/par/x\r\n", false), ConnectionAdapter::eConnected);
    // The next attempt waits 1.5 s: long enough to see the status.
    EXPECT_TRUE(under.waitStatus(ConnectionAdapter::eWriteError, 1000ms)) << under.status();
    EXPECT_EQ(log.count("write failed"), 1);
    EXPECT_TRUE(waitFor([&] { return under.connected == 2 && replayed.load(); })) << under.status();
    EXPECT_EQ(terminal.connections(), 2);
    finished = true;
    under.stop();
}

// A connection that answers nothing after a tagged line (a stopped receiver, a terminal that took
// the line for a transfer's data) is given up and made again, so that it holds no client's way.
TEST_F(TOLKLinkTest, ALinkSilentAfterATaggedLineIsMadeAgain) {
    std::atomic<bool> finished{false};
    std::atomic<bool> answeredAgain{false};
    FakeTerminal terminal([&](FakeConnection& c, int index) {
        acceptLogin(c, "pw-1");
        c.readUntil(kQuery);
        c.send(tolkFrame("RE", "%0_0%\"1\""));
        if (index == 0) {
            c.readUntil("%5_1%print,/par/x\r\n");
        } else if (c.readUntil("%6_1%print,/par/x\r\n")) {
            c.send(tolkFrame("RE", "%6_1%\"v\""));
            answeredAgain = true;
        }
        // Held open and silent: only the link may end it.
        waitFor([&] { return finished.load(); }, 120s);
    });
    configure(terminal.port, "passwd=pw-1\nanswer_timeout_s=1\n");
    under.start();
    ASSERT_TRUE(under.waitStatus(ConnectionAdapter::eConnected));
    EXPECT_EQ(under.link->pushRequest("%5_1%print,/par/x\r\n", true), ConnectionAdapter::eConnected);
    ASSERT_TRUE(waitFor([&] { return under.connected == 2 && under.status() == ConnectionAdapter::eConnected; }, 60s))
        << under.status();
    EXPECT_EQ(log.count("no answer within 1 s"), 1);
    under.link->pushRequest("%6_1%print,/par/x\r\n", true);
    EXPECT_TRUE(waitFor([&] { return under.replyCount() == 1; }, 60s));
    EXPECT_TRUE(answeredAgain.load());
    finished = true;
    under.stop();
}

// What a handler of the link throws (a reply's receiver, a posted job) is said and costs that
// read's replies alone: the link stays connected and reads the next ones.
TEST_F(TOLKLinkTest, AHandlerThatThrowsLeavesTheLinkReading) {
    std::atomic<bool> finished{false};
    FakeTerminal terminal([&](FakeConnection& c, int) {
        acceptLogin(c, "pw-1");
        c.readUntil(kQuery);
        c.send(tolkFrame("RE", "%0_0%\"1\""));
        // Both lines may come in one read: what was received is kept.
        for (const char* id : {"9", "10"}) {
            if (!c.readUntil(std::string("%") + id + "_1%print,/par/x\r\n"))
                return;
            c.send(tolkFrame("RE", std::string("%") + id + "_1%\"v\""));
        }
        waitFor([&] { return finished.load(); });
    });
    configure(terminal.port);
    under.start();
    ASSERT_TRUE(under.waitStatus(ConnectionAdapter::eConnected));
    under.link->getParser()->m_replySignal.connect([](ReceiverResponse::Response r) {
        if (r.sgsClientReqId == 9)
            throw std::bad_alloc();
    });
    boost::asio::post(under.link->getIOService(), [] { throw std::runtime_error("a posted job failed"); });
    under.link->pushRequest("%9_1%print,/par/x\r\n", false);
    // The rest of the read that held the failing reply goes with it: the next is asked after.
    ASSERT_TRUE(waitFor([&] { return under.replyCount() == 1 || under.ended; }));
    under.link->pushRequest("%10_1%print,/par/x\r\n", false);
    EXPECT_TRUE(waitFor([&] { return under.replyCount() == 2 || under.ended; }));
    EXPECT_EQ(under.replyCount(), 2u);
    EXPECT_FALSE(under.ended) << "the link's thread ended";
    EXPECT_EQ(under.status(), ConnectionAdapter::eConnected);
    // Said once a stretch, as what clients cause at will is.
    EXPECT_EQ(log.count("in the receiver link; its request is dropped, the server goes on"), 1);
    finished = true;
    under.stop();
}

// A receiver that stops reading: the link's lines fill the socket and then its queue up to
// tolk.queue_limit_kb, beyond which pushRequest refuses them (status 15, the link's write error)
// and says so once; once the receiver reads again, lines are taken again.
TEST_F(TOLKLinkTest, AReceiverThatStopsReadingGetsLinesRefusedBeyondTheBound) {
    std::atomic<bool> reading{false};
    std::atomic<bool> finished{false};
    FakeTerminal terminal([&](FakeConnection& c, int) {
        acceptLogin(c, "pw-1");
        c.readUntil(kQuery);
        c.send(tolkFrame("RE", "%0_0%\"1\""));
        waitFor([&] { return reading.load(); }, 120s);
        while (!finished) {
            c.readFor(100ms);
            c.received.clear();
        }
    });
    configure(terminal.port, "passwd=pw-1\nqueue_limit_kb=64\n");
    under.start();
    ASSERT_TRUE(under.waitStatus(ConnectionAdapter::eConnected));
    const std::string line = "print,/par/" + std::string(4096, 'x') + "\r\n";
    // Far more than the socket's buffers and the bound: without the bound all of it is queued.
    constexpr int kLines = 20000;
    int taken = 0;
    int status = ConnectionAdapter::eConnected;
    while (taken < kLines &&
           (status = under.link->pushRequest(line, true)) == ConnectionAdapter::eConnected) {
        ++taken;
        // The link's thread writes what the socket takes meanwhile.
        if (taken % 64 == 0)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(status, ConnectionAdapter::eWriteError) << taken << " lines taken";
    EXPECT_LT(static_cast<std::size_t>(taken) * line.size(), 32u << 20);
    // The link's thread may still hand a piece to the socket meanwhile and take a line again, but
    // the stalled receiver soon has every further one refused, and that is not said again.
    int refusals = 0;
    for (int i = 0; i < kLines && refusals < 3; ++i) {
        if (under.link->pushRequest(line, true) == ConnectionAdapter::eWriteError)
            ++refusals;
    }
    EXPECT_EQ(refusals, 3);
    EXPECT_EQ(log.count("beyond tolk.queue_limit_kb"), 1);
    reading = true;
    EXPECT_TRUE(
        waitFor([&] { return under.link->pushRequest(line, true) == ConnectionAdapter::eConnected; }, 60s));
    finished = true;
    under.stop();
}

// Clients may send any number of distinct em lines: the replay after a reconnection keeps the
// newest of them, a bounded list, and says once that the oldest went.
TEST_F(TOLKLinkTest, TheReplayKeepsTheNewestLinesWithinItsBound) {
    constexpr int kLines = 1000;
    const auto em = [](int i) { return fmt::format("em,/cur/term,rvs/PV:{}\r\n", i + 1); };
    std::atomic<int> linkPort{0};
    std::atomic<bool> finished{false};
    std::mutex lock;
    std::string replay;
    FakeTerminal terminal([&](FakeConnection& c, int index) {
        acceptLogin(c, "pw-1");
        c.readUntil(kQuery);
        c.send(tolkFrame("RE", "%0_0%\"1\""));
        if (index == 0) {
            if (c.readUntil(em(kLines - 1), 60s))
                linkPort = c.peerPort();
        } else {
            c.readUntil(em(kLines - 1), 60s);
            std::lock_guard<std::mutex> guard(lock);
            replay = c.received;
        }
        waitFor([&] { return finished.load(); });
    });
    configure(terminal.port, "passwd=pw-1\n", 2, 50);
    under.start();
    ASSERT_TRUE(under.waitStatus(ConnectionAdapter::eConnected));
    for (int i = 0; i < kLines; ++i)
        ASSERT_EQ(under.link->pushRequest(em(i), false), ConnectionAdapter::eConnected) << i;
    ASSERT_TRUE(waitFor([&] { return linkPort.load() != 0; }));
    ASSERT_TRUE(shutDownSending(linkPort.load()));
    under.link->pushRequest("print,/par/x\r\n", false);
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard<std::mutex> guard(lock);
            return !replay.empty();
        },
        60s))
        << under.status();
    std::size_t replayed = 0;
    for (auto at = replay.find("em,"); at != std::string::npos; at = replay.find("em,", at + 1))
        ++replayed;
    EXPECT_GT(replayed, 0u);
    EXPECT_LE(replayed, 256u);
    EXPECT_NE(replay.find(em(kLines - 1)), std::string::npos) << "the newest line is replayed";
    EXPECT_EQ(replay.find(em(0)), std::string::npos) << "the oldest line is not";
    EXPECT_EQ(log.count("the oldest are no longer replayed"), 1);
    finished = true;
    under.stop();
}

TEST_F(TOLKLinkTest, RefusedLoginsAndAMissingPasswordEndInStatus14) {
    struct Case {
        std::string answer;  // after the password; empty: the link must not answer the prompt
        std::string extra;
    };
    for (const Case& c : {Case{"Incorrect\r\n", "passwd=wrong\n"},
                          Case{"Login refused: no password is configured on the receiver\r\n", "passwd=x\n"},
                          Case{"", ""}}) {
        std::atomic<bool> answered{false};
        FakeTerminal terminal([&](FakeConnection& conn, int) {
            conn.send("Login: ");
            conn.readUntil("\r\n");
            conn.received.clear();
            conn.send("Password: ");
            answered = conn.readUntil("\r\n", 1s);
            if (!c.answer.empty()) conn.send(c.answer);
            conn.readFor(500ms);
        });
        configure(terminal.port, c.extra);
        under.start();
        EXPECT_TRUE(under.waitStatus(ConnectionAdapter::ePasswordIncorrect)) << c.answer;
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(terminal.connections(), 1) << "a refused login is not retried";
        EXPECT_EQ(answered.load(), !c.answer.empty());
        EXPECT_EQ(under.link->pushRequest("print,/par/x\r\n", false), ConnectionAdapter::ePasswordIncorrect);
        under.stop();
    }
    EXPECT_EQ(log.count("No tolk.passwd is configured"), 1);
    EXPECT_EQ(std::string(ConnectionAdapter::statusText(14)), "TOLK password incorrect");
    EXPECT_EQ(std::string(ConnectionAdapter::statusText(15)), "Write to TOLK error");
    EXPECT_EQ(std::string(ConnectionAdapter::statusText(6)), "TOLK connection error");
}

TEST_F(TOLKLinkTest, LatePromptsLoginFreeTerminalsAndBusyOnes) {
    // A prompt after 3 s (a busy server queues the connection): nothing is sent before it.
    std::atomic<bool> quietBefore{false};
    {
        FakeTerminal terminal([&](FakeConnection& c, int) {
            c.readFor(3s);
            quietBefore = c.received.empty();
            serveLoggedIn(c);
        });
        configure(terminal.port, "passwd=pw-1\n", 6);
        under.start();
        EXPECT_TRUE(under.waitStatus(ConnectionAdapter::eConnected));
        EXPECT_TRUE(quietBefore.load());
        under.stop();
    }
    // No prompt within the limit, or another first line: closed and tried again.
    {
        FakeTerminal terminal([&](FakeConnection& c, int index) {
            if (index == 0) {
                c.readFor(3s);
                return;
            }
            if (index == 1) {
                c.send("The requested terminal is in use\r\n");
                c.readFor(200ms);
                return;
            }
            serveLoggedIn(c);
        });
        configure(terminal.port);
        under.start();
        EXPECT_TRUE(under.waitStatus(ConnectionAdapter::eConnected));
        EXPECT_EQ(terminal.connections(), 3);
        EXPECT_EQ(log.count("no login prompt within 2 s"), 1);
        under.stop();
    }
    // Login-free: the link's first line is its own query.
    {
        FakeTerminal terminal([&](FakeConnection& c, int) {
            c.readUntil("\r\n");
            EXPECT_EQ(c.received, kQuery);
            c.send(tolkFrame("RE", "%0_0%\"1\""));
            c.readFor(1s);
        });
        configure(terminal.port, "login_free=true\n");
        under.start();
        EXPECT_TRUE(under.waitStatus(ConnectionAdapter::eConnected));
        under.stop();
    }
}

// A terminal that asks for no login (the receiver's noauth) sends no prompt: once a connection
// heard nothing in the whole time-out, the next tries it without a login and is in once its query
// is answered; later connections try so at once. One that prompts after all (the setting back to
// off) takes the query for a name: the link connects again and logs in.
TEST_F(TOLKLinkTest, ATerminalThatAsksNoLoginIsUsedAndOneThatAsksAgainToo) {
    std::atomic<bool> asks{false};
    std::atomic<int> tried{0};
    FakeTerminal terminal([&](FakeConnection& c, int) {
        if (asks) {
            serveLoggedIn(c);
            return;
        }
        // Commands at once: what comes first is a command line.
        if (!c.readUntil("\r\n", 3500ms))
            return;
        if (c.received == kQuery) {
            ++tried;
            c.send(tolkFrame("RE", "%0_0%\"1\""));
            c.readFor(asks ? 0s : 2s);
        }
    });
    configure(terminal.port);
    under.start();
    EXPECT_TRUE(under.waitStatus(ConnectionAdapter::eConnected, 30s)) << under.status();
    EXPECT_EQ(log.count("no login prompt within 2 s"), 1);
    EXPECT_EQ(log.count("Receiver link logged in (the terminal asks for no login)"), 1);
    // Dropped: tried without a login at once.
    const int before = terminal.connections();
    EXPECT_TRUE(waitFor([&] { return terminal.connections() > before && tried.load() >= 2; }));
    EXPECT_EQ(log.count("no login prompt within 2 s"), 1);
    // The terminal asks for a login again: the link follows.
    asks = true;
    EXPECT_TRUE(waitFor([&] { return log.count("the terminal asks for a login after all") == 1; }, 30s));
    EXPECT_TRUE(waitFor([&] { return log.count("Receiver link logged in\n") >= 1; }, 30s)) << log.text();
    under.stop();
}

TEST_F(TOLKLinkTest, ANewAddressMovesAConnectedLinkAndRefusesLinesMeanwhile) {
    const std::string em = "em,/cur/term,rvs/PV:1\r\n";
    std::atomic<bool> replayed{false};
    FakeTerminal first([&](FakeConnection& c, int) {
        acceptLogin(c, "pw-1");
        c.readUntil(kQuery);
        c.send(tolkFrame("RE", "%0_0%\"1\""));
        c.readFor(5s);
    });
    FakeTerminal second([&](FakeConnection& c, int) {
        acceptLogin(c, "pw-2");
        c.readUntil(kQuery);
        c.send(tolkFrame("RE", "%0_0%\"2\""));
        replayed = c.readUntil(em);
        c.readFor(1s);
    });
    configure(first.port);
    under.start();
    ASSERT_TRUE(under.waitStatus(ConnectionAdapter::eConnected));
    under.link->pushRequest(em, false);
    const std::string port = std::to_string(second.port);
    std::thread mover([&] { under.link->setAddress("\"127.0.0.1\"", "\"" + port + "\"", "\"pw-2\""); });
    // Until the link reconnects it refuses lines instead of losing them on the closed socket.
    EXPECT_TRUE(under.waitStatus(ConnectionAdapter::eDropped, 900ms)) << under.status();
    EXPECT_EQ(under.link->pushRequest("print,/par/x\r\n", false), ConnectionAdapter::eDropped);
    mover.join();
    EXPECT_TRUE(waitFor([&] { return under.connected == 2 && replayed.load(); })) << under.status();
    EXPECT_EQ(second.connections(), 1);
    EXPECT_EQ(under.link->getAddress(), (std::vector<std::string>{"pw-2", port, "127.0.0.1"}));
    EXPECT_EQ(Configurator::instance().get_firmware_version(), "2");
    under.stop();
}

TEST(TolkSession, LogsInSendsAndCollectsOrFailsOnARefusal) {
    LogCapture log;
    FakeTerminal terminal([](FakeConnection& c, int index) {
        if (index == 1) {
            c.send("Login: ");
            c.readUntil("\r\n");
            c.send("Password: ");
            c.readUntil("bad\r\n");
            c.send("Incorrect\r\n");
            return;
        }
        acceptLogin(c, "pw-1");
        c.readUntil("print,/par/rcv/id\r\n");
        // A slow receiver: the answer begins later than the quiet time.
        if (index == 2) std::this_thread::sleep_for(900ms);
        c.send(tolkFrame("RE", "%i%\"SQ1\""));
        c.readFor(1s);
    });
    const auto output = zek::rweb::tolkSession("127.0.0.1", std::to_string(terminal.port), "pw-1",
                                               {"%i%print,/par/rcv/id\r\n"}, 300ms, 10s);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(*output, tolkFrame("RE", "%i%\"SQ1\""));
    EXPECT_FALSE(zek::rweb::tolkSession("127.0.0.1", std::to_string(terminal.port), "bad", {"x\r\n"}, 300ms, 10s));
    const auto late = zek::rweb::tolkSession("127.0.0.1", std::to_string(terminal.port), "pw-1",
                                             {"%i%print,/par/rcv/id\r\n"}, 300ms, 10s);
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(*late, tolkFrame("RE", "%i%\"SQ1\""));
    EXPECT_EQ(log.text().find("pw-1"), std::string::npos);
}

}  // namespace
