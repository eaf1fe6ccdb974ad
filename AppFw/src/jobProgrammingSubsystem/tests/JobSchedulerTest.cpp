#include "jobProgrammingSubsystem/JobScheduler.h"

#include <thread>

#include <gtest/gtest.h>

#include "JobMonitorFixture.h"

namespace {

using namespace std::chrono_literals;
using jobtest::stored;

class Scheduler : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(configtest::loadProcessStore("scheduler", jobtest::sessionXml())); }

    void SetUp() override {
        ConfigUtil& c = ConfigUtil::getInstance();
        c.setNotificationCenter(eMsgType::SYSTEM, systemCentre);
        c.termNames.addSpecialClient("tcp_j", &port);
        for (int n = 0; n < 16; ++n) {
            c.setBool("par.sess.active._" + std::to_string(n), false, false);
            c.setBool("par.sess.stat.active._" + std::to_string(n), false, false);
            c.setString("par.sess.job._" + std::to_string(n) + ".type", "at_time", false);
        }
        c.setString("par.sess.cmds._1", "print,/par/one", false);
        c.setString("par.sess.cmds._2", "print,/par/two", false);
    }
    void TearDown() override {
        ConfigUtil::getInstance().termNames.removeClient("tcp_j", &port);
        ConfigUtil::getInstance().setNotificationCenter(eMsgType::SYSTEM, nullptr);
    }

    // Job n on the recording port with command text `cmds`.
    void program(unsigned n, const std::string& type, unsigned count, unsigned cmds) {
        ConfigUtil& c = ConfigUtil::getInstance();
        const std::string job = "par.sess.job._" + std::to_string(n);
        c.setString(job + ".spec", "__d__h__m__s", false);
        c.setUInt(job + ".cmds", cmds, false);
        c.setUInt(job + ".count", count, false);
        c.setString(job + ".port", "/dev/tcp/j", false);
        c.setString(job + ".type", type, false);
        c.setBool("par.sess.active._" + std::to_string(n), true, false);
    }
    // A timed job whose schedule ran when the program stopped: the scheduler's start resumes it.
    void programRunning(unsigned n, unsigned count) {
        program(n, "at_time", count, 1);
        ConfigUtil::getInstance().setString("par.sess.stat.active._" + std::to_string(n), "on", false);
    }
    // What a TOLK set does: write the key, then post it.
    void set(const std::string& key, const std::string& value) {
        ConfigUtil::getInstance().setString(key, value, false);
        ConfigUtil::getInstance().requestReinitialize(key);
    }
    void epochs(int n) {
        for (int i = 0; i < n; ++i) {
            time.runEpochs(1);
            std::this_thread::sleep_for(20ms);
        }
    }
    std::size_t count(const std::string& text) {
        std::size_t n = 0;
        for (const auto& t : port.texts.values()) {
            n += t == text + "\n";
        }
        return n;
    }

    std::shared_ptr<zek::NotificationCenter> systemCentre = std::make_shared<zek::NotificationCenter>();
    jobtest::SimulatedTime time{jobtest::weekStart() + 5h};
    jobtest::RecordingPort port{"tcp_j"};
};

TEST_F(Scheduler, StartInModeOnRunsAtStartJobsAndResumesTimedOnes) {
    set("par.sess.mode", "on");
    program(2, "at_start", 0, 2);
    programRunning(5, 3);
    ConfigUtil::getInstance().setString("par.sess.stat.count._5", "2", false);
    JobScheduler scheduler;
    EXPECT_EQ(stored("par.sess.restart"), "off");
    scheduler.initialize();
    scheduler.initialize();  // "already initialized"
    time.epochEnd();
    ASSERT_TRUE(port.texts.waitFor(1));
    epochs(6);
    // The worker schedules a timed job's next run once it has run it, which on a busy machine can be
    // epochs later: more epochs until the job has ended (its count bounds the runs).
    for (int i = 0; i < 300 && (count("print,/par/one") < 2 || stored("par.sess.stat.active._5") != "off"); ++i) {
        epochs(1);
    }
    EXPECT_EQ(count("print,/par/two"), 1u) << "at_start: once";
    EXPECT_EQ(count("print,/par/one"), 2u) << "resumed with its stored count";
    EXPECT_EQ(stored("par.sess.stat.active._5"), "off");
    scheduler.deinitialize();
}

TEST_F(Scheduler, SuspendedFromTheStartRunsNoCommands) {
    set("par.sess.mode", "susp");
    program(2, "at_start", 0, 2);
    program(5, "at_time", 2, 1);
    JobScheduler scheduler;
    scheduler.initialize();
    EXPECT_TRUE(scheduler.monitor().suspended);
    epochs(4);
    EXPECT_TRUE(port.texts.values().empty());
    scheduler.deinitialize();
}

TEST_F(Scheduler, ModesFollowTheSetsOfTheModeKey) {
    for (const char* startMode : {"bogus", "missing"}) {
        if (std::string(startMode) == "missing") {
            ConfigUtil::getInstance().setString("par.sess.mode", "", false);
        } else {
            set("par.sess.mode", startMode);
        }
        programRunning(5, 0);
        const std::size_t start = port.texts.values().size();
        JobScheduler scheduler;
        scheduler.initialize();
        epochs(2);
        EXPECT_EQ(port.texts.values().size(), start) << startMode << ": no job enabled";

        set("par.sess.mode", "on");
        epochs(3);
        ASSERT_TRUE(port.texts.waitFor(start + 1));
        set("par.sess.mode", "unknown-text");
        set("par.sess.mode", "on");  // again: nothing restarts
        EXPECT_EQ(scheduler.monitor().getSecondsUntilNextJobExecution() <= 1, true);

        set("par.sess.mode", "off");
        const auto before = port.texts.values().size();
        epochs(3);
        EXPECT_EQ(port.texts.values().size(), before) << "off: every job disabled";
        EXPECT_EQ(stored("par.sess.stat.job"), "-1");
        scheduler.deinitialize();
    }
}

TEST_F(Scheduler, SwitchesActOnlyInModeOn) {
    set("par.sess.mode", "susp");
    programRunning(3, 0);
    JobScheduler scheduler;
    scheduler.initialize();
    set("par.sess.active._3", "off");
    EXPECT_GE(scheduler.monitor().getSecondsUntilNextJobExecution(), 0) << "suspended: job 3 stays enabled";
    set("par.sess.mode", "on");
    set("par.sess.active._3", "off");
    EXPECT_EQ(scheduler.monitor().getSecondsUntilNextJobExecution(), -1);
    set("par.sess.active._3", "on");
    EXPECT_GE(scheduler.monitor().getSecondsUntilNextJobExecution(), 0);
    scheduler.deinitialize();
}

TEST_F(Scheduler, RestartRequestWorksInModeOffAndIsCleared) {
    set("par.sess.mode", "off");
    program(4, "at_time", 2, 1);
    JobScheduler scheduler;
    scheduler.initialize();
    EXPECT_EQ(scheduler.monitor().getSecondsUntilNextJobExecution(), -1);
    set("par.sess.restart", "on");
    EXPECT_EQ(stored("par.sess.restart"), "off");
    EXPECT_EQ(stored("par.sess.stat.count._4"), "2");
    EXPECT_EQ(scheduler.monitor().getSecondsUntilNextJobExecution(), 1);
    scheduler.deinitialize();
}

TEST_F(Scheduler, KeysOutsideItsHandlersChangeNothing) {
    set("par.sess.mode", "on");
    programRunning(2, 0);
    JobScheduler scheduler;
    scheduler.initialize();
    ConfigUtil& c = ConfigUtil::getInstance();
    c.requestReinitialize("par.sess.job._2.spec");
    c.requestReinitialize("par.other.key");
    EXPECT_EQ(stored("par.sess.stat.time.next"), "__d__h__m__s") << "no handler for these";
    c.requestReinitialize("par.sess.stat.time.next");  // the print's refresh
    EXPECT_EQ(stored("par.sess.stat.time.next"), TimeSpecification::ConvertNextTimePointToString(time.now() + 1s));
    EXPECT_EQ(stored("par.sess.stat.time.delta"), "__d00h00m01s");
    // Every key: the mode handler runs with the current mode, nothing breaks.
    ConfigUtil::getInstance().requestReinitialize("");
    EXPECT_EQ(scheduler.mode(), SchedulerMode::ON);
    scheduler.deinitialize();
}

TEST_F(Scheduler, FactoryResetWritesDefaultsAndLeavesJobsRunning) {
    set("par.sess.mode", "on");
    programRunning(6, 0);
    JobScheduler scheduler;
    scheduler.initialize();
    scheduler.resetToFactoryDefaults();
    EXPECT_EQ(stored("par.sess.mode"), "off");
    EXPECT_EQ(stored("par.sess.cmds._1"), "");
    EXPECT_EQ(stored("par.sess.active._6"), "off");
    EXPECT_EQ(stored("par.sess.job._6.port"), "/dev/null");
    EXPECT_EQ(stored("par.sess.stat.time.delta"), "__d__h__m__s");
    EXPECT_GE(scheduler.monitor().getSecondsUntilNextJobExecution(), 0) << "still running";
    ConfigUtil::getInstance().requestReinitialize("par.sess.mode");
    EXPECT_EQ(scheduler.monitor().getSecondsUntilNextJobExecution(), -1) << "stopped by the mode's notice";
    scheduler.deinitialize();

    JobScheduler fresh;  // never started: its keys are reset all the same
    ConfigUtil::getInstance().setString("par.sess.job._9.port", "/dev/x", false);
    fresh.resetToFactoryDefaults();
    EXPECT_EQ(stored("par.sess.job._9.port"), "/dev/null");
}

TEST_F(Scheduler, AStartAfterAStopReappliesTheMode) {
    set("par.sess.mode", "on");
    programRunning(7, 0);
    JobScheduler scheduler;
    scheduler.initialize();
    scheduler.deinitialize();
    EXPECT_EQ(scheduler.monitor().getSecondsUntilNextJobExecution(), -1);
    scheduler.initialize();
    EXPECT_EQ(scheduler.monitor().getSecondsUntilNextJobExecution(), 1);
    set("par.sess.active._7", "off");  // one handler per key, pointing to the one job
    EXPECT_EQ(scheduler.monitor().getSecondsUntilNextJobExecution(), -1);
    scheduler.deinitialize();
}

}  // namespace
