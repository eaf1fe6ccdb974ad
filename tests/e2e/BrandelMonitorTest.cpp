// The receiver and the later callers of the process monitor, against a real kestrind in the root.
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "BrandelHarness.h"
#include "KestrindHarness.h"
#include "osActions/OsActions.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kestrind_test::processAlive;
using kestrind_test::waitGone;

// A kestrind daemon runs for the length of each test on a root folder of its own, whose program
// names are links to the test's child and to Brandel. Brandel's start is left to the tests, since
// one runs it beside the monitor and another hands it to the monitor to watch.
class BrandelMonitorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        loopPort = testsupport::freeLoopbackPort();
        testsupport::makeRoot(root,
                              {"--no-module", "--shell-port", std::to_string(testsupport::freeLoopbackPort()),
                               "--tcp-loop-port", std::to_string(loopPort), "--kestrind",
                               fs::path(KESTRIND_PATH).parent_path().string()});
        fs::create_directories(root + "/usr/sbin");
        fs::create_symlink(TEST_CHILD_PATH, root + "/usr/sbin/gpsd");
        // The test's child in place of the root's idle agent stand-in.
        fs::remove(root + "/usr/bin/dorvd");
        // create_symlink throws when the name is taken, so the entry made by makeRoot has to go
        // first.
        fs::create_symlink(TEST_CHILD_PATH, root + "/usr/bin/dorvd");
        fs::create_symlink(BRANDEL_PATH, root + "/usr/bin/Brandel");
        ASSERT_TRUE(monitor.start()) << monitor.log();
    }
    void TearDown() override {
        monitor.stop();
        // The override is process-wide state that one test sets; clearing it after every test
        // keeps it from reaching the next.
        platform::setRootDirForTesting("");
    }

    // The root's /usr/bin first, as on the board.
    std::string path() const {
        return root + "/usr/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "");
    }

    // Polls by connecting: the line's constructor throws while nothing accepts on the port, and a
    // refused try is repeated after 100 ms for up to a minute. The connection is dropped again as
    // soon as it succeeds.
    bool loopTerminalAnswers() {
        const auto end = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < end) {
            try {
                e2e::TcpLine line(loopPort);
                return true;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(100ms);
            }
        }
        return false;
    }

    testsupport::TempDir dir{"brandel-monitor"};
    std::string root = dir / "root";
    int loopPort = 0;
    // Declared after dir and root, because its initializer reads both.
    kestrind_test::MonitorUnderTest monitor{root, dir.path()};
};

TEST_F(BrandelMonitorTest, StartUpLineRestartsTheWatchedGpsd) {
    ASSERT_EQ(monitor.kestrin({"--add", "gpsd", "--cmd", "/usr/sbin/gpsd -N"}).status, 0);
    ASSERT_TRUE(monitor.waitLog("gpsd started, child pid")) << monitor.log();
    const pid_t before = monitor.pidOf("gpsd");

    e2e::BrandelUnderTest brandel(root);
    brandel.extraEnv["PATH"] = path();
    // Remembers the log's length so that the wait below matches a start written after this point,
    // not the first gpsd start from above.
    const std::size_t mark = monitor.log().size();
    ASSERT_TRUE(brandel.start(dir.path())) << brandel.output();
    EXPECT_EQ(brandel.output().find("suspend gpsd failed"), std::string::npos) << brandel.output();
    ASSERT_TRUE(monitor.waitLog("gpsd started, child pid", mark)) << monitor.log();
    EXPECT_TRUE(waitGone(before));
    EXPECT_NE(monitor.pidOf("gpsd"), before);
    EXPECT_TRUE(processAlive(monitor.pidOf("gpsd")));
    EXPECT_EQ(brandel.stop(), SIGTERM);
}

TEST_F(BrandelMonitorTest, WatchedBrandelComesBackAfterSigtermUntilItSuspendsItself) {
    e2e::BrandelUnderTest brandel(root);  // the simulated MCU and the configuration paths
    std::string command = "/usr/bin/Brandel";
    // Starts at 1 because the command already names the program, by the path that the setup
    // linked.
    for (std::size_t i = 1; i < brandel.args().size(); ++i) {
        command += " " + brandel.args()[i];
    }
    auto add = monitor.kestrin({"--add", "brandel", "--cmd", command, "--env",
                                "PATH=" + path() + " ASAN_OPTIONS=detect_leaks=0 ZEK_MCU_WAIT_SCALE=0"});
    ASSERT_EQ(add.status, 0) << add.out << add.err;
    ASSERT_TRUE(monitor.waitLog("brandel started, child pid")) << monitor.log();
    ASSERT_TRUE(loopTerminalAnswers());
    const pid_t first = monitor.pidOf("brandel");

    const std::size_t mark = monitor.log().size();
    ::kill(first, SIGTERM);
    ASSERT_TRUE(monitor.waitLog("brandel started, child pid", mark)) << monitor.log();
    const pid_t second = monitor.pidOf("brandel");
    EXPECT_NE(second, first);
    EXPECT_TRUE(loopTerminalAnswers());

    // The program stop: the receiver's own line, with the monitor under the root.
    ::setenv("ZEK_ROOT", root.c_str(), 1);
    // The action below runs in the test process itself, not in a Brandel child, so both the
    // environment and this override have to point it at the root.
    platform::setRootDirForTesting(root);
    const std::size_t stopped = monitor.log().size();
    EXPECT_EQ(zek::os::MachineActions().suspendProgram(), 0);
    ASSERT_TRUE(monitor.waitLog("Stopping 'brandel' with sig(15)", stopped)) << monitor.log();
    EXPECT_TRUE(waitGone(second, 60s));
    // Ten more monitor passes give a restart the chance to show; only then does the missing start
    // line prove anything.
    ASSERT_TRUE(monitor.waitPasses(10)) << monitor.log();
    EXPECT_EQ(monitor.log().find("Starting brandel", stopped), std::string::npos) << "stopped for good\n"
                                                                                  << monitor.log();
}

TEST_F(BrandelMonitorTest, LaterCallersLinesThroughTheShell) {
    auto sh = [&](const std::string& line) {
        // Their /usr/bin paths are the root's; a bare kestrin is found on the PATH.
        std::string mapped = line;
        // Just a leading path is rewritten; the /usr/bin/dorvd inside the quoted --cmd goes to the
        // monitor as it stands.
        if (mapped.rfind("/usr/bin/kestrin", 0) == 0) {
            mapped = root + mapped;
        }
        testsupport::ChildProcess run({"/bin/sh", "-c", mapped}, {{"ZEK_ROOT", root}, {"PATH", path()}},
                                      dir.path());
        // -1 stands for a shell that has not ended within the minute, which no expected status
        // below equals.
        return run.wait(60s).value_or(-1);
    };
    EXPECT_EQ(sh("/usr/bin/kestrin --add dorvd --cmd '/usr/bin/dorvd --init --no-datalog'"), 0);
    ASSERT_TRUE(monitor.waitLog("dorvd started, child pid")) << monitor.log();
    const pid_t dorvd = monitor.pidOf("dorvd");
    // Arguments in cmdline are separated by NUL bytes, so the length is given explicitly: 15 + 7 +
    // 13 = 35. Without it the string would end after /usr/bin/dorvd.
    EXPECT_EQ(testsupport::readFile("/proc/" + std::to_string(dorvd) + "/cmdline"),
              std::string("/usr/bin/dorvd\0--init\0--no-datalog\0", 35));
    EXPECT_EQ(sh("/usr/bin/kestrin --add dorvd --cmd '/usr/bin/dorvd --init --no-datalog'"), 17);
    EXPECT_EQ(sh("kestrin --suspend deployer"), 3);
    EXPECT_EQ(sh("/usr/bin/kestrin --remove dorvd"), 0);
    EXPECT_TRUE(waitGone(dorvd));

    // The test's child stands in under the name brandel, as only the suspend line is tried here.
    ASSERT_EQ(monitor.kestrin({"--add", "brandel", "--cmd", "/usr/bin/dorvd --tag brandel"}).status, 0);
    ASSERT_TRUE(monitor.waitLog("brandel started, child pid")) << monitor.log();
    const pid_t brandel = monitor.pidOf("brandel");
    EXPECT_EQ(sh("kestrin --suspend brandel > /dev/null 2>&1"), 0);
    EXPECT_TRUE(waitGone(brandel));
}

}  // namespace
