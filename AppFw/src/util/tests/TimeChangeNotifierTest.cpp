/*
 * Drives TimeChangeNotifier with a hand-set clock and uptime, and with notifications posted to a
 * centre that the fixture owns. Asking isSystemTimeSet without a marker file subscribes the
 * notifier; a posted GPS time then makes it compare how far clock and uptime have moved. A large
 * enough difference writes the marker, runs the callback and ends the subscription. Each test
 * therefore asks first, moves the clock, and posts last.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "platform/RootPath.h"
#include "util/TimeChangeNotifier.h"
#include "util/TimeConversion.h"

namespace {

using namespace std::chrono;

class TimeWatch : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setRootDirForTesting(dir.path());
        // The notifier is given no centre by the tests, so the fixture's own is registered here
        // before one is built.
        ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, center);
    }
    void TearDown() override { platform::setRootDirForTesting(""); }

    // Both functions read the fixture's members at each call, so a test moves time by changing now
    // or uptime. They hold this and must not outlive the fixture.
    TimeChangeNotifier::Sources sources() {
        return {[this] { return now; }, [this] { return uptime; }};
    }
    // Nanoseconds below a whole microsecond are cut off here. The tests check results right after
    // this returns, so they rely on delivery within the call.
    void postEpochEnd(system_clock::time_point gpsTime) {
        const auto us = duration_cast<microseconds>(gpsTime.time_since_epoch()).count();
        center->postNotification(new ZekNotification<181>("||", Poco::Timestamp(us)));
    }
    std::string marker() const { return dir.path() + "/home/root/config/.lastboottime"; }

    testsupport::TempDir dir{"timewatch"};
    std::shared_ptr<zek::NotificationCenter> center = std::make_shared<zek::NotificationCenter>();
    system_clock::time_point now = system_clock::time_point(seconds(1000000));
    std::uint64_t uptime = 100;
};

TEST_F(TimeWatch, ListensUntilTheClockJumpsAtLeastTwoSeconds) {
    int calls = 0;
    nanoseconds jump{0};
    TimeChangeNotifier watcher(
        [&](nanoseconds j) {
            ++calls;
            jump = j;
        },
        sources());
    EXPECT_FALSE(watcher.isSystemTimeSet());
    EXPECT_FALSE(watcher.isSystemTimeSet());
    EXPECT_EQ(center->countObservers(), 1u) << "subscribed once";

    // Ahead of the clock plus the leap seconds: not yet caught up.
    uptime += 10;
    // The clock moves 11.999999999 s while uptime moves 10 s: the jump is the difference, one
    // nanosecond short of two seconds.
    now += seconds(10) + nanoseconds(1999999999);
    postEpochEnd(now + seconds(19));
    postEpochEnd(now);  // caught up, but the jump is 1.999999999 s
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(std::filesystem::exists(marker()));

    // One nanosecond more makes the difference exactly 2000000000 ns, so the limit itself counts
    // as a jump.
    now += nanoseconds(1);
    postEpochEnd(now);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(jump.count(), 2000000000);
    EXPECT_TRUE(std::filesystem::exists(marker()));
    EXPECT_EQ(center->countObservers(), 0u);
    postEpochEnd(now);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(watcher.isSystemTimeSet()) << "the marker is not in the future";
}

TEST_F(TimeWatch, MarkerInThePastMeansTheTimeIsSet) {
    std::filesystem::create_directories(dir.path() + "/home/root/config");
    testsupport::writeFile(marker(), "");
    TimeChangeNotifier watcher(nullptr, sources());
    // With the marker present before the first question, the answer is yes and nothing is
    // subscribed.
    EXPECT_TRUE(watcher.isSystemTimeSet());
    EXPECT_EQ(center->countObservers(), 0u);
}

TEST_F(TimeWatch, EmptyCallbackStillTouchesTheMarker) {
    TimeChangeNotifier watcher(nullptr, sources());
    EXPECT_FALSE(watcher.isSystemTimeSet());
    // Uptime stands still here, so all five seconds count as a jump.
    now += seconds(5);
    postEpochEnd(now);
    EXPECT_TRUE(std::filesystem::exists(marker()));
    EXPECT_EQ(center->countObservers(), 0u);
}

TEST_F(TimeWatch, CallbackMayCallBackIntoTheWatcher) {
    std::unique_ptr<TimeChangeNotifier> watcher;
    bool answered = false;
    // The callback asks the notifier while it is still handling the notification: a plain mutex
    // held across the callback would hang here. The answer must already be yes at that point. The
    // pointer is captured by reference because it is filled only after the lambda is made.
    watcher = std::make_unique<TimeChangeNotifier>(
        [&](nanoseconds) { answered = watcher->isSystemTimeSet(); }, sources());
    EXPECT_FALSE(watcher->isSystemTimeSet());
    now += seconds(3);
    postEpochEnd(now);
    EXPECT_TRUE(answered);
}

}  // namespace
