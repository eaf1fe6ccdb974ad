#include "ProcessHousekeeping.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"

namespace {

using housekeeping::ProcessIdentity;

struct InstanceCase {
    const char* what;
    ProcessIdentity candidate;
    bool same;
};

TEST(DoubleInstanceCheck, MatchesOnlyTheSameProgramWithOurArgumentsFirst) {
    const ProcessIdentity self{"Brandel", {"-f", "/r/AppFwConfig.xml", "-g", "/r/TolkConfig.xml"}};
    const InstanceCase cases[] = {
        {"same program and arguments",
         {"Brandel", {"-f", "/r/AppFwConfig.xml", "-g", "/r/TolkConfig.xml"}},
         true},
        {"extra arguments after ours",
         {"Brandel", {"-f", "/r/AppFwConfig.xml", "-g", "/r/TolkConfig.xml", "-i"}},
         true},
        {"another configuration file",
         {"Brandel", {"-f", "/other/AppFwConfig.xml", "-g", "/r/TolkConfig.xml"}},
         false},
        {"fewer arguments", {"Brandel", {"-f", "/r/AppFwConfig.xml"}}, false},
        {"a shell launching the same line",
         {"sh", {"-c", "Brandel -f /r/AppFwConfig.xml -g /r/TolkConfig.xml"}},
         false},
        {"an editor given the text",
         {"vi", {"Brandel", "-f", "/r/AppFwConfig.xml", "-g", "/r/TolkConfig.xml"}},
         false},
        {"a program whose name only contains ours",
         {"Brandel2", {"-f", "/r/AppFwConfig.xml", "-g", "/r/TolkConfig.xml"}},
         false},
        {"arguments joined differently",
         {"Brandel", {"-f /r/AppFwConfig.xml", "-g", "/r/TolkConfig.xml"}},
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(housekeeping::is_same_instance(self, c.candidate), c.same) << c.what;
    }
    EXPECT_FALSE(housekeeping::is_same_instance(ProcessIdentity{}, ProcessIdentity{})) << "unknown program";
}

TEST(DoubleInstanceCheck, OwnProcessAndAncestorsAreKnown) {
    auto pids = housekeeping::self_and_ancestors();
    ASSERT_GE(pids.size(), 2u);
    EXPECT_EQ(pids[0], static_cast<int>(getpid()));
    EXPECT_EQ(pids[1], static_cast<int>(getppid()));
}

TEST(DoubleInstanceCheck, OwnIdentityComesFromTheRealProcessTable) {
    auto self = housekeeping::process_identity(static_cast<int>(getpid()));
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(self->basename, "appfw_controller_tests");
    EXPECT_FALSE(housekeeping::process_identity(0).has_value());
}

TEST(GetCmdline, JoinsArgumentsWithBlanksAndRefusesBadPids) {
    auto own = get_cmdline(static_cast<int>(getpid()));
    ASSERT_TRUE(own.has_value());
    EXPECT_NE(own->find("appfw_controller_tests "), std::string::npos);
    EXPECT_EQ(own->back(), ' ');
    EXPECT_FALSE(get_cmdline(0).has_value());
    EXPECT_FALSE(get_cmdline(-5).has_value());
    EXPECT_FALSE(get_cmdline(0x7ffffff0).has_value());
}

// A process of another account (nobody's, when the tests run as root) has its folder in /proc
// owned by that account: its command line is read all the same.
TEST(DoubleInstanceCheck, AnotherAccountsProcessIsKnownToo) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(1);
        execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
        _exit(1);
    }
    std::optional<std::vector<std::string>> args;
    for (int i = 0; i < 600 && !(args && !args->empty() && args->front() == "sleep"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        args = housekeeping::cmdline_args(child);
    }
    const auto identity = housekeeping::process_identity(child);
    const auto line = get_cmdline(child);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_TRUE(args.has_value());
    EXPECT_EQ(*args, (std::vector<std::string>{"sleep", "600"}));
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->basename, "sleep");
    EXPECT_EQ(line, std::optional<std::string>("sleep 600 "));
}

}  // namespace

namespace {

// Each write to a pipe whose reader has gone fails and the program goes on; a stretch of them is
// said once, on the log and on standard error.
TEST(SigpipeHandler, ReportsAStretchOfSignalsOnceAndTheProgramGoesOn) {
    install_sigpipe_handler();
    testsupport::LogCapture log("MainController");
    int err[2];
    ASSERT_EQ(pipe2(err, O_NONBLOCK), 0);
    const int savedErr = dup(STDERR_FILENO);
    ASSERT_EQ(dup2(err[1], STDERR_FILENO), STDERR_FILENO);
    int gone[2];
    ASSERT_EQ(pipe(gone), 0);
    close(gone[0]);
    const char byte = 'x';
    for (int i = 0; i < 3; ++i) {
        errno = 0;
        EXPECT_EQ(write(gone[1], &byte, 1), -1);
        EXPECT_EQ(errno, EPIPE);
    }
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (log.count("SIGPIPE signals ignored") == 0 && std::chrono::steady_clock::now() < deadline) {
        char buffer[256];
        for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
            said.append(buffer, static_cast<std::size_t>(n));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    dup2(savedErr, STDERR_FILENO);
    for (int fd : {savedErr, err[0], err[1], gone[1]})
        close(fd);
    EXPECT_EQ(said, "Signal 13 received\n");
    EXPECT_EQ(log.count("brandelSignalHandler RECEIVED SIGPIPE SIGNAL... ignoring"), 1u) << log.all();
    EXPECT_EQ(log.count("3 SIGPIPE signals ignored since the first was logged"), 1u) << log.all();
}

// A standard error whose reader has gone: writing to it raises SIGPIPE, and the handler must not
// answer with a write there, which would raise the next one for ever.
TEST(SigpipeHandler, AStandardErrorWhoseReaderHasGoneCostsOneFailedWrite) {
    install_sigpipe_handler();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int gone[2];
        if (pipe(gone) != 0)
            _exit(2);
        close(gone[0]);
        dup2(gone[1], STDOUT_FILENO);
        dup2(gone[1], STDERR_FILENO);
        const char line[] = "a log line\n";
        for (int i = 0; i < 100; ++i) {
            if (write(STDERR_FILENO, line, sizeof line - 1) != -1 || errno != EPIPE)
                _exit(3);
        }
        _exit(0);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (kill(child, 0) == 0 && waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the handler kept answering its signal";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
