/*
 * Runs real child processes through SystemCommandRunner and checks what callers rely on: exit
 * statuses, time limits, signal masks, inherited descriptors, logging, dry runs and the reaping of
 * detached programs. RecordingCommandRunner is checked for recording commands and answering with
 * preset results without those programs being installed. Settings such as environment variables,
 * the signal mask and the installed runner belong to the whole process, so a test that changes one
 * puts it back before it ends. Several checks poll with an upper bound, so a program that never
 * ends makes them fail rather than hang.
 */
#include "platform/CommandRunner.h"

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "StrangerShapes.h"
#include "TestSupport.h"

namespace {

TEST(SystemCommandRunner, ReportsExitStatusAndOutput) {
    platform::SystemCommandRunner runner;
    EXPECT_EQ(runner.runShell("exit 3"), 3);
    EXPECT_EQ(runner.runShell("true"), 0);
    EXPECT_EQ(runner.runShell("no-such-program-here-xyz 2>/dev/null"), 127);
    // No shell is involved here, yet a program that cannot be found gives the same 127 a shell
    // would give.
    EXPECT_EQ(runner.runProgram({"no-such-program-here-xyz"}), 127);
    // The shell kills itself, and death by a signal is told as 128 plus its number, here 137.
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
    // The file would appear after one second, so the check must come later than that; looking
    // right after the 200 ms limit would prove nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(std::filesystem::exists(mark));
}

TEST(SystemCommandRunner, ChildStartsWithoutTheCallersBlockedSignals) {
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGINT);
    // A blocked signal stays blocked across fork and exec, so without a reset the child would
    // start deaf to SIGTERM and SIGINT.
    pthread_sigmask(SIG_BLOCK, &block, &old);
    platform::SystemCommandRunner runner;
    platform::CommandResult r = runner.captureShell("grep SigBlk /proc/self/status");
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(r.status, 0);
    // SigBlk is a mask of 16 hex digits in which signal n is bit n-1. Had SIGINT (2) and SIGTERM
    // (15) stayed blocked, it would end in 4002.
    EXPECT_NE(r.output.find("0000000000000000"), std::string::npos) << r.output;
}

TEST(SystemCommandRunner, ChildrenGetOnlyStandardInputOutputAndError) {
    // A listening socket and a file opened without close-on-exec, as libraries open them.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The port stays zero, so the kernel picks a free one and the test cannot collide with a
    // running service.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const int file = ::open("/proc/self/status", O_RDONLY);
    ASSERT_GE(file, 0);
    platform::SystemCommandRunner runner;
    for (const int fd : {listener, file}) {
        // $$ is the shell's own process number, so the probe exits with 0 only when that
        // descriptor is not open in the child.
        const std::string probe = "[ ! -e /proc/$$/fd/" + std::to_string(fd) + " ]";
        EXPECT_EQ(runner.runShell(probe), 0) << "fd " << fd << " reached the child";
        EXPECT_EQ(runner.captureShell(probe).status, 0) << "fd " << fd << " reached the child";
        EXPECT_EQ(runner.runProgram({"/bin/sh", "-c", probe}), 0) << "fd " << fd << " reached the child";
    }
    // Closing inherited descriptors must spare the pipe that was just set up as the child's
    // standard output.
    EXPECT_EQ(runner.captureShell("echo out").output, "out\n") << "standard output still reaches the caller";
    ::close(file);
    ::close(listener);
}

TEST(SystemCommandRunner, LogsEveryCommandAndHonoursDryRun) {
    testsupport::TempDir dir;
    std::string log = dir / "commands.log";
    setenv("ZEK_COMMAND_LOG", log.c_str(), 1);
    // In a dry run commands are logged and answered with 0, so the exit 5 below never shows and
    // the marker is never made.
    setenv("ZEK_COMMAND_DRY_RUN", "1", 1);
    platform::SystemCommandRunner runner;
    std::string marker = dir / "marker";
    EXPECT_EQ(runner.runShell("touch " + platform::shellQuote(marker) + " && exit 5"), 0);
    EXPECT_EQ(runner.runProgram({"echo", "it's"}), 0);
    auto piped = runner.startPiped({"/bin/sh", "-c", "touch \"$1\"", "sh", marker});
    ASSERT_NE(piped, nullptr);
    char byte = 0;
    // Zero means end of file: a piped dry run still hands over a descriptor, and its reader ends
    // at once instead of waiting.
    EXPECT_EQ(::read(piped->outputFd(), &byte, 1), 0);
    EXPECT_EQ(piped->end(std::chrono::milliseconds(0)), 0);
    // Left set, these would turn the commands of later tests in this process into dry runs.
    unsetenv("ZEK_COMMAND_LOG");
    unsetenv("ZEK_COMMAND_DRY_RUN");

    EXPECT_FALSE(std::ifstream(marker).good()) << "dry run must not start anything";
    // A shell command is logged as given, while a program's words are quoted one by one. A quote
    // inside a word closes the quoting, is escaped and opens it again, so it's becomes 'it'\''s'.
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
        // Starting from an empty folder keeps a .damaged copy of the previous shape from passing
        // for this one's.
        std::filesystem::remove_all(shared);
        std::filesystem::create_directory(shared);
        ::chmod(shared.c_str(), 01777);
        const strangers::Planted planted = strangers::plant(shape, log, dir / "elsewhere");
        if (!planted.made) {
            continue;  // no device node without the right to make one
        }
        setenv("ZEK_COMMAND_LOG", log.c_str(), 1);
        setenv("ZEK_COMMAND_DRY_RUN", "1", 1);
        // The line about what was set aside goes to standard error, so it is captured around the
        // run.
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
        // lstat looks at the name itself; stat would follow a link and could report a regular file
        // elsewhere.
        ASSERT_EQ(::lstat(log.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // A count of one shows that the log is not a second name of some other file.
        EXPECT_EQ(st.st_nlink, 1u);
        // A sparse file is still a regular one, so it is kept and appended to. The line 'echo'
        // 'logged' with its newline is 16 bytes on top of 3 GiB. Skipping the rest also avoids
        // reading all of that into memory.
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
    // The script is started directly, not handed to a shell as an argument, so it needs the right
    // to execute.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    testsupport::TempDir keep;
    // A descriptor without close-on-exec, well away from the shell's own numbers.
    const int opened = ::open((keep / "held").c_str(), O_CREAT | O_WRONLY, 0600);
    // F_DUPFD gives the lowest free number from 100 up and leaves close-on-exec off on the copy.
    const int leaked = ::fcntl(opened, F_DUPFD, 100);
    ::close(opened);
    platform::SystemCommandRunner runner;
    // Given entries join our environment, or replace ours of the same name.
    auto running =
        runner.startDetached({script, "-f", "a b;$(touch x)`y`'z"}, {"ZEK_T_ONE=a b", "HOME=/elsewhere"});
    ::close(leaked);
    ASSERT_TRUE(running);
    // Waits at most 200 times 20 ms, four seconds, for a script that sleeps 0.3 seconds.
    for (int i = 0; i < 200 && running->load(); ++i) {
        usleep(20000);
    }
    EXPECT_FALSE(running->load()) << "reaped once it ended";
    const std::string text = testsupport::readFile(out);
    // rfind from position 0 can match only at the very start, so this is a test for a prefix. The
    // closing 1 counts the HOME entries: the given one took the place of ours instead of standing
    // beside it.
    EXPECT_EQ(text.rfind("[-f]\n[a b;$(touch x)`y`'z]\nnopipe\nenv [a b] [/elsewhere] [path] 1\n", 0), 0u)
        << text;
    // The shell's own descriptors only (0-2, its script, the redirection): none of ours.
    EXPECT_EQ(text.find(" " + std::to_string(leaked) + " "), std::string::npos) << text;
    // A program that cannot be started gives an empty pointer, not a flag that is already false.
    EXPECT_FALSE(runner.startDetached({dir / "missing"}));
}

// A watched start tells its end, as a wait would give it, before its flag turns false: an exit
// status, or 128 and the signal that ended it.
TEST(SystemCommandRunner, AWatchedDetachedProgramTellsHowItEnded) {
    testsupport::TempDir dir;
    platform::SystemCommandRunner runner;
    // On Linux the two signals give 128 + 11 = 139 and 128 + 9 = 137.
    for (const auto& [words, want] : std::vector<std::pair<std::vector<std::string>, int>>{
             {{"/bin/sh", "-c", "exit 3"}, 3},
             {{"/bin/sh", "-c", "kill -SEGV $$"}, 128 + SIGSEGV},
             {{"/bin/sh", "-c", "kill -KILL $$"}, 128 + SIGKILL}}) {
        SCOPED_TRACE(words.back());
        // The callback owns a share of the counter, so it stays valid even if a failed assertion
        // leaves the loop body first. It starts at -2, which no case expects, so a call that never
        // came is noticed.
        auto told = std::make_shared<std::atomic<int>>(-2);
        const auto running =
            runner.startDetachedWatched(words, {}, -1, [told](int status) { *told = status; });
        ASSERT_TRUE(running);
        for (int i = 0; i < 1500 && running->load(); ++i)
            ::usleep(10000);
        ASSERT_FALSE(running->load());
        // Told before the flag turned: no wait after it.
        EXPECT_EQ(told->load(), want);
    }
}

// Limits the tasks (processes and threads) of one forked child to what it has now plus `extra`: a
// pids cgroup where this machine lets us make one, else RLIMIT_NPROC under an account of its own
// (root is not held to that limit).
class TaskLimit {
  public:
    // The first base is where version 1 of cgroups mounts the pids controller, the second the
    // single tree of version 2. A pids.max in the new group shows that the controller works there;
    // otherwise the group is removed again and _group stays empty, which selects RLIMIT_NPROC. The
    // process number keeps runs side by side apart.
    TaskLimit() {
        for (const char* base : {"/sys/fs/cgroup/pids", "/sys/fs/cgroup"}) {
            const std::string group = std::string(base) + "/zek-detached-" + std::to_string(::getpid());
            if (::mkdir(group.c_str(), 0755) != 0)
                continue;
            if (std::filesystem::exists(group + "/pids.max")) {
                _group = group;
                return;
            }
            ::rmdir(group.c_str());
        }
    }
    // A cgroup can be removed only when no process is left in it, so the children must have ended
    // before this runs.
    ~TaskLimit() {
        if (!_group.empty())
            ::rmdir(_group.c_str());
    }
    // Without a cgroup the child has to change its account, which takes root.
    bool usable() const { return !_group.empty() || ::geteuid() == 0; }
    std::string how() const { return _group.empty() ? "RLIMIT_NPROC" : "the pids cgroup " + _group; }
    // In the parent, the child stopped before its work: puts it under the limit.
    bool confine(pid_t child, int extra) const {
        // Nothing to do from outside: the child calls confineSelf once it is let go.
        if (_group.empty())
            return true;
        // The child must be moved before pids.current is read, or it would be missing from the
        // count. With the child alone in the group and extra 2, the limit becomes 1 + 2 = 3.
        std::ofstream(_group + "/cgroup.procs") << child << std::flush;
        std::ifstream current(_group + "/pids.current");
        int now = 0;
        current >> now;
        std::ofstream max(_group + "/pids.max");
        max << now + extra << std::flush;
        // A count of zero means that the child was not moved or the file could not be read, so the
        // limit would mean nothing.
        return now > 0 && max.good();
    }
    // In the child: the same without a cgroup.
    static bool confineSelf(int extra) {
        // RLIMIT_NPROC counts the tasks of an account across the system, so the account should
        // have no others. Process 5000 gets 0x5a000 + 904.
        const uid_t account = 0x5a000 + static_cast<uid_t>(::getpid() % 4096);
        const rlimit limit{static_cast<rlim_t>(1 + extra), static_cast<rlim_t>(1 + extra)};
        // The groups go first, since after the change of user the right to change them is gone.
        // Lowering a limit needs no right and can come last.
        return ::setgroups(0, nullptr) == 0 && ::setresgid(account, account, account) == 0 &&
               ::setresuid(account, account, account) == 0 && ::setrlimit(RLIMIT_NPROC, &limit) == 0;
    }
    bool cgroup() const { return !_group.empty(); }

  private:
    std::string _group;
};

// The children of this process, by their state letter ("Z" for a zombie).
std::vector<char> childStates() {
    std::vector<char> states;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        // Skips entries that are no process, and processes that ended after the folder was listed.
        if (!std::getline(stat, text))
            continue;
        // The program's name stands in parentheses and may itself hold blanks or a closing one, so
        // the fields are read after the last: "12 (a) b) S 7" gives state S and parent 7.
        const auto close = text.rfind(')');
        char state = 0;
        pid_t parent = 0;
        if (close == std::string::npos || !(std::istringstream(text.substr(close + 1)) >> state >> parent))
            continue;
        if (parent == ::getpid())
            states.push_back(state);
    }
    return states;
}

// A detached start under a limit of processes and threads either happened or did not: without room
// for the thread that reaps it nothing runs, nor with a thread but no process; with both it runs
// and is reaped. It never throws and never leaves a zombie.
TEST(SystemCommandRunner, ADetachedStartUnderATaskLimitHappenedOrDidNot) {
    TaskLimit limit;
    if (!limit.usable())
        GTEST_SKIP() << "neither a pids cgroup nor RLIMIT_NPROC can be set here";
    testsupport::TempDir dir;
    // Under RLIMIT_NPROC the child runs as another account, which must still be able to make its
    // marker here and run the script.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0777));
    const std::string script = dir / "tool.sh";
    testsupport::writeFile(script, "#!/bin/sh\n: > \"$1\"\n");
    std::filesystem::permissions(script, std::filesystem::perms(0755));
    struct Case {
        int extra;
        bool starts;
    };
    // The child itself is one task, so under RLIMIT_NPROC these cases mean limits of 1, 2 and 3.
    for (const Case c : {Case{0, false}, Case{1, false}, Case{2, true}}) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            SCOPED_TRACE(limit.how() + " with room for " + std::to_string(c.extra) + ", try " +
                         std::to_string(attempt));
            // One marker for each try, so a file from an earlier one cannot pass for this start.
            const std::string marker =
                dir / ("ran-" + std::to_string(c.extra) + "-" + std::to_string(attempt));
            // go holds the child back until its limit is in place; said brings its report to the
            // parent.
            int go[2], said[2];
            ASSERT_EQ(::pipe(go), 0);
            ASSERT_EQ(::pipe(said), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            // The child leaves through _exit, so the copies of limit and the other test objects
            // that fork gave it are never destroyed there, and it does not go on to run further
            // tests.
            if (child == 0) {
                char byte = 0;
                // Blocks until the parent's byte arrives. If the parent gives up and its end
                // closes, read returns 0 and the report says unconfined.
                const bool confined =
                    ::read(go[0], &byte, 1) == 1 && (limit.cgroup() || TaskLimit::confineSelf(c.extra));
                std::string report = confined ? "" : "unconfined ";
                bool threw = false;
                std::shared_ptr<const std::atomic<bool>> running;
                int error = 0;
                try {
                    platform::SystemCommandRunner runner;
                    running = runner.startDetached({script, marker});
                    // Taken at once, as later calls may overwrite errno.
                    error = errno;
                } catch (...) {
                    threw = true;
                }
                // Refused: no process of ours came of it, not even a zombie.
                const std::size_t children = childStates().size();
                bool ran = false, reaped = false;
                // Waits up to 30 seconds for both the marker and the flag, in whichever order they
                // come; a refused start skips the loop.
                for (int i = 0; running && i < 1500 && !(ran && reaped); ++i) {
                    ran = std::filesystem::exists(marker);
                    reaped = !running->load();
                    if (!(ran && reaped))
                        ::usleep(20000);
                }
                const std::vector<char> after = childStates();
                // The report has one exact good text for each outcome, "started ran " or "refused
                // ". Anything that went wrong adds a word of its own, so the comparison in the
                // parent also names the failure.
                report +=
                    std::string(threw ? "threw " : "") + (running ? "started " : "refused ") +
                    (running ? std::string() : std::string(error == 0 ? "no-errno " : "")) +
                    (running ? (ran ? "ran " : "did-not-run ") : (children == 0 ? "" : "left-a-child ")) +
                    (running && !reaped ? "not-reaped " : "") + (after.empty() ? "" : "child-left");
                [[maybe_unused]] const ssize_t n = ::write(said[1], report.data(), report.size());
                ::_exit(0);
            }
            ::close(go[0]);
            ::close(said[1]);
            // Must come before the byte is written: once let go, the child would start its program
            // without a limit.
            EXPECT_TRUE(limit.confine(child, c.extra));
            ASSERT_EQ(::write(go[1], "g", 1), 1);
            ::close(go[1]);
            std::string report;
            char buffer[256];
            // Ends when no writer is left. That is why the parent closed its own copy of the
            // writing end first; otherwise this read would never return.
            for (ssize_t n; (n = ::read(said[0], buffer, sizeof buffer)) > 0;)
                report.append(buffer, static_cast<std::size_t>(n));
            ::close(said[0]);
            int status = 0;
            // Collects the child before the next try, so it leaves neither a zombie nor a task in
            // the group.
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_EQ(report, c.starts ? "started ran " : "refused ");
        }
    }
}

TEST(ShellQuote, KeepsAnyTextOneWord) {
    platform::SystemCommandRunner runner;
    for (std::string text : {"plain", "with space", "quote'inside", "$(touch /nonexistent)", "`x`;rm -rf y", ""}) {
        // printf repeats its format for each extra argument, so a text split in two would show:
        // "with space" would come out as "withspace".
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
    // The pointer is taken back while the fake still lives; it is a local object and would
    // otherwise leave the global runner dangling.
    platform::setCommandRunner(nullptr);
    EXPECT_EQ(fake.commands(), (std::vector<std::string>{"reboot", "'kestrin' '--suspend' 'gpsd'"}));
}

}  // namespace

namespace {

TEST(SystemCommandRunner, ProgramFormsKeepEachArgumentWholeAndHandOverTheirOutput) {
    platform::SystemCommandRunner runner;
    // A blank, a quote and a shell word stay one argument each: no shell reads them.
    const std::string odd = "a b'c; $(false)";
    // The word after the script becomes $0, so odd and x are $1 and $2. printf runs its format
    // once for each, which gives odd, a bar, x and a bar.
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
    // How the output is cut into pieces depends on timing, so one piece or several are both right.
    EXPECT_GE(pieces, 1);
    // A null sink drops the output; a missing program is 127 as in the shell.
    EXPECT_EQ(runner.runProgramOutput({"/bin/sh", "-c", "echo dropped"}, nullptr), 0);
    EXPECT_EQ(runner.runProgramOutput({"no-such-program-here-xyz"}, nullptr), 127);
}

TEST(RecordingCommandRunner, AnswersPerProgramAndKeepsArgumentVectors) {
    platform::RecordingCommandRunner runner;
    runner.setAnswer("tarrow", 0, "version 1.2\n");
    // This status answers programs without an answer of their own: tarrow keeps its 0 and other
    // gets 5.
    runner.setStatus(5);
    EXPECT_EQ(runner.captureProgram({"tarrow", "--mcu_ver"}).output, "version 1.2\n");
    std::string seen;
    EXPECT_EQ(runner.runProgramOutput({"other", "a b"}, [&](std::string_view p) { seen += p; }), 5);
    ASSERT_EQ(runner.argumentVectors().size(), 2u);
    // Index 1, because the captured call before it was recorded too.
    EXPECT_EQ(runner.argumentVectors()[1], (std::vector<std::string>{"other", "a b"}));
    EXPECT_EQ(runner.commands()[1], "'other' 'a b'");
}

// Reads a piped program's output until its pipe ends.
std::string drain(int fd) {
    std::string text;
    char buffer[256];
    // read returns 0 only once each holder of the writing end has closed it, so a child left
    // running keeps this loop waiting. An interrupted read is tried again; another error ends the
    // loop with the text so far.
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
    // Both streams share one pipe and the shell writes them one after the other, so the order is
    // certain here.
    EXPECT_EQ(drain(done->outputFd()), "out\nerr\n");
    EXPECT_EQ(done->end(std::chrono::seconds(5)), 4);
    EXPECT_EQ(done->outputFd(), -1);
    // A second end gives the remembered status again, though the process is long reaped and the
    // descriptor gone.
    EXPECT_EQ(done->end(std::chrono::seconds(0)), 4);

    // A program still running, with a child of its own holding the pipe: both end, the pipe ends.
    auto running = runner.startPiped({"/bin/sh", "-c", "sleep 60 & echo $!; wait", "sh"});
    ASSERT_NE(running, nullptr);
    // Zeroed and read one byte short, so the text is terminated for atoi.
    char buffer[32] = {};
    ASSERT_GT(::read(running->outputFd(), buffer, sizeof buffer - 1), 0);
    const pid_t child = static_cast<pid_t>(std::atoi(buffer));
    ASSERT_GT(child, 0);
    // The program outlasts its 50 ms and is ended by SIGTERM, hence 128 + 15 = 143.
    EXPECT_EQ(running->end(std::chrono::milliseconds(50)), 128 + SIGTERM);
    // The sleep is the shell's child, not ours, so waitpid cannot be used. Signal 0 sends nothing
    // and only asks whether the process exists, for up to two seconds.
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
    // A piped start is recorded with a word in front, which tells it from a plain run of the same
    // program.
    EXPECT_EQ(runner.commands(), std::vector<std::string>{"piped 'loader' 'a b'"});
    // A preset status of -1 stands for a program that cannot be started, so no process object
    // comes back.
    runner.setAnswer("broken", -1);
    EXPECT_EQ(runner.startPiped({"broken"}), nullptr);
}

}  // namespace
