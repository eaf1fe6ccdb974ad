#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <gtest/gtest.h>

#include "PortFixture.h"
#include "TestSupport.h"
#include "connections/OutputQueue.h"
#include "connections/TCPClientConnectionController.h"
#include "platform/RootPath.h"
#include "util/ClientThread.h"

namespace {

using namespace porttest;
using namespace std::chrono_literals;

std::string receive(Poco::Net::StreamSocket& s, const std::string& until) {
    std::string got;
    char buf[1024];
    s.setReceiveTimeout(Poco::Timespan(0, 200000));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        try {
            const int n = s.receiveBytes(buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        } catch (const Poco::TimeoutException&) {
        }
    }
    return got;
}

class TcpClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loadConfig();
        world = std::make_unique<PortWorld>();
        TCPClientConnectionController::maxBackoff() = 200ms;
    }
    void TearDown() override {
        ConfigUtil::getInstance().setBool("par.net.tcpc.enable", false, false);
        world.reset();
    }
    void configure(unsigned short port) {
        auto& c = ConfigUtil::getInstance();
        c.setUInt("par.net.tcpc.port", port, false);
        c.setBool("par.net.tcpc.enable", true, false);
    }
    // The port connected to `server`, whose side reads into a small buffer, past the greeting.
    Poco::Net::StreamSocket connectSlowPeer(Poco::Net::ServerSocket& server,
                                            TCPClientConnectionController& client) {
        configure(server.address().port());
        client.Connect("par.net.tcpc.enable");
        Poco::Net::StreamSocket peer = server.acceptConnection();
        peer.setReceiveBufferSize(65536);
        EXPECT_EQ(receive(peer, "\r\n\r\n"), "\r\n\r\n");
        return peer;
    }
    std::unique_ptr<PortWorld> world;
};

// A writer that cannot be started costs the messages that come before its next try; the first
// message after the retry time starts it.
TEST_F(TcpClientTest, AWriterThatCannotStartCostsOneMessageOnly) {
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    TCPClientConnectionController client("tcpc_a");
    connections::OutputQueue::startRetry() = 0ms;
    configure(server.address().port());
    // The first of the greeting's two line ends needs the writer.
    util::failClientThreads(1);
    EXPECT_TRUE(client.Connect("par.net.tcpc.enable"));
    Poco::Net::StreamSocket peer = server.acceptConnection();
    peer.sendBytes("print,/par/none\n", 16);
    const std::string got = receive(peer, "}\r\n");
    EXPECT_EQ(got.rfind("\r\nER", 0), 0u) << ::testing::PrintToString(got);
    connections::OutputQueue::startRetry() = 1000ms;
}

// While no writer can start, a stream of messages tries one start a stretch, not one a message.
TEST(OutputQueue, AWriterThatCannotStartIsTriedAgainOnceAStretch) {
    std::mutex mutex;
    std::vector<std::string> written;
    connections::OutputQueue queue("test port", 1 << 20, "the test does not read", Poco::Logger::get("test"),
                                   "test writer", [&](const std::string& text) {
                                       std::lock_guard<std::mutex> g(mutex);
                                       written.push_back(text);
                                   });
    connections::OutputQueue::startRetry() = 3600s;
    util::failClientThreads(2);
    for (int i = 0; i < 100; ++i)
        EXPECT_FALSE(queue.push("lost", connections::OutputKind::Stream)) << i;
    util::failClientThreads(0);
    connections::OutputQueue::startRetry() = 0ms;
    EXPECT_TRUE(queue.push("out", connections::OutputKind::Stream));
    EXPECT_TRUE(eventually(
        [&] {
            std::lock_guard<std::mutex> g(mutex);
            return written == std::vector<std::string>{"out"};
        },
        60000ms));
    connections::OutputQueue::startRetry() = 1000ms;
}

TEST_F(TcpClientTest, ConnectsAnswersAndReconnectsAfterTheServerDrops) {
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    TCPClientConnectionController client("tcpc_a");
    configure(server.address().port());
    EXPECT_TRUE(client.Connect("par.net.tcpc.enable"));  // returns at once; the port's thread connects
    Poco::Net::StreamSocket peer = server.acceptConnection();
    EXPECT_EQ(receive(peer, "\r\n\r\n"), "\r\n\r\n");
    // A quiet server is not dropped.
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(client.isConnected());
    peer.sendBytes("print,/par/none\n", 16);
    EXPECT_EQ(receive(peer, "\r\n").substr(0, 2), "ER");

    peer.close();
    Poco::Net::StreamSocket again = server.acceptConnection();  // reconnected by itself
    EXPECT_EQ(receive(again, "\r\n\r\n"), "\r\n\r\n");
    EXPECT_EQ(cfg("par.net.tcpc.error"), "0");

    ConfigUtil::getInstance().setBool("par.net.tcpc.enable", false, false);
    client.Connect("par.net.tcpc.enable");
    EXPECT_TRUE(eventually([&] { return !client.isConnected(); }));
}

// A server that stops reading holds up only this port: the thread that posts every port's
// messages never waits for it, the port holds its bound and drops whole messages beyond it, and
// what the server reads later is whole messages in order.
TEST_F(TcpClientTest, AServerThatStopsReadingHoldsUpOnlyThisPort) {
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    TCPClientConnectionController client("tcpc_a");
    LogCapture log("TCPClientConnectionController");
    Poco::Net::StreamSocket peer = connectSlowPeer(server, client);
    ASSERT_TRUE(eventually([&] { return client.isConnected(); }));
    // More than the socket buffers and the bound together.
    constexpr std::size_t kSize = 10000;
    constexpr int kCount = 2000;
    const auto most = postAll(client, kCount, kSize, [&] {
        ConfigUtil::getInstance().setBool("par.net.tcpc.enable", false, false);
        client.Connect("par.net.tcpc.enable");
    });
    ASSERT_TRUE(most) << "the posting thread waits for the server";
    EXPECT_LE(*most, TCPClientConnectionController::kOutputBound);
    EXPECT_EQ(
        log.count("(tcpc_a) output: the queue holds its bound of 1048576 bytes (the server does not read)"),
        1u)
        << log.all();

    std::string got;
    char buf[65536];
    peer.setReceiveTimeout(Poco::Timespan(2, 0));
    for (;;) {
        try {
            const int n = peer.receiveBytes(buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        } catch (const Poco::TimeoutException&) {
            if (client.queuedOutput() == 0)
                break;
        }
    }
    std::string rest;
    const std::vector<int> whole = numbers(got, kSize, &rest);
    EXPECT_EQ(rest, "") << "a message was cut";
    EXPECT_TRUE(wholeInOrder(whole));
    EXPECT_LT(static_cast<int>(whole.size()), kCount);
}

// A get to a server that has stopped reading, ended by another terminal's set of the port's mode:
// the relay stops waiting for room at once, not after the stall limit, and the server reads the
// ended line after the bytes it had; the port answers commands again.
TEST_F(TcpClientTest, AnEndedTransferStopsWaitingForAServerThatDoesNotRead) {
    // Far beyond the waits here: only the end of the transfer can end the relay's wait.
    OutputBoundStall stall(std::chrono::minutes(10));
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    TCPClientConnectionController client("tcpc_a");
    Poco::Net::StreamSocket peer = connectSlowPeer(server, client);
    std::string file;
    // More than the socket buffers and the bound together.
    for (int i = 0; file.size() < 8u * 1024u * 1024u; ++i)
        file += numbered(i, 1000);
    TransferServer transfers;
    transfers.serve(file);
    peer.sendBytes("%g%get,/x.bin:{1,4096}\r\n", 24);
    EXPECT_TRUE(eventually(
        [&] { return client.queuedOutput() + 1460 > TCPClientConnectionController::kOutputBound / 4; }, 60s))
        << "the relay waits for room";
    setAndNotify("par.dev.tcpc.a.imode", "cmd");
    EXPECT_TRUE(eventually([&] { return client.getMode() == connections::MODE_CMD; }, 60s));
    EXPECT_TRUE(eventually([&] { return transfers.reset(); }, 60s));
    const std::string ended = "ERROR: the transfer was ended on the receiver\r\n";
    std::string got;
    char buf[65536];
    peer.setReceiveTimeout(Poco::Timespan(0, 200000));
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         got.find(ended) == std::string::npos && std::chrono::steady_clock::now() < until;) {
        try {
            const int n = peer.receiveBytes(buf, sizeof buf);
            if (n <= 0)
                break;
            got.append(buf, static_cast<std::size_t>(n));
        } catch (const Poco::TimeoutException&) {
        }
    }
    ASSERT_GT(got.size(), ended.size());
    EXPECT_EQ(got.substr(got.size() - ended.size()), ended);
    EXPECT_EQ(got.rfind("RE003%g%\r\n<000000>", 0), 0u);
    peer.sendBytes("%p%print,/par/none\r\n", 20);
    EXPECT_NE(receive(peer, "%p%").find("%p%"), std::string::npos) << "the port answers again";
}

// A put whose server drops the connection ends with it: the transfer's link is reset, so nothing
// is stored, and the connection made again finds the port in command mode.
TEST_F(TcpClientTest, ADroppedConnectionEndsItsTransfer) {
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    TCPClientConnectionController client("tcpc_a");
    configure(server.address().port());
    client.Connect("par.net.tcpc.enable");
    {
        Poco::Net::StreamSocket peer = server.acceptConnection();
        EXPECT_EQ(receive(peer, "\r\n\r\n"), "\r\n\r\n");
        TransferServer transfers;
        transfers.serve();
        peer.sendBytes("%u%put,/r.bin:{300,4096}\r\nfirst bytes", 37);
        ASSERT_TRUE(eventually([&] { return transfers.connected(); }, 60s));
        EXPECT_EQ(client.getMode(), connections::MODE_DTP);
        peer.close();
        EXPECT_TRUE(eventually([&] { return transfers.reset(); }, 60s)) << "the put is cut, not stored";
    }
    EXPECT_TRUE(eventually([&] { return client.getMode() == connections::MODE_CMD; }, 60s));
    EXPECT_EQ(cfg("par.dev.tcpc.a.dtp"), "");
    Poco::Net::StreamSocket again = server.acceptConnection();
    EXPECT_EQ(receive(again, "\r\n\r\n"), "\r\n\r\n");
    again.sendBytes("%p%print,/par/none\r\n", 20);
    EXPECT_NE(receive(again, "%p%").find("%p%"), std::string::npos);
}

// A server that accepts and closes at once is dialled with the back-off of a refused connect,
// not again at once: by the third connection (1 s and 2 s of back-off in) only a few were made.
TEST_F(TcpClientTest, AServerThatAcceptsAndClosesIsDialledWithBackOff) {
    TCPClientConnectionController::maxBackoff() = 30s;
    Poco::Net::ServerSocket server(Poco::Net::SocketAddress("127.0.0.1", 0));
    std::atomic<int> accepted{0};
    std::atomic<bool> serving{true};
    std::thread closer([&] {
        while (serving) {
            if (!server.poll(Poco::Timespan(0, 100000), Poco::Net::Socket::SELECT_READ))
                continue;
            Poco::Net::StreamSocket peer = server.acceptConnection();
            ++accepted;
            peer.close();
        }
    });
    {
        TCPClientConnectionController client("tcpc_a");
        configure(server.address().port());
        client.Connect("par.net.tcpc.enable");
        EXPECT_TRUE(eventually([&] { return accepted.load() >= 3; }, 60000ms));
        // Without the back-off thousands come in that time; the fourth is due 4 s after the third.
        EXPECT_LT(accepted.load(), 10);
    }
    serving = false;
    closer.join();
}

TEST_F(TcpClientTest, RefusedConnectionIsRecorded) {
    // Claimed and never listened on: refused, whoever else runs beside.
    const auto closed = static_cast<unsigned short>(testsupport::freeLoopbackPort());
    TCPClientConnectionController client("tcpc_a");
    configure(closed);
    client.Connect("");
    EXPECT_TRUE(eventually([] { return cfg("par.net.tcpc.error") == "-3"; }));
    EXPECT_FALSE(client.isConnected());
}

// Pointed at one of the board's own doors on this machine, the port does not dial it: what it
// sends would come back as input. Whatever route set it, the stored setting is judged at the dial.
TEST_F(TcpClientTest, OneOfTheBoardsOwnDoorsIsNotDialled) {
    Poco::Net::ServerSocket door(Poco::Net::SocketAddress("127.0.0.1", 0));
    const std::string ports = platform::rootDir() + "/etc/zek/ports";
    std::filesystem::create_directories(platform::rootDir() + "/etc/zek");
    testsupport::writeFile(ports,
                           "tcp " + std::to_string(door.address().port()) + " receiver: TCP terminal\n");
    {
        TCPClientConnectionController client("tcpc_a");
        ConfigUtil::getInstance().setString("par.net.tcpc.addr", "127.0.0.1", false);
        configure(door.address().port());
        client.Connect("");
        EXPECT_TRUE(eventually([] { return cfg("par.net.tcpc.error") == "-3"; }));
        EXPECT_FALSE(door.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ)) << "dialled";
        EXPECT_FALSE(client.isConnected());
    }
    std::filesystem::remove(ports);
}

}  // namespace
