#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include "ManualClock.h"
#include "PortFixture.h"
#include "StrangerPort.h"
#include "TestSupport.h"
#include "connections/PortServices.h"
#include "connections/TCPConnectionController.h"
#include "connections/TCPConnectionSubsystem.h"
#include "connections/TcpLogin.h"
#include "util/ClientThread.h"

namespace {

using namespace porttest;
using namespace std::chrono_literals;

// A test client: reads with a deadline, so a fault never hangs the suite.
class Client {
  public:
    explicit Client(unsigned short port, const char* from = nullptr) {
        if (from != nullptr) {
            socket.impl()->bind(Poco::Net::SocketAddress(from, 0), false);
        }
        socket.connect(Poco::Net::SocketAddress("127.0.0.1", port), Poco::Timespan(5, 0));
        socket.setReceiveTimeout(Poco::Timespan(0, 100000));
    }
    void send(const std::string& text) { socket.sendBytes(text.data(), static_cast<int>(text.size())); }
    // Reads until the text holds `until` or the deadline passes; also stops at end of stream. The
    // deadlines are for a loaded machine: what is awaited usually comes within milliseconds.
    std::string readUntil(const std::string& until, std::chrono::milliseconds limit = 60000ms) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (received.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline &&
               !closed) {
            readSome();
        }
        return received;
    }
    bool waitClosed(std::chrono::milliseconds limit = 60000ms) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!closed && std::chrono::steady_clock::now() < deadline) {
            readSome();
        }
        return closed;
    }
    void login(const std::string& name = "user", const std::string& pass = "secret") {
        readUntil("Login: ");
        send(name + "\r\n");
        readUntil("Password: ");
        send(pass + "\r\n");
    }
    std::string received;
    bool closed = false;
    Poco::Net::StreamSocket socket;

  private:
    void readSome() {
        char buf[65536];
        try {
            const int n = socket.receiveBytes(buf, sizeof buf);
            if (n <= 0) {
                closed = true;
            } else {
                received.append(buf, static_cast<std::size_t>(n));
            }
        } catch (const Poco::TimeoutException&) {
        } catch (const Poco::Exception&) {
            closed = true;
        }
    }
};

class TcpServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loadConfig();
        world = std::make_unique<PortWorld>();
        auto& c = ConfigUtil::getInstance();
        c.setString("par.net.tcp.pass", "secret", false);
        c.setString("par.net.tcp.login", "user", false);
        c.setBool("par.net.tcp.noauth", false, false);
        // The login deadline runs from accept: room for a loaded machine, short enough to wait out.
        TCPConnectionController::limits() = {3000ms, 200ms, 16u * 1024u * 1024u};
        // As many places for dialogues as terminals: a few clients fill them.
        c.addString("TCP_login.dialogues", "3");
        subsystem = new TCPConnectionSubsystem;
        subsystem->setBindHostForTesting("127.0.0.1");
        subsystem->setup();
        subsystem->start();
        const auto ports = subsystem->ports();
        ASSERT_EQ(ports.size(), 3u);
        mainPort = ports[0];
        fixedPort = ports[1];
        loopPort = ports[2];
    }
    void TearDown() override {
        subsystem->uninitialize();
        // Connections end with their clients; wait for their handlers to give the names back and
        // for their controllers to be gone, which use the world.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!(allNamesFree() && world->outputsGone()) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
        }
        subsystem = nullptr;
        ConfigUtil::getInstance().remove("TCP_login.dialogues");
        TCPConnectionController::limits() = {};
        world.reset();
    }
    // Another subsystem on loopback, made from the settings as they are now.
    static Poco::AutoPtr<TCPConnectionSubsystem> startAnother() {
        Poco::AutoPtr<TCPConnectionSubsystem> other(new TCPConnectionSubsystem);
        other->setBindHostForTesting("127.0.0.1");
        other->setup();
        other->start();
        return other;
    }
    static bool allNamesFree() {
        auto& names = ConfigUtil::getInstance().termNames;
        return !names.getClient("tcp_a") && !names.getClient("tcp_b") && !names.getClient("tcp_c");
    }
    std::unique_ptr<PortWorld> world;
    Poco::AutoPtr<TCPConnectionSubsystem> subsystem;
    unsigned short mainPort = 0, fixedPort = 0, loopPort = 0;
};

TEST_F(TcpServerTest, LoginThenCommandsAndThePasswordIsStoredHashed) {
    {
        Client client(mainPort);
        client.login();
        EXPECT_EQ(client.readUntil("%\r\n"), "Login: Password: RE019%Logged in on /dev/tcp/a%\r\n");
        client.send("print,/par/none\r\n");
        const std::string reply = client.readUntil("}\r\n").substr(client.received.find("%\r\n") + 3);
        EXPECT_EQ(reply.substr(0, 2), "ER");
        {
            std::lock_guard<std::mutex> g(subsystem->clientTable().mutex);
            ASSERT_EQ(subsystem->clientTable().clients.size(), 1u);
            EXPECT_EQ(subsystem->clientTable().clients.begin()->second,
                      (std::pair<int, std::string>{1, "a"}));
        }
    }
    const std::string stored = cfg("par.net.tcp.pass");
    EXPECT_TRUE(connections::login::isHashed(stored)) << stored;
    EXPECT_TRUE(connections::login::verifyPassword("secret", stored));
    // The hashed value keeps working.
    Client again(mainPort);
    again.login();
    EXPECT_NE(again.readUntil("%\r\n").find("Logged in"), std::string::npos);
}

TEST_F(TcpServerTest, AClearPasswordIsHashedWhenTheFileIsLoaded) {
    // As the start-up does right after loading: a hand-edited clear value does not wait for a login.
    ASSERT_EQ(cfg("par.net.tcp.pass"), "secret");
    EXPECT_TRUE(TCPConnectionController::hashStoredPassword());
    const std::string stored = cfg("par.net.tcp.pass");
    EXPECT_TRUE(connections::login::verifyPassword("secret", stored)) << stored;
    EXPECT_FALSE(TCPConnectionController::hashStoredPassword()) << "a hash is never hashed again";
    EXPECT_EQ(cfg("par.net.tcp.pass"), stored);
    ConfigUtil::getInstance().setString("par.net.tcp.pass", "", false);
    EXPECT_FALSE(TCPConnectionController::hashStoredPassword()) << "no password stays no password";
    EXPECT_EQ(cfg("par.net.tcp.pass"), "");
}

// Refused after a delay, and said once a stretch: a stranger may try as often as the slots let him.
TEST_F(TcpServerTest, WrongCredentialsAreRefusedAfterADelay) {
    // Time stands still for the log's stretches: the tries are one stretch, however slow.
    testsupport::ManualClock clock;
    // Each connection's controller takes the terminals' logger afresh: captured once it has.
    std::string said;
    const auto capture = [&](Client& client, const std::function<void(LogCapture&)>& then) {
        client.readUntil("Login: ");
        LogCapture log("TCPConnectionController");
        then(log);
        said += log.all();
    };
    for (const auto& [name, pass] : std::vector<std::pair<std::string, std::string>>{
             {"user", "wrong"}, {"root", "secret"}, {"user", ""}}) {
        Client client(mainPort);
        // Read before the password goes: a reading taken after it could come late, when part of
        // the delay has passed already.
        capture(client, [&, name = name, pass = pass](LogCapture&) {
            const auto sent = std::chrono::steady_clock::now();
            client.login(name, pass);
            EXPECT_EQ(client.readUntil("Incorrect\r\n"), "Login: Password: Incorrect\r\n");
            EXPECT_GE(std::chrono::steady_clock::now() - sent, 150ms);
            EXPECT_TRUE(client.waitClosed());
        });
    }
    const auto count = [&](const std::string& part) { return testsupport::occurrences(said, part); };
    EXPECT_EQ(count("failed login from 127.0.0.1"), 1u) << said;
    // A connection that ends once none has come for a while says the stretch's count.
    clock.advance(2s);
    {
        Client next(mainPort);
        capture(next, [&](LogCapture& log) {
            next.socket.close();
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (log.count("3 failed logins") == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(10ms);
        });
    }
    EXPECT_EQ(count("3 failed logins on the TCP terminals since the first was logged"), 1u) << said;
}

TEST_F(TcpServerTest, SilentClientIsClosedAfterTheLoginTimeOut) {
    Client client(mainPort);
    EXPECT_TRUE(client.waitClosed(10000ms));
    EXPECT_EQ(client.received, "Login: ");
}

TEST_F(TcpServerTest, BytesThatTrickleInDoNotExtendTheLoginDeadline) {
    Client client(mainPort);
    client.readUntil("Login: ");
    const auto start = std::chrono::steady_clock::now();
    // One byte every 200 ms, never a whole line: the 3 s deadline still ends the dialogue. The wait
    // only tells that from a dialogue kept open; load can stretch the close by seconds.
    while (!client.closed && std::chrono::steady_clock::now() - start < 60s) {
        try {
            client.send("u");
        } catch (const Poco::Exception&) {
            break;
        }
        client.waitClosed(200ms);
    }
    EXPECT_TRUE(client.waitClosed(1000ms)) << "a trickling client kept its login dialogue open";
}

TEST_F(TcpServerTest, ConnectionsStillLoggingInNeverKeepAFreshOneOut) {
    // Far beyond the wait below: a fresh client let in only by a time-out fails it.
    TCPConnectionController::limits().loginTimeout = 3600s;
    TCPConnectionController::limits().loginGrace = 0ms;  // past their grace
    // Every slot of the main server (three here) held by a client that sent a byte and waits.
    std::vector<std::unique_ptr<Client>> slow;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        slow.push_back(std::make_unique<Client>(mainPort, from));
        slow.back()->readUntil("Login: ");
        slow.back()->send("x");
    }
    // Each dialogue takes the terminals' logger afresh at the configured level: the newcomer's
    // would silence the capture before the closed one says its line.
    ConfigUtil::getInstance().addString("debug_config.TCPConnectionController_level", "8");
    LogCapture log("TCPConnectionController");
    Client fresh(mainPort, "127.0.0.5");
    fresh.login();
    EXPECT_NE(fresh.readUntil("%\r\n", 60000ms).find("Logged in"), std::string::npos) << fresh.received;
    // One of them made room (which one depends on whether the server has read its byte yet: one
    // that has sent nothing goes before one that has).
    const auto closed = [&] {
        int n = 0;
        for (auto& client : slow)
            n += client->waitClosed(client == slow.front() ? 10000ms : 200ms) ? 1 : 0;
        return n;
    };
    EXPECT_EQ(closed(), 1) << "exactly one connection still logging in makes room";
    // Its line says for whom, and how full the places were.
    const std::string forFresh = "closed to make room for a new connection from " +
                                 fresh.socket.address().toString() + " (3 logins in progress)";
    for (const auto end = std::chrono::steady_clock::now() + 60s;
         log.count(forFresh) == 0 && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(log.count(forFresh), 1u) << log.all();
    ConfigUtil::getInstance().remove("debug_config.TCPConnectionController_level");

    // A logged-in client is never closed to make room: with it and two slow ones, the next fresh
    // connection takes the place of a slow one.
    Client next(mainPort, "127.0.0.6");
    next.login();
    EXPECT_NE(next.readUntil("%\r\n").find("Logged in"), std::string::npos) << next.received;
    EXPECT_FALSE(fresh.waitClosed(200ms));
    fresh.send("print,/par/none\r\n");
    EXPECT_NE(fresh.readUntil("}\r\n").find("ER"), std::string::npos);
}

// Every place for a dialogue taken (three here), each within its grace: a newcomer closes the one
// that gives way first by what its client has done, a silent one before one that has typed before
// one that has answered its name. An address with one wrong password may still close one; an
// address that has done more may not, and its own dialogue goes first.
TEST_F(TcpServerTest, ANewcomerClosesTheDialogueThatGivesWayFirst) {
    auto& config = ConfigUtil::getInstance();
    // A wrong password costs 100 s: one leaves a record, two make the address suspect, neither
    // bars it, and neither runs out during the test.
    config.addString("TCP_login.penalty_failed", "100");
    config.addString("TCP_login.penalty_min", "1000");
    config.addString("TCP_login.penalty_max", "3600");
    TCPConnectionController::limits().loginTimeout = 3600s;
    TCPConnectionController::limits().loginGrace = 3600s;
    auto other = startAnother();
    const auto port = other->ports().at(0);
    const auto prompted = [&](const char* from) {
        auto client = std::make_unique<Client>(port, from);
        EXPECT_NE(client->readUntil("Login: ", 60000ms).find("Login: "), std::string::npos) << from;
        return client;
    };
    const auto fail = [&](const char* from) {
        Client client(port, from);
        client.login("user", "wrong");
        EXPECT_TRUE(client.waitClosed(60000ms));
        EXPECT_EQ(client.received, "Login: Password: Incorrect\r\n") << from;
    };
    fail("127.0.0.2");
    fail("127.0.0.3");
    fail("127.0.0.3");
    auto answered = prompted("127.0.0.4");
    answered->send("\r\n");
    answered->readUntil("Password: ");
    auto typing = prompted("127.0.0.5");
    typing->send("x");
    auto silent = prompted("127.0.0.6");
    // Until its silence says something: a prompt of a moment ago counts as answered.
    std::this_thread::sleep_for(connections::login::kAnswerTime + 100ms);
    Client suspect(port, "127.0.0.3");
    EXPECT_TRUE(suspect.waitClosed(60000ms));
    EXPECT_EQ(suspect.received, "The requested terminal is in use\r\n");
    {
        Client user(port, "127.0.0.2");
        user.login();
        EXPECT_NE(user.readUntil("%\r\n", 60000ms).find("Logged in"), std::string::npos) << user.received;
        EXPECT_TRUE(silent->waitClosed(60000ms)) << "the silent dialogue stayed";
        EXPECT_FALSE(typing->waitClosed(200ms) || answered->waitClosed(200ms));
    }
    // The user's terminal is given back, its dialogue long gone: one place is free for the next.
    auto next = prompted("127.0.0.7");
    next->send("\r\n");
    next->readUntil("Password: ");
    auto newcomer = prompted("127.0.0.8");
    EXPECT_TRUE(typing->waitClosed(60000ms)) << "the dialogue that typed before one that answered";
    EXPECT_FALSE(answered->waitClosed(200ms) || next->waitClosed(200ms) || newcomer->waitClosed(200ms));
    // The suspect address gets in where a place is free (its client closed), and goes first then,
    // before an older dialogue that has answered too.
    newcomer->socket.close();
    std::unique_ptr<Client> back;
    ASSERT_TRUE(eventually(
        [&] {
            back = std::make_unique<Client>(port, "127.0.0.3");
            return back->readUntil("Login: ", 60000ms).find("Login: ") != std::string::npos;
        },
        60000ms));
    back->send("\r\n");
    back->readUntil("Password: ");
    auto last = prompted("127.0.0.9");
    EXPECT_TRUE(back->waitClosed(60000ms));
    EXPECT_FALSE(answered->waitClosed(200ms) || next->waitClosed(200ms) || last->waitClosed(200ms));
    other->uninitialize();
    for (const char* key : {"TCP_login.penalty_failed", "TCP_login.penalty_min", "TCP_login.penalty_max"})
        config.remove(key);
}

// A connection takes a terminal only once logged in. With every terminal logged in, a stranger
// is told so at once, and the receiver's own link still gets one once it has logged in: the
// terminal of another address that has been idle longest is closed for it. A connection from the
// own address that has not logged in closes none.
TEST_F(TcpServerTest, TheOwnLinkGetsATerminalWhenEveryTerminalIsLoggedIn) {
    std::vector<std::unique_ptr<Client>> users;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        users.push_back(std::make_unique<Client>(mainPort, from));
        users.back()->login();
        EXPECT_NE(users.back()->readUntil("%\r\n", 60000ms).find("Logged in"), std::string::npos);
    }
    // The first and the last are busy since; the second has sent nothing since its login.
    for (const auto i : {0, 2}) {
        users[i]->received.clear();
        users[i]->send("print,/par/none\r\n");
        EXPECT_NE(users[i]->readUntil("}\r\n").find("ER"), std::string::npos);
    }
    Client stranger(mainPort, "127.0.0.5");
    EXPECT_TRUE(stranger.waitClosed(60000ms));
    EXPECT_EQ(stranger.received, "The requested terminal is in use\r\n");
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 2; ++i) {
        silent.push_back(std::make_unique<Client>(mainPort, "127.0.0.1"));
        EXPECT_NE(silent.back()->readUntil("Login: ", 60000ms).find("Login: "), std::string::npos);
    }
    Client wrong(mainPort, "127.0.0.1");
    wrong.login("", "wrong");
    EXPECT_EQ(wrong.readUntil("Incorrect\r\n", 60000ms), "Login: Password: Incorrect\r\n");
    for (auto& user : users)
        EXPECT_FALSE(user->waitClosed(200ms)) << "closed for a connection that has not logged in";
    Client link(mainPort, "127.0.0.1");
    link.login();
    EXPECT_NE(link.readUntil("%\r\n", 60000ms).find("Logged in on /dev/tcp/b"), std::string::npos)
        << link.received;
    EXPECT_TRUE(users[1]->waitClosed(60000ms));
    EXPECT_FALSE(users[0]->waitClosed(200ms) || users[2]->waitClosed(200ms));
    // The closed user, back at once, finds every terminal taken.
    Client back(mainPort, "127.0.0.3");
    EXPECT_TRUE(back.waitClosed(60000ms));
    EXPECT_EQ(back.received, "The requested terminal is in use\r\n");
}

// A server whose every slot holds a client that has logged in refuses a newer one with a line
// rather than leave it without prompt or reply.
TEST_F(TcpServerTest, AFullServerRefusesANewConnectionWithALine) {
    ConfigUtil::getInstance().setBool("par.net.tcp.noauth", true, false);
    Client first(loopPort);
    first.send("print,/par/none\n");
    EXPECT_EQ(first.readUntil("\r\n").substr(0, 2), "ER");
    Client second(loopPort);
    EXPECT_TRUE(second.waitClosed(60000ms));
    EXPECT_EQ(second.received, "The requested terminal is in use\r\n");
    first.received.clear();
    first.send("print,/par/none\n");
    EXPECT_EQ(first.readUntil("\r\n").substr(0, 2), "ER") << "the first client is still served";
    ConfigUtil::getInstance().setBool("par.net.tcp.noauth", false, false);

    std::vector<std::unique_ptr<Client>> terminals;
    for (int i = 0; i < 3; ++i) {
        terminals.push_back(std::make_unique<Client>(mainPort));
        terminals.back()->login();
        EXPECT_NE(terminals.back()->readUntil("%\r\n").find("Logged in"), std::string::npos);
    }
    Client fresh(mainPort);
    EXPECT_TRUE(fresh.waitClosed(60000ms));
    EXPECT_EQ(fresh.received, "The requested terminal is in use\r\n");
    for (auto& client : terminals) {
        client->received.clear();
        client->send("print,/par/none\r\n");
        EXPECT_NE(client->readUntil("}\r\n").find("ER"), std::string::npos) << client->received;
    }
}

// A dialogue holds its slot only for its grace unless it logs in, name and password both: past
// it, one that has sent its name and waits at the password is closed for a newer connection.
// One address holds at most two dialogues; the receiver's own address has no such limit and
// gets a slot from strangers' dialogues even within their grace, before those waiting.
TEST_F(TcpServerTest, NoDialogueWithoutALoginKeepsAFreshConnectionOut) {
    TCPConnectionController::limits().loginTimeout = 3600s;
    TCPConnectionController::limits().loginGrace = 0ms;
    std::vector<std::unique_ptr<Client>> named;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
        named.push_back(std::make_unique<Client>(mainPort, from));
        named.back()->readUntil("Login: ");
        named.back()->send("\r\n");
        EXPECT_NE(named.back()->readUntil("Password: ").find("Password: "), std::string::npos);
    }
    Client user(mainPort, "127.0.0.5");
    user.login();
    EXPECT_NE(user.readUntil("%\r\n", 60000ms).find("Logged in"), std::string::npos) << user.received;
    EXPECT_TRUE(named.front()->waitClosed(10000ms)) << "the oldest dialogue past its grace stays";
    EXPECT_FALSE(named[1]->waitClosed(200ms) || named[2]->waitClosed(200ms));

    // Beyond its share an address is refused at once, however many slots are free.
    user.socket.close();
    named.clear();
    TCPConnectionController::limits().loginGrace = 3600s;
    std::vector<std::unique_ptr<Client>> one;
    for (int i = 0; i < 3; ++i) {
        one.push_back(std::make_unique<Client>(mainPort, "127.0.0.6"));
        if (i < 2)
            EXPECT_NE(one.back()->readUntil("Login: ").find("Login: "), std::string::npos) << i;
    }
    EXPECT_TRUE(one.back()->waitClosed());
    EXPECT_EQ(one.back()->received, "The requested terminal is in use\r\n");
    one.pop_back();

    // The third place taken by another stranger, all within their grace: the receiver's own
    // address still gets in, twice.
    Client third(mainPort, "127.0.0.7");
    EXPECT_NE(third.readUntil("Login: ").find("Login: "), std::string::npos);
    for (int i = 0; i < 2; ++i) {
        Client own(mainPort, "127.0.0.1");
        own.login();
        EXPECT_NE(own.readUntil("%\r\n", 60000ms).find("Logged in"), std::string::npos) << i << own.received;
        own.socket.close();
    }
}

// An address whose connections keep ending without a login is refused at once for a while, at
// every door with a login; a login from it clears it, and the receiver's own address never is.
TEST_F(TcpServerTest, AnAddressThatKeepsFailingIsRefusedForAWhile) {
    auto& c = ConfigUtil::getInstance();
    c.addString("TCP_login.penalty_failed", "10");
    c.addString("TCP_login.penalty_min", "15");
    auto other = startAnother();
    const auto main = other->ports().at(0);
    const auto fixed = other->ports().at(1);
    // Until the connection has ended: the server has charged it by then.
    const auto fail = [&](const char* from) {
        Client client(main, from);
        client.login("user", "wrong");
        client.readUntil("Incorrect\r\n", 60000ms);
        EXPECT_TRUE(client.waitClosed(60000ms));
        return client.received;
    };
    for (const char* from : {"127.0.0.2", "127.0.0.1"}) {
        SCOPED_TRACE(from);
        // 20 s over two failures: beyond the threshold.
        EXPECT_EQ(fail(from), "Login: Password: Incorrect\r\n");
        EXPECT_EQ(fail(from), "Login: Password: Incorrect\r\n");
    }
    for (const auto port : {main, fixed}) {
        Client refused(port, "127.0.0.2");
        EXPECT_TRUE(refused.waitClosed());
        EXPECT_EQ(refused.received,
                  "Too many connections without a login from this address; try again later\r\n");
    }
    {
        Client own(main, "127.0.0.1");
        own.login();
        EXPECT_NE(own.readUntil("%\r\n").find("Logged in"), std::string::npos) << own.received;
    }
    // One failure (10 s) stays below the threshold; a login then clears it, so a second failure
    // does not add up to a refusal.
    EXPECT_EQ(fail("127.0.0.3"), "Login: Password: Incorrect\r\n");
    {
        Client user(main, "127.0.0.3");
        user.login();
        EXPECT_NE(user.readUntil("%\r\n").find("Logged in"), std::string::npos) << user.received;
    }
    EXPECT_EQ(fail("127.0.0.3"), "Login: Password: Incorrect\r\n");
    Client again(main, "127.0.0.3");
    EXPECT_NE(again.readUntil("Login: ").find("Login: "), std::string::npos) << again.received;
    again.socket.close();
    other->uninitialize();
    c.remove("TCP_login.penalty_failed");
    c.remove("TCP_login.penalty_min");
}

TEST_F(TcpServerTest, NoConfiguredPasswordRefusesLogin) {
    ConfigUtil::getInstance().setString("par.net.tcp.pass", "", false);
    Client client(mainPort);
    EXPECT_TRUE(client.waitClosed());
    EXPECT_EQ(client.received, "Login refused: no password is configured on the receiver\r\n");
}

TEST_F(TcpServerTest, NoAuthOnLoopbackSkipsTheDialogue) {
    ConfigUtil::getInstance().setBool("par.net.tcp.noauth", true, false);
    Client client(loopPort);
    client.send("print,/par/none\n");
    EXPECT_EQ(client.readUntil("\r\n").substr(0, 2), "ER");
}

// Login-free is our own account's alone: any account of this machine dials from the loopback, and
// another one is asked to log in.
TEST_F(TcpServerTest, NoAuthOnLoopbackIsOurOwnAccountsAlone) {
    if (const std::string why = testsupport::StrangerPort::impossible(); !why.empty()) {
        if (testsupport::runningInCi())
            FAIL() << why;
        GTEST_SKIP() << why;
    }
    ConfigUtil::getInstance().setBool("par.net.tcp.noauth", true, false);
    std::string problem;
    // Login-free, the terminal says nothing until it is asked; a login dialogue prompts.
    const long bytes = testsupport::strangerDials("127.0.0.1", loopPort, 1, problem, 3000ms);
    ConfigUtil::getInstance().setBool("par.net.tcp.noauth", false, false);
    ASSERT_GE(bytes, 0) << problem;
    EXPECT_GT(bytes, 0) << "another account was let in without a login";
}

// The loopback terminal serves one client at a time: one that connects as soon as the previous
// client has closed is served, not told the terminal is in use.
TEST_F(TcpServerTest, ALoopbackClientThatReconnectsAtOnceIsServed) {
    ConfigUtil::getInstance().setBool("par.net.tcp.noauth", true, false);
    for (int i = 0; i < 10; ++i) {
        Client client(loopPort);
        client.send("print,/par/none\n");
        EXPECT_EQ(client.readUntil("\r\n").substr(0, 2), "ER")
            << "connection " << i << ": " << client.received;
        client.socket.close();
    }
    ConfigUtil::getInstance().setBool("par.net.tcp.noauth", false, false);
}

// Loopback servers can be made login-free by a setting; the login time-out is a setting too.
TEST_F(TcpServerTest, LoginFreeLoopbackTerminalsAndTheLoginTimeOutSetting) {
    auto& c = ConfigUtil::getInstance();
    c.addString(TCPConnectionController::kLoopNoAuthKey, "true");
    c.addString(TCPConnectionController::kLoginTimeoutKey, "1");
    TCPConnectionController::limits().loginTimeout = 3600s;
    auto other = startAnother();
    Client loop(other->ports().at(2));
    loop.send("print,/par/none\n");
    EXPECT_EQ(loop.readUntil("\r\n").substr(0, 2), "ER");
    Client main(other->ports().at(0));
    // The setting (1 s) rules, not the limit of an hour: the generous wait tells the two apart.
    EXPECT_TRUE(main.waitClosed(60000ms));
    EXPECT_EQ(main.received, "Login: ");
    other->uninitialize();
    c.remove(TCPConnectionController::kLoopNoAuthKey);
    c.remove(TCPConnectionController::kLoginTimeoutKey);
}

// What a terminal may hold for a client that does not read comes from the shipped setting; a
// value that is no positive number keeps the bound with a line.
TEST_F(TcpServerTest, TheOutputBoundIsASetting) {
    auto& c = ConfigUtil::getInstance();
    const std::string key = "velcor_config.tcp_output_limit_kb";
    for (const auto& [text, refused] :
         std::vector<std::pair<std::string, bool>>{{"256", false}, {"0", true}, {"many", true}}) {
        SCOPED_TRACE(text);
        c.addString(key, text);
        Poco::AutoPtr<TCPConnectionSubsystem> other(new TCPConnectionSubsystem);
        // After the subsystem took its logger, which sets the logger's level.
        LogCapture log("TCPConnectionSubsystem");
        other->setBindHostForTesting("127.0.0.1");
        other->setup();
        EXPECT_EQ(TCPConnectionController::limits().maxQueuedBytes, 256u * 1024u);
        EXPECT_EQ(
            log.count("velcor_config.tcp_output_limit_kb is not a positive number of KiB; 262144 bytes kept"),
            refused ? 1u : 0u)
            << log.all();
        other->uninitialize();
        c.remove(key);
    }
}

// A main port that another program listens on (one that allows sharing it, too) costs that door
// only: the set-up goes on, the port is not shared (the other program keeps every connection), and
// the door serves once the other has let go.
TEST_F(TcpServerTest, AMainPortHeldByAnotherProgramIsNotSharedAndServedOnceFree) {
    auto other = std::make_unique<Poco::Net::ServerSocket>();
    other->bind(Poco::Net::SocketAddress("127.0.0.1", 0), true, true);
    other->listen(4);
    const unsigned short port = other->address().port();
    auto& c = ConfigUtil::getInstance();
    const std::string was = cfg("par.net.tcp.port");
    c.setString("par.net.tcp.port", std::to_string(port), false);
    c.addString("velcor_config.port_retry_ms", "50");
    Poco::AutoPtr<TCPConnectionSubsystem> second(new TCPConnectionSubsystem);
    second->setBindHostForTesting("127.0.0.1");
    ASSERT_NO_THROW(second->setup());
    second->start();
    // Held for twenty tries: the door is tried again, not once.
    std::this_thread::sleep_for(1s);
    {
        Client knock(port);
        Poco::Net::StreamSocket taken = other->acceptConnection();
        EXPECT_TRUE(taken.impl()->initialized()) << "the other program's listener took it";
    }
    other.reset();
    std::string prompt;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (prompt.find("Login: ") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        try {
            Client client(port);
            prompt = client.readUntil("Login: ", 5000ms);
        } catch (const Poco::Exception&) {
            std::this_thread::sleep_for(50ms);
        }
    }
    EXPECT_NE(prompt.find("Login: "), std::string::npos) << prompt;
    second->uninitialize();
    c.remove("velcor_config.port_retry_ms");
    c.setString("par.net.tcp.port", was, false);
}

// A second program of the same account that asks to share a port binds none of the servers'.
TEST_F(TcpServerTest, NoServerSharesItsPort) {
    for (const unsigned short port : {mainPort, fixedPort, loopPort})
        EXPECT_FALSE(testsupport::portShareable(port)) << port;
}

// A connection whose thread cannot be started, at any of the servers, is told so before any
// prompt (not that a client holds the terminal: none does); the server goes on and serves the
// next one.
TEST_F(TcpServerTest, AConnectionWithoutAThreadIsRefusedWithALineAndTheNextIsServed) {
    for (const unsigned short port : {mainPort, fixedPort, loopPort}) {
        util::failClientThreads(1);
        Client refused(port);
        EXPECT_TRUE(refused.waitClosed());
        EXPECT_EQ(refused.received, "The receiver cannot serve a terminal now; try again\r\n") << port;
        Client next(port);
        next.login();
        EXPECT_NE(next.readUntil("%\r\n").find("Logged in"), std::string::npos)
            << port << ": " << next.received;
    }
}

// A login whose terminal cannot have its writer thread is refused with a line and never told it is
// logged in; the terminal is free again for the next login.
TEST_F(TcpServerTest, ALoginWhoseTerminalCannotStartIsRefusedBeforeAnyGreeting) {
    Client first(mainPort);
    first.readUntil("Login: ");
    // The connection's own thread runs already: the next thread started is its terminal's writer.
    util::failClientThreads(1);
    first.login();
    EXPECT_TRUE(first.waitClosed());
    EXPECT_EQ(first.received, "Login: Password: The receiver cannot serve a terminal now; try again\r\n");
    ASSERT_TRUE(eventually([] { return allNamesFree(); }, 60000ms));
    Client next(mainPort);
    next.login();
    EXPECT_EQ(next.readUntil("%\r\n"), "Login: Password: RE019%Logged in on /dev/tcp/a%\r\n");
    next.send("%p%print,/par/none\r\n");
    EXPECT_NE(next.readUntil("%p%").find("ER"), std::string::npos) << next.received;
}

// A get or put whose relay thread cannot be started answers its command and then says why; the
// link to the transfer server is reset (a put is never stored from it), a put's bytes never run
// as commands, and the terminal answers commands again.
TEST_F(TcpServerTest, ATransferWhoseRelayCannotStartIsRefusedWithALine) {
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    connections::PortServices::instance().dtpPort = server.address().port();
    const std::string why = "ERROR: the receiver cannot start a transfer now; try again\r\n";
    const auto resetLink = [&server] {
        if (!server.poll(Poco::Timespan(30, 0), Poco::Net::Socket::SELECT_READ))
            return false;
        Poco::Net::StreamSocket peer = server.acceptConnection();
        peer.setReceiveTimeout(Poco::Timespan(30, 0));
        char buffer[4096];
        try {
            while (peer.receiveBytes(buffer, sizeof buffer) > 0) {
            }
        } catch (const Poco::Net::ConnectionResetException&) {
            return true;
        }
        return false;
    };
    Client client(mainPort);
    client.login();
    client.readUntil("%\r\n");
    for (const std::string command :
         {"%g%get,/x:{1,4096}\r\n", "%g%put,/x:{1,4096}\r\n%inj%print,/par/none\r\n"}) {
        client.received.clear();
        util::failClientThreads(1);
        client.send(command);
        EXPECT_EQ(client.readUntil(why), "RE003%g%\r\n" + why) << command;
        EXPECT_TRUE(resetLink()) << command;
        // A put's rest is dropped until the client has been quiet for its time-out.
        if (command.find("put") != std::string::npos)
            std::this_thread::sleep_for(2s);
        client.received.clear();
        client.send("%p%print,/par/none\r\n");
        EXPECT_NE(client.readUntil("%p%").find("ER"), std::string::npos) << client.received;
        EXPECT_EQ(client.received.find("%inj%"), std::string::npos) << client.received;
        EXPECT_EQ(cfg("par.dev.tcp.a.imode"), "cmd");
    }
}

TEST_F(TcpServerTest, FixedTerminalHeldByTheMainServerIsRefused) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<Client>(mainPort));
        clients.back()->login();
        clients.back()->readUntil("%\r\n");
    }
    EXPECT_NE(clients[2]->received.find("/dev/tcp/c"), std::string::npos);
    Client fixed(fixedPort);
    EXPECT_TRUE(fixed.waitClosed(60000ms));
    EXPECT_EQ(fixed.received, "The requested terminal is in use\r\n");
    clients.pop_back();  // tcp_c is given back
    ASSERT_TRUE(eventually([] { return !ConfigUtil::getInstance().termNames.getClient("tcp_c"); }, 60000ms));
    Client retry(fixedPort);
    retry.login();
    EXPECT_NE(retry.readUntil("%\r\n").find("/dev/tcp/c"), std::string::npos);
}

TEST_F(TcpServerTest, EachClientGetsItsOwnMessages) {
    Client a(mainPort);
    a.login();
    a.readUntil("%\r\n");
    Client b(mainPort);  // after a holds tcp_a
    b.login();
    b.readUntil("%\r\n");
    ASSERT_TRUE(world->deliver("tcp_a", "AAmsg"));
    ASSERT_TRUE(world->deliver("tcp_b", "BBmsg"));
    EXPECT_NE(a.readUntil("AAmsg").find("AAmsg"), std::string::npos);
    EXPECT_NE(b.readUntil("BBmsg").find("BBmsg"), std::string::npos);
    EXPECT_EQ(a.received.find("BBmsg"), std::string::npos);
    EXPECT_EQ(b.received.find("AAmsg"), std::string::npos);
}

// A burst queued faster than the writer sends goes out in batches: every message whole, once,
// in the order written.
TEST_F(TcpServerTest, ABurstArrivesWholeAndInOrder) {
    Client client(mainPort);
    client.login();
    client.readUntil("%\r\n");
    client.received.clear();
    std::string expected, last;
    for (int i = 0; i < 3000; ++i) {
        last = "<" + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), '.') + ">";
        ASSERT_TRUE(world->deliver("tcp_a", last));
        expected += last;
    }
    client.readUntil(last, 60000ms);
    EXPECT_EQ(client.received, expected);
}

TEST_F(TcpServerTest, ClientThatStopsReadingIsClosed) {
    TCPConnectionController::limits().maxQueuedBytes = 256u * 1024u;
    Client client(mainPort);
    client.login();
    client.readUntil("%\r\n");
    const std::string block(64 * 1024, 'x');
    int written = 0;
    while (written < 2000 && world->deliver("tcp_a", block)) {
        ++written;
    }
    EXPECT_TRUE(client.waitClosed());  // the server gave up on the client
    for (int i = 0; i < 100 && ConfigUtil::getInstance().termNames.getClient("tcp_a"); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(ConfigUtil::getInstance().termNames.getClient("tcp_a"), nullptr);
}

// A get waits for its client; one that takes nothing for the stall limit ends the transfer and is
// told why after the bytes it had, and its terminal answers commands again.
TEST_F(TcpServerTest, ATransferToAClientThatTakesNothingEndsWithALine) {
    TCPConnectionController::limits().relayQueueBytes = 64u * 1024u;
    TCPConnectionController::limits().relayStall = 1000ms;
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    connections::PortServices::instance().dtpPort = server.address().port();
    Client client(mainPort);
    client.login();
    client.readUntil("%\r\n");
    client.received.clear();
    client.send("%g%get,/x:{1,4096}\r\n");
    ASSERT_TRUE(server.poll(Poco::Timespan(30, 0), Poco::Net::Socket::SELECT_READ))
        << client.readUntil("\r\n");
    Poco::Net::StreamSocket peer = server.acceptConnection();
    // The data-transfer server's side: sends until the transfer is ended from the terminal's end.
    std::thread feeder([&peer] {
        const std::string block(4096, 'd');
        peer.setSendTimeout(Poco::Timespan(0, 200000));
        for (const auto until = std::chrono::steady_clock::now() + 60s;
             std::chrono::steady_clock::now() < until;) {
            try {
                if (peer.sendBytes(block.data(), static_cast<int>(block.size())) <= 0)
                    break;
            } catch (const Poco::TimeoutException&) {
            } catch (const Poco::Exception&) {
                break;
            }
        }
    });
    // The client reads nothing until the terminal is back in command mode.
    EXPECT_TRUE(eventually([] { return cfg("par.dev.tcp.a.imode") == "cmd"; }, 30000ms));
    const std::string why = "ERROR: transfer stopped: the client took no data for 1 s\r\n";
    client.readUntil(why, 30000ms);
    feeder.join();
    ASSERT_FALSE(client.closed);
    ASSERT_GT(client.received.size(), why.size() + 10);
    EXPECT_EQ(client.received.substr(0, 10), "RE003%g%\r\n");
    EXPECT_EQ(client.received.substr(client.received.size() - why.size()), why);
    const std::string data = client.received.substr(10, client.received.size() - 10 - why.size());
    EXPECT_EQ(data.find_first_not_of('d'), std::string::npos);
    client.received.clear();
    client.send("%p%print,/par/none\r\n");
    EXPECT_NE(client.readUntil("%p%").find("ER"), std::string::npos) << client.received;
}

// A get to a client that has stopped reading, ended by another terminal's set of the port's mode:
// the relay stops waiting for room at once, not after the stall limit; the client reads the ended
// line after the bytes it had, and its terminal answers again.
TEST_F(TcpServerTest, AnotherTerminalEndsAGetToAClientThatStoppedReading) {
    TCPConnectionController::limits().relayStall = 10min;
    Client client(mainPort);
    client.socket.setReceiveBufferSize(65536);
    client.login();
    client.readUntil("%\r\n");
    client.received.clear();
    std::string file;
    for (int i = 0; file.size() < 1024u * 1024u; ++i)
        file += numbered(i, 1000);
    TransferServer transfers;
    transfers.serve(file, true);
    client.send("%g%get,/x.bin:{1,4096}\r\n");
    ASSERT_TRUE(eventually([&] { return transfers.blocked(); }, 60s)) << "the relay waits for room";
    setAndNotify("par.dev.tcp.a.imode", "cmd");
    EXPECT_TRUE(eventually([&] { return transfers.reset(); }, 60s));
    const std::string ended = "ERROR: the transfer was ended on the receiver\r\n";
    client.readUntil(ended, 60s);
    ASSERT_FALSE(client.closed);
    ASSERT_GT(client.received.size(), ended.size());
    EXPECT_EQ(client.received.substr(client.received.size() - ended.size()), ended);
    EXPECT_EQ(client.received.rfind("RE003%g%\r\n<000000>", 0), 0u);
    client.received.clear();
    client.send("%p%print,/par/none\r\n");
    EXPECT_NE(client.readUntil("%p%").find("ER"), std::string::npos) << client.received;
}

// A port that echoes or copies its output into a TCP terminal (as a web server's radio session
// does) stops when that terminal's connection ends: the settings drop it, an echo leaves the port
// in command mode, nothing reaches the terminal's next client, and nothing is written into the
// connection that is gone.
TEST_F(TcpServerTest, AnEchoOrCopyIntoATerminalEndsWithItsConnection) {
    for (const bool echo : {true, false}) {
        SCOPED_TRACE(echo ? "echo" : "copy of the output");
        // The last round's terminal gives its name back after its close: the messages name tcp/a.
        ASSERT_TRUE(eventually([] { return allNamesFree(); }, 30000ms));
        TestPort port("ser_a");
        std::unique_ptr<LogCapture> log;
        {
            Client client(mainPort);
            client.login();
            client.readUntil("%\r\n");
            // After the terminal, whose logger set-up would take the channel back.
            log = std::make_unique<LogCapture>("TCPConnectionController");
            if (echo) {
                client.send("%a%set,/par/dev/ser/a/echo,/cur/term\r\n");
                client.readUntil("%a%");
                client.send("%b%set,/par/dev/ser/a/imode,echo\r\n");
                client.readUntil("%b%");
                port.proc("radio bytes\r\n");
            } else {
                client.send("%a%set,/par/dev/ser/a/dup,/cur/term\r\n");
                client.readUntil("%a%");
                port.write("port output\r\n");
            }
            EXPECT_NE(client.readUntil(echo ? "radio bytes" : "port output")
                          .find(echo ? "radio bytes" : "port output"),
                      std::string::npos);
        }
        // The line comes once the settings are changed: after it, all is done.
        const std::string said = echo ? "par.dev.ser.a: the echo towards /dev/tcp/a (the port is in command mode) "
                                        "ends with that terminal's connection"
                                      : "par.dev.ser.a: the copy of its output to /dev/tcp/a ends with that "
                                        "terminal's connection";
        ASSERT_TRUE(eventually([&] { return log->count(said) > 0; }, 30000ms)) << log->all();
        EXPECT_EQ(cfg(echo ? "par.dev.ser.a.echo" : "par.dev.ser.a.dup"), "/dev/null");
        EXPECT_EQ(cfg("par.dev.ser.a.imode"), "cmd");
        EXPECT_EQ(log->count(said), 1u) << log->all();
        ASSERT_TRUE(eventually([] { return allNamesFree(); }, 30000ms));

        Client next(mainPort);
        next.login();
        next.readUntil("%\r\n");
        ASSERT_NE(next.received.find("Logged in on /dev/tcp/a"), std::string::npos) << next.received;
        port.clear();
        port.proc("%p%print,/par/none\r\n");
        port.write("later output\r\n");
        EXPECT_NE(port.written().find("%p%"), std::string::npos) << "the port answers commands";
        next.received.clear();
        next.send("%q%print,/par/none\r\n");
        next.readUntil("%q%");
        EXPECT_EQ(next.received.find("later output"), std::string::npos) << next.received;
        EXPECT_EQ(next.received.find("%p%"), std::string::npos) << next.received;
    }
}

// The fixed-terminal and loopback ports each keep a quarter of the main port's places for
// dialogues (at least two): 3 of 12 here.
TEST_F(TcpServerTest, TheOtherPortsKeepAQuarterOfThePlaces) {
    auto& config = ConfigUtil::getInstance();
    config.addString("TCP_login.dialogues", "12");
    TCPConnectionController::limits().loginTimeout = 3600s;
    TCPConnectionController::limits().loginGrace = 3600s;
    auto other = startAnother();
    for (const auto port : {other->ports().at(1), other->ports().at(2)}) {
        SCOPED_TRACE(port);
        std::vector<std::unique_ptr<Client>> held;
        for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
            held.push_back(std::make_unique<Client>(port, from));
            EXPECT_NE(held.back()->readUntil("Login: ", 60000ms).find("Login: "), std::string::npos) << from;
            if (held.size() == 3)
                EXPECT_FALSE(held.front()->waitClosed(200ms)) << "fewer than three places";
        }
        EXPECT_TRUE(held.front()->waitClosed(60000ms)) << "more than three places";
        EXPECT_FALSE(held[1]->waitClosed(200ms) || held[2]->waitClosed(200ms));
    }
    other->uninitialize();
    config.addString("TCP_login.dialogues", "3");
}

// A client that closes its side after the prompt has tried no password: its dialogue ends at once,
// told so without the failure delay, and no thread waits for it.
TEST_F(TcpServerTest, AHalfClosedConnectionEndsItsDialogueAtOnce) {
    TCPConnectionController::limits().failureDelay = 3600s;
    for (const char* sent : {"", "\r\n"}) {
        Client half(mainPort, "127.0.0.2");
        half.readUntil("Login: ");
        half.send(sent);
        half.socket.shutdownSend();
        EXPECT_TRUE(half.waitClosed(60000ms)) << "'" << sent << "'";
        EXPECT_EQ(half.received, "Login: Password: Incorrect\r\n");
    }
}

// A wrong password is told "Incorrect" after the delay by the server's timer: no thread of the
// server serves the connection meanwhile, and it keeps its place, the first a newcomer closes.
TEST_F(TcpServerTest, AWrongPasswordHoldsNoThreadDuringItsDelay) {
    TCPConnectionController::limits().failureDelay = 3600s;
    TCPConnectionController::limits().loginTimeout = 3600s;
    TCPConnectionController::limits().loginGrace = 3600s;
    std::vector<std::unique_ptr<Client>> wrong;
    for (const char* from : {"127.0.0.2", "127.0.0.3"}) {
        wrong.push_back(std::make_unique<Client>(mainPort, from));
        wrong.back()->login("user", "wrong");
    }
    EXPECT_TRUE(eventually([&] { return subsystem->connectionsServed() == 0; }, 60000ms))
        << subsystem->connectionsServed() << " connections still served";
    EXPECT_FALSE(wrong[0]->waitClosed(200ms) || wrong[1]->waitClosed(200ms)) << "answered before the delay";
    // Three places: the two refused and a fresh one; the next newcomer closes the oldest refused.
    Client fresh(mainPort, "127.0.0.4");
    EXPECT_NE(fresh.readUntil("Login: ", 60000ms).find("Login: "), std::string::npos);
    Client next(mainPort, "127.0.0.5");
    EXPECT_NE(next.readUntil("Login: ", 60000ms).find("Login: "), std::string::npos);
    EXPECT_TRUE(wrong[0]->waitClosed(60000ms));
    EXPECT_EQ(wrong[0]->received, "Login: Password: ");
    EXPECT_FALSE(wrong[1]->waitClosed(200ms) || fresh.waitClosed(200ms));
}

// The door's bookkeeping on its own: connections from chosen loopback addresses, accepted by the
// test's listener and told to the slots as the server does.
class TcpLoginSlotsTest : public ::testing::Test {
  protected:
    using Penalties = connections::login::SourcePenalties;
    void SetUp() override {
        loadConfig();
        TCPConnectionController::limits().loginGrace = 3600s;
    }
    void TearDown() override { TCPConnectionController::limits() = {}; }
    struct Conn {
        std::unique_ptr<Client> client;
        Poco::Net::StreamSocket server;
        std::shared_ptr<connections::login::DialogueState> state;
        bool admitted = false;
        bool closed() const { return state && state->evicted.load(); }
        std::string told() { return client->readUntil("\r\n", 60000ms); }
    };
    // A connection from `from`; one that the slots admit is served at once, unless it waits.
    Conn& open(TcpLoginSlots& slots, const char* from, bool served = true) {
        auto c = std::make_unique<Conn>();
        c->client = std::make_unique<Client>(listener.address().port(), from);
        c->server = listener.acceptConnection();
        c->admitted = slots.accepted(c->server);
        if (c->admitted && served)
            c->state = slots.started(c->server).state;
        conns.push_back(std::move(c));
        return *conns.back();
    }
    // Until the server's side has seen the client's half close.
    static bool seesEnd(const Conn& c) {
        pollfd p{c.server.impl()->sockfd(), POLLRDHUP, 0};
        return ::poll(&p, 1, 0) == 1;
    }
    std::shared_ptr<Penalties> penalties = std::make_shared<Penalties>();
    const Penalties::Clock::time_point now = Penalties::Clock::now();
    Poco::Net::ServerSocket listener{Poco::Net::SocketAddress("127.0.0.1", 0)};
    std::vector<std::unique_ptr<Conn>> conns;
};

// Before a login the receiver's own address closes no terminal and holds at most its share of the
// places, a newcomer of it beyond them taking the place of its oldest dialogue; strangers never
// close its dialogues. Once logged in with the password, it closes the idlest terminal of another
// address when every terminal is logged in; a stranger is told "in use" then, uncharged.
TEST_F(TcpLoginSlotsTest, TheOwnAddressEarnsWhatALoginGivesOnlyByLoggingIn) {
    TcpLoginSlots slots(2, 8, penalties, 2);  // the own address's share: 4
    auto& idlest = open(slots, "127.0.0.2");
    slots.loggedIn(idlest.server);
    idlest.state->lastInput.store(0);
    auto& busy = open(slots, "127.0.0.3");
    slots.loggedIn(busy.server);
    auto& stranger = open(slots, "127.0.0.4");
    EXPECT_FALSE(stranger.admitted);
    EXPECT_EQ(stranger.told(), "The requested terminal is in use\r\n");
    EXPECT_FALSE(penalties->marked("127.0.0.4", now)) << "charged for what no stranger causes";
    std::vector<Conn*> own;
    for (int i = 0; i < 4; ++i) {
        own.push_back(&open(slots, "127.0.0.1"));
        EXPECT_TRUE(own.back()->admitted) << i;
    }
    EXPECT_FALSE(idlest.closed() || busy.closed()) << "a terminal closed for a connection not logged in";
    // Beyond its share: the oldest of its dialogues that has not answered goes.
    own[0]->state->progress.store(connections::login::DialogueState::Answered);
    auto& fifth = open(slots, "127.0.0.1");
    EXPECT_TRUE(fifth.admitted);
    EXPECT_TRUE(own[1]->closed());
    EXPECT_FALSE(own[0]->closed() || own[2]->closed() || own[3]->closed());
    // Logged in by configuration, not by the password: it closes nothing.
    slots.loggedIn(own[2]->server);
    EXPECT_TRUE(slots.mayTakeTerminal(own[2]->server, false));
    EXPECT_FALSE(idlest.closed() || busy.closed());
    slots.loggedIn(own[3]->server);
    EXPECT_TRUE(slots.mayTakeTerminal(own[3]->server, true));
    EXPECT_TRUE(idlest.closed());
    EXPECT_FALSE(busy.closed());
    EXPECT_EQ(idlest.told(), "") << "closed without a line";
    EXPECT_TRUE(idlest.client->closed);

    // Strangers never close the own address's dialogues, also where nothing else could be closed.
    TcpLoginSlots door(5, 3, penalties, 2);
    auto& link = open(door, "127.0.0.1");
    auto& a = open(door, "127.0.0.5");
    auto& b = open(door, "127.0.0.6");
    auto& c = open(door, "127.0.0.7");
    EXPECT_TRUE(c.admitted);
    EXPECT_TRUE(a.closed());
    b.state->progress.store(connections::login::DialogueState::Verifying);
    c.state->progress.store(connections::login::DialogueState::Verifying);
    auto& d = open(door, "127.0.0.8");
    EXPECT_FALSE(d.admitted) << "closed a dialogue of the own address or one being checked";
    EXPECT_FALSE(link.closed() || b.closed() || c.closed());

    // Its unfinished dialogues reserve no terminal, at accept or at the login; and beyond its
    // share a newcomer of it closes its own oldest dialogue, never a stranger's, free places or not.
    TcpLoginSlots board(2, 8, penalties, 2);
    auto& waiting = open(board, "127.0.0.9");
    std::vector<Conn*> mine;
    for (int i = 0; i < 4; ++i)
        mine.push_back(&open(board, "127.0.0.1"));
    auto& user = open(board, "127.0.0.10");
    ASSERT_TRUE(user.admitted) << "the own address's dialogues kept a stranger out of the terminals";
    board.loggedIn(user.server);
    EXPECT_TRUE(board.mayTakeTerminal(user.server, true));
    auto& beyond = open(board, "127.0.0.1");
    EXPECT_TRUE(beyond.admitted);
    EXPECT_TRUE(mine[0]->closed()) << "its own oldest dialogue is kept";
    EXPECT_FALSE(waiting.closed()) << "a stranger's dialogue closed for the own address beyond its share";
    EXPECT_FALSE(mine[1]->closed() || mine[2]->closed() || mine[3]->closed());
}

// A dialogue's client that has closed its side holds its place and its address's share until the
// dialogue ends, and is the first a newcomer closes.
TEST_F(TcpLoginSlotsTest, AHalfClosedConnectionCountsUntilItsDialogueEnds) {
    TcpLoginSlots slots(5, 3, penalties, 2);
    auto& other = open(slots, "127.0.0.2");
    auto& half = open(slots, "127.0.0.2");
    half.client->socket.shutdownSend();
    ASSERT_TRUE(eventually([&] { return seesEnd(half); }, 60000ms));
    auto& third = open(slots, "127.0.0.2");
    EXPECT_FALSE(third.admitted) << "beyond the address's share";
    EXPECT_EQ(third.told(), "The requested terminal is in use\r\n");
    auto& fresh = open(slots, "127.0.0.3");
    EXPECT_TRUE(fresh.admitted);
    EXPECT_FALSE(half.closed()) << "a free place was there";
    auto& newcomer = open(slots, "127.0.0.4");
    EXPECT_TRUE(newcomer.admitted);
    EXPECT_TRUE(half.closed()) << "a newcomer closed an older one before the half-closed one";
    EXPECT_FALSE(other.closed() || fresh.closed());
    slots.ended(half.server);
    auto& again = open(slots, "127.0.0.2");
    EXPECT_TRUE(again.admitted) << "its share once its dialogue ended";
}

// What a newcomer may close. An address with one wrong password may close a dialogue within its
// grace, one that has done more may not, and a dialogue closed within its grace costs its address a
// second; a refused or barred one goes before any other.
TEST_F(TcpLoginSlotsTest, WhatANewcomerClosesAndWhatItCosts) {
    using Reason = Penalties::Reason;
    using State = connections::login::DialogueState;
    TcpLoginSlots slots(5, 3, penalties, 2);
    penalties->add("127.0.0.9", Reason::Failed, now);  // one typo
    penalties->add("127.0.0.8", Reason::Failed, now);  // two
    penalties->add("127.0.0.8", Reason::Failed, now);
    auto& a = open(slots, "127.0.0.2");
    auto& b = open(slots, "127.0.0.3");
    auto& c = open(slots, "127.0.0.4");
    auto& suspect = open(slots, "127.0.0.8");
    EXPECT_FALSE(suspect.admitted);
    EXPECT_EQ(suspect.told(), "The requested terminal is in use\r\n");
    auto& user = open(slots, "127.0.0.9");
    EXPECT_TRUE(user.admitted);
    EXPECT_TRUE(a.closed());
    EXPECT_TRUE(penalties->marked("127.0.0.2", now));
    EXPECT_FALSE(penalties->suspect("127.0.0.2", now)) << "closed within its grace: a second";
    slots.ended(a.server);
    // A record alone does not put a dialogue first.
    auto& x = open(slots, "127.0.0.5");
    EXPECT_TRUE(x.admitted);
    EXPECT_TRUE(b.closed());
    EXPECT_FALSE(user.closed());
    slots.ended(b.server);
    slots.ended(user.server);
    auto& back = open(slots, "127.0.0.2");
    EXPECT_TRUE(back.admitted);
    c.state->progress.store(State::Answered);
    x.state->progress.store(State::Answered);
    auto& next = open(slots, "127.0.0.6");
    EXPECT_TRUE(next.admitted);
    EXPECT_TRUE(back.closed()) << "the silent one goes first";
    slots.ended(back.server);
    // A refused login waiting for its answer, and a dialogue whose address is barred, go before
    // older ones.
    next.state->progress.store(State::Refused);
    auto& first = open(slots, "127.0.0.7");
    EXPECT_TRUE(next.closed());
    EXPECT_FALSE(c.closed() || x.closed());
    slots.ended(next.server);
    for (int i = 0; i < 2; ++i)
        penalties->add("127.0.0.5", Reason::OverTime, now);
    ASSERT_TRUE(penalties->refused("127.0.0.5", now));
    open(slots, "127.0.0.10");
    EXPECT_TRUE(x.closed());
    EXPECT_FALSE(c.closed() || first.closed());
}

// A dialogue closed for a newcomer within its grace costs its address a second; ten when another of
// the address was closed moments before, whatever the dialogue did, so that strangers who come back
// at once are barred soon however they behave once in. A user whose try was closed, or who mistyped
// once, and who comes back later is not made suspect by the next close.
TEST_F(TcpLoginSlotsTest, WhatADialogueClosedWithinItsGraceCosts) {
    using State = connections::login::DialogueState;
    enum class Before { nothing, record, closedLongAgo, closedJustNow };
    struct Case {
        const char* host;
        Before before;
        int progress;
        bool ten;
    };
    const std::vector<Case> cases = {
        {"127.0.0.2", Before::closedJustNow, State::Silent, true},
        {"127.0.0.3", Before::closedJustNow, State::Answered, true},
        {"127.0.0.4", Before::nothing, State::Silent, false},
        {"127.0.0.5", Before::nothing, State::Answered, false},
        {"127.0.0.6", Before::record, State::Answered, false},
        {"127.0.0.7", Before::closedLongAgo, State::Answered, false},
    };
    TcpLoginSlots slots(5, 1, penalties, 2);
    for (const auto& c : cases) {
        const auto at = c.before == Before::closedLongAgo ? now - 2 * connections::login::kComesBack : now;
        if (c.before != Before::nothing)
            penalties->add(c.host, Penalties::Reason::NoLogin, at);
        if (c.before == Before::closedJustNow || c.before == Before::closedLongAgo)
            penalties->noteClosed(c.host, at);
        auto& d = open(slots, c.host);
        d.state->progress.store(c.progress);
        auto& newcomer = open(slots, "127.0.0.9");
        EXPECT_TRUE(d.closed()) << c.host;
        EXPECT_EQ(penalties->left(c.host, Penalties::Clock::now()) > 5, c.ten) << c.host;
        slots.ended(d.server);
        slots.ended(newcomer.server);
        penalties->forgive("127.0.0.9");
    }
}

// When every place is taken, a stranger's second connection closes the first of its own address
// before another address's dialogue.
TEST_F(TcpLoginSlotsTest, AStrangersSecondConnectionTakesThePlaceOfItsFirst) {
    TcpLoginSlots slots(5, 3, penalties, 2);
    auto& other = open(slots, "127.0.0.2");
    auto& first = open(slots, "127.0.0.3");
    auto& third = open(slots, "127.0.0.4");
    auto& second = open(slots, "127.0.0.3");
    EXPECT_TRUE(second.admitted);
    EXPECT_TRUE(first.closed());
    EXPECT_FALSE(other.closed() || third.closed());
}

// A connection still waiting for a thread is the newest, not the first to go; nor is one whose
// prompt went out a moment ago, though silent, before an older one that has typed.
TEST_F(TcpLoginSlotsTest, TheNewestConnectionIsNotTheFirstToGo) {
    TcpLoginSlots slots(5, 2, penalties, 2);
    auto& older = open(slots, "127.0.0.2");
    auto& waiting = open(slots, "127.0.0.3", false);
    auto& newcomer = open(slots, "127.0.0.4");
    EXPECT_TRUE(newcomer.admitted);
    EXPECT_TRUE(older.closed());
    waiting.state = slots.started(waiting.server).state;
    EXPECT_FALSE(waiting.closed());
    waiting.state->progress.store(connections::login::DialogueState::Typing);
    slots.ended(older.server);
    open(slots, "127.0.0.5");
    EXPECT_TRUE(waiting.closed()) << "closed the fresh prompt first";
    EXPECT_FALSE(newcomer.closed());
}

// A refused login kept for its delayed answer keeps its place until then, its thread gone; told
// "Incorrect" when due, or closed without it for a newcomer.
TEST_F(TcpLoginSlotsTest, ARefusedLoginWaitsForItsAnswerWithoutAThread) {
    using State = connections::login::DialogueState;
    TcpLoginSlots slots(5, 2, penalties, 2);
    auto& soon = open(slots, "127.0.0.2");
    soon.state->progress.store(State::Refused);
    soon.state->failure.store(static_cast<int>(Penalties::Reason::Failed));
    ASSERT_TRUE(slots.refuseLater(soon.server, Penalties::Clock::now() + 100ms));
    slots.ended(soon.server);  // its thread is done
    EXPECT_GT(penalties->left("127.0.0.2", Penalties::Clock::now()), 2) << "charged as it was refused";
    EXPECT_EQ(soon.client->readUntil("\r\n", 60000ms), "Incorrect\r\n");
    EXPECT_TRUE(soon.client->waitClosed());
    auto& later = open(slots, "127.0.0.3");
    later.state->progress.store(State::Refused);
    ASSERT_TRUE(slots.refuseLater(later.server, Penalties::Clock::now() + 3600s));
    slots.ended(later.server);
    auto& held = open(slots, "127.0.0.4");
    EXPECT_TRUE(held.admitted);
    EXPECT_FALSE(later.closed()) << "its place was free";
    auto& newcomer = open(slots, "127.0.0.5");
    EXPECT_TRUE(newcomer.admitted);
    EXPECT_TRUE(later.closed());
    EXPECT_TRUE(later.client->waitClosed());
    EXPECT_EQ(later.client->received, "");
    EXPECT_FALSE(held.closed());
}

TEST(TcpLoginTest, TheOrderInWhichANewcomerClosesDialogues) {
    using connections::login::closingOrder;
    using connections::login::DialogueView;
    using connections::login::kKeep;
    using State = connections::login::DialogueState;
    const auto view = [](int progress, bool pastGrace = false) {
        DialogueView d;
        d.pastGrace = pastGrace;
        d.progress = progress;
        return d;
    };
    DialogueView gone = view(State::Answered), barred = view(State::Answered), suspect = view(State::Silent);
    gone.gone = true;
    barred.barred = true;
    suspect.suspect = true;
    DialogueView own = view(State::Silent, true), ownGone = own, fresh = view(State::Silent),
                 sameAddress = view(State::Answered);
    sameAddress.sameAddress = true;
    fresh.fresh = true;
    own.own = true;
    ownGone.own = true;
    ownGone.gone = true;
    struct Case {
        const char* what;
        DialogueView dialogue;
        int forClean, forSuspect, forOwn;
    };
    // Lower goes first; the newcomer is a clean stranger, a suspect one, or of the own address.
    const std::vector<Case> cases = {
        {"client gone", gone, 0, 0, 0},
        {"address barred", barred, 0, 0, 0},
        {"told its login was wrong", view(State::Refused), 0, 0, 0},
        {"address suspect", suspect, 3, 3, 3},
        {"past its grace, silent", view(State::Silent, true), 6, 6, 6},
        {"past its grace, answered", view(State::Answered, true), 8, 8, 8},
        {"of the newcomer's own address, answered", sameAddress, 8, 8, 8},
        {"within its grace, silent", view(State::Silent), 9, kKeep, 9},
        {"prompted a moment ago, silent", fresh, 10, kKeep, 10},
        {"within its grace, typing", view(State::Typing), 10, kKeep, 10},
        {"within its grace, answered", view(State::Answered), 11, kKeep, 11},
        {"password being checked", view(State::Verifying), kKeep, kKeep, kKeep},
        {"own, past its grace", own, kKeep, kKeep, 106},
        {"own, client gone", ownGone, kKeep, kKeep, 100},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(closingOrder(c.dialogue, false, false), c.forClean) << c.what;
        EXPECT_EQ(closingOrder(c.dialogue, false, true), c.forSuspect) << c.what;
        EXPECT_EQ(closingOrder(c.dialogue, true, false), c.forOwn) << c.what;
    }
}

TEST(TcpLoginTest, LineReaderEndsLinesAtCrLfLfOrCrAndRefusesLongOnes) {
    using Reader = connections::login::LoginLineReader;
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
        Reader::Result last;
    };
    const std::vector<Case> cases = {
        {{"user\r\npass\r\n"}, {"user", "pass"}, Reader::Result::NeedMore},
        {{"user\r", "\npass\n"}, {"user", "pass"}, Reader::Result::NeedMore},  // CR LF split across reads
        {{"user\rpass\r"}, {"user", "pass"}, Reader::Result::NeedMore},
        {{"\n\n"}, {"", ""}, Reader::Result::NeedMore},
        {{"us", "er"}, {}, Reader::Result::NeedMore},
        {{std::string(4096, 'a') + "\n"}, {std::string(4096, 'a')}, Reader::Result::NeedMore},
        {{std::string(4097, 'a') + "\n"}, {}, Reader::Result::TooLong},
        {{std::string(3000, 'a'), std::string(3000, 'a')}, {}, Reader::Result::TooLong},
    };
    for (const auto& c : cases) {
        Reader reader;
        for (const auto& chunk : c.chunks)
            reader.feed(chunk.data(), chunk.size());
        std::vector<std::string> lines;
        std::string line;
        Reader::Result result;
        while ((result = reader.next(line)) == Reader::Result::Line)
            lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << c.chunks.front().substr(0, 20);
        EXPECT_EQ(result, c.last) << c.chunks.front().substr(0, 20);
    }
    Reader reader;
    reader.feed("a\r\nrest", 7);
    std::string line;
    ASSERT_EQ(reader.next(line), Reader::Result::Line);
    reader.takeRest(line);
    EXPECT_EQ(line, "rest");
}

TEST(TcpLoginTest, PenaltiesAddUpBarForGrowingTimesAndStayBounded) {
    using connections::login::SourcePenalties;
    using Reason = SourcePenalties::Reason;
    const auto t0 = SourcePenalties::Clock::now();
    SourcePenalties::Rules rules;  // 1, 5 and 10 s; barred beyond 15 s; at most 600 s
    rules.maxSources = 2;
    SourcePenalties p(rules);
    for (int i = 0; i < 15; ++i)
        p.add("10.0.0.1", Reason::NoLogin, t0);
    EXPECT_FALSE(p.refused("10.0.0.1", t0)) << "15 s is the threshold, not beyond it";
    EXPECT_TRUE(p.marked("10.0.0.1", t0));
    EXPECT_TRUE(p.suspect("10.0.0.1", t0)) << "more than one wrong password's worth";
    EXPECT_FALSE(p.suspect("10.0.0.1", t0 + 10s));
    p.add("10.0.0.1", Reason::NoLogin, t0);
    EXPECT_TRUE(p.refused("10.0.0.1", t0));
    EXPECT_TRUE(p.refused("10.0.0.1", t0 + 15s)) << "barred until all of it has run out";
    EXPECT_FALSE(p.refused("10.0.0.1", t0 + 16s));
    // Each time it comes back and earns a bar, the bar lasts twice as long, up to the most.
    auto t = t0 + 16s;
    for (const long long bar : {30, 60, 120, 240, 480, 600, 600}) {
        p.add("10.0.0.1", Reason::OverTime, t);
        EXPECT_FALSE(p.refused("10.0.0.1", t)) << bar;
        p.add("10.0.0.1", Reason::OverTime, t);
        EXPECT_TRUE(p.refused("10.0.0.1", t)) << bar;
        EXPECT_EQ(p.left("10.0.0.1", t), bar);
        t += std::chrono::seconds(bar);
        EXPECT_FALSE(p.refused("10.0.0.1", t)) << bar;
    }
    EXPECT_TRUE(p.marked("10.0.0.1", t + 599s)) << "the record outlives the penalty";
    EXPECT_FALSE(p.marked("10.0.0.1", t + 600s));
    // A failure long after the last one starts from now, not from what had run out.
    p.add("10.0.0.2", Reason::Failed, t0);
    p.add("10.0.0.2", Reason::Failed, t0 + 60s);
    EXPECT_EQ(p.left("10.0.0.2", t0 + 60s), 5);
    EXPECT_FALSE(p.suspect("10.0.0.2", t0 + 60s)) << "one wrong password is what a user does";
    p.add("10.0.0.2", Reason::None, t0 + 60s);
    EXPECT_EQ(p.left("10.0.0.2", t0 + 60s), 5);
    // The table is full: a third address goes untracked until a record has run out.
    for (int i = 0; i < 4; ++i)
        p.add("10.0.0.3", Reason::Failed, t0 + 60s);
    EXPECT_FALSE(p.refused("10.0.0.3", t0 + 60s));
    EXPECT_FALSE(p.marked("10.0.0.3", t0 + 60s));
    for (int i = 0; i < 4; ++i)
        p.add("10.0.0.3", Reason::Failed, t0 + 700s);
    EXPECT_TRUE(p.refused("10.0.0.3", t0 + 700s));
    p.forgive("10.0.0.3");
    EXPECT_FALSE(p.refused("10.0.0.3", t0 + 700s));
    EXPECT_FALSE(p.marked("10.0.0.3", t0 + 700s));
    for (const char* own : {"127.0.0.1", "::1"}) {
        for (int i = 0; i < 10; ++i)
            p.add(own, Reason::Failed, t0);
        EXPECT_FALSE(p.refused(own, t0)) << own;
        EXPECT_FALSE(p.marked(own, t0)) << own;
    }
}

TEST(TcpLoginTest, LoopbackPeersAndHashes) {
    using connections::login::isLoopbackPeer;
    EXPECT_TRUE(isLoopbackPeer("127.0.0.1:5000"));
    EXPECT_TRUE(isLoopbackPeer("127.1.2.3:1"));
    EXPECT_TRUE(isLoopbackPeer("[::1]:80"));
    EXPECT_TRUE(isLoopbackPeer("[::ffff:127.0.0.1]:80"));
    EXPECT_FALSE(isLoopbackPeer("192.168.1.5:5000"));
    EXPECT_FALSE(isLoopbackPeer("[::ffff:10.0.0.1]:80"));
    EXPECT_FALSE(isLoopbackPeer("?"));
    const std::string hash = connections::login::hashPassword("pw");
    EXPECT_TRUE(connections::login::isHashed(hash));
    EXPECT_NE(hash, connections::login::hashPassword("pw"));  // salted
    EXPECT_TRUE(connections::login::verifyPassword("pw", hash));
    EXPECT_FALSE(connections::login::verifyPassword("pW", hash));
    EXPECT_FALSE(connections::login::verifyPassword("pw", "pw"));
}

}  // namespace
