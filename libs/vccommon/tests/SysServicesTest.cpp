/*
 * Checks the power, process, machine and pid file services. Several tests first swap in their own
 * power actions, root folder or command runner, which are process-wide, then call the service and
 * look at what was recorded or written. Each swap is undone at the end of the test, since later
 * tests would otherwise use objects that are gone. The machine facts are read for real, so those
 * checks stay loose.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Planted.h"
#include "TestSupport.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "sys/sys_services.h"

using zek::sys_services;

namespace {

// Stands between the tests and the machine: the calls are only noted, in order, so nothing is
// really rebooted.
class RecordingPower : public zek::os::power_actions {
public:
    void sync() override { calls.push_back("sync"); }
    void restart_now() override { calls.push_back("restart"); }
    void run_shell(const std::string& line) override { calls.push_back(line); }
    std::vector<std::string> calls;
};

struct PowerFixture : ::testing::Test {
    void SetUp() override { zek::os::set_actions(&power); }
    void TearDown() override { zek::os::set_actions(nullptr); }
    RecordingPower power;
};

}  // namespace

TEST_F(PowerFixture, RebootAndShutdownFlushFirst) {
    zek::os::reboot(false);
    zek::os::reboot(true);
    zek::os::shutdown();
    EXPECT_EQ(power.calls, (std::vector<std::string>{"sync", "/bin/systemctl reboot", "sync", "restart", "sync",
                                                     "/bin/systemctl poweroff"}));
}

TEST(VcSysServices, ExecuteReturnsWaitStatusAndAllOutput) {
    // The raw wait status holds the exit code in its second byte, so 3 gives 3 * 256 = 768.
    EXPECT_EQ(zek::os::execute("exit 3"), (zek::os::exec_ret_t{768, ""}));
    const std::string longLine(300, 'x');
    // Standard error is not part of the returned text, and a long line comes back whole.
    EXPECT_EQ(zek::os::execute("printf 'one\\ntwo\\n" + longLine + "\\n'; echo err >&2"),
              (zek::os::exec_ret_t{0, "one\ntwo\n" + longLine + "\n"}));
}

TEST(VcSysServices, OwnExecutableAndNames) {
    const std::string exe = sys_services::get_exec_path();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.substr(exe.rfind('/') + 1), "vccommon_tests");
    EXPECT_EQ(sys_services::get_process_name(), "vccommon_tests");
    EXPECT_EQ(sys_services::get_linux_version().rfind("Linux ", 0), 0u);
    EXPECT_FALSE(sys_services::get_cpu_name().empty());
    EXPECT_GT(sys_services::get_total_mem(), sys_services::get_used_mem());
    EXPECT_GT(sys_services::get_uptime(), 0u);
}

TEST(VcSysServices, CachedTextsAreSafeFromManyThreads) {
    std::vector<std::thread> threads;
    // Sized beforehand, so each thread writes its own slot without a lock; the joins make the
    // slots readable here.
    std::vector<const std::string*> seen(8);
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&seen, i] { seen[i] = &sys_services::get_linux_version(); });
    }
    for (auto& t : threads) {
        t.join();
    }
    for (const auto* s : seen) {
        // Equal addresses show that the threads got one shared string, not copies.
        EXPECT_EQ(s, seen[0]);
        EXPECT_FALSE(s->empty());
    }
}

TEST(VcSysServices, CpuFrequencyFromTheRootFolder) {
    testsupport::TempDir root("vcroot");
    platform::setRootDirForTesting(root.path());
    // No file in the new root yet, so the fixed fallback comes back. The later read sees the file,
    // so the fallback is not cached.
    EXPECT_EQ(sys_services::get_cpu_freq(), 1000000.0);
    std::filesystem::create_directories(root / "sys/devices/system/cpu/cpu0/cpufreq");
    testsupport::writeFile(root / "sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq", " 792000\n");
    EXPECT_EQ(sys_services::get_cpu_freq(), 792000.0);
    platform::setRootDirForTesting("");
}

TEST(VcSysServices, GpsWeek) {
    using namespace std::chrono;
    const system_clock::time_point gpsEpoch = sys_days{year{1980} / January / 6};
    EXPECT_EQ(sys_services::gps_week_at(gpsEpoch), 0);
    // The week is rounded down: one second before the epoch is -1, where plain integer division
    // would give 0.
    EXPECT_EQ(sys_services::gps_week_at(gpsEpoch - seconds(1)), -1);
    EXPECT_EQ(sys_services::gps_week_at(gpsEpoch + days(7)), 1);
    // 16072 days after the epoch, and 16072 / 7 = 2296 exactly.
    EXPECT_EQ(sys_services::gps_week_at(sys_days{year{2024} / January / 7}), 2296);
    EXPECT_GE(sys_services::get_current_gps_week(), 2296);
}

TEST(VcSysServices, ItbSectionPassesPathsAsArguments) {
    platform::RecordingCommandRunner runner;
    platform::setCommandRunner(&runner);
    // The space and semicolon must stay inside one quoted argument, and an output name that starts
    // with a dash gets ./ so that it is not taken for an option.
    EXPECT_TRUE(sys_services::get_itb_section("/tmp/up date;rm -rf x.fit", 0, "-out.json"));
    runner.setStatus(1);
    EXPECT_FALSE(sys_services::get_itb_section("a.fit", 2, "b"));
    platform::setCommandRunner(nullptr);
    ASSERT_EQ(runner.commands().size(), 2u);
    EXPECT_EQ(runner.commands()[0], "'dumpimage' '-T' 'flat_dt' '-p' '0' '-o' './-out.json' '/tmp/up date;rm -rf x.fit'");
}

// The pid file is the program's own: in the board's own folder (root's, 0700), never in /tmp, and
// written whole afresh, so that nothing another account put at its name is followed or waited on.
TEST(VcSysServices, ThePidFileLiesInTheBoardsOwnFolderAndIsWrittenAfresh) {
    testsupport::TempDir root("vcpid");
    platform::setRootDirForTesting(root.path());
    const std::string own = root / "var/run/zek";
    const std::string pid = own + "/vccommon_tests.pid";
    EXPECT_EQ(sys_services::get_pid_path(), pid);
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(root / "tmp"));

    const std::string mine = std::to_string(::getpid()) + "\n";
    ASSERT_TRUE(sys_services::write_pid_file());
    EXPECT_EQ(testsupport::readFile(pid), mine);

    const std::string outside = root / "outside.txt";
    const std::string node = root / "zero";
    for (planted::Shape p : planted::kShapes) {
        SCOPED_TRACE(planted::name(p));
        // Reset each round, since the outside file shows whether a write went through a planted
        // link.
        testsupport::writeFile(outside, "not the program's\n");
        std::filesystem::remove_all(pid);
        std::filesystem::remove_all(pid + ".damaged");
        if (!planted::plant(p, pid, outside, node)) {
            if (p == planted::Shape::linkToNode)
                continue;  // no device node without the right to make one
            FAIL() << "could not plant";
        }
        ASSERT_TRUE(sys_services::write_pid_file());
        // lstat does not follow links, so a planted link left in place would fail the next check.
        ASSERT_EQ(::lstat(pid.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // One link only: the file is not a hard link to something elsewhere.
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(testsupport::readFile(pid), mine);
        EXPECT_EQ(testsupport::readFile(outside), "not the program's\n");
    }
    // An own folder that is open to others is none of ours: set aside, and made afresh.
    std::filesystem::remove_all(own);
    // The mode is set apart because the umask would cut it at creation.
    std::filesystem::create_directories(own);
    ::chmod(own.c_str(), 0777);
    EXPECT_EQ(sys_services::get_pid_path(), pid);
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    platform::setRootDirForTesting("");
}
