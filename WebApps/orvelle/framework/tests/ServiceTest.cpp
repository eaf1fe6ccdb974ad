/*
 * Runs a real Service on a thread of its own and talks to it over a Unix socket with FastCGI or
 * over loopback with HTTP. The tests cover routing by mount, which thread answers, what happens
 * when a handler throws or blocks, the refusal of large bodies, and how run ends. In all of them
 * run blocks its thread until the service is told to stop, so a test must stop the service before
 * it joins that thread.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <new>
#include <memory>
#include <string>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "FcgiClient.h"
#include "TestSupport.h"
#include "framework/Service.h"

namespace {

namespace fw = orvelle::framework;

// Shows in its reply what reached the handler, with a hash of the thread id as the last word so
// that tests can tell threads apart. The other paths fail in different ways or copy a request
// value into a header.
class Echo : public fw::Application {
  public:
    Echo() {
        dispatcher().map("/echo", [this](const auto&) {
            response().body = request().method + " " + request().getValue("q") + " " +
                              request().postValue("name") + " " +
                              std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
        });
        dispatcher().map("/throw", [](const auto&) -> void { throw std::runtime_error("boom"); });
        dispatcher().map("/throw-alloc", [](const auto&) -> void { throw std::bad_alloc(); });
        // An int is no std::exception, so only a catch-all handler can stop it.
        dispatcher().map("/throw-other", [](const auto&) -> void { throw 7; });
        dispatcher().map("/header",
                         [this](const auto&) { response().setHeader("X-Name", request().getValue("v")); });
    }
};

// Starts a service with two page workers and mounts Echo twice, under /config for the workers and
// under /async for the event thread. The socket listens before the service exists, so a request
// sent before run is ready waits in its queue instead of failing.
class OrvelleServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        socketPath = dir.path() + "/orvelle.sock";
        listenFd = orvelletest::listenUnix(socketPath);
        ASSERT_GE(listenFd, 0);
        service = std::make_unique<fw::Service>(
            fw::Settings::fromText(R"({"service": {"worker_threads": 2}})"), listenFd);
        // Group 1 of the pattern is what the application sees as its URL: "/config/echo" arrives
        // as "/echo". This mount takes a factory, while the asynchronous one takes a finished
        // instance.
        service->mountSynchronous([](fw::Service&) { return std::make_unique<Echo>(); }, "/config(.*)", 1);
        asyncApp = std::make_shared<Echo>();
        service->mountAsynchronous(asyncApp, "/async(.*)", 1);
        runner = std::thread([this] { service->run(); });
    }
    // The order matters: shutdown lets run return, join waits for that, and only then is the
    // socket it listens on closed.
    void TearDown() override {
        service->shutdown();
        runner.join();
        ::close(listenFd);
    }
    std::string get(const std::string& path, const std::string& query = {}) {
        return orvelletest::fcgiRequest(
            socketPath, {{"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", path}, {"QUERY_STRING", query}});
    }
    testsupport::TempDir dir{"orvelle-service"};
    std::string socketPath;
    int listenFd = -1;
    std::unique_ptr<fw::Service> service;
    std::shared_ptr<Echo> asyncApp;
    std::thread runner;
};

TEST_F(OrvelleServiceTest, RoutesByMountAndAnswersNotFound) {
    const std::string page = get("/config/echo", "q=a+b");
    // rfind with position 0 tests whether the text starts with the given words.
    EXPECT_EQ(page.rfind("Status: 200 OK\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("\r\n\r\nGET a b "), std::string::npos) << page;
    // "/config" matches its mount but leaves "", for which Echo has no handler; "/other/echo"
    // matches no mount.
    for (const std::string path : {"/config/none", "/config", "/other/echo"})
        EXPECT_EQ(get(path).rfind("Status: 404", 0), 0u) << path;
    EXPECT_EQ(get("/config/throw").rfind("Status: 500", 0), 0u);

    // The body is exactly 12 bytes, and the trailing & adds no further pair. The reply has two
    // blanks after POST because q is empty.
    const std::string post = orvelletest::fcgiRequest(socketPath,
                                                      {{"REQUEST_METHOD", "POST"},
                                                       {"SCRIPT_NAME", "/config/echo"},
                                                       {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                                                       {"CONTENT_LENGTH", "12"}},
                                                      "name=rx%201&");
    EXPECT_NE(post.find("POST  rx 1 "), std::string::npos) << post;
}

TEST_F(OrvelleServiceTest, AsynchronousMountRunsOnOneThread) {
    // The thread hash follows the last blank of the reply.
    auto threadOf = [](const std::string& reply) { return reply.substr(reply.rfind(' ') + 1); };
    const std::string first = threadOf(get("/async/echo"));
    ASSERT_FALSE(first.empty());
    // A pool could answer two requests on the same thread by chance; six in a row make that
    // unlikely.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(threadOf(get("/async/echo")), first);
}

// Calls that wait on another program run on the lane: while one is held there, the event thread
// answers the others; the lane takes only a bounded queue, and its own instance answers it.
TEST(OrvelleServiceLane, AHeldCallOnTheLaneHoldsNoOtherCall) {
    testsupport::TempDir dir{"orvelle-lane"};
    const std::string socketPath = dir.path() + "/orvelle.sock";
    const int listenFd = orvelletest::listenUnix(socketPath);
    ASSERT_GE(listenFd, 0);
    fw::Service service(fw::Settings::fromText(R"({"service": {"worker_threads": 12}})"), listenFd);
    // A shared future lets any number of held handlers wait for the same release.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The two instances alike: "/slow" waits until released, wherever it runs.
    const auto makeApp = [released] {
        // The handlers hold a plain pointer to their application. A shared_ptr kept in its own
        // dispatcher would be a cycle and keep it alive for good.
        auto app = std::make_shared<fw::Application>();
        fw::Application* self = app.get();
        app->dispatcher().map("/slow", [self, released](const auto&) {
            released.wait();
            self->response().body = "slow";
        });
        app->dispatcher().map("/echo", [self](const auto&) { self->response().body = "echo"; });
        return app;
    };
    service.mountAsynchronous(makeApp(), "/async(.*)", 1);
    // The choice is made on the full path, including the mount's prefix.
    service.setAsynchronousLane(makeApp(), [](const fw::Request& r) { return r.path == "/async/slow"; });
    std::thread runner([&service] { service.run(); });
    auto get = [&socketPath](const std::string& path) {
        return orvelletest::fcgiRequest(socketPath, {{"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", path}});
    };

    std::vector<std::future<std::string>> slow;
    slow.push_back(std::async(std::launch::async, get, "/async/slow"));
    // Wait until the lane holds it, then fill its queue and go one past.
    for (int i = 0; i < 200 && service.laneQueued() == 0 && !service.laneBusy(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // With one call held on the lane, these fill its queue exactly. They run as separate tasks
    // because their answers come only after the release.
    for (std::size_t i = 0; i < fw::Service::kLaneQueue; ++i)
        slow.push_back(std::async(std::launch::async, get, "/async/slow"));
    // Gives the queue up to ten seconds to fill. If the extra call were sent earlier, it could
    // take a free place and wait like the others instead of being refused.
    for (int i = 0; i < 500 && service.laneQueued() < fw::Service::kLaneQueue; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto over = std::async(std::launch::async, get, "/async/slow");
    auto fast = std::async(std::launch::async, get, "/async/echo");
    // Both answers must be there before the release, or they would prove nothing. EXPECT is used
    // so that a failure still reaches set_value; otherwise the handlers would wait on and the
    // futures of std::async would block when destroyed.
    EXPECT_EQ(fast.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "held behind the lane";
    EXPECT_EQ(over.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "queued past the bound";
    release.set_value();
    EXPECT_EQ(fast.get().rfind("Status: 200 OK\r\n", 0), 0u);
    // The call past the bound is turned away with 503, while the queued ones below are all
    // answered once released.
    EXPECT_EQ(over.get().rfind("Status: 503", 0), 0u);
    for (auto& f : slow)
        EXPECT_NE(f.get().find("\r\n\r\nslow"), std::string::npos);
    service.shutdown();
    runner.join();
    ::close(listenFd);
}

TEST_F(OrvelleServiceTest, ARequestThatThrowsIsAnswered500AndTheServiceGoesOn) {
    // More failures than threads, on the page workers and on the event thread.
    for (const std::string mount : {"/config", "/async"}) {
        // Three rounds of two paths make six failures per mount against two workers. If a failure
        // cost a thread, the pool would be used up and a later request would hang.
        for (int round = 0; round < 3; ++round) {
            for (const std::string path : {"/throw-alloc", "/throw-other"}) {
                const std::string failed = get(mount + path);
                EXPECT_EQ(failed.rfind("Status: 500", 0), 0u) << mount << path << ": " << failed;
                // A good request after each failure shows that the service still answers.
                const std::string next = get(mount + "/echo", "q=n");
                EXPECT_EQ(next.rfind("Status: 200 OK\r\n", 0), 0u) << mount << path << ": " << next;
            }
        }
    }
}

// run must tell an end that was asked for from one that was not: after shutdown it returns, after
// abandonFromSignal it throws. Both cases use the same listening socket, one after the other.
TEST(OrvelleServiceEnd, ARequestThreadThatEndsUnaskedEndsTheServiceWithAnError) {
    testsupport::TempDir dir{"orvelle-end"};
    const std::string socketPath = dir.path() + "/orvelle.sock";
    const int listenFd = orvelletest::listenUnix(socketPath);
    ASSERT_GE(listenFd, 0);
    for (const bool asked : {false, true}) {
        fw::Service service(fw::Settings::fromText(R"({"service": {"worker_threads": 3}})"), listenFd);
        std::promise<std::string> ended;
        // The exception has to be caught on this thread, since one that leaves a thread function
        // ends the process. The promise carries the outcome to the test and lets it wait with a
        // time limit.
        std::thread runner([&] {
            try {
                service.run();
                ended.set_value("returned");
            } catch (const std::exception& e) {
                ended.set_value(std::string("threw: ") + e.what());
            }
        });
        auto outcome = ended.get_future();
        // This may happen before the new thread has entered run, and the outcome must be the same.
        if (asked)
            service.shutdown();
        else
            service.abandonFromSignal();
        ASSERT_EQ(outcome.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const std::string what = outcome.get();
        runner.join();
        if (asked)
            EXPECT_EQ(what, "returned");
        else
            EXPECT_EQ(what.rfind("threw: a request thread ended", 0), 0u) << what;
    }
    ::close(listenFd);
}

TEST_F(OrvelleServiceTest, OversizedBodiesAndHeaderInjectionAreRefused) {
    // No body is sent. The declared length, one byte more than 1 MiB, must be enough for the 413.
    const std::string big =
        orvelletest::fcgiRequest(socketPath, {{"REQUEST_METHOD", "POST"},
                                              {"SCRIPT_NAME", "/config/echo"},
                                              {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                                              {"CONTENT_LENGTH", "1048577"}});
    EXPECT_EQ(big.rfind("Status: 413", 0), 0u) << big;
    // The value decodes to a line break followed by what looks like a second header. The reply
    // must be an error and contain nothing of that text, while a plain value passes.
    const std::string injected = get("/config/header", "v=a%0d%0aSet-Cookie:+x=1");
    EXPECT_EQ(injected.rfind("Status: 500", 0), 0u) << injected;
    EXPECT_EQ(injected.find("Set-Cookie"), std::string::npos);
    EXPECT_NE(get("/config/header", "v=fine").find("X-Name: fine\r\n"), std::string::npos);
}

}  // namespace

namespace {

// One HTTP/1.1 exchange on 127.0.0.1:port; the whole answer, or "" when nothing listens.
std::string httpExchange(int port, const std::string& text) {
    // Reads until the server closes the connection, so the server's close is what ends the
    // exchange.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return {};
    }
    ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

TEST(OrvelleHttpServiceTest, InternalServerServesBothMountsAndStops) {
    // The number is chosen before the service binds it, as the client needs it too.
    const int port = testsupport::freeLoopbackPort();
    fw::Service service(fw::Settings::fromText(R"({"service": {"api": "http", "port": )" + std::to_string(port) + "}}"));
    // The factory is given the running service, which lets a page stop it from within.
    service.mountSynchronous(
        [](fw::Service& running) {
            auto app = std::make_unique<fw::Application>();
            fw::Application* self = app.get();
            app->dispatcher().map("/page", [self](const auto&) {
                self->response().body = "page " + self->request().getValue("q") + " " +
                                        self->request().postValue("a") + " " + self->request().header("X-Thing");
            });
            // A page that stops the service (the firmware upload does) still gets its answer out.
            app->dispatcher().map("/stop", [self, &running](const auto&) {
                // Called from a handler, so shutdown must not wait for this very request to
                // finish. The pause gives the stop time to take effect before the reply is
                // written.
                running.shutdown();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                self->response().body = "stopping";
            });
            return app;
        },
        "/config(.*)", 1);
    auto async = std::make_shared<fw::Application>();
    fw::Application* asyncSelf = async.get();
    async->dispatcher().map("/rpc", [asyncSelf](const auto&) { asyncSelf->response().body = "async"; });
    service.mountAsynchronous(async, "/async(.*)", 1);
    std::thread running([&service] { service.run(); });

    std::string answer;
    // The service comes up on another thread, and an empty answer means that nothing listens yet.
    // The request is repeated for about 15 seconds at 50 ms apart.
    for (int i = 0; i < 300 && answer.empty(); ++i) {
        answer = httpExchange(port, "POST /config/page?q=1 HTTP/1.1\r\nHost: x\r\nX-Thing: t\r\nConnection: close\r\n"
                                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\na=b");
        if (answer.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(answer.find("HTTP/1.1 200"), std::string::npos) << answer;
    // One value each from the query, the body and a header, in the order the page writes them.
    EXPECT_NE(answer.find("page 1 b t"), std::string::npos) << answer;
    EXPECT_NE(httpExchange(port, "GET /async/rpc HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").find("async"),
              std::string::npos);
    EXPECT_NE(httpExchange(port, "GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").find("HTTP/1.1 404"),
              std::string::npos);
    // Only the headers are sent, so the 413 must come from the announced length without waiting
    // for 2000000 bytes.
    EXPECT_NE(httpExchange(port, "POST /config/page HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n")
                  .find("HTTP/1.1 413"),
              std::string::npos);
    // The answer has to arrive although the service was told to stop while the page was still
    // working on it.
    EXPECT_NE(httpExchange(port, "GET /config/stop HTTP/1.1\r\nHost: x\r\n\r\n").find("stopping"), std::string::npos);
    // join returns only if the page's shutdown really ended run. After that the port refuses
    // connections, which httpExchange reports as "".
    running.join();
    EXPECT_EQ(httpExchange(port, "GET /config/page HTTP/1.1\r\nHost: x\r\n\r\n"), "");
}

}  // namespace
