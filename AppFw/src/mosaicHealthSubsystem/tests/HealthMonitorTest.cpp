#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "ManualClock.h"
#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "mosaicHealthSubsystem/MosaicHealthSubsystem.h"
#include "platform/RootPath.h"

namespace {

using namespace std::chrono_literals;
using Clock = MosaicHealthSubsystem::Clock;

class RecordingChannel : public Poco::Channel {
  public:
    void log(const Poco::Message& msg) override {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(msg.getText());
    }
    std::mutex m;
    std::vector<std::string> lines;
};

// A module whose answers, health text and clock the test sets.
struct FakeModule {
    int rc = 0;
    std::vector<std::string> reply{"$R; lif,Error", "  ErrorLog", "  --", "  NEW entries", "  err 1"};
    std::string text;
    Clock::time_point now{};
    int restarts = 0;

    MosaicHealthSubsystem::Seams seams() {
        MosaicHealthSubsystem::Seams s;
        s.query = [this](const std::string& c, std::vector<std::string>& r, bool quiet) {
            EXPECT_EQ(c, "lif,Error");
            EXPECT_TRUE(quiet);
            r = reply;
            return rc;
        };
        s.healthText = [this] { return text; };
        s.restart = [this] { ++restarts; };
        s.now = [this] { return now; };
        s.pollInterval = 10ms;
        s.askStatus = [this](int ms) {
            statusAsked.push_back(ms);
            auto handle = std::make_shared<int>(ms);
            statusRequest = handle;
            return handle;
        };
        return s;
    }
    // The intervals the monitor asked ReceiverStatus at; the request it holds.
    std::vector<int> statusAsked;
    std::weak_ptr<void> statusRequest;
    void status(unsigned upTime) {
        text = "Mosaic Status: UpTime: " + std::to_string(upTime) + " CPULoad: 5 Temp: 40 Counter: 1";
    }
};

// Waits until the condition holds; false when it did not within the bound.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class HealthMonitorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        static testsupport::TempDir dir{"mosaichealth"};
        platform::setRootDirForTesting(dir.path());
        testsupport::writeFile(dir / "app.xml",
                               "<config><debug_config><MosaicLogFileName>~/log/h.log</MosaicLogFileName>"
                               "</debug_config><mosaic_config><health_poll_ms>100</health_poll_ms>"
                               "</mosaic_config></config>");
        ASSERT_EQ(ConfigUtil::getInstance().ConfigInitialize(dir / "app.xml"), 0);
    }
    void SetUp() override {
        health.setChannel(channel);
        health.setLevel(Poco::Message::PRIO_INFORMATION);
    }
    Poco::AutoPtr<RecordingChannel> channel{new RecordingChannel};
    Poco::Logger& health = Poco::Logger::get("HealthMonitorTest.health");
    FakeModule module;
};

TEST_F(HealthMonitorTest, UpTimeIsTheNumberAfterItsWord) {
    const std::vector<std::pair<std::string, std::uint32_t>> cases = {
        {"Mosaic Status: UpTime: 5000 CPULoad: 3 Temp: 41 Counter: 7", 5000},
        {"", 0},
        {"Mosaic Status: UpTime: CPULoad: 3", 0},
        {"UpTime:   42", 42},
        {"Mosaic Status: UpTime: -5 CPULoad: 3", 0},
        {"UpTime: 99999999999", 0},
    };
    for (const auto& [text, up] : cases)
        EXPECT_EQ(MosaicHealthSubsystem::extractUpTime(text), up) << text;
}

TEST_F(HealthMonitorTest, OnlyNewErrorLinesReachTheHealthLog) {
    MosaicHealthSubsystem monitor(module.seams());
    EXPECT_TRUE(monitor.logResponse({"a", "b", "c"}, health));
    EXPECT_FALSE(monitor.logResponse({"a", "b", "c", "NEW"}, health));
    EXPECT_FALSE(monitor.logResponse({"a", "b", "c", "old", "e1", "e2"}, health));
    EXPECT_TRUE(channel->lines.empty());
    EXPECT_FALSE(monitor.logResponse({"a", "b", "c", " NEW ", "e1", "e2"}, health));
    EXPECT_EQ(channel->lines, (std::vector<std::string>{"e1", "e2"}));
}

TEST_F(HealthMonitorTest, RestartOnFailedQueryRebootOrStaleStatus) {
    MosaicHealthSubsystem monitor(module.seams());
    // No status block yet: the query succeeds, nothing restarts.
    EXPECT_FALSE(monitor.poll(health));
    module.status(5000);
    EXPECT_FALSE(monitor.poll(health));
    EXPECT_EQ(monitor.lastTime(), 5000u);

    // The module rebooted: the up time went back.
    module.status(12);
    EXPECT_TRUE(monitor.poll(health));
    EXPECT_EQ(monitor.lastTime(), 12u);
    EXPECT_EQ(module.restarts, 1);

    // A single failed query.
    module.status(30);
    module.rc = 4;
    EXPECT_TRUE(monitor.poll(health));
    EXPECT_EQ(monitor.failedQueryCount(), 1);
    module.rc = 0;
    EXPECT_FALSE(monitor.poll(health));
    EXPECT_EQ(monitor.failedQueryCount(), 0);

    // Status blocks stop: the same up time is no fault until no block arrived for the limit.
    monitor.onReceiverStatusArrival(module.now);
    module.now += 10s;
    EXPECT_FALSE(monitor.poll(health));
    module.now += 25s;
    EXPECT_TRUE(monitor.poll(health));
    EXPECT_EQ(module.restarts, 3);
}

// A module that sends no ReceiverStatus has no up time at any poll: one line for the stretch,
// which an up time that comes and goes within a second does not end.
TEST_F(HealthMonitorTest, AMissingUpTimeIsLoggedOnceUntilOneComes) {
    testsupport::ManualClock clock;
    MosaicHealthSubsystem monitor(module.seams());
    // After the monitor has taken its logger, which sets the logger's channel and level.
    testsupport::LogCapture log("MosaicHealthSubsystem");
    const std::string missing = "could not extract Uptime";
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(monitor.poll(health));
    EXPECT_EQ(log.count(missing), 1u);
    module.status(5000);
    EXPECT_FALSE(monitor.poll(health));
    module.text.clear();
    EXPECT_FALSE(monitor.poll(health));
    EXPECT_EQ(log.count(missing), 1u);
    module.status(5010);
    EXPECT_FALSE(monitor.poll(health));
    clock.advance(std::chrono::seconds(2));
    module.text.clear();
    EXPECT_FALSE(monitor.poll(health));
    EXPECT_FALSE(monitor.poll(health));
    EXPECT_EQ(log.count(missing), 2u);
    EXPECT_EQ(module.restarts, 0);
}

TEST_F(HealthMonitorTest, BlocksThatKeepTheSameUpTimeAreStale) {
    MosaicHealthSubsystem monitor(module.seams());
    module.status(700);
    monitor.onReceiverStatusArrival(module.now);
    EXPECT_FALSE(monitor.poll(health));
    bool restarted = false;
    int second = 0;
    for (; second < 120 && !restarted; ++second) {
        module.now += 1s;
        monitor.onReceiverStatusArrival(module.now);  // 1 Hz, the up time frozen
        if (second % 10 == 9)
            restarted = monitor.poll(health);
    }
    EXPECT_TRUE(restarted);
    EXPECT_GT(second, 30);
    EXPECT_LE(second, 40);
}

TEST_F(HealthMonitorTest, ASlowStatusStreamIsNoRestartLoop) {
    MosaicHealthSubsystem monitor(module.seams());
    // ReceiverStatus every 40 s, polls every 10 s: most polls see the same up time.
    unsigned up = 100;
    module.status(up);
    monitor.onReceiverStatusArrival(module.now);
    for (int second = 10; second <= 600; second += 10) {
        module.now += 10s;
        if (second % 40 == 0) {
            up += 40;
            module.status(up);
            monitor.onReceiverStatusArrival(module.now);
        }
        EXPECT_FALSE(monitor.poll(health)) << "at " << second << " s";
    }
    EXPECT_EQ(module.restarts, 0);
}

TEST_F(HealthMonitorTest, ThreadPollsUntilStoppedAndAnAbsentModuleNeverRestarts) {
    MosaicHealthSubsystem idle(module.seams());
    idle.uninitialize();  // never started: returns at once

    module.reply.clear();  // an absent module answers success without lines
    module.status(1);
    std::atomic<int> polls{0};
    auto seams = module.seams();
    seams.query = [&](const std::string&, std::vector<std::string>& r, bool) {
        ++polls;
        r.clear();
        return 0;
    };
    unsigned up = 1;
    seams.healthText = [&] { return "UpTime: " + std::to_string(up++); };
    MosaicHealthSubsystem monitor(seams);
    monitor.start();
    EXPECT_TRUE(waitFor([&] { return polls.load() >= 2; }));
    monitor.uninitialize();
    const int atStop = polls.load();
    EXPECT_GE(atStop, 2);
    EXPECT_EQ(module.restarts, 0);
    // Stopped means stopped.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(polls.load(), atStop);
}

// init of the log device empties the health log's folder while the monitor runs: the next
// module errors go into a new file at the path, not into the removed one.
TEST_F(HealthMonitorTest, AHealthLogRemovedBeneathTheMonitorIsMadeAgain) {
    const std::string file = platform::homeDir() + "/log/h.log";
    std::mutex m;
    std::string error = "err 1";
    auto seams = module.seams();
    seams.query = [&](const std::string&, std::vector<std::string>& r, bool) {
        std::lock_guard<std::mutex> lock(m);
        r = {"$R; lif,Error", "  ErrorLog", "  --", "  NEW entries", "  " + error};
        return 0;
    };
    unsigned up = 1;
    seams.healthText = [&] { return "UpTime: " + std::to_string(up++); };
    MosaicHealthSubsystem monitor(seams);
    monitor.start();
    const auto holds = [&](const char* text) {
        return std::filesystem::exists(file) && testsupport::readFile(file).find(text) != std::string::npos;
    };
    EXPECT_TRUE(waitFor([&] { return holds("err 1"); }));
    {
        std::lock_guard<std::mutex> lock(m);
        std::filesystem::remove(file);
        error = "err 2";
    }
    EXPECT_TRUE(waitFor([&] { return holds("err 2"); }));
    monitor.uninitialize();
}

// The up time comes from ReceiverStatus blocks that no port need ask for: the running monitor
// asks for them itself, once, and takes the request back when it stops.
TEST_F(HealthMonitorTest, ARunningMonitorAsksForTheStatusBlocksItReads) {
    MosaicHealthSubsystem monitor(module.seams());
    EXPECT_TRUE(module.statusAsked.empty());
    monitor.start();
    EXPECT_EQ(module.statusAsked, std::vector<int>{1000});
    EXPECT_FALSE(module.statusRequest.expired());
    monitor.uninitialize();
    EXPECT_TRUE(module.statusRequest.expired());
    EXPECT_EQ(module.statusAsked.size(), 1u);
}

TEST_F(HealthMonitorTest, PollsAtTheConfiguredInterval) {
    std::atomic<int> queries{0};
    auto seams = module.seams();
    seams.pollInterval = std::chrono::milliseconds::zero();  // take the setting
    seams.query = [&queries](const std::string&, std::vector<std::string>& r, bool) {
        ++queries;
        r = {"$R; lif,Error", "  ErrorLog", "  --"};
        return 0;
    };
    MosaicHealthSubsystem monitor(seams);
    const auto started = std::chrono::steady_clock::now();
    monitor.start();
    EXPECT_TRUE(waitFor([&] { return queries.load() >= 4; }));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    monitor.uninitialize();
    // Three pauses of 100 ms lie between the first and the fourth poll; a load can only lengthen
    // them, and without a pause the four would come at once.
    EXPECT_GE(elapsed, 300ms);
}

}  // namespace
