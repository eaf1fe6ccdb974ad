#include "jobProgrammingSubsystem/JobExecutionTimeMonitor.h"

#include <thread>

#include <gtest/gtest.h>

#include "JobMonitorFixture.h"

namespace {

using namespace std::chrono_literals;
using jobtest::stored;

class Monitor : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(configtest::loadProcessStore("jobmonitor", jobtest::sessionXml())); }

    jobtest::SimulatedTime time{jobtest::weekStart() + 2 * 24h + 13h + 2min + 55s};
    jobtest::Recorder<std::pair<int, bool>> runs;

    std::function<void(int, bool)> record(int tag) {
        return [this, tag](int seq, bool suspended) { runs.add({tag * 100 + seq, suspended}); };
    }
};

TEST_F(Monitor, RefusesRegistrationsUntilInitialized) {
    JobExecutionTimeMonitor monitor;
    EXPECT_EQ(stored("par.sess.stat.job"), "-1");
    EXPECT_EQ(monitor.registerJobExecution(1, 0, time.now(), record(1)), -1);
    EXPECT_EQ(monitor.cancelAllJobs(), false) << "never initialised: no worker touched";
    EXPECT_EQ(monitor.getSecondsUntilNextJobExecution(), -1);
    ConfigUtil::getInstance().setString("par.sess.stat.time.next", "x", false);
    EXPECT_EQ(monitor.reportParSessStatTimeNext(), -1);
    EXPECT_EQ(stored("par.sess.stat.time.next"), "x") << "not subscribed: nothing written";

    ASSERT_EQ(monitor.initialize(), 0);
    ASSERT_EQ(monitor.initialize(), 0);
    EXPECT_EQ(monitor.registerJobExecution(1, 0, time.now(), {}), -1) << "empty handler";
    EXPECT_EQ(stored("par.sess.stat.job"), "-1");
    EXPECT_FALSE(monitor.cancelAllJobs()) << "empty queue";
    monitor.deinitialize();
    monitor.deinitialize();  // "Not initialized, nothing to do"
    EXPECT_FALSE(monitor.isInitialized());
    EXPECT_EQ(monitor.initialize(), 0) << "initialised again after deinitialize";
}

TEST_F(Monitor, WithoutAnEpochCentreInitializeFails) {
    ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, nullptr);
    JobExecutionTimeMonitor monitor;
    EXPECT_EQ(monitor.initialize(), -1);
    EXPECT_EQ(monitor.registerJobExecution(1, 0, time.now(), record(1)), -1);
}

TEST_F(Monitor, HandsOverDueExecutionsInTimeAndJobOrder) {
    JobExecutionTimeMonitor monitor;
    ASSERT_EQ(monitor.initialize(), 0);
    const GpsTimePoint t = time.now() + 2s;
    monitor.registerJobExecution(7, 1, t, record(7));
    monitor.registerJobExecution(3, 1, t, record(3));
    monitor.registerJobExecution(9, 1, time.now() - 60s, record(9));  // already past
    monitor.registerJobExecution(5, 1, t + 1s, record(5));
    EXPECT_EQ(stored("par.sess.stat.job"), "9");
    EXPECT_EQ(monitor.getSecondsUntilNextJobExecution(), -60) << "due, not yet handed over";

    time.epochEnd();
    ASSERT_TRUE(runs.waitFor(1));
    EXPECT_EQ(stored("par.sess.stat.job"), "3") << "the same second: the smaller ID first";
    EXPECT_EQ(monitor.getSecondsUntilNextJobExecution(), 2);

    time.advance(1s);
    time.epochEnd();  // nothing due yet
    time.advance(10s);
    time.epochEnd();  // all three in one pass
    ASSERT_TRUE(runs.waitFor(4));
    const auto seen = runs.values();
    EXPECT_EQ(seen, (std::vector<std::pair<int, bool>>{{901, false}, {301, false}, {701, false}, {501, false}}));
    EXPECT_EQ(stored("par.sess.stat.job"), "5") << "the last one handed over";
}

TEST_F(Monitor, UnregisterRemovesEveryEntryOfTheJob) {
    JobExecutionTimeMonitor monitor;
    ASSERT_EQ(monitor.initialize(), 0);
    monitor.registerJobExecution(4, 1, time.now() + 10s, record(4));
    monitor.registerJobExecution(4, 2, time.now() + 20s, record(4));
    monitor.registerJobExecution(6, 1, time.now() + 15s, record(6));
    monitor.unregisterJobExecution(4);
    EXPECT_EQ(stored("par.sess.stat.job"), "6");
    monitor.unregisterJobExecution(6);
    EXPECT_EQ(stored("par.sess.stat.job"), "-1");
    monitor.registerJobExecution(2, 1, time.now() + 90s, record(2));
    EXPECT_EQ(monitor.getSecondsUntilNextJobExecution(), 90);
    EXPECT_TRUE(monitor.cancelAllJobs());
    EXPECT_EQ(monitor.getSecondsUntilNextJobExecution(), -1);
}

TEST_F(Monitor, ReportsTheNextTimeAndTheTimeLeft) {
    JobExecutionTimeMonitor monitor;
    ASSERT_EQ(monitor.initialize(), 0);
    ASSERT_EQ(monitor.reportParSessStatTimeNext(), 0);
    EXPECT_EQ(stored("par.sess.stat.time.next"), "__d__h__m__s");
    EXPECT_EQ(stored("par.sess.stat.time.delta"), "__d__h__m__s");
    EXPECT_EQ(stored("par.sess.stat.job"), "-1");

    // Tuesday 14:05:00, asked at 13:02:55.
    monitor.registerJobExecution(2, 1, jobtest::weekStart() + 2 * 24h + 14h + 5min, record(2));
    ASSERT_EQ(monitor.reportParSessStatTimeNext(), 0);
    EXPECT_EQ(stored("par.sess.stat.time.next"), " 3d14h05m00s");
    EXPECT_EQ(stored("par.sess.stat.time.delta"), "__d01h02m05s");

    time.advance(2h);  // due, no epoch yet
    ASSERT_EQ(monitor.reportParSessStatTimeNext(), 0);
    EXPECT_EQ(stored("par.sess.stat.time.delta"), "__d00h00m00s");

    monitor.deinitialize();
    EXPECT_EQ(stored("par.sess.stat.time.next"), "__d__h__m__s");
    EXPECT_EQ(stored("par.sess.stat.time.delta"), "__d00h00m00s") << "kept by deinitialize";
    EXPECT_EQ(stored("par.sess.stat.job"), "-1");
}

TEST_F(Monitor, ThrowingHandlersAreLoggedAndSuspensionIsPassedOn) {
    JobExecutionTimeMonitor monitor;
    ASSERT_EQ(monitor.initialize(), 0);
    monitor.suspended = true;
    monitor.registerJobExecution(1, 1, time.now(), [](int, bool) { throw std::runtime_error("boom"); });
    monitor.registerJobExecution(2, 1, time.now(), [](int, bool) { throw 5; });
    monitor.registerJobExecution(3, 1, time.now(), record(3));
    time.epochEnd();
    ASSERT_TRUE(runs.waitFor(1));
    EXPECT_EQ(runs.values()[0], (std::pair<int, bool>{301, true}));
}

// A handler that plans its next run while the monitor shuts down must not hang either side.
TEST_F(Monitor, DeinitializeWhileAHandlerRegistersItsNextRun) {
    for (int round = 0; round < 20; ++round) {
        JobExecutionTimeMonitor monitor;
        ASSERT_EQ(monitor.initialize(), 0);
        std::atomic<bool> entered{false};
        std::function<void(int, bool)> again;
        again = [&](int seq, bool) {
            entered = true;
            std::this_thread::sleep_for(1ms);
            monitor.registerJobExecution(1, seq + 1, time.now(), again);
        };
        monitor.registerJobExecution(1, 0, time.now(), again);
        time.epochEnd();
        while (!entered) {
            std::this_thread::sleep_for(1ms);
        }
        monitor.deinitialize();
        EXPECT_FALSE(monitor.isInitialized());
    }
}

}  // namespace
