// Programmed jobs, sleep and the low-power mode over a logged-in TCP terminal of Brandel, timed by
// the epochs of a replayed log.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "TolkFrames.h"

namespace {

using namespace std::chrono_literals;

std::size_t occurrences(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

class BrandelJobs : public ::testing::Test {
  protected:
    void SetUp() override { launch("sbf_mosaic_2020-09-18_all-streams_42s.sbf"); }
    // The module simulator replays the log (looped, at its own pace) once Brandel connects;
    // prepare edits the made root before Brandel starts.
    void launch(const std::string& log, const std::function<void()>& prepare = {}) {
        ZEK_SHARED_DATA_OR_SKIP(data);
        const int commandPort = testsupport::freeLoopbackPort();
        const int sbfPort = testsupport::freeLoopbackPort();
        sim = e2e::startModuleSim(GNSS_SIM_PATH, dir.path(), commandPort, sbfPort, -1,
                                  {"--replay", data + "/sbf/" + log, "--replay-waits-for-client"});
        ASSERT_TRUE(sim->waitForOutput("gnss-module-sim: ready", 10s)) << sim->out() << sim->err();
        root = dir / "root";
        tcpPort = testsupport::freeLoopbackPort();
        testsupport::makeRoot(root, {"--module", "127.0.0.1:" + std::to_string(commandPort), "--sbf-port",
                                     std::to_string(sbfPort), "--shell-port",
                                     std::to_string(testsupport::freeLoopbackPort()), "--tcp-port",
                                     std::to_string(tcpPort), "--tcp-password", "e2e-pw", "--clock-set"});
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        if (prepare) {
            ASSERT_NO_FATAL_FAILURE(prepare());
        }
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        line = std::make_unique<e2e::TcpLine>(tcpPort);
        ASSERT_TRUE(line->login("", "e2e-pw")) << line->received << brandel->output();
    }
    void TearDown() override {
        line.reset();
        if (brandel && brandel->running()) {
            EXPECT_EQ(brandel->stop(), SIGTERM);
        }
    }
    std::string ask(const std::string& command) { return e2e::ask(*line, command); }

    testsupport::TempDir dir{"brandeljobs"};
    std::string root;
    int tcpPort = 0;
    std::unique_ptr<testsupport::ChildProcess> sim;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> line;
};

// A log with 10-s epochs and gaps, a minute at its own pace.
class BrandelJobsBase : public BrandelJobs {
  protected:
    void SetUp() override { launch("sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf"); }
};

TEST_F(BrandelJobsBase, AJobWithoutCountRunsOncePerEpochAndTheDriftSessionStartsAtTheFirst) {
    // Epoch ends are posted from the first subscription on; this log's receiver time is one.
    line->send("em,/cur/term,/msg/rvs/RT:1\r\n");
    for (const char* command :
         {"set,/par/sess/cmds/0,\"print,/par/sess/mode\"", "set,/par/sess/job/0/spec,\"__d__h__m__s\"",
          "set,/par/sess/job/0/count,0", "set,/par/sess/job/0/port,/cur/term", "set,/par/sess/active/0,on",
          "set,/par/sess/mode,on"}) {
        line->send(std::string(command) + "\r\n");
    }
    line->readFor(60s);
    const std::size_t replies = occurrences(line->received, "RE003 on\r\n");
    // Six 10-s epochs a minute, some missing: one execution each, never two.
    EXPECT_GE(replies, 3u);
    EXPECT_LE(replies, 7u);
    line->send("dm,/cur/term\r\n");
    line->readFor(1s);
    line->received.clear();
    // The drift session starts at the first epoch end Brandel saw: a whole 10-s stamp of the log
    // (09:01:00 GPS time, 1739350860, on the GPS scale without leap seconds, is its first), which
    // epoch ends reach only once a message is subscribed, after Brandel's start.
    const std::string started = ask("%s%print,/par/board/clock/corr/active/started");
    ASSERT_EQ(started.rfind("RE00E%s% ", 0), 0u) << started;
    const long long stamp = std::stoll(started.substr(9));
    EXPECT_GE(stamp, 1739350860LL);
    EXPECT_LE(stamp, 1739350860LL + 120) << "the first epochs after the subscription";
    EXPECT_EQ(stamp % 10, 0);
}

TEST_F(BrandelJobs, AJobRunsItsCountOnTheTerminalAndInTheShell) {
    for (const char* command :
         {"set,/par/sess/cmds/0,\"print,/par/sess/mode\"", "set,/par/sess/job/0/spec,\"__d__h__m__s\"",
          "set,/par/sess/job/0/count,3", "set,/par/sess/job/0/port,/cur/term", "set,/par/sess/active/0,on",
          "set,/par/sess/cmds/1,\"set,/par/sess/job/5/count,7\"", "set,/par/sess/job/1/count,1", "set,/par/sess/job/1/cmds,1",
          "set,/par/sess/job/1/port,/dev/null", "set,/par/sess/active/1,on"}) {
        EXPECT_EQ(ask(command), "") << command;
    }
    EXPECT_EQ(ask("%p%print,/par/sess/job/0/port"), "RE00E%p% /dev/tcp/a\r\n");
    EXPECT_EQ(ask("set,/par/sess/mode,on"), "");
    // Epoch ends are posted while a message is subscribed.
    line->send("em,/cur/term,/msg/rvs/PV:1\r\n");
    line->readFor(60s, [this] { return occurrences(line->received, "RE003 on\r\n") >= 3; });
    line->readFor(3s);
    EXPECT_EQ(occurrences(line->received, "RE003 on\r\n"), 3u) << line->received.size();
    // One execution per epoch, not all at once: the epochs' positions come between the first and the last.
    const std::string on = "RE003 on\r\n";
    const std::size_t first = line->received.find(on), last = line->received.rfind(on);
    ASSERT_NE(first, std::string::npos);
    std::string between = line->received.substr(first + on.size(), last - first - on.size());
    e2e::Received epochs;
    e2e::cut(between, epochs);
    EXPECT_GE(epochs.frames["PV"], 1) << "the executions came without an epoch between them";
    line->send("dm,/cur/term\r\n");
    line->readFor(1s);
    line->received.clear();
    EXPECT_EQ(ask("%c%print,/par/sess/stat/count/0"), "RE005%c% 0\r\n");
    EXPECT_EQ(ask("%a%print,/par/sess/stat/active/0"), "RE005%a% n\r\n");
    EXPECT_EQ(ask("%s%print,/par/sess/job/5/count"), "RE005%s% 7\r\n") << "the shell ran job 1's set";
}

// Sleep until the next job: the MCU's job clock restarts and gets the wake-up count, the board's
// power-down script runs; after the wake-up a restart clears the count and the job resumes.
class BrandelSleep : public ::testing::Test {
  protected:
    void SetUp() override {
        root = dir / "root";
        tcpPort = testsupport::freeLoopbackPort();
        testsupport::makeRoot(root, {"--no-module", "--shell-port", std::to_string(testsupport::freeLoopbackPort()),
                                     "--tcp-port", std::to_string(tcpPort), "--tcp-password", "e2e-pw", "--clock-set"});
        brandel = std::make_unique<e2e::BrandelUnderTest>(root);
        // No minimum sleep, a boot time of 10 s.
        std::string app = testsupport::readFile(brandel->config("AppFwConfig.xml"));
        ASSERT_TRUE(replace(app, "<minimum_sleep_duration_sec>120<", "<minimum_sleep_duration_sec>0<"));
        ASSERT_TRUE(replace(app, "<pre_wakeup_offset_sec>60<", "<pre_wakeup_offset_sec>10<"));
        testsupport::writeFile(brandel->config("AppFwConfig.xml"), app);
        const std::string stub = root + "/home/root/application/sbin/powerdown.sh";
        testsupport::writeFile(stub, "#!/bin/sh\necho down >> " + root + "/tmp/powerdown.log\n");
        std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
        brandel->mcu.setManualTime(true);
        launch();
    }
    void TearDown() override {
        line.reset();
        if (brandel && brandel->running()) {
            EXPECT_EQ(brandel->stop(), SIGTERM);
        }
    }
    void launch() {
        ASSERT_TRUE(brandel->start(dir.path())) << brandel->output();
        line = std::make_unique<e2e::TcpLine>(tcpPort);
        ASSERT_TRUE(line->login("", "e2e-pw")) << line->received << brandel->output();
    }
    static bool replace(std::string& text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        if (at != std::string::npos) {
            text.replace(at, from.size(), to);
        }
        return at != std::string::npos;
    }
    std::string powerdowns() {
        const std::string log = root + "/tmp/powerdown.log";
        for (int i = 0; i < 100 && !std::filesystem::exists(log); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        return std::filesystem::exists(log) ? testsupport::readFile(log) : "";
    }

    testsupport::TempDir dir{"brandelsleep"};
    std::string root;
    int tcpPort = 0;
    std::unique_ptr<e2e::BrandelUnderTest> brandel;
    std::unique_ptr<e2e::TcpLine> line;
};

TEST_F(BrandelSleep, SleepsUntilTheNextJobAndResumesItAfterTheWakeUp) {
    // Job 0 at a second of the minute about 40 s ahead, on the GPS scale (18 leap seconds ahead of
    // UTC while no module reports another count).
    const int second = static_cast<int>((std::time(nullptr) + 18 + 40) % 60);
    const int due = 40;
    char spec[32];
    std::snprintf(spec, sizeof spec, "__d__h__m%02ds", second);
    for (const std::string& command :
         {std::string("set,/par/sess/job/0/spec,\"") + spec + "\"", std::string("set,/par/sess/active/0,on"),
          std::string("set,/par/sess/mode,on")}) {
        EXPECT_EQ(e2e::ask(*line, command), "") << command;
    }
    brandel->mcu.clearRecord();
    EXPECT_EQ(e2e::ask(*line, "set,/par/sleep,\"\""), "");
    EXPECT_EQ(powerdowns(), "down\n") << brandel->output();
    const auto wake = brandel->mcu.wakeupCount();
    EXPECT_NEAR(static_cast<double>(wake), due - 10, 2.0);
    EXPECT_EQ(brandel->mcu.jobClock(), 0u) << "restarted at 0";
    EXPECT_EQ(brandel->mcu.ledPattern(0), 1) << "the power LED shows the shutdown";
    brandel->mcu.advanceTime(wake + 1);
    EXPECT_EQ(brandel->mcu.wakeups(), 1u);

    // The board powers up again: the same root, a new start.
    line.reset();
    EXPECT_EQ(brandel->stop(), SIGTERM);
    launch();
    EXPECT_EQ(brandel->mcu.wakeupCount(), 0u) << "the wake-up is cancelled at start";
    EXPECT_EQ(e2e::ask(*line, "%a%print,/par/sess/stat/active/0"), "RE005%a% y\r\n");
    const std::string next = e2e::ask(*line, "%n%print,/par/sess/stat/time/next");
    EXPECT_EQ(next.find("__d__h__m__s"), std::string::npos) << next << ": the job is queued again";
}

// The low-power mode of a base receiver, its command list in the root's configuration: a TOLK
// parameter, a module setting and a shell line.
class BrandelLowPower : public BrandelJobs {
  protected:
    void SetUp() override {}
    // The shell entry's switch-on line; its switch-off line records "off". extra goes into the
    // root's TolkConfig.xml section of the same name.
    void launchWith(const std::string& shellOn, const std::string& extra = "") {
        launch("sbf_septentrio-base_2025-02-12_13min_with-damaged-blocks.sbf", [&] {
            if (!extra.empty()) {
                ASSERT_TRUE(e2e::insertAfter(brandel->config("TolkConfig.xml"), "<extra>", extra));
            }
            shellLog = root + "/tmp/lpm-shell.log";
            // Unordered entries switch on first, then the groups by ascending key; off the other way.
            const std::string entries =
                "<entry type=\"tolk\" query=\"print,/par/sess/job/5/count\" command=\"set,/par/sess/job/5/count\" "
                "onValue=\"9\" offValue=\"0\"/>"
                "<entry type=\"mosaic\" query=\"getElevationMask, Tracking\" command=\"setElevationMask\" "
                "onValue=\"Tracking, 15\" offValue=\"Tracking, 33\" order=\"1\"/>"
                "<system type=\"shell\" onCommand=\"" +
                shellOn + "\" offCommand=\"echo off &gt;&gt; " + shellLog + "\" order=\"2\"/>";
            ASSERT_TRUE(e2e::insertAfter(brandel->config("TolkConfig.xml"), "<lpmCommands>", entries));
            // The switching steps, in the order they ran, come out on the debug log.
            ASSERT_TRUE(e2e::insertAfter(brandel->config("AppFwConfig.xml"), "<debug_config>",
                                         "<LowPowerModeSubsystem_level>8</LowPowerModeSubsystem_level>"));
        });
    }
    // The three values the entries switch, as a user reads them.
    std::string state() {
        return ask("%c%print,/par/sess/job/5/count") + ask("%m%print,/par/lock/elm") + ask("%l%print,/par/lpm");
    }
    static std::string values(const std::string& count, const std::string& mask, const std::string& lpm) {
        const auto frame = [](const std::string& id, const std::string& value) {
            char length[4];
            std::snprintf(length, sizeof length, "%03X", static_cast<unsigned>(id.size() + 1 + value.size()));
            return "RE" + std::string(length) + id + " " + value + "\r\n";
        };
        return frame("%c%", count) + frame("%m%", mask) + frame("%l%", lpm);
    }
    std::string shellRuns() {
        return std::filesystem::exists(shellLog) ? testsupport::readFile(shellLog) : "";
    }
    // The entries' switching steps from the debug log: "tolk on", "mosaic off", "shell", ...
    std::vector<std::string> steps() {
        std::vector<std::string> out;
        const std::string log = brandel->output();
        const std::pair<const char*, const char*> marks[] = {
            {"LpmEntryTolk::executeLpmOn(): Executing", "tolk on"},
            {"LpmEntryTolk::executeLpmOff(): Executing", "tolk off"},
            {"LpmEntryMosaic::executeLpmOn(): response", "mosaic on"},
            {"LpmEntryMosaic::executeLpmOff(): response", "mosaic off"},
            {"LpmSystemShell::executeCommand(): Executing command: echo off", "shell off"},
            {"LpmSystemShell::executeCommand(): Executing command", "shell on"},
        };
        std::size_t at = 0;
        for (;;) {
            std::size_t next = std::string::npos;
            const char* what = nullptr;
            for (const auto& [mark, name] : marks) {
                const std::size_t found = log.find(mark, at);
                if (found < next) {
                    next = found;
                    what = name;
                }
            }
            if (what == nullptr) {
                return out;
            }
            // A mosaic step logs one response line per reply line: count the first only.
            if (out.empty() || out.back() != what || std::string(what).rfind("mosaic", 0) != 0) {
                out.push_back(what);
            }
            at = log.find('\n', next);
            if (at == std::string::npos) {
                return out;
            }
        }
    }
    // A correction output subscribed on the terminal makes the receiver a base.
    void becomeBase() {
        const std::string refused = ask("set,/par/lpm,on");
        EXPECT_NE(refused.find("Not configured as a BASE. Command ignored."), std::string::npos) << refused;
        EXPECT_EQ(ask("em,/cur/term,/msg/rtcm3/1006"), "");
        EXPECT_EQ(ask("set,/par/sess/job/5/count,4"), "");
    }

    std::string shellLog;
};

TEST_F(BrandelLowPower, OnSavesTheOffValuesAndOffRestoresThemInOrder) {
    launchWith("echo on &gt;&gt; " + (dir / "root/tmp/lpm-shell.log"));
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    becomeBase();
    EXPECT_EQ(state(), values("4", "10", "off"));

    EXPECT_EQ(ask("set,/par/lpm,on"), "");
    EXPECT_EQ(state(), values("9", "15", "on"));
    EXPECT_EQ(shellRuns(), "on\n");
    // The present values, not the configured ones, are kept as the off values, in the root's file
    // once the store flushes.
    std::string saved;
    for (int i = 0; i < 100; ++i) {
        saved = testsupport::readFile(brandel->config("TolkConfig.xml"));
        if (saved.find("offValue=\"Tracking, 10\"") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(saved.find("offValue=\"4\""), std::string::npos) << saved.substr(saved.find("<lpmCommands>"), 600);
    EXPECT_NE(saved.find("offValue=\"Tracking, 10\""), std::string::npos);

    EXPECT_EQ(ask("set,/par/lpm,off"), "");
    EXPECT_EQ(state(), values("4", "10", "off"));
    EXPECT_EQ(shellRuns(), "on\noff\n");
    EXPECT_EQ(steps(), (std::vector<std::string>{"tolk on", "mosaic on", "shell on", "shell off", "mosaic off",
                                                 "tolk off"}))
        << brandel->output();
}

// The module's start-up outputs stored in the root's configuration hold a correction message:
// the receiver is a base from its start, although the base-mode keys are reset to off then.
TEST_F(BrandelLowPower, AStoredCorrectionOutputMakesABaseFromTheStart) {
    launchWith("echo on &gt;&gt; " + (dir / "root/tmp/lpm-shell.log"),
               "<enabled_zek_messages><mosaic_start><rtcm3_1006 interval=\"1000\" phase=\"0\" count=\"0\" "
               "flags=\"0\"/></mosaic_start></enabled_zek_messages>");
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    EXPECT_EQ(ask("set,/par/lpm,on"), "");
    EXPECT_EQ(ask("%l%print,/par/lpm"), "RE006%l% on\r\n");
    EXPECT_EQ(shellRuns(), "on\n");
    EXPECT_EQ(ask("set,/par/lpm,off"), "");
}

TEST_F(BrandelLowPower, AFailingShellLineSwitchesTheOthersBack) {
    launchWith("exit 3");
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    becomeBase();
    const std::string failed = ask("set,/par/lpm,on");
    EXPECT_EQ(failed.rfind("ER", 0), 0u) << failed;
    EXPECT_NE(failed.find("{3,,wrong 1st parameter}"), std::string::npos) << failed;
    EXPECT_EQ(state(), values("4", "10", "off"));
    // The shell entry counts as reached: its switch-off line runs too, first.
    EXPECT_EQ(shellRuns(), "off\n");
    EXPECT_EQ(steps(), (std::vector<std::string>{"tolk on", "mosaic on", "shell on", "shell off", "mosaic off",
                                                 "tolk off"}))
        << brandel->output();
}

}  // namespace
