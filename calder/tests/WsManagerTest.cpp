// The WebSocket server over real loopback connections: the upgrade rules, the Origin rule, the
// session cookie and the bounds of connections, connections of sessions that end, the upgrade
// time-out and the accept loop after an error.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <gtest/gtest.h>

#include "CHTTPManager.h"
#include "CWSManager.h"
#include "LogCapture.h"
#include "WsRig.h"

namespace {

using namespace std::chrono_literals;
using tcp = boost::asio::ip::tcp;
// A client of the WebSocket server over TCP.
using WsClient = boost::beast::websocket::stream<tcp::socket>;

class WsManagerTest : public ::testing::Test {
  protected:
    void SetUp() override { start(); }
    void TearDown() override { stopServer(); }
    void start(const std::string& settings = "[service]\nws_port = 0\n"
                                             "allowed_origins = http://tool.example:3000, other.example\n") {
        backend = std::make_unique<wsrig::Backend>(settings);
        manager = std::make_unique<CWSManager>(backend->dispatcher.get());
        manager->upgradeTimeout = 300ms;
        manager->sessionCheck = 100ms;
        runner = std::thread([this] { manager->start(); });
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (manager->port() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
        ASSERT_NE(manager->port(), 0);
    }
    void stopServer() {
        if (manager) manager->stop();
        if (runner.joinable()) runner.join();
        manager.reset();
        backend.reset();
    }
    // Sends a request head and reads what comes back: up to the end of an answer's head, or
    // everything until the server closes.
    std::string exchange(tcp::socket& socket, const std::string& text) {
        boost::asio::write(socket, boost::asio::buffer(text));
        std::string got;
        char buffer[4096];
        boost::system::error_code ec;
        while (got.find("\r\n\r\n") == std::string::npos || got.compare(0, 12, "HTTP/1.1 101") != 0) {
            const auto n = socket.read_some(boost::asio::buffer(buffer), ec);
            if (ec) break;
            got.append(buffer, n);
        }
        return got;
    }
    tcp::socket connectRaw() {
        tcp::socket socket(clientIo);
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), manager->port()});
        return socket;
    }
    // True once the server has closed the connection (read gives end of file).
    static bool closedByServer(tcp::socket& socket) {
        char c;
        boost::system::error_code ec;
        socket.read_some(boost::asio::buffer(&c, 1), ec);
        return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
    }
    std::string upgrade(const std::string& extra, const std::string& method = "GET",
                        const std::string& version = "HTTP/1.1") {
        return method + " /ws " + version + "\r\nHost: 127.0.0.1:" + std::to_string(manager->port()) +
               "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
               extra + "\r\n";
    }

    std::unique_ptr<wsrig::Backend> backend;
    std::unique_ptr<CWSManager> manager;
    std::thread runner;
    boost::asio::io_context clientIo;
};

TEST_F(WsManagerTest, ServesRequestsOnTheLoopbackAddressOnly) {
    WsClient ws(clientIo);
    wsrig::connect(ws, manager->port());
    // The Echo managers answer on the server's own thread: that answer must not wait for itself.
    EXPECT_EQ(wsrig::roundTrip(ws, R"({"request":"GET","url":"/api/v2/receiver/x","body":{"a":1}})"),
              R"({"url":"/api/v2/receiver/x","success":true,"body":{"a":1}})");
    EXPECT_EQ(wsrig::roundTrip(ws, R"({"request":"GET","url":"/api/v2/receiver/y","body":{}})"),
              R"({"url":"/api/v2/receiver/y","success":true,"body":{}})");
    tcp::socket other(clientIo);
    boost::system::error_code ec;
    other.connect({boost::asio::ip::make_address("127.0.0.2"), manager->port()}, ec);
    EXPECT_EQ(ec, boost::asio::error::connection_refused);
}

// What a request's handler throws (a failed allocation) costs that connection, not the server:
// it is said once, and the next connection is served.
TEST_F(WsManagerTest, AHandlerThatThrowsLeavesTheServerServing) {
    LogCapture log;
    backend->before = [](const std::string& body) {
        if (body.find("fail") != std::string::npos)
            throw std::bad_alloc();
    };
    {
        WsClient ws(clientIo);
        wsrig::connect(ws, manager->port());
        ws.write(boost::asio::buffer(
            std::string(R"({"request":"GET","url":"/api/v2/receiver/x","body":{"fail":1}})")));
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (log.count("[Ex] ") == 0 && manager->port() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(manager->port(), 0) << "the server ended at a handler's exception";
    EXPECT_EQ(log.count("in the WebSocket server; its request is dropped, the server goes on"), 1);
    WsClient next(clientIo);
    wsrig::connect(next, manager->port());
    EXPECT_EQ(wsrig::roundTrip(next, R"({"request":"GET","url":"/api/v2/receiver/y","body":{"a":1}})"),
              R"({"url":"/api/v2/receiver/y","success":true,"body":{"a":1}})");
}

TEST_F(WsManagerTest, MessagesNestedDeeperThanSixtyFourLevelsAreRefusedAndTheConnectionServesOn) {
    WsClient ws(clientIo);
    wsrig::connect(ws, manager->port());
    const auto framed = [](const std::string& body) {
        return R"({"request":"GET","url":"/api/v2/receiver/x","body":)" + body + "}";
    };
    const std::string refused =
        R"({"url":"","success":false,"body":[{"message":"Cannot satisfy the request","details":"JSON nested deeper than 64 levels","code":"400"}]})";
    EXPECT_EQ(wsrig::roundTrip(ws, framed(std::string(100000, '['))), refused);
    EXPECT_EQ(wsrig::roundTrip(ws, framed(std::string(65, '[') + std::string(65, ']'))), refused);
    const std::string deepest = std::string(64, '[') + std::string(64, ']');
    EXPECT_EQ(wsrig::roundTrip(ws, framed(deepest)),
              R"({"url":"/api/v2/receiver/x","success":true,"body":)" + deepest + "}");
}

// A message is held whole before it is parsed: one above the REST body limit ends the connection
// (1009, too big) rather than be read into memory.
TEST_F(WsManagerTest, AMessageAboveTheRestLimitEndsTheConnection) {
    WsClient ws(clientIo);
    wsrig::connect(ws, manager->port());
    const std::string big = R"({"request":"GET","url":"/api/v2/receiver/x","body":")" +
                            std::string(CHTTPManager::kMaxRestBody, 'a') + "\"}";
    boost::system::error_code ec;
    ws.write(boost::asio::buffer(big), ec);
    boost::beast::flat_buffer in;
    ws.read(in, ec);
    EXPECT_EQ(ec, boost::beast::websocket::error::closed) << boost::beast::buffers_to_string(in.data()).substr(0, 80);
    EXPECT_EQ(ws.reason().code, boost::beast::websocket::close_code::too_big);
}

namespace {
// Answers a request again and again from a thread of its own, as a periodic request does, until
// the request's session is aborted.
class Ticker : public IRequestManager {
  public:
    using IRequestManager::IRequestManager;
    ~Ticker() override {
        stopped = true;
        if (runner.joinable())
            runner.join();
    }
    bool addClientRequest(std::shared_ptr<ClientRequest> r) override {
        auto to = r->getInterface();
        const std::string url = r->getUrl(true);
        runner = std::thread([this, to, url] {
            while (!stopped) {
                to->send("1", url, Permission::eptGet);
                std::this_thread::sleep_for(10ms);
            }
        });
        return true;
    }
    void abort(const std::string& session) override {
        aborted = session;
        stopped = true;
    }
    using IRequestManager::addClientRequest;
    std::atomic<bool> stopped{false};
    std::string aborted;
    std::thread runner;
};
}  // namespace

TEST_F(WsManagerTest, ASessionThatEndsHasItsSubscriptionsAborted) {
    Dispatcher own(&backend->link, backend->templates.get());
    auto* ticker = new Ticker(*backend->templates);
    own.addManager(Template::ettParameter, ticker);
    UserManagement::instance()->registerSession("TICK");
    {
        WsHarness server(&own);
        WsClient ws(clientIo);
        wsrig::connect(ws, server.port(), "User=token:TICK");
        ws.write(
            boost::asio::buffer(std::string(R"({"request":"GET","url":"/api/v2/receiver/x","body":{}})")));
        boost::beast::flat_buffer buffer;
        ws.read(buffer);
        EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()),
                  R"({"url":"/api/v2/receiver/x","success":true,"body":1})");
        // Logged out or expired: the next answer is not sent, and the session's requests end.
        UserManagement::instance()->removeSession("TICK");
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!ticker->stopped && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(ticker->stopped);
        EXPECT_EQ(ticker->aborted, "TICK");
        // Its thread ends before the connection goes, also when the abort never came.
        ticker->stopped = true;
        if (ticker->runner.joinable())
            ticker->runner.join();
        boost::system::error_code ec;
        ws.next_layer().close(ec);
    }
    own.stopDispatcher();
}

TEST_F(WsManagerTest, UpgradeRules) {
    LogCapture log;
    const std::string cookie = "Cookie: User=token:RIG\r\n";
    const std::string forbidden =
        R"([{"message":"Cannot satisfy the request","details":"Origin not allowed","code":"403"}])";
    const std::string port = std::to_string(manager->port());
    struct Row {
        std::string request;
        std::string answerStart;  // empty: closed without an answer
        std::string body;
    };
    const Row rows[] = {
        {upgrade(cookie), "HTTP/1.1 101 ", ""},
        {upgrade(cookie, "GET", "HTTP/1.0"), "", ""},
        {upgrade(cookie, "POST"), "", ""},
        {upgrade(""), "HTTP/1.1 401 ",
         R"([{"message":"Request not authorized","details":"Token undefined","code":"401"}])"},
        // Token lists and case, the session cookie after another one.
        {"GET /ws HTTP/1.1\r\nHost: x\r\nConnection: keep-alive, Upgrade\r\nUpgrade: WebSocket\r\n"
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
         "Cookie: a=1; User=token:RIG\r\n\r\n",
         "HTTP/1.1 101 ", ""},
        // Origins: the receiver's own page and the configured others pass; no other does, with or
        // without a cookie.
        {upgrade(cookie + "Origin: http://127.0.0.1:" + port + "\r\n"), "HTTP/1.1 101 ", ""},
        {upgrade(cookie + "Origin: http://tool.example:3000\r\n"), "HTTP/1.1 101 ", ""},
        {upgrade(cookie + "Origin: https://other.example\r\n"), "HTTP/1.1 101 ", ""},
        {upgrade(cookie + "Origin: http://evil.example\r\n"), "HTTP/1.1 403 ", forbidden},
        {upgrade("Origin: http://evil.example\r\n"), "HTTP/1.1 403 ", forbidden},
        {upgrade(cookie + "Origin: http://127.0.0.1:1\r\n"), "HTTP/1.1 403 ", forbidden},
        {upgrade(cookie + "Origin: null\r\n"), "HTTP/1.1 403 ", forbidden},
        // The handshake itself fails: the library answers, the loop goes on.
        {"GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n" + cookie + "\r\n",
         "HTTP/1.1 400 ", ""},
        {"garbage\r\n\r\n", "", ""},
    };
    for (const auto& row : rows) {
        auto socket = connectRaw();
        const std::string got = exchange(socket, row.request);
        EXPECT_EQ(got.substr(0, row.answerStart.size()), row.answerStart) << row.request << "\n-> " << got;
        if (row.answerStart.empty()) {
            EXPECT_EQ(got, "") << row.request;
        }
        if (!row.body.empty()) {
            EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), row.body);
            EXPECT_NE(got.find("Content-Type: application/json"), std::string::npos);
        }
    }
    // Each refusal is told once a stretch, however often it comes.
    EXPECT_EQ(log.count("not upgrade request"), 1);
    EXPECT_EQ(log.count("cookie not found in upgrade request"), 1);
    EXPECT_EQ(log.count("origin not allowed"), 1);
    EXPECT_EQ(log.count("error in websocket upgrade request"), 1);
}

// Nothing is read from a connection without a live session: its upgrade is refused with the
// answer a request without one gets, and the connection ends.
TEST_F(WsManagerTest, UpgradesWithoutALiveSessionAreRefused) {
    LogCapture log;
    UserManagement::instance()->registerSession("GONE");
    UserManagement::instance()->removeSession("GONE");
    const std::string undefined =
        R"([{"message":"Request not authorized","details":"Token undefined","code":"401"}])";
    const std::string unknown =
        R"([{"message":"Request not authorized","details":"Token not recognized","code":"401"}])";
    const std::pair<std::string, std::string> rows[] = {
        {"Cookie: theme=dark; User=secretvalue\r\n", undefined},
        {"Cookie:\r\n", undefined},
        {"Cookie: User=token:000000000000\r\n", unknown},
        {"Cookie: User=token:GONE\r\n", unknown},
    };
    for (const auto& [cookie, refusal] : rows) {
        auto socket = connectRaw();
        const std::string got = exchange(socket, upgrade(cookie));
        EXPECT_EQ(got.substr(0, 13), "HTTP/1.1 401 ") << cookie << got;
        EXPECT_NE(got.find("Content-Type: application/json"), std::string::npos) << got;
        EXPECT_EQ(got.substr(got.find("\r\n\r\n") + 4), refusal) << cookie;
        EXPECT_TRUE(closedByServer(socket)) << cookie;
    }
    EXPECT_EQ(log.count("User token not found: a cookie of 28 bytes"), 1);
    EXPECT_EQ(log.count("secretvalue"), 0);
    // A live session's upgrade is served beside them.
    WsClient ws(clientIo);
    wsrig::connect(ws, manager->port());
    EXPECT_EQ(wsrig::roundTrip(ws, R"({"request":"GET","url":"/api/v2/receiver/x","body":1})"),
              R"({"url":"/api/v2/receiver/x","success":true,"body":1})");
}

// A connection whose session ends (logged out, expired) is closed by the server, quiet or talking;
// another session's stays.
TEST_F(WsManagerTest, ConnectionsOfASessionThatEndsAreClosed) {
    LogCapture log;
    UserManagement::instance()->registerSession("GONE");
    // A session that expires within five seconds.
    ASSERT_TRUE(UserManagement::instance()->addUser("SHORT", "admin", 5));
    const auto open = [&](const std::string& cookie) {
        auto ws = std::make_unique<WsClient>(clientIo);
        wsrig::connect(*ws, manager->port(), cookie);
        return ws;
    };
    // Answers, then the end; a connection the server leaves open must not hold the test.
    const auto closedByServer = [](WsClient& ws) {
        for (;;) {
            pollfd ready{ws.next_layer().native_handle(), POLLIN, 0};
            if (::poll(&ready, 1, 60000) != 1)
                return false;
            char bytes[4096];
            boost::system::error_code ec;
            ws.next_layer().read_some(boost::asio::buffer(bytes), ec);
            if (ec)
                return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
        }
    };
    const std::string request = R"({"request":"GET","url":"/api/v2/receiver/x","body":1})";
    const std::string answer = R"({"url":"/api/v2/receiver/x","success":true,"body":1})";

    auto quiet = open("User=token:GONE");
    auto talking = open("User=token:GONE");
    auto expiring = open("User=token:SHORT");
    auto live = open("User=token:RIG");
    EXPECT_EQ(wsrig::roundTrip(*talking, request), answer);
    EXPECT_EQ(wsrig::roundTrip(*expiring, request), answer);
    UserManagement::instance()->removeSession("GONE");
    std::atomic<bool> sending{true};
    std::thread talker([&] {
        boost::system::error_code ec;
        while (sending && !ec) {
            talking->write(boost::asio::buffer(request), ec);
            std::this_thread::sleep_for(50ms);
        }
    });
    EXPECT_TRUE(closedByServer(*quiet));
    EXPECT_TRUE(closedByServer(*expiring));
    sending = false;
    talker.join();
    EXPECT_TRUE(closedByServer(*talking));
    EXPECT_EQ(wsrig::roundTrip(*live, request), answer);
    // Closing them is no error of the connection.
    EXPECT_EQ(log.count("error in data receive"), 0) << log.text();
}

// The connections of one session, and of all, are bounded: refused beyond with a clear answer, and
// a place comes back when a connection ends or its handshake fails.
TEST_F(WsManagerTest, ConnectionsOfOneSessionAndInAllAreBounded) {
    stopServer();
    start("[service]\nws_port = 0\nws_max_per_session = 2\nws_max_total = 3\n");
    UserManagement::instance()->registerSession("OTHER");
    const auto status = [&](const std::string& cookie, std::string* body = nullptr) {
        auto socket = connectRaw();
        const std::string got = exchange(socket, upgrade("Cookie: " + cookie + "\r\n"));
        if (body != nullptr)
            *body = got.substr(got.find("\r\n\r\n") + 4);
        return got.substr(0, 12);
    };
    // Handshakes that fail hold no place.
    for (int i = 0; i < 3; ++i) {
        auto socket = connectRaw();
        EXPECT_EQ(exchange(socket,
                           "GET /ws HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                           "Cookie: User=token:RIG\r\n\r\n")
                      .substr(0, 12),
                  "HTTP/1.1 400");
    }
    std::vector<std::unique_ptr<WsClient>> held;
    const auto hold = [&](const std::string& cookie) {
        held.push_back(std::make_unique<WsClient>(clientIo));
        wsrig::connect(*held.back(), manager->port(), cookie);
    };
    hold("User=token:RIG");
    hold("User=token:RIG");
    std::string body;
    EXPECT_EQ(status("User=token:RIG", &body), "HTTP/1.1 429");
    EXPECT_EQ(
        body,
        R"([{"message":"Cannot satisfy the request","details":"Too many WebSockets: at most 2 per session","code":"429"}])");
    hold("User=token:OTHER");
    EXPECT_EQ(status("User=token:OTHER", &body), "HTTP/1.1 503");
    EXPECT_EQ(
        body,
        R"([{"message":"Cannot satisfy the request","details":"WebSockets full: at most 3 in all","code":"503"}])");
    // One of the first session's goes: the other session has its place, once the server has seen it go.
    boost::system::error_code ec;
    held.front()->close(boost::beast::websocket::close_code::normal, ec);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::string got;
    while ((got = status("User=token:OTHER")) == "HTTP/1.1 503" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(got, "HTTP/1.1 101");
}

TEST_F(WsManagerTest, ASlowUpgradeHoldsOnlyItsOwnConnection) {
    auto slow = connectRaw();
    boost::asio::write(slow, boost::asio::buffer(std::string("GET /ws HTTP/1.1\r\nHost: x\r\n")));
    WsClient ws(clientIo);
    wsrig::connect(ws, manager->port());
    EXPECT_EQ(wsrig::roundTrip(ws, R"({"request":"GET","url":"/api/v2/receiver/x","body":1})"),
              R"({"url":"/api/v2/receiver/x","success":true,"body":1})");
    // The upgrade time-out closes the slow one (its wait is the server's, not this test's).
    EXPECT_TRUE(closedByServer(slow));
    EXPECT_EQ(wsrig::roundTrip(ws, R"({"request":"GET","url":"/api/v2/receiver/x","body":2})"),
              R"({"url":"/api/v2/receiver/x","success":true,"body":2})");
}

// The server's listening descriptor, found by its port.
int listeningDescriptor(unsigned short port) {
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
            ntohs(address.sin_port) == port &&
            ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0) {
            return fd;
        }
    }
    return -1;
}

TEST_F(WsManagerTest, AcceptsAgainAfterAnAcceptError) {
    LogCapture log;
    // A listening socket shut down for reading fails its accept (EINVAL) until it listens again,
    // as an accept fails while the process is out of descriptors.
    const int fd = listeningDescriptor(manager->port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::shutdown(fd, SHUT_RD), 0);
    // The failure is told once a stretch; the connection below is taken only by an accept tried
    // again after it.
    ASSERT_TRUE(log.waitFor("error in accept"));
    ASSERT_EQ(::listen(fd, 16), 0);
    // A socket bound to port 0 listens again on a fresh port.
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    WsClient ws(clientIo);
    wsrig::connect(ws, ntohs(address.sin_port));
    EXPECT_EQ(wsrig::roundTrip(ws, R"({"request":"GET","url":"/api/v2/receiver/x","body":3})"),
              R"({"url":"/api/v2/receiver/x","success":true,"body":3})");
}

// A port another program holds costs that door only: said once (not at every try), the server runs
// on and is tried again, and it serves once the port is free.
TEST(WsManager, APortHeldElsewhereIsSaidOnceAndServedOnceFree) {
    boost::asio::io_context io;
    auto taken =
        std::make_unique<tcp::acceptor>(io, tcp::endpoint{boost::asio::ip::make_address("127.0.0.1"), 0});
    const unsigned short port = taken->local_endpoint().port();
    LogCapture log;
    wsrig::Backend backend("[service]\nws_port = " + std::to_string(port) + "\nport_retry_ms = 50\n");
    CWSManager manager(backend.dispatcher.get());
    std::thread runner([&] { manager.start(); });
    const std::string held =
        "calder's WebSocket server port 127.0.0.1:" + std::to_string(port) + " cannot be had";
    ASSERT_TRUE(log.waitFor(held)) << log.text();
    // Twenty tries' time.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(log.count(held), 1) << log.text();
    EXPECT_EQ(manager.port(), 0);
    taken.reset();
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (manager.port() != port && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(manager.port(), port);
    EXPECT_TRUE(log.waitFor("is ours now")) << log.text();
    boost::asio::io_context client;
    WsClient ws(client);
    wsrig::connect(ws, port);
    EXPECT_EQ(wsrig::roundTrip(ws, R"({"request":"GET","url":"/api/v2/receiver/x","body":3})"),
              R"({"url":"/api/v2/receiver/x","success":true,"body":3})");
    manager.stop();
    runner.join();
}

TEST(WsManager, StopBeforeStartAndFromAnotherThread) {
    wsrig::Backend backend("[service]\nws_port = 0\n");
    {
        CWSManager manager(backend.dispatcher.get());
        manager.stop();
        manager.start();  // returns at once
        manager.stop();
    }
    CWSManager manager(backend.dispatcher.get());
    std::thread runner([&] { manager.start(); });
    while (manager.port() == 0) std::this_thread::sleep_for(5ms);
    manager.stop();
    runner.join();
    EXPECT_EQ(manager.port(), 0);
}

}  // namespace
