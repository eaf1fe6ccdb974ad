#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <Poco/Logger.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServerConnection.h>

#include "util/ClientServer.h"
#include "util/ClientThread.h"
#include "util/NetUtils.h"

namespace {

using namespace std::chrono_literals;

// Says "hi" and echoes until its client closes.
class Echo : public Poco::Net::TCPServerConnection {
  public:
    using Poco::Net::TCPServerConnection::TCPServerConnection;
    void run() override {
        socket().sendBytes("hi\n", 3);
        char buffer[256];
        for (int n; (n = socket().receiveBytes(buffer, sizeof buffer)) > 0;)
            socket().sendBytes(buffer, n);
    }
};

struct EchoFactory : Poco::Net::TCPServerConnectionFactory {
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& s) override {
        return new Echo(s);
    }
};

const std::string kRefused = "no room\n";

// Takes a while over its end once its client has gone, as a terminal that joins its writer does.
std::atomic<bool> g_lingerDone{false};
class Lingering : public Poco::Net::TCPServerConnection {
  public:
    using Poco::Net::TCPServerConnection::TCPServerConnection;
    void run() override {
        socket().sendBytes("hi\n", 3);
        char buffer[16];
        while (socket().receiveBytes(buffer, sizeof buffer) > 0) {
        }
        std::this_thread::sleep_for(300ms);
        g_lingerDone = true;
    }
};

struct LingeringFactory : Poco::Net::TCPServerConnectionFactory {
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& s) override {
        return new Lingering(s);
    }
};

template <class F>
bool waitFor(F done) {
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         std::chrono::steady_clock::now() < until;) {
        if (done())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

class Client {
  public:
    explicit Client(Poco::UInt16 port) : socket(Poco::Net::SocketAddress("127.0.0.1", port)) {
        socket.setReceiveTimeout(Poco::Timespan(60, 0));
    }
    // What comes until `text` has, or the server closes.
    std::string until(const std::string& text) {
        char buffer[256];
        while (got.find(text) == std::string::npos) {
            const int n = socket.receiveBytes(buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        return got;
    }
    Poco::Net::StreamSocket socket;
    std::string got;
};

struct Door {
    explicit Door(unsigned threads, unsigned queued = 4, std::chrono::milliseconds wait = 60s)
        : server(new EchoFactory, zek::net::listenExclusive("127.0.0.1", 0),
                 {"the test door", kRefused, threads, queued, wait}, Poco::Logger::get("ClientServerTest")) {
        server.start();
    }
    util::ClientServer server;
};

}  // namespace

// A connection whose thread cannot be started reads the door's line when no other thread runs;
// while one does, it waits and that thread serves it once its own client has gone; a wait past
// the bound ends with the line. The door serves the next connection afresh each time.
TEST(ClientServer, AConnectionWithoutAThreadWaitsForOneThatEndsOrIsToldSo) {
    Door door(4);
    util::failClientThreads(1);
    Client refused(door.server.port());
    EXPECT_EQ(refused.until("\n"), kRefused);
    Client next(door.server.port());
    EXPECT_EQ(next.until("hi\n"), "hi\n");

    util::failClientThreads(1);
    Client waiting(door.server.port());
    ASSERT_TRUE(waitFor([&] { return door.server.waiting() == 1; }));
    next.socket.shutdownSend();
    EXPECT_EQ(next.until("never"), "hi\n");
    EXPECT_EQ(waiting.until("hi\n"), "hi\n") << "the thread that ended took it";

    Door brief(4, 4, 200ms);
    Client running(brief.server.port());
    EXPECT_EQ(running.until("hi\n"), "hi\n");
    util::failClientThreads(1);
    Client tooLong(brief.server.port());
    EXPECT_EQ(tooLong.until("\n"), kRefused);
    running.socket.sendBytes("x\n", 2);
    EXPECT_EQ(running.until("x\n"), "hi\nx\n") << "still served";
}

// With every thread busy a connection waits for one; with the queue full too it is told so.
TEST(ClientServer, BeyondItsThreadsAndQueueAConnectionIsToldSo) {
    Door door(1, 1);
    Client first(door.server.port());
    EXPECT_EQ(first.until("hi\n"), "hi\n");
    Client queued(door.server.port());
    Client refused(door.server.port());
    EXPECT_EQ(refused.until("\n"), kRefused);
    first.socket.shutdownSend();
    EXPECT_EQ(queued.until("hi\n"), "hi\n");
}

// A door that goes waits for the connections that are ending: none of its threads runs on while
// the program unwinds what they use.
TEST(ClientServer, ADoorThatGoesWaitsForTheConnectionsThatAreEnding) {
    auto server =
        std::make_unique<util::ClientServer>(new LingeringFactory, zek::net::listenExclusive("127.0.0.1", 0),
                                             util::ClientServer::Door{"the test door", kRefused, 4, 4, 60s},
                                             Poco::Logger::get("ClientServerTest"));
    server->start();
    {
        Client client(server->port());
        EXPECT_EQ(client.until("hi\n"), "hi\n");
    }
    server.reset();
    EXPECT_TRUE(g_lingerDone.load()) << "a connection's thread outlived its door";
}
