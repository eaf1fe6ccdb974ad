#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "LoggingTestConfig.h"
#include "TestSupport.h"
#include "zekLoggerSubsystem/HollisFileDeletionMonitor.h"

using namespace zeklog;
using testsupport::LogCapture;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Events {
    void operator()(HollisFileDeletionMonitor::EventType e) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(e);
    }
    std::vector<int> list() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::vector<int>(seen.begin(), seen.end());
    }
    bool waitFor(std::size_t n, std::chrono::milliseconds limit = 5s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (list().size() >= n) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    std::mutex mutex;
    std::vector<HollisFileDeletionMonitor::EventType> seen;
};

void makeFiles(const std::string& dir, int n, const std::string& stem = "f") {
    for (int i = 0; i < n; ++i) testsupport::writeFile(dir + "/" + stem + std::to_string(i), "x");
}

}  // namespace

TEST(FileDeletionMonitor, BurstsOfDeletionsGiveOneBeginAndOneEnd) {
    loggingTestConfig();
    testsupport::TempDir dir{"deletions"};
    fs::create_directories(dir / "sub");
    makeFiles(dir / "sub", 30);
    // A long tick: a burst ends only after two ticks without a deletion, which a loaded machine
    // must not fake by stalling the stream below.
    HollisFileDeletionMonitor monitor("DeletionMonitorTest", 400ms);
    LogCapture log("DeletionMonitorTest");
    auto events = std::make_shared<Events>();
    // Without a callback deletions are neither reported nor counted.
    monitor.start(dir.path());
    fs::remove(dir / "sub/f0");
    std::this_thread::sleep_for(300ms);
    monitor.registerCallback([events](HollisFileDeletionMonitor::EventType e) { (*events)(e); });
    EXPECT_TRUE(events->list().empty());

    // One deletion: BeginDeletion at once, EndDeletion after the second tick.
    const auto before = std::chrono::steady_clock::now();
    fs::remove(dir / "sub/f1");
    ASSERT_TRUE(events->waitFor(2));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 790ms);
    EXPECT_EQ(events->list(), (std::vector<int>{0, 1}));
    EXPECT_EQ(log.count("Timer: Detected 1 deletions"), 1u);

    // A steady stream keeps one burst open; a second burst joins the first's timer thread.
    for (int i = 2; i < 20; ++i) {
        fs::remove(dir / ("sub/f" + std::to_string(i)));
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(events->waitFor(4));
    EXPECT_EQ(events->list(), (std::vector<int>{0, 1, 0, 1}));

    // stop in a burst: exactly one EndDeletion, from stop; stop again delivers nothing.
    fs::remove(dir / "sub/f20");
    ASSERT_TRUE(events->waitFor(5));
    monitor.stop();
    monitor.stop();
    std::this_thread::sleep_for(900ms);
    EXPECT_EQ(events->list(), (std::vector<int>{0, 1, 0, 1, 0, 1}));
    // Stopped: nothing more is seen.
    fs::remove(dir / "sub/f21");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(events->list().size(), 6u);
    monitor.unregisterCallback();
}

TEST(FileDeletionMonitor, MissingDirectoryIsReported) {
    loggingTestConfig();
    HollisFileDeletionMonitor monitor("DeletionMonitorMissing", 50ms);
    LogCapture log("DeletionMonitorMissing");
    monitor.start("/nonexistent/h36-folder");
    EXPECT_EQ(log.count("HollisFileDeletionMonitor::start(): Directory does not exist /nonexistent/h36-folder"), 1u);
}
