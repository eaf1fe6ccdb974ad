#include "platform/CommandRunner.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "StrangerShapes.h"
#include "TestSupport.h"

namespace {

TEST(SystemCommandRunner, ReportsExitStatusAndOutput) {
    platform::SystemCommandRunner runner;
    EXPECT_EQ(runner.runShell("exit 3"), 3);
    EXPECT_EQ(runner.runShell("true"), 0);
    EXPECT_EQ(runner.runShell("no-such-program-here-xyz 2>/dev/null"), 127);
    EXPECT_EQ(runner.runProgram({"no-such-program-here-xyz"}), 127);
    EXPECT_EQ(runner.runShell("kill -9 $$"), 128 + 9);

    platform::CommandResult r = runner.captureShell("printf 'a b\\n'; exit 2");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.output, "a b\n");
}

TEST(SystemCommandRunner, ProgramWithinALimit) {
    platform::SystemCommandRunner runner;
    EXPECT_EQ(runner.runProgramWithin({"sh", "-c", "exit 4"}, std::chrono::seconds(10)), 4);
    EXPECT_EQ(runner.runProgramWithin({"no-such-program-here-xyz"}, std::chrono::seconds(1)), 127);
    // Past the limit the program ends: it never gets to write its file.
    testsupport::TempDir dir("withinlimit");
    const std::string mark = dir / "late";
    EXPECT_EQ(runner.runProgramWithin({"sh", "-c", "sleep 1; touch " + mark}, std::chrono::milliseconds(200)),
              platform::CommandRunner::kTimedOut);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST(SystemCommandRunner, ChildStartsWithoutTheCallersBlockedSignals) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    platform::SystemCommandRunner runner;
    platform::CommandResult r = runner.captureShell("grep SigBlk /proc/self/status");
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.output.find("0000000000000000"), std::string::npos) << r.output;
}

TEST(SystemCommandRunner, ChildrenGetOnlyStandardInputOutputAndError) {
    // A listening socket and a file opened without close-on-exec, as libraries open them.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const int file = ::open("/proc/self/status", O_RDONLY);
    ASSERT_GE(file, 0);
    platform::SystemCommandRunner runner;
    for (const int fd : {listener, file}) {
        const std::string probe = "[ ! -e /proc/$$/fd/" + std::to_string(fd) + " ]";
        EXPECT_EQ(runner.runShell(probe), 0) << "fd " << fd << " reached the child";
        EXPECT_EQ(runner.captureShell(probe).status, 0) << "fd " << fd << " reached the child";
        EXPECT_EQ(runner.runProgram({"/bin/sh", "-c", probe}), 0) << "fd " << fd << " reached the child";
    }
    EXPECT_EQ(runner.captureShell("echo out").output, "out\n") << "standard output still reaches the caller";
    ::close(file);
    ::close(listener);
}

TEST(SystemCommandRunner, LogsEveryCommandAndHonoursDryRun) {
    testsupport::TempDir dir;
    std::string log = dir / "commands.log";
    setenv("ZEK_COMMAND_LOG", log.c_str(), 1);
    setenv("ZEK_COMMAND_DRY_RUN", "1", 1);
    platform::SystemCommandRunner runner;
    std::string marker = dir / "marker";
    EXPECT_EQ(runner.runShell("touch " + platform::shellQuote(marker) + " && exit 5"), 0);
    EXPECT_EQ(runner.runProgram({"echo", "it's"}), 0);
    auto piped = runner.startPiped({"/bin/sh", "-c", "touch \"$1\"", "sh", marker});
    ASSERT_NE(piped, nullptr);
    char byte = 0;
    EXPECT_EQ(::read(piped->outputFd(), &byte, 1), 0);
    EXPECT_EQ(piped->end(std::chrono::milliseconds(0)), 0);
    unsetenv("ZEK_COMMAND_LOG");
    unsetenv("ZEK_COMMAND_DRY_RUN");

    EXPECT_FALSE(std::ifstream(marker).good()) << "dry run must not start anything";
    EXPECT_EQ(testsupport::readFile(log),
              "touch " + platform::shellQuote(marker) + " && exit 5\n'echo' 'it'\\''s'\n'/bin/sh' '-c' 'touch \"$1\"' 'sh' " +
                  platform::shellQuote(marker) + "\n");
}

// The command log may be named in a folder others can write: whatever stands there is set aside
// with a line, never waited on or written through, and the command goes to a fresh log.
TEST(SystemCommandRunner, TheCommandLogIsNeverWrittenThroughWhatStandsAtItsName) {
    testsupport::TempDir dir;
    const std::string shared = dir / "shared", log = shared + "/commands.log";
    for (const strangers::Shape shape : strangers::allShapes()) {
        SCOPED_TRACE(strangers::nameOf(shape));
        std::filesystem::remove_all(shared);
        std::filesystem::create_directory(shared);
        ::chmod(shared.c_str(), 01777);
        const strangers::Planted planted = strangers::plant(shape, log, dir / "elsewhere");
        if (!planted.made) {
            continue;  // no device node without the right to make one
        }
        setenv("ZEK_COMMAND_LOG", log.c_str(), 1);
        setenv("ZEK_COMMAND_DRY_RUN", "1", 1);
        testing::internal::CaptureStderr();
        platform::SystemCommandRunner runner;
        const int status = strangers::withoutWaiting(log, [&] {
            return runner.runProgram({"echo", "logged"});
        });
        const std::string said = testing::internal::GetCapturedStderr();
        unsetenv("ZEK_COMMAND_LOG");
        unsetenv("ZEK_COMMAND_DRY_RUN");
        EXPECT_EQ(status, 0);
        strangers::expectUntouched(planted);
        struct stat st {};
        ASSERT_EQ(::lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        if (shape == strangers::Shape::sparse) {
            EXPECT_EQ(st.st_size, (3LL << 30) + 16) << "appended to a file of its own";
            continue;
        }
        EXPECT_EQ(testsupport::readFile(log), "'echo' 'logged'\n");
        EXPECT_NE(said.find("command log " + log), std::string::npos) << said;
        EXPECT_NE(said.find("set aside as " + log + ".damaged"), std::string::npos) << said;
    }
}

TEST(SystemCommandRunner, DetachedProgramGetsItsWordsAndNoPipe) {
    testsupport::TempDir dir;
    const std::string out = dir / "out";
    const std::string script = dir / "tool.sh";
    // Its words one per line, whether stdout is a pipe, its session, and which descriptors it holds.
    testsupport::writeFile(script,
                           "#!/bin/sh\n{ for a in \"$@\"; do echo \"[$a]\"; done; "
                           "if [ -p /dev/stdout ]; then echo pipe; else echo nopipe; fi; "
                           "echo \"env [$ZEK_T_ONE] [$HOME] [${PATH:+path}] $(tr '\\0' '\\n' < "
                           "/proc/$$/environ | grep -c ^HOME=)\"; "
                           "ls /proc/$$/fd | sort -n | tr '\\n' ' '; echo; } > " +
                               out + "\nsleep 0.3\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    testsupport::TempDir keep;
    // A descriptor without close-on-exec, well away from the shell's own numbers.
    const int opened = ::open((keep / "held").c_str(), O_CREAT | O_WRONLY, 0600);
    const int leaked = ::fcntl(opened, F_DUPFD, 100);
    ::close(opened);
    platform::SystemCommandRunner runner;
    // Given entries join our environment, or replace ours of the same name.
    auto running =
        runner.startDetached({script, "-f", "a b;$(touch x)`y`'z"}, {"ZEK_T_ONE=a b", "HOME=/elsewhere"});
    ::close(leaked);
    ASSERT_TRUE(running);
    for (int i = 0; i < 200 && running->load(); ++i) {
        usleep(20000);
    }
    EXPECT_FALSE(running->load()) << "reaped once it ended";
    const std::string text = testsupport::readFile(out);
    EXPECT_EQ(text.rfind("[-f]\n[a b;$(touch x)`y`'z]\nnopipe\nenv [a b] [/elsewhere] [path] 1\n", 0), 0u)
        << text;
    // The shell's own descriptors only (0-2, its script, the redirection): none of ours.
    EXPECT_EQ(text.find(" " + std::to_string(leaked) + " "), std::string::npos) << text;
    EXPECT_FALSE(runner.startDetached({dir / "missing"}));
}

TEST(ShellQuote, KeepsAnyTextOneWord) {
    platform::SystemCommandRunner runner;
    for (std::string text : {"plain", "with space", "quote'inside", "$(touch /nonexistent)", "`x`;rm -rf y", ""}) {
        platform::CommandResult r = runner.captureShell("printf %s " + platform::shellQuote(text));
        EXPECT_EQ(r.output, text);
    }
}

TEST(RecordingCommandRunner, RecordsAndAnswersWithPresetStatus) {
    platform::RecordingCommandRunner fake;
    platform::setCommandRunner(&fake);
    fake.setStatus(7);
    EXPECT_EQ(platform::commandRunner().runShell("reboot"), 7);
    EXPECT_EQ(platform::commandRunner().runProgram({"kestrin", "--suspend", "gpsd"}), 7);
    platform::setCommandRunner(nullptr);
    EXPECT_EQ(fake.commands(), (std::vector<std::string>{"reboot", "'kestrin' '--suspend' 'gpsd'"}));
}

}  // namespace

namespace {

TEST(SystemCommandRunner, ProgramFormsKeepEachArgumentWholeAndHandOverTheirOutput) {
    platform::SystemCommandRunner runner;
    // A blank, a quote and a shell word stay one argument each: no shell reads them.
    const std::string odd = "a b'c; $(false)";
    platform::CommandResult captured =
        runner.captureProgram({"/bin/sh", "-c", "printf '%s|' \"$@\"; echo err >&2; exit 4", "sh", odd, "x"});
    EXPECT_EQ(captured.status, 4);
    EXPECT_EQ(captured.output, odd + "|x|");  // standard error is not captured

    std::string merged;
    int pieces = 0;
    const int status = runner.runProgramOutput({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"},
                                               [&](std::string_view piece) {
                                                   merged += piece;
                                                   ++pieces;
                                               });
    EXPECT_EQ(status, 3);
    EXPECT_NE(merged.find("out\n"), std::string::npos);
    EXPECT_NE(merged.find("err\n"), std::string::npos);
    EXPECT_GE(pieces, 1);
    // A null sink drops the output; a missing program is 127 as in the shell.
    EXPECT_EQ(runner.runProgramOutput({"/bin/sh", "-c", "echo dropped"}, nullptr), 0);
    EXPECT_EQ(runner.runProgramOutput({"no-such-program-here-xyz"}, nullptr), 127);
}

TEST(RecordingCommandRunner, AnswersPerProgramAndKeepsArgumentVectors) {
    platform::RecordingCommandRunner runner;
    runner.setAnswer("tarrow", 0, "version 1.2\n");
    runner.setStatus(5);
    EXPECT_EQ(runner.captureProgram({"tarrow", "--mcu_ver"}).output, "version 1.2\n");
    std::string seen;
    EXPECT_EQ(runner.runProgramOutput({"other", "a b"}, [&](std::string_view p) { seen += p; }), 5);
    ASSERT_EQ(runner.argumentVectors().size(), 2u);
    EXPECT_EQ(runner.argumentVectors()[1], (std::vector<std::string>{"other", "a b"}));
    EXPECT_EQ(runner.commands()[1], "'other' 'a b'");
}

// Reads a piped program's output until its pipe ends.
std::string drain(int fd) {
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

TEST(SystemCommandRunner, PipedProgramSpeaksOnOnePipeAndIsEndedWithWhatItStarted) {
    platform::SystemCommandRunner runner;
    auto done = runner.startPiped({"/bin/sh", "-c", "echo out; echo err >&2; exit 4", "sh"});
    ASSERT_NE(done, nullptr);
    EXPECT_EQ(drain(done->outputFd()), "out\nerr\n");
    EXPECT_EQ(done->end(std::chrono::seconds(5)), 4);
    EXPECT_EQ(done->outputFd(), -1);
    EXPECT_EQ(done->end(std::chrono::seconds(0)), 4);

    // A program still running, with a child of its own holding the pipe: both end, the pipe ends.
    auto running = runner.startPiped({"/bin/sh", "-c", "sleep 60 & echo $!; wait", "sh"});
    ASSERT_NE(running, nullptr);
    char buffer[32] = {};
    ASSERT_GT(::read(running->outputFd(), buffer, sizeof buffer - 1), 0);
    const pid_t child = static_cast<pid_t>(std::atoi(buffer));
    ASSERT_GT(child, 0);
    EXPECT_EQ(running->end(std::chrono::milliseconds(50)), 128 + SIGTERM);
    for (int i = 0; i < 200 && ::kill(child, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(::kill(child, 0), 0);

    EXPECT_EQ(runner.startPiped({"no-such-program-here-xyz"}), nullptr);
}

TEST(RecordingCommandRunner, PipedProgramHandsOverItsPresetOutputAndStatus) {
    platform::RecordingCommandRunner runner;
    runner.setAnswer("loader", 3, "said this");
    auto process = runner.startPiped({"loader", "a b"});
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(drain(process->outputFd()), "said this");
    EXPECT_EQ(process->end(std::chrono::milliseconds(0)), 3);
    EXPECT_EQ(runner.commands(), std::vector<std::string>{"piped 'loader' 'a b'"});
    runner.setAnswer("broken", -1);
    EXPECT_EQ(runner.startPiped({"broken"}), nullptr);
}

}  // namespace
