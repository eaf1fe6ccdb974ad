#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "LinesReporter.h"
#include "PackageBuilder.h"
#include "Progress.h"
#include "TestSupport.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"

namespace {

using quortest::LinesReporter;
using quortest::RecordingBoard;

// The folders a test's records are rooted in (the boot's marker of a "done" among them).
struct RootedIn {
    explicit RootedIn(const std::string& dir) { platform::setRootDirForTesting(dir); }
    ~RootedIn() { platform::setRootDirForTesting(""); }
};

TEST(ProgressFile, OneCompactLineThatNeverGoesBackNorPastTheSize) {
    testsupport::TempDir dir{"quor-progress"};
    RootedIn rooted(dir.path());
    const std::string marker = dir / "var/run/zek/quor_update.done";
    quor::ProgressFile progress(dir / "update_progress.txt");
    progress.write(40, 1000, "", "upgrading");
    EXPECT_EQ(quortest::readFile(progress.path()),
              "{\"state\":\"upgrading\",\"size\":1000,\"received\":40,\"module\":\"\"}\n");
    progress.write(500, 1000, "GNSS firmware", "upgrading");
    progress.write(300, 1000, "Application firmware", "upgrading");  // a torn status file read 0
    EXPECT_EQ(
        quortest::readFile(progress.path()),
        "{\"state\":\"upgrading\",\"size\":1000,\"received\":500,\"module\":\"Application firmware\"}\n");
    progress.write(4000, 1000, "Application firmware",
                   "upgrading");  // the installer counted the whole package
    EXPECT_EQ(
        quortest::readFile(progress.path()),
        "{\"state\":\"upgrading\",\"size\":1000,\"received\":1000,\"module\":\"Application firmware\"}\n");
    EXPECT_FALSE(std::filesystem::exists(marker)) << "no done yet";
    progress.write(1000, 1000, "", "done");
    EXPECT_EQ(quortest::readFile(progress.path()),
              "{\"state\":\"done\",\"size\":1000,\"received\":1000,\"module\":\"\"}\n");
    // A "done" tells the next start of this boot that its reboot has not come yet.
    EXPECT_TRUE(std::filesystem::exists(marker));
}

// A record the file could not take is said once in the log until one is taken again, and the file
// counts as stale meanwhile.
TEST(ProgressFile, AFailedWriteIsSaidOnceAndLeavesTheFileStale) {
    testsupport::TempDir dir{"quor-progress"};
    RootedIn rooted(dir.path());
    LinesReporter reporter;
    quor::ProgressFile nowhere(dir / "no/p.txt", &reporter);
    EXPECT_FALSE(nowhere.write(1, 2, "", "upgrading"));
    EXPECT_FALSE(nowhere.write(2, 2, "", "done"));
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
    EXPECT_EQ(nowhere.stale(), "No such file or directory");
    EXPECT_EQ(reporter.lines, (std::vector<std::string>{"Unable to write the progress file " +
                                                        (dir / "no/p.txt") + ": No such file or directory"}));
    std::filesystem::create_directory(dir / "no");
    EXPECT_TRUE(nowhere.write(2, 2, "", "done"));
    EXPECT_EQ(nowhere.stale(), "");
    ASSERT_FALSE(reporter.lines.empty());
    EXPECT_EQ(reporter.lines.back(), "The progress file is written again");
    EXPECT_EQ(quortest::readFile(nowhere.path()),
              "{\"state\":\"done\",\"size\":2,\"received\":2,\"module\":\"\"}\n");
}

TEST(ProgressFile, ConcurrentWritersLeaveOnlyWholeLines) {
    testsupport::TempDir dir{"quor-progress"};
    quor::ProgressFile progress(dir / "p.txt");
    std::atomic<bool> stop{false};
    // The web back end reads the file with one read call.
    std::thread reader([&] {
        while (!stop) {
            char buffer[4096];
            const int fd = ::open(progress.path().c_str(), O_RDONLY);
            if (fd < 0)
                continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            ::close(fd);
            const std::string text(buffer, n > 0 ? static_cast<std::size_t>(n) : 0u);
            if (!text.empty()) {
                EXPECT_EQ(text.back(), '\n') << text;
                EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
            }
        }
    });
    std::thread a([&] {
        for (unsigned i = 0; i < 300; ++i)
            progress.write(i, 100000, "Application firmware", "upgrading");
    });
    std::thread b([&] {
        for (unsigned i = 0; i < 300; ++i)
            progress.write(i * 2, 100000, "Bootloader", "upgrading");
    });
    a.join();
    b.join();
    stop = true;
    reader.join();
}

TEST(FileReporter, TimeStampBarAndLineEmptiedAtStart) {
    testsupport::TempDir dir{"quor-log"};
    const std::string path = dir / "fw.log";
    quortest::writeFile(path, "old run\n");
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    {
        quor::FileReporter reporter(path);
        reporter.report("Stop brandel");
        reporter.report("output line\n");
        // A text of the package's, or a program's, never starts a line of its own.
        reporter.report("New mosaic version : 4.15\n2024-01-01 00:00:00 | Rebooting\r\x01\t");
    }
    const std::string text = quortest::readFile(path);
    EXPECT_TRUE(
        std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| Stop brandel\n)"
                                          R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| output line\n\n)"
                                          R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \| New mosaic version : 4\.15)"
                                          R"(\\n2024-01-01 00:00:00 \| Rebooting\\r\\x01\\t\n)")))
        << text;
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600))
        << "the owner's alone, whatever the old run left";
    const std::string fresh = dir / "fresh.log";
    quor::FileReporter(fresh).report("x");
    EXPECT_EQ(std::filesystem::status(fresh).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0600));
    // Without its file the run still says what it does, on the standard error stream.
    testing::internal::CaptureStderr();
    quor::FileReporter(dir / "no/such/log").report("the package was refused");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("quor_update: cannot make its log " + (dir / "no/such/log") + " ("),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(" | the package was refused\n"), std::string::npos) << said;
}

// The log is made afresh: what stood at its name is replaced, never opened, emptied or given the
// log's mode through it; a folder there is set aside.
TEST(FileReporter, WhatStandsAtTheLogsNameIsReplacedNotWrittenThrough) {
    testsupport::TempDir dir{"quor-log-shapes"};
    const std::string path = dir / "fw.log", outside = dir / "outside.txt", fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::function<void()> shapes[] = {
        [&] { std::filesystem::create_symlink(outside, path); },
        [&] { std::filesystem::create_hard_link(outside, path); },
        [&] { std::filesystem::create_symlink(fifo, path); },
        [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
        [&] { quortest::writeFile(path + "/inside", "a folder"); },
    };
    for (const auto& make : shapes) {
        quortest::writeFile(outside, "someone else's\n");
        std::filesystem::permissions(outside, std::filesystem::perms(0644));
        std::filesystem::remove_all(path);
        std::filesystem::remove_all(path + ".damaged");
        make();
        const bool folder = std::filesystem::is_directory(std::filesystem::symlink_status(path));
        auto made = std::async(std::launch::async, [&] { quor::FileReporter(path).report("Stop brandel"); });
        ASSERT_EQ(made.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "waited on a FIFO";
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
        EXPECT_NE(quortest::readFile(path).find(" | Stop brandel\n"), std::string::npos);
        EXPECT_EQ(quortest::readFile(outside), "someone else's\n");
        EXPECT_EQ(std::filesystem::status(outside).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms(0644));
        EXPECT_EQ(std::filesystem::exists(path + ".damaged/inside"), folder);
    }
}

// A run killed between its log's temporary and the rename leaves the temporary: the next run
// removes what such runs left (its own files of that form only), and says so in its log.
TEST(FileReporter, TemporariesThatKilledRunsLeftGoAtTheNextRun) {
    testsupport::TempDir dir{"quor-log-left"};
    const std::string path = dir / "fw.log", outside = dir / "outside.txt";
    quortest::writeFile(outside, "someone else's\n");
    for (const char* left : {"fw.log.Ab12Cd", "fw.log.000000", "fw.log.zzzzzz"})
        quortest::writeFile(dir / left, "");
    // Not of that form, or not a file: left as they are.
    const std::vector<std::string> kept = {"fw.log.Ab12C",   "fw.log.Ab12Cde", "fw.log.Ab-2Cd",
                                           "fwx.log.Ab12Cd", "fw.log.damaged", "fw.log.Fold3r",
                                           "fw.log.L1nk00"};
    for (const std::string& name : kept)
        if (name != "fw.log.Fold3r" && name != "fw.log.L1nk00")
            quortest::writeFile(dir / name, "");
    std::filesystem::create_directory(dir / "fw.log.Fold3r");
    std::filesystem::create_symlink(outside, dir / "fw.log.L1nk00");
    quor::FileReporter(path).report("Stop brandel");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {"fw.log", "outside.txt"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(quortest::readFile(outside), "someone else's\n");
    const std::string log = quortest::readFile(path);
    EXPECT_NE(log.find(" | Removed 3 temporary log(s) that killed runs left beside " + path + "\n"),
              std::string::npos)
        << log;
}

TEST(FwtoolStatus, ReceivedCountsOnlyAsAJsonInteger) {
    const std::pair<std::string, std::uint32_t> cases[] = {
        {"{'received': 123}", 123},
        {R"({"received":456,"state":"x"})", 456},
        {R"({"received":"789"})", 0},
        {R"({"received":1.5})", 0},
        {R"({"other":1})", 0},
        {"[1]", 0},
        {"{'recei", 0},
        {"", 0},
        {R"({"received":4294967297})", 1},  // taken as 32 bits
        {"{'received': 1, 'x': " + std::string(2000, '[') + std::string(2000, ']') + "}",
         0},  // nested past the bound
    };
    for (const auto& [line, count] : cases) {
        EXPECT_EQ(quor::fwtoolCount(line), count) << line;
    }
}

class RunnerTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::setCommandRunner(&runner); }
    void TearDown() override { platform::setCommandRunner(nullptr); }
    platform::RecordingCommandRunner runner;
    LinesReporter reporter;
};

TEST_F(RunnerTest, LaunchAppLogsOutputByLinesAndNamesAFailedCommand) {
    runner.setAnswer("fwtool", 0, "line one\nline two\npartial");
    EXPECT_EQ(quor::LaunchApp({"fwtool", "-u", "/tmp/a b'c.itb"}, "fwtool -u '/tmp/a b'c.itb'", reporter), 0);
    EXPECT_EQ(reporter.lines, (std::vector<std::string>{"line one\n", "line two\n", "partial"}));
    ASSERT_EQ(runner.argumentVectors().size(), 1u);
    EXPECT_EQ(runner.argumentVectors()[0], (std::vector<std::string>{"fwtool", "-u", "/tmp/a b'c.itb"}));

    reporter.lines.clear();
    runner.setAnswer("false", 1, "");
    EXPECT_EQ(quor::LaunchApp({"false"}, "false", reporter), 1);
    EXPECT_EQ(reporter.lines, (std::vector<std::string>{"LaunchApp: false error"}));
    EXPECT_EQ(quor::LaunchApp({}, "", reporter), 1);

    reporter.lines.clear();
    runner.setAnswer("long", 0, std::string(5000, 'x') + "\n");
    EXPECT_EQ(quor::LaunchApp({"long"}, "long", reporter), 0);
    ASSERT_EQ(reporter.lines.size(), 2u);
    EXPECT_EQ(reporter.lines[0].size(), 4095u);
    EXPECT_EQ(reporter.lines[1], std::string(905, 'x') + "\n");
}

TEST_F(RunnerTest, FinishStopsTheWebServerRemountsAndReboots) {
    RecordingBoard board;
    board.error = "Device or resource busy";
    quor::setBoardActions(&board);
    std::size_t before = 0;
    quor::finishAndReboot(0, reporter, [&] { before = runner.commands().size(); });
    quor::setBoardActions(nullptr);
    EXPECT_EQ(runner.commands(), (std::vector<std::string>{"'pkill' '-9' 'nginx'", "'reboot'"}));
    EXPECT_EQ(before, 1u) << "the end is said after the web server's stop, before the reboot";
    ASSERT_EQ(board.calls.size(), 1u);
    EXPECT_NE(board.calls[0].find("/dev/mmcblk0_application2 "), std::string::npos);
    EXPECT_NE(board.calls[0].find("/home/root/application ext4"), std::string::npos);
    EXPECT_EQ(reporter.lines, (std::vector<std::string>{"mount remount,ro returns Device or resource busy"}));
}

TEST(StatusMonitor, AddsTheInstallersCountUntilStopped) {
    testsupport::TempDir dir{"quor-monitor"};
    // The monitor reads the temporary folder; give it ours.
    setenv("TMPDIR", dir.path().c_str(), 1);
    const std::string statusPath = quor::fwtoolStatusPath();
    ASSERT_EQ(statusPath, dir / "fwtool_status.txt");
    quortest::writeFile(statusPath, "{'received': 250}\n");
    quor::ProgressFile progress(dir / "p.txt");
    // The step that runs, as the sequence named it: the monitor counts under it.
    progress.write(100, 1000, "Bootloader", "upgrading");
    std::atomic<std::uint32_t> received{100};
    std::atomic<bool> stop{false};
    std::thread monitor(quor::monitorFwtoolStatus, quor::StatusMonitor{progress, received, 1000, stop});
    // Read as its reader does, keeping a text that holds "state".
    auto settled = [&] {
        std::string text;
        for (int i = 0; i < 500 && text.find("state") == std::string::npos; ++i) {
            text = quortest::readFile(progress.path());
            if (text.find("state") == std::string::npos)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return text;
    };
    for (int i = 0; i < 500 && settled().find("350") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(settled(),
              "{\"state\":\"upgrading\",\"size\":1000,\"received\":350,\"module\":\"Bootloader\"}\n");
    // The next step named: its counts go under it.
    progress.write(350, 1000, "Application firmware", "upgrading");
    quortest::writeFile(statusPath, R"({"received":"x"})");  // a string counts 0; the file keeps 350
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(
        settled(),
        "{\"state\":\"upgrading\",\"size\":1000,\"received\":350,\"module\":\"Application firmware\"}\n");
    stop = true;
    monitor.join();
    unsetenv("TMPDIR");
}

// The temporary folder is everyone's: a FIFO, a link to one or a folder at the installer's path
// counts as no status, and the monitor goes on writing and ends when told.
TEST(StatusMonitor, WhatStandsInTheStatusFilesPlaceCountsNothingAndHoldsNoMonitor) {
    testsupport::TempDir dir{"quor-monitor-fifo"};
    setenv("TMPDIR", dir.path().c_str(), 1);
    const std::string statusPath = quor::fwtoolStatusPath();
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto release = [&] {
        const int writer = ::open(statusPath.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    };
    // A link to a file that says a count: the count of whoever planted it.
    const std::string planted = dir / "planted";
    quortest::writeFile(planted, "{'received': 500}\n");
    const std::function<int()> shapes[] = {[&] { return ::mkfifo(statusPath.c_str(), 0600); },
                                           [&] { return ::symlink(fifo.c_str(), statusPath.c_str()); },
                                           [&] { return ::mkdir(statusPath.c_str(), 0700); },
                                           [&] { return ::symlink(planted.c_str(), statusPath.c_str()); }};
    for (const auto& make : shapes) {
        std::filesystem::remove_all(statusPath);
        ASSERT_EQ(make(), 0);
        quor::ProgressFile progress(dir / "p.txt");
        std::filesystem::remove(progress.path());
        std::atomic<std::uint32_t> received{100};
        std::atomic<bool> stop{false};
        std::thread monitor(quor::monitorFwtoolStatus, quor::StatusMonitor{progress, received, 1000, stop});
        std::string text;
        for (int i = 0; i < 3000 && text.find("\"received\":100") == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            text = quortest::readFile(progress.path());
        }
        EXPECT_NE(text.find("\"received\":100,"), std::string::npos) << statusPath << ": " << text;
        stop = true;
        auto joined = std::async(std::launch::async, [&] { monitor.join(); });
        const bool waited = joined.wait_for(std::chrono::seconds(30)) == std::future_status::timeout;
        // A monitor held in the open of a FIFO is let go, so that the test fails and does not hang.
        while (joined.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout)
            release();
        EXPECT_FALSE(waited) << statusPath << " held the monitor";
    }
    unsetenv("TMPDIR");
}

}  // namespace
