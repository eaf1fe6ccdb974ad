// The HTTP server over real connections: the REST handler in front of a Dispatcher, the route
// table's order and whole-path match, the body rule, connections that end rather than hang, the
// file routes' authentication, the cookie's log line and the stop that waits for a handler.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <gtest/gtest.h>

#include "CHTTPInterface.h"
#include "CHTTPManager.h"
#include "HttpSession.h"
#include "LogCapture.h"
#include "StrangerPort.h"
#include "WsRig.h"

namespace httpservertest {

using namespace std::chrono_literals;

// Answers every request with a JSON text naming its URL, method and body, on the dispatching
// thread; remembers the X-Remote-Addr each request carried.
class UrlEcho : public IRequestManager {
  public:
    using IRequestManager::IRequestManager;
    bool addClientRequest(std::shared_ptr<ClientRequest> r) override {
        const auto json = r->getJson();
        {
            // The handler writes remoteAddr on a server thread while the test's thread reads it,
            // so both sides take this lock.
            std::lock_guard<std::mutex> guard(lock);
            remoteAddr = json->getHeader("X-Remote-Addr");
        }
        // Put into the answer unquoted, as the JSON it already is: {"a":1} gives "body":{"a":1}.
        // No body becomes null, so that the answer stays valid JSON.
        const std::string body = json->body();
        // The method goes out as the number request() returns; the tests below expect 1 for GET, 2
        // for POST and 4 for PUT.
        r->getInterface()->send("{\"url\":\"" + json->url(true) + "\",\"method\":" + std::to_string(json->request()) +
                                    ",\"body\":" + (body.empty() ? "null" : body) + "}",
                                r->getUrl(true), Permission::eptGet);
        return true;
    }
    using IRequestManager::addClientRequest;
    std::mutex lock;
    std::string remoteAddr;
};

// A blocking client with a receive deadline: a server that neither answers nor closes fails the
// read instead of hanging the test.
class Client {
  public:
    // Does not fail the test by itself: a refused dial only leaves connected false. The deadline
    // counts for each recv, not for a whole answer, so an answer that trickles in may take longer
    // than timeoutSeconds.
    explicit Client(unsigned short port, int timeoutSeconds = 60) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval deadline{timeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Client() { ::close(fd); }
    bool send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            // One call may take only part of a large body, hence the loop. MSG_NOSIGNAL makes a
            // server that closed meanwhile show as false here rather than as a SIGPIPE.
            const auto n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    // One answer: its head and its Content-Length bytes; empty when the connection ended first.
    std::string answer() {
        while (true) {
            const auto end = pending.find("\r\n\r\n");
            if (end != std::string::npos) {
                // Stays 0 when the head has no Content-Length: the answer is then the head alone.
                std::size_t length = 0;
                const auto at = pending.find("Content-Length: ");
                // The position must lie before the blank line, or a length in the body or in a
                // following answer would be taken. 16 is the size of "Content-Length: ", and stoul
                // stops at the line's end.
                if (at != std::string::npos && at < end) length = std::stoul(pending.substr(at + 16));
                if (pending.size() >= end + 4 + length) {
                    std::string one = pending.substr(0, end + 4 + length);
                    // Bytes after this answer stay in pending: when two answers arrive in one
                    // read, the next call finds the second without touching the socket.
                    pending.erase(0, one.size());
                    return one;
                }
            }
            if (!readMore()) return {};
        }
    }
    // True when the server ends the connection with nothing more (a timed-out read is false).
    bool closedByServer() {
        char c;
        // Only an orderly end makes recv return 0. A byte of a further answer gives 1, and a
        // time-out or a reset gives -1, so both are false.
        return receive(&c, 1) == 0;
    }
    bool connected = false;
    // Set by readMore() when a read fails. It tells that case from an orderly end, since answer()
    // returns an empty text for both.
    bool timedOut = false;

  private:
    bool readMore() {
        char bytes[65536];
        const auto n = receive(bytes, sizeof bytes);
        if (n < 0) timedOut = true;
        if (n <= 0) return false;
        pending.append(bytes, static_cast<std::size_t>(n));
        return true;
    }
    // With a receive time-out set, a signal interrupts recv even when nothing handles it (the
    // SIGCHLD of a program another thread ran): that is no time-out, so read again.
    ssize_t receive(char* bytes, std::size_t size) {
        ssize_t n;
        while ((n = ::recv(fd, bytes, size, 0)) < 0 && errno == EINTR) {
        }
        return n;
    }
    int fd;
    std::string pending;
};

// The default extra header carries the session that HttpRig registers; pass "" to send no cookie.
// Each line in extra must end with CRLF, because Content-Length is appended right after it. A
// caller that gives its own extra has to repeat the cookie if it needs the login.
std::string request(const std::string& method, const std::string& target, const std::string& body = {},
                    const std::string& extra = "Cookie: User=token:RIG\r\n") {
    return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// An empty answer gives an empty status, which lets a row expect "closed without an answer" by
// comparing with "".
std::string statusOf(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
// The answer must contain its blank line: for the empty text of a failed read, npos + 4 wraps
// round to 3 and substr throws std::out_of_range.
std::string bodyOf(const std::string& answer) { return answer.substr(answer.find("\r\n\r\n") + 4); }

// A Dispatcher with the echoing manager for every type, and the server on a free loopback port.
class HttpRig {
  public:
    // Sets everything up but does not listen yet, so that a test can add its own routes between
    // this and start(). The process id in the folder's name keeps test programs that run at the
    // same time apart.
    explicit HttpRig(const std::string& settings = "") {
        dir = std::filesystem::temp_directory_path() / ("httprig-" + std::to_string(::getpid()));
        for (const char* d : {"fields", "templates", "messages", "message_templates"}) {
            std::filesystem::create_directories(dir / d);
        }
        // The stream is a temporary that closes at the end of this statement, so the settings are
        // complete on disk before config.init() reads them. The settings argument replaces the
        // content of the [service] section as a whole: a test that passes one must name http_port
        // itself.
        std::ofstream(dir / "calder.conf") << "[folders]\nroot = " << dir.string()
                                           << "\nbasic_fields = fields\ntemplates = templates\nbasic_messages = "
                                              "messages\nmessage_templates = message_templates\n[log]\nseverity=error\n"
                                           << "[files]\npassword_location = " << (dir / "password").string()
                                           << "\n[params]\nadmin_password = x\n[service]\n"
                                           << (settings.empty() ? "http_port = 0\n" : settings);
        std::ofstream(dir / "password") << "0123456789abcdef0123456789abcdef";
        const std::string path = (dir / "calder.conf").string();
        const char* argv[] = {"calder", "--config", path.c_str()};
        config.init(3, argv, true);
        // The Configurator is shared by the whole process and gets a pointer to this rig's member.
        // The destructor has to take it back before config goes.
        Configurator::instance().set_config(&config);
        // Values read by earlier tests are cached.
        Configurator::instance().clear();
        templates = std::make_unique<TemplateManager>();
        dispatcher = std::make_unique<Dispatcher>(&link, templates.get());
        // Kept in echo so that tests can read the address the last request carried. Only
        // ettParameter requests come here; the types below get wsrig::Echo, which leaves that
        // address alone.
        echo = new UrlEcho(*templates);
        dispatcher->addManager(Template::ettParameter, echo);
        for (auto type : {Template::ettMessage, Template::ettStdTerminal, Template::ettExclTerminal,
                          Template::ettConfiguration, Template::ettImportExport, Template::ettModem}) {
            dispatcher->addManager(type, new wsrig::Echo(*templates));
        }
        // The token RIG is what request() sends by default. GUEST is the second login, registered
        // with "guest", for the test that needs a live session without enough permission.
        UserManagement::instance()->registerSession("RIG");
        UserManagement::instance()->registerSession("GUEST", "guest");
        http = std::make_unique<CHTTPManager>(dispatcher.get());
        http->configureServer();
    }
    // A failed ASSERT returns from start() only, not from the test that called it. The wait is at
    // most 6000 times 10 ms, one minute.
    void start() {
        // http->start() occupies its thread while the server runs, so it gets one of its own.
        runner = std::thread([this] { http->start(); });
        for (int i = 0; i < 6000 && http->boundPort() == 0; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_NE(http->boundPort(), 0);
    }
    ~HttpRig() {
        // The server goes first and its thread is joined, so that no handler is running when the
        // dispatcher behind it is taken down.
        http->stop();
        // Not joinable when the test never started the server or joined the thread itself, as
        // StopWaitsForTheRunningHandler does; join() would throw then.
        if (runner.joinable()) runner.join();
        dispatcher->stopDispatcher();
        dispatcher.reset();
        http.reset();
        templates.reset();
        // Without this the Configurator would point at a destroyed config, and without the clear()
        // after it the next test could be given this rig's cached values.
        Configurator::instance().set_config(nullptr);
        Configurator::instance().clear();
        std::filesystem::remove_all(dir);
    }
    unsigned short port() const { return http->boundPort(); }
    // Dials anew for each call and closes on return, so no state of a connection passes from one
    // call to the next. The result is empty when the server closed or stayed silent until the
    // deadline.
    std::string roundTrip(const std::string& bytes, int timeoutSeconds = 60) {
        Client client(port(), timeoutSeconds);
        EXPECT_TRUE(client.connected);
        client.send(bytes);
        return client.answer();
    }

    std::filesystem::path dir;
    zek::config config;
    wsrig::QuietLink link;
    std::unique_ptr<TemplateManager> templates;
    std::unique_ptr<Dispatcher> dispatcher;
    UrlEcho* echo = nullptr;
    std::unique_ptr<CHTTPManager> http;
    std::thread runner;
};

// Each text begins and ends with CRLF, so only a complete header line with exactly this value
// matches, not a longer value or a name that merely ends the same way.
const std::vector<std::string> kCors = {
    "\r\nAccess-Control-Allow-Methods: POST, GET, DELETE, PUT\r\n",
    "\r\nAccess-Control-Allow-Headers: Content-Type, Access-Control-Allow-Headers, Authorization, X-Requested-With\r\n",
    "\r\nContent-Type: application/json\r\n"};

// Works through the table with a new connection for each row. The echo's answer shows which URL,
// method number and body reached the Dispatcher; refused rows are compared by status alone.
TEST(HttpServer, RestRequestsReachTheDispatcherAndNoAnswerLetsAnotherOriginReadIt) {
    HttpRig rig;
    rig.start();
    struct Row {
        std::string bytes;
        std::string status;
        std::string body;  // empty: not compared
    };
    // In the chunked row, pieces of 3 and 4 bytes join to {"b":2}, and the chunk of size 0 ends
    // the body. The expected body shows none of the chunk sizes.
    const std::vector<Row> rows = {
        {request("GET", "/api/v2/par/x"), "HTTP/1.1 200 OK", R"({"url":"/api/v2/par/x","method":1,"body":null})"},
        // The query string is not part of the URL.
        {request("GET", "/api/v2/par/x?y=1"), "HTTP/1.1 200 OK", R"({"url":"/api/v2/par/x","method":1,"body":null})"},
        {request("PUT", "/api/v2/par/x", R"({"a":1})"), "HTTP/1.1 200 OK",
         R"({"url":"/api/v2/par/x","method":4,"body":{"a":1}})"},
        // POST /update/ and /updates are no upload: REST requests, refused by the Dispatcher.
        {request("POST", "/update/", "{}"), "HTTP/1.1 400 Bad Request", ""},
        {request("POST", "/updates", "{}"), "HTTP/1.1 400 Bad Request", ""},
        {request("GET", "/api/v2/par/x", "", ""), "HTTP/1.1 401 Unauthorized", ""},
        {request("POST", "/api/v2/par/x", "{not json"), "HTTP/1.1 400 Bad Request", ""},
        // A chunked body is read as one.
        {"POST /api/v2/par/c HTTP/1.1\r\nHost: h\r\nCookie: User=token:RIG\r\nTransfer-Encoding: chunked\r\n\r\n"
         "3\r\n{\"b\r\n4\r\n\":2}\r\n0\r\n\r\n",
         "HTTP/1.1 200 OK", R"({"url":"/api/v2/par/c","method":2,"body":{"b":2}})"},
    };
    for (const auto& row : rows) {
        const std::string answer = rig.roundTrip(row.bytes);
        EXPECT_EQ(statusOf(answer), row.status) << row.bytes;
        // Checked for each row, so the 400 and 401 answers must carry these headers as well as the
        // 200 ones.
        for (const auto& header : kCors) EXPECT_NE(answer.find(header), std::string::npos) << answer;
        // Without this header a browser does not let a page of another origin read the answer,
        // whatever the other two headers allow.
        EXPECT_EQ(answer.find("Access-Control-Allow-Origin"), std::string::npos) << answer;
        if (!row.body.empty()) {
            EXPECT_EQ(bodyOf(answer), row.body) << row.bytes;
        }
    }
}

// The server runs inside the test's process, so a parser that recursed until the stack ran out
// would end the whole test program. The doLogin rows carry no cookie, which shows that the limit
// also holds for callers who have not logged in.
TEST(HttpServer, BodiesNestedDeeperThanSixtyFourLevelsAreRefusedWithoutALoginAndTheServerLives) {
    HttpRig rig;
    rig.start();
    // nested(2) is "[[]]": the number of levels is the number of opening brackets.
    const auto nested = [](std::size_t levels) {
        return std::string(levels, '[') + std::string(levels, ']');
    };
    const std::string tooDeep =
        R"([{"message":"Cannot satisfy the request","details":"JSON nested deeper than 64 levels","code":"400"}])";
    struct Row {
        std::string bytes;
        std::string status;
        std::string body;  // empty: not compared
    };
    // 64 levels pass and 65 do not. The unclosed rows expect the depth message too, not a syntax
    // error, so the depth is what refuses them. In the last row the object around the arrays adds
    // one more level.
    const std::vector<Row> rows = {
        {request("PUT", "/api/v2/par/x", nested(64)), "HTTP/1.1 200 OK", ""},
        {request("PUT", "/api/v2/par/x", nested(65)), "HTTP/1.1 400 Bad Request", tooDeep},
        // Brackets inside a string are no nesting.
        {request("PUT", "/api/v2/par/x", "[\"" + std::string(1000, '[') + "\"]"), "HTTP/1.1 200 OK", ""},
        {request("POST", "/api/v2/openparams/doLogin", std::string(200000, '['), ""),
         "HTTP/1.1 400 Bad Request", tooDeep},
        {request("POST", "/api/v2/openparams/doLogin",
                 std::string(100000, '{') + "\"a\":" + std::string(100000, '{'), ""),
         "HTTP/1.1 400 Bad Request", tooDeep},
        {request("PUT", "/api/v2/par/x", "{\"a\":" + nested(120000) + "}"), "HTTP/1.1 400 Bad Request",
         tooDeep},
    };
    for (const auto& row : rows) {
        const std::string answer = rig.roundTrip(row.bytes);
        // The bodies run to hundreds of thousands of bytes; 120 are enough to recognise the row in
        // a failure message.
        EXPECT_EQ(statusOf(answer), row.status) << row.bytes.substr(0, 120);
        if (!row.body.empty())
            EXPECT_EQ(bodyOf(answer), row.body);
    }
    // An ordinary request after all the deep ones shows that the server still answers.
    EXPECT_EQ(statusOf(rig.roundTrip(request("GET", "/api/v2/par/x"))), "HTTP/1.1 200 OK");
}

TEST(HttpServer, WithoutASessionOnlyTheLoginRoutesAreOpenAndNothingIsWritten) {
    HttpRig rig;
    rig.start();
    const std::string none;  // no cookie
    // A token this rig never registered. The rows expect it to be treated like no cookie at all:
    // the open routes work and everything else is refused.
    const std::string gone = "Cookie: User=token:GONE\r\n";
    struct Row {
        const char* method;
        const char* target;
        std::string extra;
        std::string status;
        const char* details;  // empty: not compared
    };
    // The two refusals tell the paths apart: a GET is told that guest access is off, a POST that
    // its token is undefined. The config/userx row shows that the open config/user route does not
    // also open longer names that begin with it.
    const std::vector<Row> rows = {
        {"POST", "/api/v2/openparams/doLogin", none, "HTTP/1.1 200 OK", ""},
        {"POST", "/api/v2/openparams/doAutoLogin", none, "HTTP/1.1 200 OK", ""},
        {"POST", "/api/v2/openparams/doLogout", none, "HTTP/1.1 200 OK", ""},
        {"GET", "/api/v2/openparams/config/isPasswordDefault", none, "HTTP/1.1 200 OK", ""},
        {"GET", "/api/v2/openparams/config/user", gone, "HTTP/1.1 200 OK", ""},
        {"GET", "/api/v2/openparams/config/connectionstatus", none, "HTTP/1.1 200 OK", ""},
        // Guest access is off: no other read, and never a write.
        {"GET", "/api/v2/openparams/par/information", none, "HTTP/1.1 401 Unauthorized",
         "Guest access disabled"},
        {"GET", "/api/v2/openparams/config/address", gone, "HTTP/1.1 401 Unauthorized",
         "Guest access disabled"},
        {"GET", "/api/v2/openparams/config/userx", none, "HTTP/1.1 401 Unauthorized",
         "Guest access disabled"},
        {"POST", "/api/v2/openparams/config/cleanCache", none, "HTTP/1.1 401 Unauthorized",
         "Token undefined"},
        {"POST", "/api/v2/openparams/config/guest", none, "HTTP/1.1 401 Unauthorized", "Token undefined"},
        {"POST", "/api/v2/openparams/par/position", gone, "HTTP/1.1 401 Unauthorized", "Token undefined"},
        // A live session is served as before.
        {"GET", "/api/v2/openparams/par/information", "Cookie: User=token:RIG\r\n", "HTTP/1.1 200 OK", ""},
    };
    for (const auto& row : rows) {
        const std::string answer = rig.roundTrip(request(row.method, row.target, "", row.extra));
        EXPECT_EQ(statusOf(answer), row.status) << row.method << " " << row.target;
        if (*row.details != '\0') {
            EXPECT_NE(bodyOf(answer).find(row.details), std::string::npos)
                << row.target << " " << bodyOf(answer);
        }
    }
}

// Covers both sides of the limit: one byte over is refused from the announced length, exactly the
// limit is served.
TEST(HttpServer, ABodyAboveTheRestLimitIsRefusedAndTheConnectionEnds) {
    HttpRig rig;
    rig.start();
    Client client(rig.port());
    // Announces one byte too many but sends only the five bytes {"a":, and the client then waits.
    // An answer can come only if the server decides from Content-Length without reading the rest.
    client.send("PUT /api/v2/par/x HTTP/1.1\r\nHost: h\r\nCookie: User=token:RIG\r\nContent-Length: " +
                std::to_string(CHTTPManager::kMaxRestBody + 1) + "\r\n\r\n"
                "{\"a\":");
    const std::string answer = client.answer();
    EXPECT_EQ(statusOf(answer), "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(bodyOf(answer), R"([{"message":"Cannot satisfy the request","details":"Request body too large","code":"413"}])");
    // The rest of the announced body was never read, and later bytes on this connection could not
    // be told from it, so it cannot carry another request.
    EXPECT_TRUE(client.closedByServer());

    // Exactly the limit is read whole and served.
    const std::string body = "\"" + std::string(CHTTPManager::kMaxRestBody - 2, 'a') + "\"";
    // The body is a JSON string whose two quotes count as well, hence the 2 taken off: together it
    // has exactly kMaxRestBody bytes.
    const std::string served = rig.roundTrip(request("PUT", "/api/v2/par/x", body));
    EXPECT_EQ(statusOf(served), "HTTP/1.1 200 OK");
    // The echo wraps the body in a fixed text, so the size is that text's plus the body's.
    // Comparing sizes keeps a failure from printing the whole body.
    EXPECT_EQ(bodyOf(served).size(), std::string(R"({"url":"/api/v2/par/x","method":4,"body":})").size() + body.size());
}

TEST(HttpServer, AConnectionThatNobodyAnswersEnds) {
    HttpRig rig;
    bool called = false;
    // The handler returns without writing and keeps no copy of the session, so nothing is left
    // that could answer this request.
    rig.http->addRoute("^/silent$", "GET", [&](const std::shared_ptr<HttpSession>&) { called = true; });
    rig.start();
    for (const std::string& bytes : {std::string("OPTIONS /api/v2/par/x HTTP/1.1\r\nHost: h\r\n\r\n"),
                                     std::string("PATCH /api/v2/par/x HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"),
                                     request("GET", "/silent")}) {
        Client client(rig.port());
        client.send(bytes);
        // One byte of an answer would already make this false: the three requests must end with no
        // answer at all, not with an error status.
        EXPECT_TRUE(client.closedByServer()) << bytes;
        EXPECT_FALSE(client.timedOut) << bytes;
    }
    EXPECT_TRUE(called);
}

TEST(HttpServer, AnsweredRequestsShareTheirConnectionInOrder) {
    HttpRig rig;
    rig.start();
    Client client(rig.port());
    // Sent at once: the second is read only after the first was answered.
    client.send(request("GET", "/api/v2/par/one") + request("PUT", "/api/v2/par/two", "2"));
    // Both answers may arrive in one read; answer() cuts off the first by its Content-Length and
    // keeps the rest for the next call.
    EXPECT_EQ(bodyOf(client.answer()), R"({"url":"/api/v2/par/one","method":1,"body":null})");
    EXPECT_EQ(bodyOf(client.answer()), R"({"url":"/api/v2/par/two","method":4,"body":2})");
    // extra replaces the default cookie line, so the cookie is given again next to Connection:
    // close.
    client.send(request("GET", "/api/v2/par/three", "", "Cookie: User=token:RIG\r\nConnection: close\r\n"));
    EXPECT_EQ(statusOf(client.answer()), "HTTP/1.1 200 OK");
    EXPECT_TRUE(client.closedByServer()) << "Connection: close is honoured";
}

// A front server sends its next request on a connection whose answer did not say it ends: every
// answer after which the server closes says "Connection: close", every other one is followed by
// the next answer on the same connection.
TEST(HttpServer, AnAnswerAfterWhichTheServerClosesSaysSo) {
    HttpRig rig;
    rig.start();
    // A complete multipart body: "--x" opens the only part and "--x--" closes the list, with x as
    // the boundary that the upload's Content-Type names.
    const std::string part = "--x\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nabc\r\n--x--\r\n";
    const std::string upload = "POST /upload/media_flash HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
                               "boundary=x\r\nContent-Length: " + std::to_string(part.size()) + "\r\n\r\n" + part;
    struct Row {
        std::string bytes, status;
        bool closes;
    };
    const std::vector<Row> rows = {
        // An upload refused before its body was read (no session).
        {upload, "HTTP/1.1 401 Unauthorized", true},
        {"PUT /api/v2/par/x HTTP/1.1\r\nHost: h\r\nCookie: User=token:RIG\r\nContent-Length: " +
             std::to_string(CHTTPManager::kMaxRestBody + 1) + "\r\n\r\n",
         "HTTP/1.1 413 Payload Too Large", true},
        {request("POST", "/api/v2/par/x", "{}", "Cookie: User=token:RIG\r\nOrigin: http://elsewhere\r\n"),
         "HTTP/1.1 403 Forbidden", true},
        {"GET /api/v2/par/x HTTP/1.1\r\nHost: h\r\nCookie: User=token:RIG\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK", true},
        {request("GET", "/api/v2/par/x", "", ""), "HTTP/1.1 401 Unauthorized", false},
        {request("PUT", "/api/v2/par/x", "{}"), "HTTP/1.1 200 OK", false},
    };
    for (const auto& row : rows) {
        Client client(rig.port());
        // A second request travels right behind each row's own. Where the server closes, it must
        // stay unanswered; where it does not, its answer must follow on the same connection.
        client.send(row.bytes + request("GET", "/api/v2/par/next"));
        const std::string answer = client.answer();
        EXPECT_EQ(statusOf(answer), row.status) << row.bytes;
        // The 2 keeps the CRLF of the last header line, so that "Connection: close" is found
        // between two line ends even when it is the last header.
        const std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
        // Compared in both directions: a missing header on a closing answer fails, and so does the
        // header on an answer that keeps its connection.
        EXPECT_EQ(head.find("\r\nConnection: close\r\n") != std::string::npos, row.closes) << head;
        if (row.closes) {
            EXPECT_TRUE(client.closedByServer()) << row.bytes;
        } else {
            EXPECT_EQ(statusOf(client.answer()), "HTTP/1.1 200 OK") << row.bytes;
        }
    }
}

// The client's address that the login throttle keys on: the front server's header on a connection
// from this machine, the connection's own address otherwise.
TEST(HttpServer, OnlyAConnectionFromThisMachineNamesTheClientsAddress) {
    // Listens on all addresses, so that the second half can dial the same server by an address
    // other than loopback.
    HttpRig rig("http_port = 0\nhttp_address = 0.0.0.0\n");
    rig.start();
    const std::string claimed = "Cookie: User=token:RIG\r\nX-Remote-Addr: 203.0.113.9\r\n";
    // Copies the address while the lock is held; a reference would be read after the lock was
    // released.
    const auto remote = [&] {
        std::lock_guard<std::mutex> guard(rig.echo->lock);
        return rig.echo->remoteAddr;
    };
    // A loopback dial: the address in the header counts, and not 127.0.0.1.
    EXPECT_EQ(statusOf(rig.roundTrip(request("GET", "/api/v2/par/x", "", claimed))), "HTTP/1.1 200 OK");
    EXPECT_EQ(remote(), "203.0.113.9");

    // From another address of this machine, as a client elsewhere would come.
    std::string other;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (auto* a = list; a != nullptr && other.empty(); a = a->ifa_next) {
            // An interface may have no address, and its pointer is then null. Only IPv4 entries
            // are of use, as the socket below is AF_INET.
            if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
            if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            other = text;
        }
        ::freeifaddrs(list);
    }
    // The loopback half has been checked by now; only the second half needs such an address.
    if (other.empty()) {
        GTEST_SKIP() << "no address of this machine besides loopback";
    }
    // Client dials loopback only, so this connection is made by hand, with the same receive
    // deadline.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval deadline{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(rig.port());
    ::inet_pton(AF_INET, other.c_str(), &address.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << other;
    const std::string bytes = request("GET", "/api/v2/par/x", "", claimed);
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    char answer[256];
    // The echo stores the address before it sends its answer, so after the first bytes the new
    // value is there to read.
    EXPECT_GT(::recv(fd, answer, sizeof answer, 0), 0);
    ::close(fd);
    // A connection to one of the machine's own addresses comes from that same address, so the
    // server must report it instead of the claimed 203.0.113.9.
    EXPECT_EQ(remote(), other);
}

// The client address a loopback peer claims is believed: so only our own account's dial there is
// taken. Another account's connection is closed before a byte is read, one line a stretch.
TEST(HttpServer, AnotherAccountOnTheLoopbackDoorIsClosedUnheard) {
    // impossible() gives the reason why this machine cannot dial as another account; an empty text
    // means that it can.
    if (const std::string why = testsupport::StrangerPort::impossible(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    // Declared before the rig, so that it catches the server's lines from the start and is
    // destroyed after the server has stopped.
    LogCapture log;
    HttpRig rig;
    rig.start();
    const std::string claimed =
        request("GET", "/api/v2/par/x", "", "Cookie: User=token:RIG\r\nX-Remote-Addr: 203.0.113.9\r\n");
    std::string problem;
    const long bytes = testsupport::strangerDials("127.0.0.1", rig.port(), 20, problem, 3000ms, claimed);
    // A negative number means the dial itself went wrong, and problem says how. That has to be
    // ruled out first, as the next check takes 0 for "not a byte was answered".
    ASSERT_GE(bytes, 0) << problem;
    EXPECT_EQ(bytes, 0) << "another account was answered";
    {
        std::lock_guard<std::mutex> guard(rig.echo->lock);
        // No other request has been made on this rig yet, so a value here could only come from the
        // refused connections.
        EXPECT_EQ(rig.echo->remoteAddr, "") << "another account's claimed address reached a handler";
    }
    const std::string text = log.text();
    const std::string line = "Refused a connection to calder's HTTP server port 127.0.0.1:";
    EXPECT_NE(text.find("held by another account (uid 65534)"), std::string::npos) << text;
    std::size_t lines = 0;
    // Counts every place where the line begins, moving on one character after each hit; up to two
    // lines are accepted.
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++lines;
    EXPECT_LT(lines, 3u) << "one line a stretch:\n" << text;
    // Our own account is still served there.
    EXPECT_EQ(statusOf(rig.roundTrip(request("GET", "/api/v2/par/x", "", "Cookie: User=token:RIG\r\n"))),
              "HTTP/1.1 200 OK");
}

// Each route answers with its own name and the groups it matched, so the answer's body tells which
// entry of the table took the request.
TEST(HttpServer, RoutesAreTriedInTheOrderOfTheirTextsAndMatchTheWholePath) {
    HttpRig rig;
    const auto route = [&](const std::string& name) {
        // Takes name by copy: the handler runs long after the call to route() has ended.
        return [name](const std::shared_ptr<HttpSession>& session) {
            std::string groups;
            // Starts at 1, since matches()[0] is the whole match. The colon before each group
            // tells an empty group (":") from a route without groups ("").
            for (std::size_t i = 1; i < session->matches().size(); ++i) groups += ":" + session->matches()[i];
            write(*session, calder_errors::eOk, name, groups);
        };
    };
    // Registered out of order, as configureServer does.
    rig.http->addRoute("^/download/(.*)$", "POST", route("download-post"));
    rig.http->addRoute("^/update", "POST", route("update"));
    // "^/update" sorts before this text and also matches the beginning of /updateMCF; only because
    // the whole path must match does the request get here.
    rig.http->addRoute("^/updateMCF", "POST", route("mcf"));
    rig.http->addRoute("^/download/(.*)$", "GET", route("download-get"));
    // "/" sorts before "^", so this text is tried before "^/download/(.*)$", although that one was
    // added earlier and would match the same path.
    rig.http->addRoute("/download/calderlog", "GET", route("calderlog"));
    rig.start();
    struct Row {
        std::string method, target, name, groups;
    };
    // The POST to /download/calderlog falls through to the general route, because the exact one is
    // for GET only. The group in ab%20c arrives still encoded and without its query string;
    // decoding is left to the handler, with decodePath().
    const std::vector<Row> rows = {
        {"GET", "/download/calderlog", "calderlog", ""},
        {"POST", "/download/calderlog", "download-post", ":calderlog"},
        {"GET", "/download/ab%20c?x=1", "download-get", ":ab%20c"},
        {"POST", "/update", "update", ""},
        {"POST", "/updateMCF", "mcf", ""},
    };
    for (const auto& row : rows) {
        const std::string answer = rig.roundTrip(request(row.method, row.target));
        EXPECT_EQ(bodyOf(answer), R"([{"message":")" + row.name + R"(","details":")" + row.groups + R"(","code":"200"}])")
            << row.method << " " << row.target;
    }
}

// Sends the same small body with different Origin headers. A changing request passes with no
// Origin, with the server's own, or with one from allowed_origins.
TEST(HttpServer, ChangingRequestsFromAnotherOriginAreRefusedBeforeAnyHandler) {
    HttpRig rig("http_port = 0\nallowed_origins = https://app.example\n");
    // Counted on the server's thread and read on the test's.
    std::atomic<int> uploads{0};
    rig.http->addRoute("^/upload/(.*)$", "POST", [&](const std::shared_ptr<HttpSession>& session) {
        ++uploads;
        write(*session, calder_errors::eOk, "Success", "");
    });
    rig.start();
    struct Row {
        std::string method, target, origin, status;
    };
    const std::vector<Row> rows = {
        {"POST", "/api/v2/par/x", "", "HTTP/1.1 200 OK"},
        {"PUT", "/api/v2/par/x", "http://127.0.0.1", "HTTP/1.1 200 OK"},
        {"PUT", "/api/v2/par/x", "http://127.0.0.1:8080", "HTTP/1.1 403 Forbidden"},
        {"POST", "/api/v2/par/x", "http://evil.example", "HTTP/1.1 403 Forbidden"},
        {"POST", "/api/v2/par/x", "null", "HTTP/1.1 403 Forbidden"},
        {"PUT", "/api/v2/par/x", "https://app.example", "HTTP/1.1 200 OK"},
        {"DELETE", "/api/v2/par/x", "http://evil.example", "HTTP/1.1 403 Forbidden"},
        // Reading is not refused: the answer stays with the page that may read it.
        {"GET", "/api/v2/par/x", "http://evil.example", "HTTP/1.1 200 OK"},
        {"POST", "/upload/default/x", "http://evil.example", "HTTP/1.1 403 Forbidden"},
        {"POST", "/upload/default/x", "http://127.0.0.1", "HTTP/1.1 200 OK"},
    };
    for (const auto& row : rows) {
        // An empty origin leaves the header out altogether instead of sending it without a value.
        const std::string extra = "Cookie: User=token:RIG\r\n" + (row.origin.empty() ? "" : "Origin: " + row.origin + "\r\n");
        Client client(rig.port());
        client.send(request(row.method, row.target, "{}", extra));
        const std::string answer = client.answer();
        EXPECT_EQ(statusOf(answer), row.status) << row.method << " " << row.target << " from " << row.origin;
        if (row.status == "HTTP/1.1 403 Forbidden") {
            EXPECT_EQ(bodyOf(answer), R"([{"message":"Cannot satisfy the request","details":"Origin not allowed","code":"403"}])");
            EXPECT_TRUE(client.closedByServer());
        }
    }
    // Two rows go to /upload/ and one is refused, so exactly one may reach the handler: the
    // refusal comes before it.
    EXPECT_EQ(uploads, 1);
}

TEST(HttpServer, DecodePathDecodesPercentEscapesOnly) {
    struct Row {
        std::string in, out;
    };
    // "+" stays as it is, since it stands for a space in form data and not in a path. Malformed
    // escapes such as %zz, or a % at the end, are kept unchanged. The last expected value gives
    // its length of 3, because a plain literal would end at its zero byte.
    for (const auto& row : std::vector<Row>{{"ab%20c", "ab c"},
                                            {"a+b", "a+b"},
                                            {"%2e%2e%2Fetc", "../etc"},
                                            {"%zz%", "%zz%"},
                                            {"", ""},
                                            {"a%00b", std::string("a\0b", 3)}}) {
        EXPECT_EQ(CHTTPManager::decodePath(row.in), row.out) << row.in;
    }
}

// Reads from the connection into the session's buffer until it holds size bytes.
void readAll(const std::shared_ptr<HttpSession>& session, std::size_t size, std::function<void()> done) {
    auto& buffer = session->buffer();
    // The buffer may already hold bytes of the body that came in with the head, so it is looked at
    // before any read. With enough there, done runs at once, within this call.
    if (buffer.size() >= size) {
        done();
        return;
    }
    // The lambda holds the session, which keeps the connection alive between reads. prepare()
    // lends room for up to 65536 bytes, and only the n that commit() names count as read.
    session->stream().async_read_some(buffer.prepare(65536), [session, size, done](const boost::system::error_code& ec,
                                                                                   std::size_t n) {
        EXPECT_FALSE(ec) << ec.message();
        session->buffer().commit(n);
        // This is no deep recursion: each completion starts from the event loop, after the call
        // that began the read has returned. On an error the chain stops and done is never called.
        if (!ec) readAll(session, size, done);
    });
}

TEST(HttpServer, TheBodyRuleLeavesALargeBodyOnTheConnection) {
    HttpRig rig;
    struct Seen {
        std::size_t inBuffer = 0;
        std::string body;
    };
    // Shared because the lambdas go into std::function, which needs copyable captures, and a
    // promise cannot be copied.
    auto seen = std::make_shared<std::promise<Seen>>();
    // Above the REST limit, so a body of this size can arrive only if that limit does not apply to
    // this route.
    const std::size_t size = CHTTPManager::kMaxRestBody + 100000;
    rig.http->addRoute("^/big$", "POST", [&, seen](const std::shared_ptr<HttpSession>& session) {
        // Read asynchronously on the server thread, as an upload does.
        auto result = std::make_shared<Seen>();
        // Noted before the first read of its own: what the server had already taken from the
        // connection when it called the handler.
        result->inBuffer = session->buffer().size();
        readAll(session, size, [session, result, seen] {
            const auto data = session->buffer().data();
            result->body.assign(static_cast<const char*>(data.data()), data.size());
            write(*session, calder_errors::eOk, "Success", "");
            seen->set_value(*result);
        });
    });
    rig.start();
    std::string body(size, 'x');
    // Changes one byte in every 4093: 'a' at 0, 'l' at 4093 (4093 % 26 is 11), and so on. A lost
    // or swapped piece then shows, which it would not in a body of equal letters.
    for (std::size_t i = 0; i < body.size(); i += 4093) body[i] = static_cast<char>('a' + i % 26);
    Client client(rig.port());
    // send() blocks once the socket buffers are full and goes on as the server reads, so it runs
    // beside the test's thread, which waits for the result.
    std::thread sender([&] { client.send(request("POST", "/big", body)); });
    auto got = seen->get_future();
    ASSERT_EQ(got.wait_for(120s), std::future_status::ready);
    const Seen result = got.get();
    EXPECT_LT(result.inBuffer, size) << "the handler ran before the body was read";
    EXPECT_EQ(result.body, body);
    EXPECT_EQ(statusOf(client.answer()), "HTTP/1.1 200 OK");
    sender.join();
}

TEST(HttpServer, FileRoutesAreAuthenticatedAgainstTheirPermission) {
    HttpRig rig;
    std::atomic<int> served{0};
    // On failure checkAuthentication() itself must send the refusal: the handler writes nothing
    // then, yet the rows expect a 401 and not a closed connection.
    rig.http->addRoute("^/file$", "GET", [&](const std::shared_ptr<HttpSession>& session) {
        // Admin and super-administrator GET only.
        if (rig.http->checkAuthentication(session, Permission(Permission::eptGet, 0, 0))) {
            ++served;
            write(*session, calder_errors::eOk, "Success", "");
        }
    });
    rig.start();
    struct Row {
        std::string cookie, status, details;
    };
    // GUEST has a live session but not the permission, and is told so; NOBODY was never
    // registered, and the last row sends no cookie. Only the GUEST row compares the details.
    for (const auto& row : std::vector<Row>{{"User=token:RIG", "HTTP/1.1 200 OK", ""},
                                            {"User=token:GUEST", "HTTP/1.1 401 Unauthorized",
                                             "Invalid permission for: file request"},
                                            {"User=token:NOBODY", "HTTP/1.1 401 Unauthorized", ""},
                                            {"", "HTTP/1.1 401 Unauthorized", ""}}) {
        const std::string answer = rig.roundTrip(request("GET", "/file", "", row.cookie.empty() ? "" : "Cookie: " + row.cookie + "\r\n"));
        EXPECT_EQ(statusOf(answer), row.status) << row.cookie;
        if (!row.details.empty()) {
            EXPECT_NE(bodyOf(answer).find(row.details), std::string::npos) << answer;
            EXPECT_EQ(answer.find("Access-Control-Allow-Methods"), std::string::npos) << "no REST headers: " << answer;
        }
    }
    // Only RIG's request may have come past the check.
    EXPECT_EQ(served, 1);
}

TEST(HttpServer, LogsNeitherTheCookieNorItsToken) {
    LogCapture log;
    HttpRig rig;
    rig.start();
    const std::string answer =
        rig.roundTrip(request("GET", "/api/v2/par/x", "", "Cookie: lang=en; User=token:RIG\r\n"));
    EXPECT_EQ(statusOf(answer), "HTTP/1.1 200 OK");
    const std::string text = log.text();
    // The log may tell the cookie's size but not its text: "lang=en; " is 9 bytes and
    // "User=token:RIG" 14, which makes 23.
    EXPECT_NE(text.find("cookie: present, 23 bytes"), std::string::npos) << text;
    EXPECT_EQ(text.find("token:RIG"), std::string::npos) << text;
}

TEST(HttpServer, AnIncompleteHeadTimesOutAndIsLogged) {
    LogCapture log;
    HttpRig rig;
    rig.start();
    Client client(rig.port());
    // Stops in the middle of a header line. Without the blank line the request never becomes
    // complete, so the server can only wait for more or give up.
    client.send("GET /api/v2/par/x HTTP/1.1\r\nHost:");
    // Passes only if the server's own limit ends the wait before the client's receive deadline of
    // 60 s.
    EXPECT_TRUE(client.closedByServer());
    EXPECT_FALSE(client.timedOut);
    // The stream's timer closes the socket before the failed read's handler logs.
    EXPECT_TRUE(log.waitFor("Critical error on http request: ")) << log.text();
}

// Holds a handler inside the route with two promises: entered tells the test that it runs, release
// lets it finish. Both can be fulfilled just once, so /slow may be requested only once.
TEST(HttpServer, StopWaitsForTheRunningHandler) {
    HttpRig rig;
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> returned{false};
    rig.http->addRoute("^/slow$", "GET", [&](const std::shared_ptr<HttpSession>&) {
        entered.set_value();
        release.get_future().wait();
        returned = true;
    });
    rig.start();
    Client client(rig.port());
    client.send(request("GET", "/slow"));
    entered.get_future().wait();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        rig.http->stop();
        // Records whether the handler had finished at the moment stop() came back. Reading
        // returned later, in the test's thread, could miss a stop() that came back too early.
        stopped = returned.load();
    });
    // Time for stop() to get going while the handler is still held. If it did not wait, it would
    // return now and store false.
    std::this_thread::sleep_for(100ms);
    release.set_value();
    stopper.join();
    EXPECT_TRUE(stopped) << "stop returned while the handler ran";
    // Joined here, so the rig's destructor finds the thread no longer joinable.
    rig.runner.join();
    EXPECT_TRUE(client.closedByServer());
    // A second stop() on a stopped server must do no harm; the rig's destructor then calls it once
    // more.
    rig.http->stop();
}

TEST(HttpServer, AHandlerThatThrowsGetsItsRequestAnsweredOrClosedAndTheServerGoesOn) {
    HttpRig rig;
    // In the handler itself: answered 500. In a step it left for later: its connection closes.
    rig.http->addRoute("^/fails$", "GET", [](const std::shared_ptr<HttpSession>&) { throw std::bad_alloc(); });
    rig.http->addRoute("^/fails-later$", "GET", [](const std::shared_ptr<HttpSession>& session) {
        // Runs after the handler has returned, so a try block around the handler's call cannot
        // catch it. The captured session keeps the connection open until then.
        boost::asio::post(session->executor(), [session] { throw std::bad_alloc(); });
    });
    rig.http->addRoute("^/fails-answered$", "GET", [](const std::shared_ptr<HttpSession>& session) {
        // This text has no Connection header, yet the check below expects "Connection: close" in
        // the answer, so the server has to add it. The exception must not bring a second answer
        // either.
        session->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        throw std::runtime_error("after its answer");
    });
    rig.start();
    struct Case {
        const char* path;
        const char* status;  // empty: closed without an answer
    };
    // A server whose thread ended leaves its connections unanswered: a time-out of this test's own,
    // and the first one ends it, so that it fails at once rather than at ctest's.
    constexpr int kAnswerSeconds = 20;
    for (const Case& c : {Case{"/fails", "HTTP/1.1 500 Internal Server Error"}, Case{"/fails-later", ""},
                          Case{"/fails-answered", "HTTP/1.1 200 OK"}}) {
        // The second round shows that the server takes the same failure again, not only the first
        // time.
        for (int round = 0; round < 2; ++round) {
            Client client(rig.port(), kAnswerSeconds);
            // The request sent behind the failing one must stay unanswered: the connection ends
            // after the failure, and only a new one is served.
            ASSERT_TRUE(client.send(request("GET", c.path) + request("GET", "/api/v2/par/x")));
            const std::string first = client.answer();
            ASSERT_FALSE(client.timedOut) << c.path << ": no answer within " << kAnswerSeconds << " s";
            EXPECT_EQ(statusOf(first), c.status) << c.path << " " << first;
            if (!first.empty()) {
                EXPECT_NE(first.find("Connection: close"), std::string::npos) << c.path << " " << first;
            }
            EXPECT_TRUE(client.closedByServer()) << c.path;
            ASSERT_FALSE(client.timedOut) << c.path << ": not closed within " << kAnswerSeconds << " s";
            // The next request, on a new connection.
            const std::string next = rig.roundTrip(request("GET", "/api/v2/par/x"), kAnswerSeconds);
            ASSERT_EQ(statusOf(next), "HTTP/1.1 200 OK") << c.path << " " << next;
        }
    }
}

// One request over the front web server's Unix socket: the answer, or what went wrong.
std::string unixRoundTrip(const std::string& path, const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval deadline{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Cuts a path that is too long for sun_path and always ends it with a zero byte; the connect
    // then fails and its error is what the caller sees.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Returned in place of the answer, so that a failed status comparison prints the reason.
        answer = std::string("connect: ") + std::strerror(errno);
    } else if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
        char chunk[4096];
        // Reads up to the first closing brace, not by Content-Length: the head is complete by
        // then, and the caller compares only the status line.
        for (ssize_t n;
             answer.find("}") == std::string::npos && (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
            answer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

// A port another program holds costs that door only: said once (not at every try) while the front
// server's Unix socket serves, whose client address header counts (only the front server reaches
// it), and served once the port is free.
TEST(HttpServer, APortHeldElsewhereCostsThatDoorOnly) {
    LogCapture log;
    boost::asio::io_context io;
    // Binds and listens as soon as it is constructed. The io_context is never run, since holding
    // the port is all it is for.
    auto taken = std::make_unique<boost::asio::ip::tcp::acceptor>(
        io, boost::asio::ip::tcp::endpoint{boost::asio::ip::make_address("127.0.0.1"), 0});
    const unsigned short port = taken->local_endpoint().port();
    const auto run = std::filesystem::temp_directory_path() / ("httprig-run-" + std::to_string(::getpid()));
    // The test does not create this folder; the server has to, and the check of its mode further
    // down looks at the result.
    const std::string socket = (run / "http.sock").string();
    HttpRig rig("http_port = " + std::to_string(port) + "\nport_retry_ms = 50\nhttp_socket = " + socket +
                "\n");
    // Not rig.start(), which waits for a bound port and would fail after a minute, because the
    // port is taken. The rig's destructor joins this thread as usual.
    rig.runner = std::thread([&] { rig.http->start(); });
    const std::string held = "calder's HTTP server port 127.0.0.1:" + std::to_string(port) + " cannot be had";
    ASSERT_TRUE(log.waitFor(held)) << log.text();
    const std::string claimed = "Cookie: User=token:RIG\r\nX-Remote-Addr: 203.0.113.9\r\n";
    EXPECT_EQ(statusOf(unixRoundTrip(socket, request("GET", "/api/v2/par/x", "", claimed))),
              "HTTP/1.1 200 OK");
    {
        std::lock_guard<std::mutex> guard(rig.echo->lock);
        EXPECT_EQ(rig.echo->remoteAddr, "203.0.113.9");
    }
    struct stat st {};
    ASSERT_EQ(::stat(run.c_str(), &st), 0);
    // The mask covers write for the group and everything for others: 0750 & 027 is 0 and passes,
    // 0755 & 027 is 05 and fails.
    EXPECT_EQ(st.st_mode & 027, 0u) << "the socket's folder is open to others: " << std::oct << st.st_mode;
    // Twenty tries' time.
    std::this_thread::sleep_for(1s);
    // At one try every 50 ms, a second of failures must still leave a single line.
    EXPECT_EQ(log.count(held), 1) << log.text();
    // Remains 0 although the Unix socket is serving: it speaks for the TCP port alone.
    EXPECT_EQ(rig.http->boundPort(), 0);
    // Frees the port; the running server must take it at a later try, without a restart.
    taken.reset();
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (rig.http->boundPort() != port && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(rig.http->boundPort(), port);
    EXPECT_EQ(statusOf(rig.roundTrip(request("GET", "/api/v2/par/x", "", claimed))), "HTTP/1.1 200 OK");
    EXPECT_TRUE(log.waitFor("is ours now")) << log.text();
    std::filesystem::remove_all(run);
}

}  // namespace httpservertest
