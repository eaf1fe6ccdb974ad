#include "jobProgrammingSubsystem/Job.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "JobMonitorFixture.h"

namespace {

using namespace std::chrono_literals;
using jobtest::stored;

class JobTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_TRUE(configtest::loadProcessStore("job", jobtest::sessionXml())); }

    void SetUp() override {
        ConfigUtil::getInstance().termNames.addSpecialClient("tcp_j", &port);
        ASSERT_EQ(monitor.initialize(), 0);
    }
    void TearDown() override {
        monitor.deinitialize();
        ConfigUtil::getInstance().termNames.removeClient("tcp_j", &port);
    }

    // Job 1's definition and switch, as a user programs them.
    void program(unsigned count, const std::string& type = "at_time", const std::string& portText = "/dev/tcp/j",
                 unsigned cmds = 2) {
        ConfigUtil& c = ConfigUtil::getInstance();
        c.setString("par.sess.job._1.spec", "__d__h__m__s", false);
        c.setUInt("par.sess.job._1.cmds", cmds, false);
        c.setUInt("par.sess.job._1.count", count, false);
        c.setString("par.sess.job._1.port", portText, false);
        c.setString("par.sess.job._1.type", type, false);
        c.setString("par.sess.cmds._2", "print,/par/rcv/ver", false);
        c.setBool("par.sess.active._1", true, false);
        commands.update();
    }
    // One epoch a second until `executions` texts reached the port; each epoch's execution is
    // awaited before the next epoch, so none runs ahead of the check.
    void runUntil(std::size_t executions, int maxEpochs = 20) {
        for (int i = 0; i < maxEpochs; ++i) {
            time.runEpochs(1);
            if (port.texts.waitFor(executions, 300ms)) {
                return;
            }
        }
        FAIL() << "fewer than " << executions << " executions";
    }
    // Epochs 20 ms apart until the condition holds, so a slow worker only costs epochs.
    bool epochsUntil(const std::function<bool()>& done, int maxEpochs = 200) {
        for (int i = 0; i < maxEpochs; ++i) {
            if (done()) {
                return true;
            }
            time.runEpochs(1);
            std::this_thread::sleep_for(20ms);
        }
        return done();
    }
    // One epoch at a time, each awaited until its due execution counted down, so that none is
    // still queued when the count reaches `target` (a loaded machine's worker can take seconds).
    bool countDownTo(const std::string& target, int maxEpochs = 20) {
        for (int i = 0; i < maxEpochs && statCount() != target; ++i) {
            const std::string before = statCount();
            time.runEpochs(1);
            for (int wait = 0; wait < 500 && statCount() == before; ++wait) {
                std::this_thread::sleep_for(20ms);
            }
        }
        return statCount() == target;
    }
    // Lets the worker finish what the last epochs handed over.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            time.runEpochs(1);
            std::this_thread::sleep_for(20ms);
        }
    }
    std::string statActive() { return stored("par.sess.stat.active._1"); }
    std::string statCount() { return stored("par.sess.stat.count._1"); }

    jobtest::SimulatedTime time{jobtest::weekStart() + 3h};
    // The command set only keeps it; each job gets one of its own, which must outlive the job's
    // registration and so is made just before the job.
    ConfigNotificationDispatcher dispatcher;
    CommandSet commands{dispatcher};
    JobExecutionTimeMonitor monitor;
    jobtest::RecordingPort port{"tcp_j"};
};

TEST_F(JobTest, CountThreeExecutesExactlyThreeTimes) {
    program(3);
    ConfigNotificationDispatcher jobChanges;
    Job job(1, commands, monitor, jobChanges);
    job.Enable(false);
    EXPECT_EQ(statCount(), "3");
    EXPECT_EQ(statActive(), "on");
    runUntil(1);
    EXPECT_EQ(statCount(), "2");
    runUntil(2);
    EXPECT_EQ(statCount(), "1");
    runUntil(3);
    settle();
    EXPECT_EQ(port.texts.values(), std::vector<std::string>(3, "print,/par/rcv/ver\n"));
    EXPECT_EQ(statCount(), "0");
    EXPECT_EQ(statActive(), "off");
    EXPECT_TRUE(job.isEnabled()) << "stopped, still enabled";
}

TEST_F(JobTest, CountZeroRepeatsUntilDisabled) {
    program(0);
    ConfigNotificationDispatcher jobChanges;
    Job job(1, commands, monitor, jobChanges);
    job.Enable(false);
    runUntil(4);
    EXPECT_EQ(statCount(), "0");
    EXPECT_EQ(statActive(), "on");
    job.Disable();
    const auto before = port.texts.values().size();
    settle();
    EXPECT_EQ(port.texts.values().size(), before);
    EXPECT_FALSE(job.isEnabled());
}

TEST_F(JobTest, RestartOnlyRestartsCountedTimeJobs) {
    struct Case {
        std::string type;
        unsigned count;
        bool active;
        bool restarts;
    };
    for (const Case& c : {Case{"at_time", 0, true, false}, Case{"at_start", 2, true, false},
                          Case{"unknown", 2, true, false}, Case{"at_time", 2, false, false},
                          Case{"at_time", 2, true, true}}) {
        program(c.count, c.type);
        ConfigUtil::getInstance().setBool("par.sess.active._1", c.active, false);
        ConfigUtil::getInstance().setString("par.sess.stat.count._1", "0", false);
        ConfigNotificationDispatcher jobChanges;
        Job job(1, commands, monitor, jobChanges);
        job.Restart();
        EXPECT_EQ(job.isEnabled(), c.restarts) << c.type << " " << c.count << " " << c.active;
        job.Disable();
    }
}

TEST_F(JobTest, RestartKeepsTheDefinitionItHas) {
    program(2);
    ConfigNotificationDispatcher jobChanges;
    Job job(1, commands, monitor, jobChanges);
    job.Enable(false);
    ConfigUtil::getInstance().setUInt("par.sess.job._1.count", 5, false);
    job.Restart();
    EXPECT_EQ(statCount(), "2") << "the old definition's count";
}

TEST_F(JobTest, ProgramRestartResumesFromTheStatusKeys) {
    program(3);
    ConfigUtil::getInstance().setString("par.sess.stat.active._1", "on", false);
    ConfigUtil::getInstance().setString("par.sess.stat.count._1", "2", false);
    {
        ConfigNotificationDispatcher jobChanges;
        Job job(1, commands, monitor, jobChanges);
        job.Enable(true);
        EXPECT_EQ(statCount(), "2") << "kept as stored";
        runUntil(2);
        settle();
        EXPECT_EQ(port.texts.values().size(), 2u);
        EXPECT_EQ(statActive(), "off");
    }
    {
        ConfigNotificationDispatcher idleChanges;
        Job idle(1, commands, monitor, idleChanges);
        idle.Enable(true);  // status active now off
        EXPECT_FALSE(idle.isEnabled());
    }
    program(0, "at_start");
    ConfigNotificationDispatcher atStartChanges;
    Job atStart(1, commands, monitor, atStartChanges);
    atStart.Enable(true);
    EXPECT_FALSE(atStart.isEnabled()) << "at_start jobs start only through their own call";
    atStart.EnableAtStartJob();
    time.epochEnd();
    ASSERT_TRUE(port.texts.waitFor(3));
    settle();
    EXPECT_EQ(port.texts.values().size(), 3u) << "once";
    EXPECT_EQ(statCount(), "0");
    EXPECT_EQ(statActive(), "off");
}

TEST_F(JobTest, SuspendedAndSwitchedOffJobsCountWithoutExecuting) {
    program(4);
    ConfigNotificationDispatcher jobChanges;
    Job job(1, commands, monitor, jobChanges);
    monitor.suspended = true;
    job.Enable(false);
    ASSERT_TRUE(countDownTo("2"));
    EXPECT_TRUE(port.texts.values().empty());
    // The count is written before the next execution is registered: switched off in between, the
    // job would register none.
    for (int wait = 0; wait < 500 && monitor.getSecondsUntilNextJobExecution() == -1; ++wait) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_NE(monitor.getSecondsUntilNextJobExecution(), -1) << "the next execution is registered";

    // The switch off without a disable: one more due execution counts down, and nothing follows.
    ConfigUtil::getInstance().setBool("par.sess.active._1", false, false);
    jobChanges.dispatch("par.sess.active._1");
    ASSERT_TRUE(countDownTo("1"));
    settle();
    EXPECT_EQ(statCount(), "1");
    EXPECT_EQ(monitor.getSecondsUntilNextJobExecution(), -1) << "nothing registered";
    EXPECT_TRUE(port.texts.values().empty());
    monitor.suspended = false;
}

TEST_F(JobTest, NothingRunsForEmptyTextsUnknownPortsOrMissingCommandTexts) {
    struct Case {
        std::string command;
        std::string port;
        unsigned cmds;
    };
    for (const Case& c : {Case{"", "/dev/tcp/j", 2}, Case{"print,/par", "/dev/tcp/none", 2},
                          Case{"print,/par", "/dev/tcp/j", 16}, Case{"print,/par", "/dev/null", 2}}) {
        program(2, "at_time", c.port, c.cmds);
        ConfigUtil::getInstance().setString("par.sess.cmds._2", c.command, false);
        commands.update();
        ConfigNotificationDispatcher jobChanges;
        Job job(1, commands, monitor, jobChanges);
        job.Enable(false);
        EXPECT_TRUE(epochsUntil([&] { return statCount() == "0"; })) << c.port << " " << c.cmds << ": counting goes on";
        EXPECT_TRUE(port.texts.values().empty()) << c.port << " " << c.cmds;
        job.Disable();
    }
}

TEST_F(JobTest, StaleCallsAreIgnored) {
    program(0);
    ConfigNotificationDispatcher jobChanges;
    Job job(1, commands, monitor, jobChanges);
    job.Enable(false);
    job.onJobComplete(0, false);  // the construction's number, before the registration
    job.Disable();
    job.onJobComplete(1, false);  // the registration's number, after the disable
    EXPECT_TRUE(port.texts.values().empty());
}

// A command that changes session keys reaches the scheduler, which takes its own lock before a
// job's: the job's lock must be free while the text runs.
TEST_F(JobTest, CommandsRunWithoutTheJobsLock) {
    program(0);
    ConfigNotificationDispatcher jobChanges;
    Job job(1, commands, monitor, jobChanges);
    std::future<void> other;
    port.onText = [&] {
        other = std::async(std::launch::async, [&] { job.isEnabled(); });
        ASSERT_EQ(other.wait_for(5s), std::future_status::ready) << "the job's lock was held";
    };
    job.Enable(false);
    runUntil(1);
    job.Disable();
    port.onText = {};
}

TEST(JobEscapes, StoredEscapesBecomeTheirCharacters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\\nb", "a\nb\n"},       {"say \\\"x\\\"", "say \"x\"\n"}, {"\\'q\\'", "'q'\n"},
        {"a\\\\n", "a\\n\n"},      {"\\r\\t", "\r\t\n"},            {"keep\\x", "keep\\x\n"},
        {"end\\", "end\\\n"},      {"done\n", "done\n"},
    };
    for (const auto& [stored, expected] : cases) {
        EXPECT_EQ(Job::unescapeCommands(stored), expected) << stored;
    }
}

}  // namespace
