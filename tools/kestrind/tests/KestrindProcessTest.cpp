// kestrind and kestrin as processes in a scratch root, watching real children.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "KestrindHarness.h"
#include "StrangerShapes.h"
#include "TestSupport.h"
#include "kestrind/Messages.h"
#include "kestrind/Monitor.h"
#include "mxipc/MXIPC.h"
#include "platform/RootPath.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::readFile;
using namespace kestrind_test;

// The search moves on by one character after a hit, so overlapping matches would count separately;
// the texts looked for here cannot overlap themselves.
int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
        ++n;
    }
    return n;
}

// Gives each test its own root with the folders the monitor needs and a child program to watch.
// The order of the members matters: monitor is built from root and dir, and being declared last it
// is destroyed first, so the daemon is stopped before its scratch folder goes away.
class KestrindTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* d : {"var/run", "var/log", "tmp", "usr/bin"}) {
            fs::create_directories(root + "/" + d);
        }
        // Both names lead to the same binary, which picks its role by the name it is started
        // under.
        fs::create_symlink(KESTRIND_PATH, root + "/usr/bin/kestrind");
        fs::create_symlink(KESTRIND_PATH, root + "/usr/bin/kestrin");
        fs::create_symlink(TEST_CHILD_PATH, root + "/usr/bin/child");
    }
    void TearDown() override { platform::setRootDirForTesting(""); }

    void startDaemon() { ASSERT_TRUE(monitor.start()) << monitor.log(); }
    Outcome kestrin(const std::vector<std::string>& args) { return monitor.kestrin(args); }
    std::map<std::string, std::string> env() const { return monitor.env(); }

    testsupport::TempDir dir{"kestrind"};
    std::string root = dir / "root";
    MonitorUnderTest monitor{root, dir.path()};
};

// Follows one program through start, death, delayed restart and the daemon's end. The delay is
// checked in passes, not in seconds, because the harness shortens the passes and a loaded machine
// stretches them.
TEST_F(KestrindTest, AddStartsAndRestartsAfterTheDelay) {
    startDaemon();
    auto add = kestrin({"--add", "child", "--cmd", "/usr/bin/child --tag one", "--delay", "2"});
    EXPECT_EQ(add.status, 0) << add.err;
    EXPECT_EQ(add.out, "OK\n");
    ASSERT_TRUE(monitor.waitLog("child started, child pid")) << monitor.log();
    const pid_t first = monitor.pidOf("child");
    ASSERT_TRUE(processAlive(first));
    // /proc separates the arguments with NUL bytes, so the expected string needs its length given:
    // 14 + 1 for the path, 5 + 1 for --tag and 3 + 1 for one make 25. Without it the string would
    // end after the path.
    EXPECT_EQ(readFile("/proc/" + std::to_string(first) + "/cmdline"),
              std::string("/usr/bin/child\0--tag\0one\0", 25));

    // Searches from here on skip the lines of the first start, which would otherwise satisfy the
    // wait for the second one at once.
    const std::size_t mark = monitor.log().size();
    ::kill(first, SIGKILL);
    ASSERT_TRUE(monitor.waitLog("child started, child pid", mark)) << monitor.log();
    const std::string log = monitor.log();
    const int noticed =
        passesBefore(log, "child pid=" + std::to_string(first) + " is terminated, status 9", mark);
    const int restarted = passesBefore(log, "Starting child, command '/usr/bin/child --tag one'(2s@", mark);
    ASSERT_GE(noticed, 0) << log;
    // A delay of 2 means two passes end between the line that notices the death and the line that
    // starts the program again.
    EXPECT_EQ(restarted - noticed, 2) << log;
    EXPECT_NE(monitor.pidOf("child"), first);
    EXPECT_TRUE(processAlive(monitor.pidOf("child")));

    // A duplicate name or command changes nothing.
    auto sameName = kestrin({"--add", "child", "--cmd", "/usr/bin/child --tag two"});
    // The daemon's answer -17 comes out as the positive exit status 17, together with the text for
    // "already exist".
    EXPECT_EQ(sameName.status, 17);
    EXPECT_EQ(sameName.out, "Failed, already exist.\n");
    // The command is compared on its own: a new name does not help when another record already
    // runs the same line. Tests that add several programs therefore give each its own --tag.
    auto sameCommand = kestrin({"--add", "other", "--cmd", "/usr/bin/child --tag one"});
    EXPECT_EQ(sameCommand.status, 17);
    EXPECT_EQ(countOf(readFile(root + "/var/run/kestrind.apps"), "app="), 1);

    monitor.stop();
    // SIGTERM is an orderly end, with status 0 and the watched programs taken down too. The
    // restart test uses SIGKILL to get the opposite, a program left behind.
    EXPECT_EQ(monitor.process().wait(0ms), 0);
    EXPECT_TRUE(waitGone(monitor.pidOf("child"))) << "programs are killed when the daemon ends";
}

// Uses a child that ignores SIGTERM, so the suspend has to go through both steps: the polite
// signal first, then SIGKILL some passes later. A resume afterwards must bring up a new process.
TEST_F(KestrindTest, SuspendStopsWithSigtermThenSigkillAndResumeRestarts) {
    startDaemon();
    ASSERT_EQ(kestrin({"--add", "stubborn", "--cmd", "/usr/bin/child --ignore-term"}).status, 0);
    ASSERT_TRUE(monitor.waitLog("stubborn started, child pid")) << monitor.log();
    const pid_t pid = monitor.pidOf("stubborn");

    const std::size_t mark = monitor.log().size();
    auto suspend = kestrin({"--suspend", "stubborn"});
    EXPECT_EQ(suspend.status, 0);
    EXPECT_EQ(suspend.out, "OK\n");
    ASSERT_TRUE(monitor.waitLog("'stubborn' stopped by SIGKILL", mark)) << monitor.log();
    std::string log = monitor.log();
    const int asked = passesBefore(log, "Stopping 'stubborn' with sig(15)", mark);
    const int killed = passesBefore(log, "Stopping 'stubborn' with sig(9)", mark);
    // If the first signal goes out in pass 6, five passes have ended by then; SIGKILL in pass 13
    // comes after twelve, and 12 - 5 = 7. Counting pass 6 as the first, pass 13 is the eighth.
    EXPECT_EQ(killed - asked, 7) << "SIGKILL in the eighth pass that handles the suspend\n" << log;
    EXPECT_TRUE(waitGone(pid));

    // Suspended: not started again.
    ASSERT_TRUE(monitor.waitPasses(5)) << monitor.log();
    log = monitor.log();
    EXPECT_EQ(log.find("Starting stubborn", mark), std::string::npos) << log;

    // Taken from the log that was just searched, so the start awaited below can only be one logged
    // after it.
    const std::size_t resumed = log.size();
    auto resume = kestrin({"--resume", "stubborn"});
    EXPECT_EQ(resume.status, 0);
    ASSERT_TRUE(monitor.waitLog("stubborn started, child pid", resumed)) << monitor.log();
    EXPECT_NE(monitor.pidOf("stubborn"), pid);

    auto unknown = kestrin({"--suspend", "nobody"});
    // An unknown name gives status 3 and a text of its own for suspend and resume, unlike
    // --remove, which answers a missing name with a plain failure and status 1.
    EXPECT_EQ(unknown.status, 3);
    EXPECT_EQ(unknown.out, "Failed, not found.\n");
    EXPECT_EQ(kestrin({"--resume", "nobody"}).status, 3);
}

// A socket the service manager hands the monitor, named after a program ("child.probe"), is kept
// for the monitor's whole run and handed to every start of that program as "probe", its pid its
// own: the port is never free between two starts.
TEST_F(KestrindTest, AHandedDownSocketGoesToEveryStartOfItsProgram) {
    // The service manager's part: listen-fds holds the socket and starts the monitor with a copy.
    const std::string control = dir / "sockets";
    // The control endpoint is made in a folder that is open to its owner alone.
    fs::create_directories(control);
    fs::permissions(control, fs::perms::owner_all, fs::perm_options::replace);
    const int port = testsupport::freeLoopbackPort();
    ChildProcess holder({LISTEN_FDS_PATH, "hold", "--control", control + "/ctl", "--tcp",
                         "child.probe=127.0.0.1:" + std::to_string(port)},
                        {}, dir.path());
    // The monitor's start script fetches the socket through the control endpoint, so the holder
    // must be ready before the daemon is started.
    ASSERT_TRUE(holder.waitForOutput("listen-fds: ready", 30s)) << holder.out() << holder.err();
    // SetUp left a link to the built monitor here. It is taken away first, because writing to a
    // name that is a link can reach the file behind it.
    fs::remove(root + "/usr/bin/kestrind");
    // Stands in for the kestrind link, so the harness starts the monitor as usual while it
    // receives the socket on the way. exec leaves no shell waiting between the harness and the
    // process it signals, and "$@" passes --debug on.
    testsupport::writeFile(root + "/usr/bin/kestrind", "#!/bin/sh\nexec " + std::string(LISTEN_FDS_PATH) +
                                                           " run --control " + control + "/ctl -- " +
                                                           KESTRIND_PATH + " \"$@\"\n");
    fs::permissions(root + "/usr/bin/kestrind", fs::perms::owner_all, fs::perm_options::replace);
    startDaemon();
    // Both programs get this full path in their command and report into the same file, so the
    // lines of child and other are told apart by their text.
    const std::string report = root + "/tmp/report";
    ASSERT_EQ(kestrin({"--add", "child", "--cmd", "/usr/bin/child --listen-report " + report}).status, 0);
    ASSERT_EQ(
        kestrin({"--add", "other", "--cmd", "/usr/bin/child --tag other --listen-report " + report}).status,
        0);
    // What a start of child reports once it has the socket: the name has lost its "child." prefix
    // and the port is the one the holder opened. The line is the same for each start, so counting
    // it counts the starts that were served.
    const std::string handed = "1 probe own " + std::to_string(port) + " 1\n";
    const auto lines = [&] { return readFile(report); };
    const auto end = std::chrono::steady_clock::now() + 60s;
    // The loop just waits; the exact count after it is what decides. A line too many fails the
    // test as much as a missing one.
    while (countOf(lines(), handed) < 1 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(countOf(lines(), handed), 1) << lines();
    EXPECT_NE(lines().find("- - other 0 0\n"), std::string::npos) << "another program gets none: " << lines();
    const pid_t first = monitor.pidOf("child");
    ::kill(first, SIGKILL);
    // The first child has its own copy of the socket, so it must be gone before the port is
    // tested. Otherwise a busy port would say nothing about the monitor still holding it.
    ASSERT_TRUE(waitGone(first));
    // Between two starts the port is still the monitor's.
    EXPECT_FALSE(testsupport::portShareable(static_cast<unsigned short>(port)));
    // Continues the first deadline with another minute, so the restart gets at least 60 s however
    // long the first start took.
    while (countOf(lines(), handed) < 2 && std::chrono::steady_clock::now() < end + 60s)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(countOf(lines(), handed), 2) << lines();
    monitor.stop();
    holder.signal(SIGTERM);
    holder.wait(30s);
}

// Removes one of three programs and then the rest, checking both sides each time: the process is
// gone and so is its record in the list.
TEST_F(KestrindTest, RemoveAndRemoveAllKillAndForget) {
    startDaemon();
    ASSERT_EQ(kestrin({"--add", "a", "--cmd", "/usr/bin/child --tag a"}).status, 0);
    ASSERT_EQ(kestrin({"--add", "b", "--cmd", "/usr/bin/child --tag b"}).status, 0);
    ASSERT_EQ(kestrin({"--add", "c", "--cmd", "/usr/bin/child --tag c"}).status, 0);
    // Each program must have been started before its pid is read from the pid file.
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_TRUE(monitor.waitLog(std::string(name) + " started, child pid")) << monitor.log();
    }
    // The pid is noted before the removal, as the process has to be followed after its record is
    // gone.
    const pid_t a = monitor.pidOf("a");
    auto remove = kestrin({"--remove", "a"});
    EXPECT_EQ(remove.status, 0);
    EXPECT_EQ(remove.out, "OK\n");
    EXPECT_TRUE(waitGone(a));
    std::string list = readFile(root + "/var/run/kestrind.apps");
    // The line end belongs to the search text: it matches the whole name a and not a longer name
    // that begins with it.
    EXPECT_EQ(list.find("app=a\n"), std::string::npos) << list;
    EXPECT_NE(list.find("app=b\n"), std::string::npos) << list;

    // A second removal finds no record and fails. Callers that only want the program gone must
    // expect status 1 here.
    auto missing = kestrin({"--remove", "a"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "Failed\n");

    const pid_t b = monitor.pidOf("b");
    const pid_t c = monitor.pidOf("c");
    auto all = kestrin({"--removeall"});
    EXPECT_EQ(all.status, 0);
    EXPECT_TRUE(waitGone(b));
    EXPECT_TRUE(waitGone(c));
    EXPECT_EQ(readFile(root + "/var/run/kestrind.apps"), "");
    // With a removed, b and c hold places 0 and 1, and the line for c carries its place, counted
    // from zero.
    EXPECT_NE(monitor.log().find("[1]Removing c"), std::string::npos);
    auto print = kestrin({"--print"});
    // An empty list still prints its heading, and nothing more.
    EXPECT_EQ(print.out,
              "APPNAME :: COMMAND :: PIDFILE :: RESTART_BEHAVIOUR :: DELAY(s) :: ENVIRONMENT :: SCHEDULER :: "
              "PRIORITY\n");
    struct stat st {};
    ASSERT_EQ(::stat((root + "/var/run/kestrind.apps").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the list names commands that run with the daemon's rights";
}

// Adds twelve restart-only records and expects --print to list them in the order they were added,
// none missing or repeated. Such records carry a pid file of their own, and the monitor keeps them
// without starting the command.
TEST_F(KestrindTest, PrintWalksThePagesAndRestartOnlyRecordsAreNeverStarted) {
    startDaemon();
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        // The number goes into the command as well as the name, since a repeated command would be
        // refused.
        auto add = kestrin({"--add", "r" + n, "--cmd", "/usr/bin/child --tag " + n, "--pidfile",
                            "/var/run/r" + n + ".daemon", "--restart-only", "--env", "A=" + n + " B=x"});
        ASSERT_EQ(add.status, 0) << add.out << add.err;
    }
    auto print = kestrin({"--print"});
    EXPECT_EQ(print.status, 0);
    std::string expected =
        "APPNAME :: COMMAND :: PIDFILE :: RESTART_BEHAVIOUR :: DELAY(s) :: ENVIRONMENT :: SCHEDULER :: "
        "PRIORITY\n";
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        // No scheduler was given, so its field is empty and two separators stand with two blanks
        // between them. The 1 is the delay a record gets when --delay is left out.
        expected += "r" + n + " :: /usr/bin/child --tag " + n + " :: /var/run/r" + n +
                    ".daemon :: restart only :: 1 :: A=" + n + " B=x ::  :: 0\n";
    }
    EXPECT_EQ(print.out, expected);
    // Passing several times the default delay of 1 gives the daemon ample chance to start a record
    // by mistake before the log is searched.
    ASSERT_TRUE(monitor.waitPasses(4)) << monitor.log();
    EXPECT_EQ(monitor.log().find("Starting r"), std::string::npos) << monitor.log();
}

// What the next daemon does with the pid files it finds: a process that runs the listed command is
// killed and replaced, one that runs something else is left alone. The list itself survives both
// an orderly end and a kill.
TEST_F(KestrindTest, DaemonRestartKeepsTheListAndSparesUnrelatedProcesses) {
    startDaemon();
    ASSERT_EQ(kestrin({"--add", "kept", "--cmd", "/usr/bin/child --tag kept"}).status, 0);
    ASSERT_TRUE(monitor.waitLog("kept started, child pid")) << monitor.log();
    const pid_t orphan = monitor.pidOf("kept");
    // The next daemon kills a leftover only when it runs the listed command: on a loaded machine the
    // forked child can still be before its exec when the pass logs it started.
    const auto execDeadline = std::chrono::steady_clock::now() + 30s;
    while (testsupport::readFile("/proc/" + std::to_string(orphan) + "/cmdline").find("--tag") ==
               std::string::npos &&
           std::chrono::steady_clock::now() < execDeadline) {
        std::this_thread::sleep_for(10ms);
    }

    // A daemon killed outright leaves its program behind: the next one kills that and starts its own.
    monitor.process().signal(SIGKILL);
    // Waits for the killed daemon to be gone, as a new one refuses to run beside it.
    monitor.process().wait(30s);
    ASSERT_TRUE(processAlive(orphan));
    // The new process has a log of its own, so the waits below need no mark to skip the first
    // daemon's lines.
    startDaemon();
    EXPECT_TRUE(waitGone(orphan));
    ASSERT_TRUE(monitor.waitLog("kept started, child pid")) << monitor.log();
    EXPECT_NE(monitor.pidOf("kept"), orphan);

    // A pid file whose number now belongs to another program is stale.
    ASSERT_EQ(kestrin({"--add", "stale", "--cmd", "/usr/bin/child --tag stale"}).status, 0);
    ASSERT_TRUE(monitor.waitLog("stale started, child pid")) << monitor.log();
    // An orderly stop, which also ends the program itself. Its pid file can then be pointed at a
    // process that has nothing to do with it.
    monitor.stop();
    // The same test child, but with other arguments than the record's command. Taking the pid file
    // at its word would kill it, and its survival below shows that the command line counts.
    ChildProcess unrelated({TEST_CHILD_PATH, "--tag", "unrelated"}, {}, dir.path());
    testsupport::writeFile(root + "/var/run/stale.pid", std::to_string(unrelated.pid()) + "\n");
    startDaemon();
    ASSERT_TRUE(monitor.waitLog("stale started, child pid")) << monitor.log();
    EXPECT_TRUE(processAlive(unrelated.pid()));
    EXPECT_NE(monitor.pidOf("stale"), unrelated.pid());

    // One daemon at a time.
    ChildProcess second({root + "/usr/bin/kestrind", "--debug"}, env(), dir.path());
    EXPECT_EQ(second.wait(30s), 240);
    EXPECT_NE(second.err().find("Exit. Already running"), std::string::npos) << second.err();
}

TEST_F(KestrindTest, ProgramThatKeepsFailingIsSlowedAndLogged) {
    // A program that cannot be run ends at once, every time.
    testsupport::writeFile(root + "/usr/bin/broken", "not a program\n");
    // What stands at the output files' names is set aside, never written through.
    const strangers::Planted link =
        strangers::plant(strangers::Shape::linkOutside, root + "/var/log/crash_stdout.log", dir / "out");
    const strangers::Planted second =
        strangers::plant(strangers::Shape::hardLinkOutside, root + "/var/log/crash_stderr.log", dir / "err");
    startDaemon();
    ASSERT_EQ(kestrin({"--add", "crash", "--cmd", "/usr/bin/broken --now", "--delay", "0"}).status, 0);
    // The number after the @ rises with each failed start. At 9 the monitor no longer follows the
    // --delay 0 it was given and waits 10 s instead.
    ASSERT_TRUE(monitor.waitLog("Starting crash, command '/usr/bin/broken --now'(10s@9)")) << monitor.log();
    const std::string log = monitor.log();
    EXPECT_NE(log.find("(0s@8)"), std::string::npos) << log;
    EXPECT_EQ(log.find("(0s@9)"), std::string::npos) << log;
    // Measured from start to start: one pass to notice the end, then ten of delay. A start in pass
    // 20 is followed by the next in pass 31.
    EXPECT_EQ(passesBefore(log, "(10s@9)") - passesBefore(log, "(0s@8)"), 11) << log;
    for (const char* file : {"/var/log/crash_stdout.log", "/var/log/crash_stderr.log"}) {
        struct stat st {};
        // lstat looks at the name itself, so a link left in place would show as a link instead of
        // as the file it leads to.
        ASSERT_EQ(::lstat((root + file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
        EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_nlink == 1) << file;
    }
    strangers::expectUntouched(link);
    strangers::expectUntouched(second);
    // The reason is written to the program's own error log: 13 is EACCES, as the file was made
    // without the right to execute it.
    EXPECT_NE(
        readFile(root + "/var/log/crash_stderr.log").find("command '/usr/bin/broken --now' failed, errno=13"),
        std::string::npos);
}

TEST_F(KestrindTest, RefusesRecordsThatCouldEscapeOrForge) {
    startDaemon();
    struct Case {
        std::string name;
        std::string cmd;
        std::vector<std::string> more;
    };
    // A name becomes part of file names such as /var/run/<name>.pid, so slashes and dot names
    // could leave the folder. The list is kept as lines such as app=, so a line break in a
    // command, environment or pid file could pass for another record. The rest are a colon, a name
    // of 65 characters and a command of over 2000.
    const std::vector<Case> cases = {
        {"../etc", "/usr/bin/child", {}},
        {"a/b", "/usr/bin/child", {}},
        {".", "/usr/bin/child", {}},
        {"..", "/usr/bin/child", {}},
        {"a:b", "/usr/bin/child", {}},
        {std::string(65, 'n'), "/usr/bin/child", {}},
        {"forge", "/usr/bin/child -x\napp=evil\ncmd=/bin/sh", {}},
        {"env", "/usr/bin/child", {"--env", "A=1\rapp=x"}},
        {"pidfile", "/usr/bin/child", {"--pidfile", "/var/run/x\n.pid"}},
        {"long", "/usr/bin/child " + std::string(2000, 'x'), {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--add", c.name, "--cmd", c.cmd};
        args.insert(args.end(), c.more.begin(), c.more.end());
        auto out = kestrin(args);
        // Status 1 with "Failed" is the daemon's answer. The control command's own option check
        // would have ended with 2 and the usage, so these requests did get through to the daemon.
        EXPECT_EQ(out.status, 1) << c.name;
        EXPECT_EQ(out.out, "Failed\n") << c.name;
    }
    // A refused record must leave no trace, not even a part of one.
    EXPECT_EQ(readFile(root + "/var/run/kestrind.apps"), "");
    // Letters of both cases, digits, dot, dash and underscore are allowed. The command is one that
    // refused records above used too, so it would be turned down as a duplicate had one of them
    // been kept.
    auto ok = kestrin({"--add", "A.b-c_9", "--cmd", "/usr/bin/child"});
    EXPECT_EQ(ok.status, 0);
}

TEST_F(KestrindTest, WithoutDaemonTheErrorNumberAndWhenStoppedTheRequestStaysQueued) {
    auto none = kestrin({"--suspend", "gpsd"});
    // Before any daemon has run in this root there is no endpoint file, and the system's error
    // number becomes the exit status.
    EXPECT_EQ(none.status, ENOENT) << none.err;
    EXPECT_NE(none.err.find("Couldn't communicate with kestrind: No such file or directory\n"),
              std::string::npos)
        << none.err;

    startDaemon();
    ASSERT_EQ(kestrin({"--add", "gpsd", "--cmd", "/usr/bin/child --tag gpsd"}).status, 0);
    ASSERT_TRUE(monitor.waitLog("gpsd started, child pid")) << monitor.log();
    const pid_t gpsd = monitor.pidOf("gpsd");
    // A stopped daemon keeps its endpoint open but reads nothing, so requests are taken in and
    // wait there unanswered.
    monitor.process().signal(SIGSTOP);
    // Never answered: no success, though the request may yet be carried out.
    auto held = kestrin({"--suspend", "gpsd"});
    EXPECT_EQ(held.status, ETIMEDOUT) << held.err;
    EXPECT_NE(held.err.find("kestrin timeout, retrying 4\nkestrind did not answer\n"), std::string::npos)
        << held.err;
    // Once it runs again the daemon reads what has piled up. A timeout therefore does not mean
    // that nothing will happen, and callers must not treat it as a refusal.
    monitor.process().signal(SIGCONT);
    EXPECT_TRUE(waitGone(gpsd)) << "the queued suspend is carried out";
}

TEST_F(KestrindTest, CrashReportAndUsage) {
    startDaemon();
    monitor.process().signal(SIGSEGV);
    // The monitor catches the signal, writes its report and ends with status 1.
    EXPECT_EQ(monitor.process().wait(30s), 1);
    EXPECT_NE(monitor.log().find("Segmentation Fault\n"), std::string::npos);
    // rfind with position 0 finds the text at the very start or not at all, so this asks whether
    // the report begins with it.
    EXPECT_EQ(readFile(root + "/tmp/kestrind_segv.txt").rfind("SIGSEGV\n", 0), 0u);

    // Named kestrind it is the daemon whatever the options say, so a control option brings up its
    // usage, not a removal. That still ends with 0.
    ChildProcess usage({root + "/usr/bin/kestrind", "--remove", "x"}, env(), dir.path());
    EXPECT_EQ(usage.wait(30s), 0);
    EXPECT_EQ(usage.out(), "USAGE: kestrind [options]\nRun as Daemon: kestrind [--init] [--debug]\n");
    // A third name for the same binary. With --help it can be neither role, and the message
    // repeats the path it was called by.
    const std::string other = root + "/usr/bin/monitor";
    fs::create_symlink(KESTRIND_PATH, other);
    ChildProcess wrong({other, "--help"}, env(), dir.path());
    EXPECT_EQ(wrong.wait(30s), 2);
    EXPECT_EQ(wrong.out(),
              "Invalid program name " + other + "\nIt should be either 'kestrind' or 'kestrin'\n");
}

// What stands at the monitor's file names is never waited on, read whole or written through: a
// FIFO at the list is set aside at the start, and each foreground program's pid file is made
// afresh over whatever stands at its name, the set-aside ones said in a line.
TEST_F(KestrindTest, ItsListAndPidFilesAreMadeAfreshWhateverStandsAtTheirNames) {
    const std::string list = root + "/var/run/kestrind.apps";
    // Opening a FIFO for reading waits until someone writes to it, so a daemon that simply opened
    // its list would hang at the start.
    ASSERT_EQ(::mkfifo(list.c_str(), 0666), 0);
    struct App {
        std::string name;
        strangers::Planted planted;
    };
    std::vector<App> apps;
    // Each shape gets an app, a pid file and an outside target of its own, so one result cannot
    // hide another. The names count up from app0 in the order of the shapes.
    for (const strangers::Shape shape : strangers::allShapes()) {
        const std::string name = "app" + std::to_string(apps.size());
        const std::string pidFile = root + "/var/run/" + name + ".pid";
        apps.push_back({name, strangers::plant(shape, pidFile, dir / ("elsewhere-" + name))});
    }
    startDaemon();
    EXPECT_TRUE(monitor.waitLog(list + " is no regular file: set aside as " + list + ".damaged"))
        << monitor.log();
    for (const App& app : apps) {
        if (!app.planted.made) {
            continue;  // no device node without the right to make one
        }
        SCOPED_TRACE(strangers::nameOf(app.planted.shape));
        auto add = kestrin({"--add", app.name, "--cmd", "/usr/bin/child --tag " + app.name});
        EXPECT_EQ(add.status, 0) << add.err;
        ASSERT_TRUE(monitor.waitLog(app.name + " started, child pid")) << monitor.log();
        const std::string pidFile = root + "/var/run/" + app.name + ".pid";
        struct stat st {};
        ASSERT_EQ(::lstat(pidFile.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        // A pid and its line end fit well within this. A large file written in place would keep
        // its old size.
        EXPECT_LT(st.st_size, 16);
        const pid_t pid = monitor.pidOf(app.name);
        EXPECT_EQ(readFile(pidFile), std::to_string(pid) + "\n");
        EXPECT_TRUE(processAlive(pid));
        strangers::expectUntouched(app.planted);
        const strangers::Shape shape = app.planted.shape;
        // These two are regular files when seen by lstat, so they are replaced without the line
        // about being no regular file.
        if (shape != strangers::Shape::hardLinkOutside && shape != strangers::Shape::sparse) {
            EXPECT_NE(
                monitor.log().find(pidFile + " is no regular file: set aside as " + pidFile + ".damaged"),
                std::string::npos)
                << monitor.log();
        }
    }
    // Shapes that could not be planted were never added, so the list must hold exactly one record
    // for each one that was.
    const auto added =
        std::count_if(apps.begin(), apps.end(), [](const App& app) { return app.planted.made; });
    EXPECT_EQ(countOf(readFile(list), "app="), added);
}

// The crash report's name is fixed in a folder every account can write: the report is made beside
// it and renamed over whatever stands there, which is never opened or written through.
TEST_F(KestrindTest, TheCrashReportIsMadeAfreshWhateverStandsAtItsName) {
    const std::string tmp = root + "/tmp", report = tmp + "/kestrind_segv.txt";
    // The rights a shared /tmp has: writable by everyone, with the sticky bit set.
    ASSERT_EQ(::chmod(tmp.c_str(), 01777), 0);
    for (const strangers::Shape shape : strangers::allShapes()) {
        SCOPED_TRACE(strangers::nameOf(shape));
        // Clears what the shape before left behind, the report and anything set aside, so each
        // round begins with nothing but its own planted entry.
        std::filesystem::remove_all(report);
        std::filesystem::remove_all(report + ".damaged");
        const strangers::Planted planted = strangers::plant(shape, report, dir / "elsewhere");
        if (!planted.made) {
            continue;
        }
        // A crash ends the daemon, so each shape needs a new one. The fixture's own monitor is not
        // started in this test, which leaves the root free for it.
        MonitorUnderTest crashing{root, dir.path()};
        ASSERT_TRUE(crashing.start()) << crashing.log();
        crashing.process().signal(SIGSEGV);
        ASSERT_EQ(crashing.process().wait(30s), 1);
        struct stat st {};
        ASSERT_EQ(::lstat(report.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_mode & 0777, 0660u);
        EXPECT_EQ(readFile(report).rfind("SIGSEGV\n", 0), 0u);
        strangers::expectUntouched(planted);
        const std::string log = crashing.log();
        // A file cannot be renamed over a folder, so that one is moved away first. The others are
        // replaced by the rename and logged, the second name of an outside file among them. The
        // sparse one is a plain file with a single name, so no line is expected for it.
        if (shape == strangers::Shape::folder) {
            EXPECT_NE(log.find(report + " is a folder: set aside as kestrind_segv.txt.damaged"),
                      std::string::npos)
                << log;
        } else if (shape != strangers::Shape::sparse) {
            EXPECT_NE(log.find(report + " is no file of its own: replaced"), std::string::npos) << log;
        }
        // The report is first written under a side name. After the crash no name beginning with
        // kestrind_segv.txt. may be left except the set-aside folder.
        for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
            EXPECT_EQ(entry.path().filename().string().rfind("kestrind_segv.txt.", 0) != 0 ||
                          entry.path().filename() == "kestrind_segv.txt.damaged",
                      true)
                << "a side file stayed: " << entry.path();
        }
    }
}

// A request from another user is dropped without an answer.
TEST_F(KestrindTest, ForeignSenderIsDroppedLoggedAndNotAnswered) {
    // This test runs the monitor's handler inside its own process, so the root is set here instead
    // of through the child's environment.
    platform::setRootDirForTesting(root);
    bool debug = true;
    zek_util::Daemon log(0, nullptr);
    log.setDebugFlag(debug);
    kestrin::AppMonitor apps(log);
    kestrin::cKestrin_MXIPC_Handler handler(apps, log);
    registerKestrinMessages();
    cMXIPC daemonEnd("kestrind", &handler);
    ASSERT_GE(daemonEnd.GetFd(), 0);
    // Counts the messages that reach the sender's endpoint; a dropped request must leave it at 0.
    struct Silent : cMXIPC_Handler {
        int HandleMessage(cMXIPCMsg*, char const*, cMXIPC&) override {
            ++got;
            return 0;
        }
        int got = 0;
    } peer;
    cMXIPC peerEnd("kestrind_ctl_1", &peer);
    ASSERT_GE(peerEnd.GetFd(), 0);

    cMXIPCMsgKestrinAdd add(KestrinEntry{"evil", "/usr/bin/child", "", "", "", false, 1, 0});
    std::vector<char> wire(512);
    const int n = add.Pack(wire.data(), 512);
    testing::internal::CaptureStderr();
    // The packed bytes are handed in directly together with a sender's uid, so another user can be
    // played without being one.
    daemonEnd.Deliver(reinterpret_cast<unsigned char*>(wire.data()), static_cast<std::size_t>(n),
                      "kestrind_ctl_1", ::geteuid() + 1000);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("Dropped a request of type 17 from 'kestrind_ctl_1', uid"), std::string::npos)
        << logged;
    EXPECT_TRUE(apps.apps().empty());
    // Gives an answer time to arrive, so that finding none below means none was sent.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(peerEnd.Process(), 0);
    EXPECT_EQ(peer.got, 0);

    // Our own user is served.
    daemonEnd.Deliver(reinterpret_cast<unsigned char*>(wire.data()), static_cast<std::size_t>(n),
                      "kestrind_ctl_1", ::geteuid());
    // The same bytes with our own uid are carried out and answered, which shows that the sender's
    // uid alone made the difference.
    EXPECT_EQ(apps.apps().size(), 1u);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(peerEnd.Process(), 1);
    // Takes the accepted record out again before the monitor object goes away.
    apps.removeAll();
}

TEST_F(KestrindTest, AnotherUserCannotOpenItsEndpoint) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run kestrin under another uid";
    }
    startDaemon();
    // A copy that user can reach: the build tree may sit below a folder closed to others
    // (a clone in a private scratch folder), and the scratch root is closed to that user.
    testsupport::TempDir exeDir{"kestrin-exe"};
    // The copy must be called kestrin, as the name makes it the control command.
    const std::string kestrin = exeDir / "kestrin";
    fs::copy_file(KESTRIND_PATH, kestrin);
    fs::permissions(exeDir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(kestrin, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    const std::string out = dir / "foreign.out";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setgroups(0, nullptr);
        // The group is changed first: once the uid is given up, the process no longer has the
        // right to change its gid.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
            ::_exit(100);
        }
        const std::string rootVar = "ZEK_ROOT=" + root;
        char* const argv[] = {const_cast<char*>(kestrin.c_str()), const_cast<char*>("--removeall"), nullptr};
        // The environment is built from scratch, so the command finds the daemon's root through
        // ZEK_ROOT and inherits nothing else from the test.
        char* const envp[] = {const_cast<char*>(rootVar.c_str()),
                              const_cast<char*>("ASAN_OPTIONS=detect_leaks=0"), nullptr};
        ::execve(kestrin.c_str(), argv, envp);
        ::_exit(101);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // 101 comes from the child itself when execve fails, so it is ruled out before the command's
    // own status is judged.
    ASSERT_NE(WEXITSTATUS(status), 101) << "that user could not run " << kestrin;
    EXPECT_EQ(WEXITSTATUS(status), 9);
    // The command's failure is half of the check; the log must also show that the daemon never
    // began the removal.
    EXPECT_EQ(monitor.log().find("Remove and stop all"), std::string::npos);
}

}  // namespace
