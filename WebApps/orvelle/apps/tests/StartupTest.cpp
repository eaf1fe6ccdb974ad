#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include "PlantedShapes.h"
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
    // The first line that holds `part`, waited for up to `wait`; empty when none came.
    std::string lineWith(const std::string& part, std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        do {
            {
                std::lock_guard<std::mutex> g(mutex);
                for (const auto& l : lines)
                    if (l.find(part) != std::string::npos)
                        return l;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return {};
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

// orvelle's own log is opened at its start: what stands at its name (a FIFO, a link to a file
// outside, a second name of one, a folder) is set aside with a line and a fresh log made; nothing
// waits on it or writes through it.
TEST_F(OrvelleStartupTest, WhatStandsAtTheLogsNameIsSetAsideWithALine) {
    const testsupport::Outside outside(dir.path() + "/elsewhere");
    int run = 0;
    for (const testsupport::Shape shape : testsupport::plantedShapes()) {
        SCOPED_TRACE(testsupport::shapeName(shape));
        const std::string board = "/var/log/orvelle-" + std::to_string(run++) + ".log";
        const std::string file = dir.path() + board;
        if (!outside.plant(shape, file))
            continue;  // no device node without the right to make one
        testsupport::writeFile(settingsFile,
                               R"({"service": {"log": {"level": "info", "file": ")" + board + R"("}},
                                                 "orvelle": {"root": {"sync": "config", "async": "async", "rpc": "rpc"}}})");
        {
            std::lock_guard<std::mutex> g(mutex);
            lines.clear();
        }
        std::future<int> result = start();
        auto answer = std::async(std::launch::async, [this] { return rpc("dns_server_status"); });
        int held = -1;
        if (answer.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
            ADD_FAILURE() << "orvelle does not answer: it waits on what stands at its log's name";
            held = ::open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // lets its open go
        }
        EXPECT_NE(answer.get().find("currentConf"), std::string::npos);
        // Said at the start, before the first answer.
        const std::string said = lineWith("the log file: ", std::chrono::seconds(0));
        EXPECT_NE(said.find(file + " "), std::string::npos) << said;
        EXPECT_NE(said.find("set aside as " + file + ".damaged"), std::string::npos) << said;
        ::kill(::getpid(), SIGTERM);
        ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(result.get(), 0);
        if (held >= 0)
            ::close(held);
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        ASSERT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        // The line is in the fresh log as well.
        EXPECT_NE(testsupport::readFile(file).find("warning, orvelle: the log file: "), std::string::npos);
        outside.expectUntouched();
    }
}

TEST_F(OrvelleStartupTest, MissingRootSettingEndsWithOne) {
    testsupport::writeFile(settingsFile, R"({"orvelle": {"root": {"async": "async", "rpc": "rpc"}}})");
    std::future<int> result = start();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(result.get(), 1);
    EXPECT_EQ(count("Exception: Missing setting orvelle.root.sync"), 1u);
}

}  // namespace
