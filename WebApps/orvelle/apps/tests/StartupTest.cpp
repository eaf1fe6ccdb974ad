#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FcgiClient.h"
#include "TestSupport.h"
#include "apps/Startup.h"
#include "framework/Log.h"
#include "platform/RootPath.h"
#include "util/Utils.h"

namespace {

namespace fw = orvelle::framework;
namespace util = orvelle::util;

class OrvelleStartupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setRootDirForTesting(dir.path());
        fw::log::setSink([this](fw::log::Level, std::string_view, std::string_view text) {
            std::lock_guard<std::mutex> g(mutex);
            lines.emplace_back(text);
        });
        socketPath = dir.path() + "/orvelle.sock";
        listenFd = orvelletest::listenUnix(socketPath);
        ASSERT_GE(listenFd, 0);
        settingsFile = dir.path() + "/orvelle.js";
    }
    void TearDown() override {
        fw::log::setSink(nullptr);
        platform::setRootDirForTesting("");
        ::close(listenFd);
    }
    std::future<int> start() {
        return std::async(std::launch::async, [this] {
            const char* argv[] = {"orvelle", "-c", settingsFile.c_str()};
            return orvelle::apps::RunService(3, argv, listenFd, nullptr);
        });
    }
    std::string rpc(const std::string& method) {
        const std::string body = R"({"method":")" + method + R"(","params":[],"id":7})";
        return orvelletest::fcgiRequest(socketPath,
                                        {{"REQUEST_METHOD", "POST"},
                                         {"SCRIPT_NAME", "/async/rpc"},
                                         {"CONTENT_TYPE", "application/json"},
                                         {"CONTENT_LENGTH", std::to_string(body.size())}},
                                        body);
    }
    std::size_t count(const std::string& line) {
        std::lock_guard<std::mutex> g(mutex);
        std::size_t n = 0;
        for (const auto& l : lines)
            n += l == line;
        return n;
    }
    testsupport::TempDir dir{"orvelle-startup"};
    std::string socketPath, settingsFile;
    int listenFd = -1;
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(OrvelleStartupTest, ReloadBuildsANewServiceAndTermEndsWithZero) {
    testsupport::writeFile(settingsFile,
                           R"({"orvelle": {"root": {"sync": "config", "async": "async", "rpc": "rpc"}}})");
    util::MarkFirmwareUpgrade(true);  // stale: no package was saved in this process
    std::future<int> result = start();
    EXPECT_NE(rpc("reload").find(R"("result":null)"), std::string::npos);
    const std::string status = rpc("dns_server_status");
    EXPECT_NE(status.find("currentConf"), std::string::npos) << status;
    EXPECT_EQ(count("orvelle ** forced reload **"), 1u);
    EXPECT_EQ(count("orvelle start"), 2u);
    EXPECT_EQ(count("FWupgrade: upgrade flagged without a package; flag cleared"), 1u);
    EXPECT_FALSE(util::IsForceReloadFlagged());
    EXPECT_FALSE(util::IsFirmwareUpgradeFlagged());
    ::kill(::getpid(), SIGTERM);
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(result.get(), 0);
    EXPECT_EQ(count("orvelle exit"), 1u);
}

// A page that says it was entered and then never returns.
class HeldPage : public fw::Application {
  public:
    explicit HeldPage(int entered) : _entered(entered) {}
    bool main(const std::string&) override {
        const char byte = 1;
        (void)!::write(_entered, &byte, 1);
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }

  private:
    int _entered;
};

TEST_F(OrvelleStartupTest, ATermEndsTheProgramWithinItsBoundWhateverARequestThreadWaitsOn) {
    testsupport::writeFile(settingsFile, R"({"orvelle": {"stop_limit_s": 2,
                                             "root": {"sync": "config", "async": "async", "rpc": "rpc"}}})");
    int entered[2];
    ASSERT_EQ(::pipe(entered), 0);
    // In a child of its own: the bound ends the whole program.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const char* argv[] = {"orvelle", "-c", settingsFile.c_str()};
        const int held = entered[1];
        std::_Exit(orvelle::apps::RunService(
            3, argv, listenFd, [held](fw::Service&) { return std::make_unique<HeldPage>(held); }));
    }
    std::thread client([this] {
        orvelletest::fcgiRequest(socketPath, {{"REQUEST_METHOD", "GET"}, {"SCRIPT_NAME", "/config/held"}},
                                 "");
    });
    pollfd in{entered[0], POLLIN, 0};
    EXPECT_EQ(::poll(&in, 1, 60000), 1) << "the page was never entered";
    ::kill(child, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 600 && ended == 0; ++i) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    client.join();
    ::close(entered[0]);
    ::close(entered[1]);
    ASSERT_EQ(ended, child) << "orvelle did not end within 60 s of SIGTERM";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) << status;
}

TEST_F(OrvelleStartupTest, MissingRootSettingEndsWithOne) {
    testsupport::writeFile(settingsFile, R"({"orvelle": {"root": {"async": "async", "rpc": "rpc"}}})");
    std::future<int> result = start();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(result.get(), 1);
    EXPECT_EQ(count("Exception: Missing setting orvelle.root.sync"), 1u);
}

}  // namespace
