#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PlantedShapes.h"
#include "TestSupport.h"
#include "framework/Log.h"
#include "framework/Settings.h"
#include "platform/CommandRunner.h"
#include "platform/RootPath.h"
#include "platform/UpdateLock.h"
#include "util/Spc.h"
#include "util/Utils.h"
#include "zek_util/System.h"

namespace {

namespace util = orvelle::util;
namespace log = orvelle::framework::log;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OrvelleUtilsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::setRootDirForTesting(dir.path());
        log::setSink([this](log::Level, std::string_view, std::string_view text) {
            std::lock_guard<std::mutex> g(mutex);
            lines.emplace_back(text);
        });
    }
    void TearDown() override {
        log::setSink(nullptr);
        platform::setRootDirForTesting("");
    }
    std::string run(const std::string& line) { return util::ShellCommand(line, 100000); }
    // A board program of the scratch root: a shell script.
    void stub(const std::string& boardPath, const std::string& body) {
        const std::string path = platform::rooted(boardPath);
        fs::create_directories(fs::path(path).parent_path());
        testsupport::writeFile(path, "#!/bin/sh\n" + body + "\n");
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    bool waitForFile(const std::string& path) {
        for (int i = 0; i < 600 && !fs::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return fs::exists(path);
    }
    testsupport::TempDir dir{"orvelle-utils"};
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(OrvelleUtilsTest, ShellCommandCutsLongOutputWithAnEllipsis) {
    struct Case {
        std::string command;
        std::size_t limit;
        std::string expected;
    };
    for (const Case& c : {Case{"printf 0123456789012345678901234", 10, "0123456..."},
                          Case{"printf 0123456789", 10, "0123456789"}, Case{"printf 0123", 3, "012"},
                          Case{"exit 3", 10, ""}}) {
        EXPECT_EQ(util::ShellCommand(c.command, c.limit), c.expected) << c.command;
    }
    std::string output;
    EXPECT_EQ(util::ShellCommand("printf 'a path\\n\\n'; exit 2", output), 2);
    EXPECT_EQ(output, "a path");
}

TEST_F(OrvelleUtilsTest, TextFunctions) {
    struct Case {
        std::string text, key, delimiters, expected;
    };
    for (const Case& c :
         {Case{"state: CONNECTED since", "state: ", " ", "CONNECTED"}, Case{"ends with key", "key", " ", ""},
          Case{"no such", "key", " ", ""}, Case{"key=value", "key=", ",", "value"},
          Case{"key= a b", "key=", " ", " a b"}, Case{"k=1,2;3", "k=", ";,", "1"}}) {
        EXPECT_EQ(util::ValueAfterKey(c.text, c.key, c.delimiters), c.expected) << c.text;
    }
    EXPECT_EQ(util::StripChars("a\"b'c\\d", "\"'\\"), "abcd");
    for (const auto& [code, name] :
         std::vector<std::pair<std::string, std::string>>{{"AU", "AU,NZ"},
                                                          {"WW", "WW (World Mode)"},
                                                          {"ETSI", "ETSI (Europe)"},
                                                          {"EN440", "EN440 (Europe)"},
                                                          {"WW440", "WW440 (World Mode)"},
                                                          {"FCC", "FCC"},
                                                          {"", ""}}) {
        EXPECT_EQ(util::getRegulatoryFriendlyName(code), name);
    }
}

TEST_F(OrvelleUtilsTest, EnvironmentBeforeSettings) {
    const auto settings = orvelle::framework::Settings::fromText(
        R"({"orvelle": {"media_root": "/media", "plugin_media_root": 5}})");
    ::unsetenv("ORVELLE_TEST_MEDIA");
    EXPECT_EQ(util::EnvOrSettings("ORVELLE_TEST_MEDIA", "orvelle.media_root", settings), "/media");
    EXPECT_EQ(util::EnvOrSettings("ORVELLE_TEST_MEDIA", "orvelle.none", settings), "");
    ::setenv("ORVELLE_TEST_MEDIA", "", 1);
    EXPECT_EQ(util::EnvOrSettings("ORVELLE_TEST_MEDIA", "orvelle.media_root", settings), "/media");
    EXPECT_THROW(util::EnvOrSettings("ORVELLE_TEST_MEDIA", "orvelle.plugin_media_root", settings),
                 orvelle::framework::SettingsError);
    ::setenv("ORVELLE_TEST_MEDIA", "/srv/media", 1);
    EXPECT_EQ(util::EnvOrSettings("ORVELLE_TEST_MEDIA", "orvelle.media_root", settings), "/srv/media");
    ::unsetenv("ORVELLE_TEST_MEDIA");
}

TEST_F(OrvelleUtilsTest, FindFilesByKindAndPattern) {
    const std::string folder = dir.path() + "/mnt";
    fs::create_directories(folder + "/app1");
    fs::create_directories(folder + "/app2");
    testsupport::writeFile(folder + "/app1.txt", "x");
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(util::FindFiles(folder, util::kDirectories, ".*")),
              (std::vector<std::string>{"app1", "app2"}));
    EXPECT_EQ(util::FindFiles(folder, util::kFiles, "app"), (std::vector<std::string>{"app1.txt"}));
    EXPECT_EQ(sorted(util::FindFiles(folder, util::kAll, "^app[0-9]$")),
              (std::vector<std::string>{"app1", "app2"}));
    EXPECT_TRUE(util::FindFiles(folder + "/none", util::kAll, ".*").empty());
    EXPECT_TRUE(util::FindFiles(folder, util::kAll, "(").empty());
    EXPECT_EQ(lines, (std::vector<std::string>{"FindFiles: Bad regex pattern: ("}));
}

TEST_F(OrvelleUtilsTest, CurrentAddressPrefersBridgeThenEthernetAndTakesTheLastListed) {
    using List = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(util::ChooseCurrentIPAddress(List{{"eth0", "10.0.0.2"}, {"br1", "192.168.1.1"}}),
              "192.168.1.1");
    EXPECT_EQ(
        util::ChooseCurrentIPAddress(List{{"eth1", "10.1.0.2"}, {"eth0", "10.0.0.2"}, {"eth0", "10.0.0.3"}}),
        "10.0.0.3");
    EXPECT_EQ(util::ChooseCurrentIPAddress(List{{"lo", "127.0.0.1"}, {"wlan0", "10.2.0.1"}}), "");
}

TEST_F(OrvelleUtilsTest, ARunWithMoreProcessesThanTheLimitKeepsItsParentAndItself) {
    // Older siblings have smaller numbers than the process that asks: with room for two, the two
    // kept are still its parent and itself.
    std::vector<pid_t> sleepers;
    for (int i = 0; i < 3; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        sleepers.push_back(pid);
    }
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t asker = ::fork();
    ASSERT_GE(asker, 0);
    if (asker == 0) {
        std::string text;
        for (const int pid : util::RunProcessIds(2))
            text += std::to_string(pid) + " ";
        (void)!::write(out[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string got;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(asker, nullptr, 0);
    for (const pid_t pid : sleepers) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    const int self = static_cast<int>(::getpid());
    const std::string expected = self < asker ? std::to_string(self) + " " + std::to_string(asker) + " "
                                              : std::to_string(asker) + " " + std::to_string(self) + " ";
    EXPECT_EQ(got, expected);
}

TEST_F(OrvelleUtilsTest, FlagsLiveInAPrivateFolder) {
    EXPECT_FALSE(util::IsForceReloadFlagged());
    util::MarkForceReload(true);
    util::MarkFirmwareUpgrade(true);
    EXPECT_TRUE(util::IsForceReloadFlagged());
    EXPECT_TRUE(util::IsFirmwareUpgradeFlagged());
    struct stat st {};
    ASSERT_EQ(::stat(platform::rooted("/var/run/orvelle").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    util::MarkForceReload(false);
    util::MarkFirmwareUpgrade(false);
    EXPECT_FALSE(util::IsForceReloadFlagged());
    EXPECT_FALSE(util::IsFirmwareUpgradeFlagged());

    EXPECT_FALSE(util::IsRebootRequired());
    util::MarkRebootRequired();
    EXPECT_TRUE(util::IsRebootRequired());
}

TEST_F(OrvelleUtilsTest, FlagFolderThatIsALinkIsRefused) {
    fs::create_directories(dir.path() + "/var/run");
    fs::create_directories(dir.path() + "/elsewhere");
    fs::create_directory_symlink(dir.path() + "/elsewhere", dir.path() + "/var/run/orvelle");
    util::MarkRebootRequired();
    EXPECT_FALSE(util::IsRebootRequired());
    EXPECT_TRUE(fs::is_empty(dir.path() + "/elsewhere"));
}

// A FIFO at a flag's name never holds the page that sets it: it goes aside and the flag is made.
TEST_F(OrvelleUtilsTest, AFifoAtAFlagsNameIsSetAsideNotWaitedOn) {
    util::MarkForceReload(true);  // the private folder made
    util::MarkForceReload(false);
    const std::string flag = platform::rooted("/var/run/orvelle") + "/" + util::kRebootFlagFile;
    ASSERT_EQ(::mkfifo(flag.c_str(), 0600), 0);
    auto marked = std::async(std::launch::async, [] { util::MarkRebootRequired(); });
    if (marked.wait_for(30s) == std::future_status::timeout) {
        ADD_FAILURE() << "setting the flag waited on the FIFO";
        const int reader = ::open(flag.c_str(), O_RDONLY | O_NONBLOCK);
        marked.get();
        ::close(reader);
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(flag)));
    EXPECT_TRUE(fs::is_fifo(flag + ".damaged"));
    EXPECT_TRUE(util::IsRebootRequired());
}

TEST_F(OrvelleUtilsTest, RebootIsRequiredOnceTheUpgradeToolIsDone) {
    fs::create_directories(dir.path() + "/tmp");
    testsupport::writeFile(platform::rooted("/tmp/fwtool_status.txt"), "{'state': 'running'}\n'done'\n");
    EXPECT_FALSE(util::IsRebootRequired());
    testsupport::writeFile(platform::rooted("/tmp/fwtool_status.txt"), "{'state': 'done'}\n");
    EXPECT_TRUE(util::IsRebootRequired());
}

// Any local user may put something at the tool's path in /tmp. Nothing there holds a page's
// worker: what is no regular file counts as no status, and a write lock that another holds is
// tried for a while, then the line is read as it stands.
TEST_F(OrvelleUtilsTest, TheToolsStatusIsReadWithoutWaitingOnWhatStandsAtItsPath) {
    fs::create_directories(dir.path() + "/tmp");
    const std::string status = platform::rooted(util::kFwToolStatusFile);
    const std::string fifo = dir.path() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A reader held in a FIFO's open is let go after a generous wait, so that the test fails.
    const auto withoutWaiting = [&](auto read) {
        auto done = std::async(std::launch::async, read);
        const bool waited = done.wait_for(30s) == std::future_status::timeout;
        while (done.wait_for(100ms) == std::future_status::timeout) {
            const int writer = ::open(status.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
        }
        EXPECT_FALSE(waited) << "the read waited";
        return done.get();
    };
    const std::function<int()> shapes[] = {[&] { return ::mkfifo(status.c_str(), 0600); },
                                           [&] { return ::symlink(fifo.c_str(), status.c_str()); },
                                           [&] { return ::mkdir(status.c_str(), 0700); }};
    for (const auto& make : shapes) {
        fs::remove_all(status);
        ASSERT_EQ(make(), 0);
        EXPECT_FALSE(withoutWaiting([] { return util::IsRebootRequired(); }));
        std::string line = "kept";
        EXPECT_FALSE(withoutWaiting([&] { return util::ReadFwToolStatusLine(line, 99, true); }));
        EXPECT_EQ(line, "kept");
    }

    fs::remove_all(status);
    testsupport::writeFile(status, "{ 'state' : 'done' }\n" + std::string(500, 'x'));
    // A lock of its own open file: it stands against this process's record locks too.
    const int holder = ::open(status.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    struct flock exclusive {};
    exclusive.l_type = F_WRLCK;
    exclusive.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &exclusive), 0);
    std::string line;
    auto read = std::async(std::launch::async, [&] { return util::ReadFwToolStatusLine(line, 99, true); });
    const bool waited = read.wait_for(30s) == std::future_status::timeout;
    ::close(holder);
    EXPECT_TRUE(read.get());
    EXPECT_FALSE(waited) << "the read waited for the lock";
    EXPECT_EQ(line, "{ 'state' : 'done' }\n");
    EXPECT_TRUE(util::IsRebootRequired());
}

TEST_F(OrvelleUtilsTest, UpgradeRunsWhileAnotherProcessHoldsTheToolLock) {
    const std::string lock = platform::rooted("/tmp/fwtool_6v1Znb.lock");
    fs::create_directories(dir.path() + "/tmp");
    EXPECT_FALSE(util::IsFirmareUpgradeInProgress());
    testsupport::writeFile(lock, "");
    EXPECT_FALSE(util::IsFirmareUpgradeInProgress());

    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = ::open(lock.c_str(), O_RDWR);
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        const char ok = (fd >= 0 && ::fcntl(fd, F_SETLK, &l) == 0) ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        char c;
        (void)!::read(release[0], &c, 1);
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    EXPECT_TRUE(util::IsFirmareUpgradeInProgress());
    (void)!::write(release[1], "x", 1);
    ::waitpid(holder, nullptr, 0);
    EXPECT_FALSE(util::IsFirmareUpgradeInProgress());
    for (int fd : {ready[0], ready[1], release[0], release[1]})
        ::close(fd);

    // A tool lock an older tool left open to others, read-locked by another account's process: the
    // tool runs as root, so that holds no upgrade.
    if (::geteuid() != 0)
        GTEST_SKIP() << "no other account to hold the lock without root";
    ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir.path() + "/tmp").c_str(), 01777), 0);
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t stranger = ::fork();
    ASSERT_GE(stranger, 0);
    if (stranger == 0) {
        struct flock l {};
        l.l_type = F_RDLCK;
        l.l_whence = SEEK_SET;
        const bool held =
            ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0 && [&] {
                const int fd = ::open(lock.c_str(), O_RDONLY);
                return fd >= 0 && ::fcntl(fd, F_SETLK, &l) == 0;
            }();
        (void)!::write(ready[1], held ? "1" : "0", 1);
        ::pause();
        ::_exit(0);
    }
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, '1');
    EXPECT_FALSE(util::IsFirmareUpgradeInProgress());
    ::kill(stranger, SIGKILL);
    ::waitpid(stranger, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

// The files other programs keep at fixed names in /tmp (the DHCP leases, the VPN client's log, the
// firmware tool's status and lock) are read only as regular files of their one name: what another
// account put there is refused without a wait and never followed, said once however often a page
// asks; a huge file is read to its bound only.
TEST_F(OrvelleUtilsTest, BoardFilesInTmpAreReadOnlyAsTheirOwnRegularFiles) {
    testsupport::TempDir elsewhere{"orvelle-elsewhere"};
    const testsupport::Outside outside(elsewhere.path());
    const auto said = [this](const std::string& part) {
        std::lock_guard<std::mutex> g(mutex);
        return std::count_if(lines.begin(), lines.end(),
                             [&part](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    int run = 0;
    for (const testsupport::Shape shape : testsupport::plantedShapes()) {
        SCOPED_TRACE(testsupport::shapeName(shape));
        // A root of its own for each shape: the lines are said once a stretch for each name.
        const std::string root = dir.path() + "/root-" + std::to_string(run++);
        platform::setRootDirForTesting(root);
        fs::create_directories(root + "/tmp");
        ASSERT_EQ(::chmod((root + "/tmp").c_str(), 01777), 0);
        const std::string leases = platform::rooted("/tmp/dhcp.leases");
        const std::string vpnLog = platform::rooted("/tmp/openvpn.log");
        const std::string status = platform::rooted(util::kFwToolStatusFile);
        const std::string lock = platform::rooted(util::kFwToolLockFile);
        bool planted = true;
        for (const std::string& at : {leases, vpnLog, status, lock})
            planted = outside.plant(shape, at) && planted;
        if (!planted)
            continue;  // no device node without the right to make one
        const std::vector<std::string> fifos = {leases, vpnLog, status, lock};
        for (int ask = 0; ask < 3; ++ask) {
            EXPECT_EQ(testsupport::withoutWaiting([&] { return util::BoardFileText(leases, 4096); }, fifos),
                      "");
            EXPECT_EQ(
                testsupport::withoutWaiting([&] { return util::BoardFileTail(vpnLog, 20, 4096); }, fifos),
                "");
            std::string line = "kept";
            EXPECT_FALSE(testsupport::withoutWaiting(
                [&] { return util::ReadFwToolStatusLine(line, 4096, true); }, fifos));
            EXPECT_EQ(line, "kept");
            EXPECT_FALSE(testsupport::withoutWaiting([] { return util::IsRebootRequired(); }, fifos));
            EXPECT_FALSE(
                testsupport::withoutWaiting([] { return util::IsFirmareUpgradeInProgress(); }, fifos));
        }
        for (const std::string& name : {leases, vpnLog, status, lock})
            EXPECT_EQ(said(name + " "), 1) << name;
        outside.expectUntouched();
    }

    platform::setRootDirForTesting(dir.path());
    fs::create_directories(dir.path() + "/tmp");
    const std::string leases = platform::rooted("/tmp/dhcp.leases");
    testsupport::writeFile(leases, "1700000000 aa:bb:cc:00:00:01 192.168.7.2 laptop *\n");
    EXPECT_EQ(util::BoardFileText(leases, 4096), "1700000000 aa:bb:cc:00:00:01 192.168.7.2 laptop *\n");
    EXPECT_EQ(util::BoardFileText(leases, 10), "1700000...");
    std::string log;
    for (int i = 1; i <= 30; ++i)
        log += "line " + std::to_string(i) + "\n";
    testsupport::writeFile(platform::rooted("/tmp/openvpn.log"), log + "last");
    EXPECT_EQ(util::BoardFileTail(platform::rooted("/tmp/openvpn.log"), 3, 4096), "line 29\nline 30\nlast");
    testsupport::writeFile(platform::rooted("/tmp/openvpn.log"), log);
    EXPECT_EQ(util::BoardFileTail(platform::rooted("/tmp/openvpn.log"), 2, 4096), "line 29\nline 30\n");
    EXPECT_EQ(util::BoardFileTail(platform::rooted("/tmp/openvpn.log"), 40, 4096), log);
    // A 3 GB file (sparse) is read to the bound, not whole.
    fs::resize_file(leases, 3ull << 30);
    EXPECT_EQ(util::BoardFileText(leases, 4096).size(), 4096u);
    EXPECT_EQ(util::BoardFileTail(leases, 20, 4096).size(), 4096u);
}

TEST_F(OrvelleUtilsTest, DetachedRebootLeavesChildStatusesIntact) {
    const std::string out = dir.path() + "/reboot-args";
    stub("/sbin/reboot", "echo \"$@\" > " + out + ".tmp; mv " + out + ".tmp " + out);
    util::ForkReboot();
    ASSERT_TRUE(waitForFile(out));
    EXPECT_EQ(testsupport::readFile(out), "-d 5\n");
    // The parent's child-termination handling is untouched: statuses still read.
    EXPECT_EQ(std::system("exit 3"), 3 << 8);
    EXPECT_EQ(lines, (std::vector<std::string>{"Forked a reboot"}));
}

TEST_F(OrvelleUtilsTest, FirmwareUpgradeStopsEachVolumeThenRunsTheTool) {
    const std::string mount = dir.path() + "/mnt";
    const std::string out = dir.path() + "/fwtool-args";
    const std::string stops = dir.path() + "/stops";
    for (const char* volume : {"app1", "app2"}) {
        fs::create_directories(mount + "/" + volume + "/etc/init.d");
        const std::string script = mount + "/" + volume + "/etc/init.d/rcS";
        testsupport::writeFile(script, "#!/bin/sh\necho " + std::string(volume) + " $1 >> " + stops + "\n");
        fs::permissions(script, fs::perms::owner_all);
    }
    fs::create_directories(mount + "/empty");
    stub("/usr/bin/fwtool",
         "umask > " + out + ".mask; echo \"$@\" > " + out + ".tmp; mv " + out + ".tmp " + out);
    const pid_t pid = util::ForkFirmwareUpgrade("/data/fw.fit", mount);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitForFile(out));
    EXPECT_EQ(testsupport::readFile(out),
              "--upgrade /data/fw.fit --delete --create-ubi-volume --unmount-ubi-volume\n");
    EXPECT_EQ(testsupport::readFile(out + ".mask"), "0022\n");
    const std::string stopped = testsupport::readFile(stops);
    EXPECT_NE(stopped.find("app1 stop\n"), std::string::npos);
    EXPECT_NE(stopped.find("app2 stop\n"), std::string::npos);
    EXPECT_EQ(std::system("exit 4"), 4 << 8);
}

// The update lock handed to the upgrade child is held by the tool alone (not by the volumes' stop
// scripts it runs first), for the tool's whole run, and is free once the tool has ended, also when
// it was killed.
TEST_F(OrvelleUtilsTest, TheToolAloneHoldsTheHandedUpdateLockForItsWholeRun) {
    const std::string mount = dir.path() + "/mnt";
    const std::string seen = dir.path() + "/seen", hold = dir.path() + "/hold";
    fs::create_directories(mount + "/app/etc/init.d");
    const std::string script = mount + "/app/etc/init.d/rcS";
    testsupport::writeFile(
        script,
        "#!/bin/sh\nif { true <&3; } 2>/dev/null; then echo stop:handed; else echo stop:none; fi >> " + seen +
            "\n");
    fs::permissions(script, fs::perms::owner_all);
    // It runs while the hold file is there, at most a minute: a failed run leaves nothing behind.
    stub("/usr/bin/fwtool", "if flock -n -x 3; then echo tool:holds >> " + seen + "; fi; : > " + seen +
                                ".ready; i=0; while [ -e " + hold + " ] && [ $i -lt 1200 ]; do sleep 0.05; "
                                "i=$((i+1)); done");
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "ended");
        fs::remove(seen);
        fs::remove(seen + ".ready");
        testsupport::writeFile(hold, "");
        platform::UpdateLock lock = platform::UpdateLock::take();
        ASSERT_TRUE(lock.held()) << lock.why();
        const pid_t tool = util::ForkFirmwareUpgrade("/data/fw.itb", mount, false, lock.fd());
        ASSERT_GT(tool, 0);
        lock.release();
        ASSERT_TRUE(waitForFile(seen + ".ready"));
        EXPECT_EQ(testsupport::readFile(seen), "stop:none\ntool:holds\n");
        EXPECT_TRUE(platform::updateLockBusy());
        if (killed)
            ::kill(tool, SIGKILL);
        else
            fs::remove(hold);
        bool free = false;
        for (int i = 0; i < 1200 && !free; ++i) {
            free = platform::UpdateLock::take(0ms).held();
            if (!free)
                std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(free);
        fs::remove(hold);
    }
}

TEST_F(OrvelleUtilsTest, PreSharedKeyMatchesPbkdf2AndNeverTakesThePhraseInArguments) {
    EXPECT_EQ(util::getPsk("net", "1234567"), "");
    EXPECT_EQ(util::getPsk("net", std::string(64, 'a')), "");
    EXPECT_EQ(util::getPsk("net", "line one\nline two"), "");
    if (util::ProgramPath("wpa_passphrase").empty()) {
        // scripts/install-deps.sh installs it (wpasupplicant): CI never runs without the check.
        if (testsupport::runningInCi())
            FAIL() << "wpa_passphrase is not installed while CI=true";
        GTEST_SKIP() << "wpa_passphrase is not installed";
    }
    for (const auto& [ssid, phrase] :
         std::vector<std::pair<std::string, std::string>>{{"survey net", "secret passphrase"},
                                                          {"x", std::string(63, 'p')},
                                                          {"quote'd", "a \"b\" $c`d`"}}) {
        const std::string peer =
            run("python3 -c 'import hashlib,sys; "
                "print(hashlib.pbkdf2_hmac(\"sha1\", sys.argv[2].encode(), sys.argv[1].encode(), "
                "4096, 32).hex(), end=\"\")' " +
                platform::shellQuote(ssid) + " " + platform::shellQuote(phrase));
        ASSERT_EQ(peer.size(), 64u);
        EXPECT_EQ(util::getPsk(ssid, phrase), peer) << ssid;
    }
}

TEST_F(OrvelleUtilsTest, NtPasswordHash) {
    EXPECT_EQ(util::getNtPasswordHash("password"), "hash:8846f7eaee8fb117ad06bdd830b7586c");
    EXPECT_EQ(util::getNtPasswordHash(""), "hash:31d6cfe0d16ae931b73c59d7e0c089c0");
    for (const std::string& bad :
         {std::string("\xff"), std::string("a\xc3"), std::string("\xc0\xaf"), std::string("\xed\xa0\x80")})
        EXPECT_THROW(util::getNtPasswordHash(bad), std::invalid_argument);
}

TEST_F(OrvelleUtilsTest, CertificateDetailsMatchOpenssl) {
    const std::string key = dir.path() + "/key.pem", cert = dir.path() + "/cert.pem";
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " + key + " -out " +
                           cert + " -subj '/C=DE/O=Survey Works/CN=vpn.example' >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string expected = run("openssl x509 -noout -issuer -subject -nameopt compat -in " + cert);
    const std::string config = dir.path() + "/client.ovpn";
    testsupport::writeFile(config, "client\nremote x\n<cert>\n" + testsupport::readFile(cert) + "</cert>\n");
    std::string issuer, subject;
    ASSERT_TRUE(util::GetCertificateDetails(config, issuer, subject));
    EXPECT_EQ("issuer=" + issuer + "\nsubject=" + subject + "\n", expected);

    testsupport::writeFile(config, "client\n" + testsupport::readFile(cert));
    EXPECT_FALSE(util::GetCertificateDetails(config, issuer, subject));
    testsupport::writeFile(config, "<cert>\nnot a certificate\n</cert>\n");
    EXPECT_FALSE(util::GetCertificateDetails(config, issuer, subject));
    EXPECT_FALSE(util::GetCertificateDetails(dir.path() + "/none", issuer, subject));
    EXPECT_EQ(issuer, "");
    EXPECT_EQ(lines,
              (std::vector<std::string>{"GetCertificateDetils: Certificate format error",
                                        "GetCertificateDetils: Unable to parse certificate in memory",
                                        "GetCertificateDetils: Unable to load certificate from disk"}));
}

TEST_F(OrvelleUtilsTest, CountryChannelsComeFromTheRegionsObjectAndFollowARegionChange) {
    fs::create_directories(dir.path() + "/etc");
    // Missing file: empty, retried on the next call.
    EXPECT_TRUE(util::getCountryChannels().empty());
    ASSERT_TRUE(util::Spc::Set("net/wifi/vendor", "laird"));
    ASSERT_TRUE(util::Spc::Set("net/wifi/region_code", "ETSI"));
    testsupport::writeFile(dir.path() + "/etc/countryChannelsLaird",
                           R"({"FCC": {"US": {"band1": [1, 6, 11]}},
                               "ETSI": {"DE": {"band1": [1, 2, 13, 36]}, "FR": {"band1": []}, "XX": 5}})");
    EXPECT_EQ(util::getCountryChannels(),
              (util::CountryChannels{{"DE", std::string("\x01\x02\x0d\x24")}, {"FR", ""}, {"XX", ""}}));
    EXPECT_EQ(lines, (std::vector<std::string>{"FAIL spclib::getPar \"net/wifi/vendor\"",
                                               "FAIL spclib::getPar \"net/wifi/region_code\"",
                                               "Error: Cannot open countryChannels database for reading"}));
    // The regulatory page stores another region: seen in the same process, as is a new database.
    ASSERT_TRUE(util::Spc::Set("net/wifi/region_code", "FCC"));
    EXPECT_EQ(util::getCountryChannels(), (util::CountryChannels{{"US", std::string("\x01\x06\x0b")}}));
    testsupport::writeFile(dir.path() + "/etc/countryChannelsLaird", R"({"FCC": {"CA": {"band1": [3]}}})");
    EXPECT_EQ(util::getCountryChannels(), (util::CountryChannels{{"CA", std::string("\x03")}}));
    ASSERT_TRUE(util::Spc::Set("net/wifi/vendor", "other"));
    EXPECT_TRUE(util::getCountryChannels().empty());  // no database of that vendor here
}

TEST_F(OrvelleUtilsTest, AssemblySerialRoundTripsThroughTheUtilityLibrary) {
    std::string error;
    EXPECT_EQ(zek_util::system::GetBarcodeASN(&error), "");
    EXPECT_FALSE(error.empty());
    // Before any is stored, the product file of the unit's identity gives it.
    fs::create_directories(dir.path() + "/etc/zek");
    fs::create_directories(dir.path() + "/home/root/config");
    testsupport::writeFile(dir.path() + "/etc/zek/device_id", "SQ00000042\n");
    testsupport::writeFile(dir.path() + "/home/root/config/SQ00000042.toml",
                           "[system_board]\nserial_number = \"N/A\"\n[receiver]\nname = \"Stellan Quor\"\n"
                           "serial_number = \"SQ00000042\"\n");
    EXPECT_EQ(util::SystemAssemblySN(), "SQ00000042");
    EXPECT_FALSE(zek_util::system::SetBarcodeASN("two\nlines"));
    ASSERT_TRUE(zek_util::system::SetBarcodeASN("SQ1234567"));
    EXPECT_EQ(util::SystemAssemblySN(), "SQ1234567");
    EXPECT_EQ(util::SystemDeviceID(), "(not supported)");
}

}  // namespace
