#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "FcgiClient.h"
#include "TestSupport.h"
#include "framework/Service.h"

namespace {

namespace fw = orvelle::framework;

class Echo : public fw::Application {
  public:
    Echo() {
        dispatcher().map("/echo", [this](const auto&) {
            response().body = request().method + " " + request().getValue("q") + " " +
                              request().postValue("name") + " " +
                              std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
        });
        dispatcher().map("/throw", [](const auto&) -> void { throw std::runtime_error("boom"); });
        dispatcher().map("/header",
                         [this](const auto&) { response().setHeader("X-Name", request().getValue("v")); });
    }
};

class OrvelleServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        socketPath = dir.path() + "/orvelle.sock";
        listenFd = orvelletest::listenUnix(socketPath);
        ASSERT_GE(listenFd, 0);
        service = std::make_unique<fw::Service>(
            fw::Settings::fromText(R"({"service": {"worker_threads": 2}})"), listenFd);
        service->mountSynchronous([](fw::Service&) { return std::make_unique<Echo>(); }, "/config(.*)", 1);
        asyncApp = std::make_shared<Echo>();
        service->mountAsynchronous(asyncApp, "/async(.*)", 1);
        runner = std::thread([this] { service->run(); });
    }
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
    EXPECT_EQ(page.rfind("Status: 200 OK\r\n", 0), 0u) << page;
    EXPECT_NE(page.find("\r\n\r\nGET a b "), std::string::npos) << page;
    for (const std::string path : {"/config/none", "/config", "/other/echo"})
        EXPECT_EQ(get(path).rfind("Status: 404", 0), 0u) << path;
    EXPECT_EQ(get("/config/throw").rfind("Status: 500", 0), 0u);

    const std::string post = orvelletest::fcgiRequest(socketPath,
                                                      {{"REQUEST_METHOD", "POST"},
                                                       {"SCRIPT_NAME", "/config/echo"},
                                                       {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                                                       {"CONTENT_LENGTH", "12"}},
                                                      "name=rx%201&");
    EXPECT_NE(post.find("POST  rx 1 "), std::string::npos) << post;
}

TEST_F(OrvelleServiceTest, AsynchronousMountRunsOnOneThread) {
    auto threadOf = [](const std::string& reply) { return reply.substr(reply.rfind(' ') + 1); };
    const std::string first = threadOf(get("/async/echo"));
    ASSERT_FALSE(first.empty());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(threadOf(get("/async/echo")), first);
}

TEST_F(OrvelleServiceTest, OversizedBodiesAndHeaderInjectionAreRefused) {
    const std::string big =
        orvelletest::fcgiRequest(socketPath, {{"REQUEST_METHOD", "POST"},
                                              {"SCRIPT_NAME", "/config/echo"},
                                              {"CONTENT_TYPE", "application/x-www-form-urlencoded"},
                                              {"CONTENT_LENGTH", "1048577"}});
    EXPECT_EQ(big.rfind("Status: 413", 0), 0u) << big;
    const std::string injected = get("/config/header", "v=a%0d%0aSet-Cookie:+x=1");
    EXPECT_EQ(injected.rfind("Status: 500", 0), 0u) << injected;
    EXPECT_EQ(injected.find("Set-Cookie"), std::string::npos);
    EXPECT_NE(get("/config/header", "v=fine").find("X-Name: fine\r\n"), std::string::npos);
}

}  // namespace
