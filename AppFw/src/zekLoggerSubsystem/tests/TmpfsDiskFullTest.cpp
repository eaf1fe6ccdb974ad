// A logger's files on a real, small tmpfs that fills up. The cases run in a child of this test
// program that has its own mount namespace (unshare), where the tmpfs is mounted on a scratch
// folder; the mount ends with the child.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestConfig.h"
#include "TestSupport.h"
#include "platform/RootPath.h"
#include "zekLoggerSubsystem/EntityCollection.h"
#include "zekLoggerSubsystem/LogFileNames.h"
#include "zekLoggerSubsystem/LoggingResourceController.h"

extern char** environ;

using namespace zeklog;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr const char* kTmpfsDirVariable = "ZEK_TEST_TMPFS_DIR";
constexpr unsigned kTmpfsKiB = 1024;

// Runs argv with the output into outputFile; the exit status, -1 when it could not run.
int runToFile(std::vector<std::string> args, const std::string& outputFile) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The command that runs the rest of a command line with a tmpfs of kTmpfsKiB mounted on dir, in a
// mount namespace of its own; empty when this machine allows neither form.
std::vector<std::string> tmpfsPrefix(const std::string& unshare, const std::string& dir, const std::string& log) {
    const std::string script = "mount -t tmpfs -o size=" + std::to_string(kTmpfsKiB) + "k zektest \"$0\" && exec \"$@\"";
    for (const char* flags : {"-m", "-Urm"}) {
        std::vector<std::string> prefix = {unshare, flags, "/bin/sh", "-c", script, dir};
        std::vector<std::string> probe = prefix;
        probe.push_back("/bin/true");
        if (runToFile(probe, log) == 0) return prefix;
    }
    return {};
}

struct TmpfsLogger {
    explicit TmpfsLogger(const std::string& dir, bool removeOld) : params((engineTestConfig(), "tmpfs")) {
        params.directoryName = dir + "/logs";
        params.fileNameTemplate = "{}_{}{}.log";
        params.filenamePrefix = "T";
        params.groupId = static_cast<int>(::getgid());
        params.afrmRotMode = true;
        params.afrmPeriodSeconds = 60;
        params.afrmRemoveOld = removeOld;
        setEngineClockForTesting([this] { return now; });
        controller = std::make_unique<LoggingResourceController>("tmpfs", 0, 0, duration<int>(0), params);
        EXPECT_EQ(controller->initialize(), 0);
        controller->registerCloseCallback([](EntityCollectionIF::OnFileClosedStatus) { return EntityCollectionIF::Continue; });
        // Deletions are reported on the watcher's thread.
        controller->registerStatusCallback([this](EntityCollectionIF::OnStatus s) {
            std::lock_guard<std::mutex> lock(statusMutex);
            statuses.push_back(s);
        });
    }
    ~TmpfsLogger() {
        controller.reset();
        setEngineClockForTesting({});
    }
    // The files in the order they were made (names carry the counter of the hour).
    std::string filesJoined() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(params.directoryName)) names.push_back(e.path());
        std::sort(names.begin(), names.end());
        std::string all;
        for (const auto& n : names) all += testsupport::readFile(n);
        return all;
    }

    // Per file: its size and the numbers of its first and last whole records.
    std::string filesSummary() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(params.directoryName)) names.push_back(e.path());
        std::sort(names.begin(), names.end());
        std::string out;
        for (const auto& n : names) {
            const std::string text = testsupport::readFile(n);
            out += fs::path(n).filename().string() + " " + std::to_string(text.size()) + " " + text.substr(0, 6) + ".." +
                   (text.size() >= 1000 ? text.substr(text.size() - 1000, 6) : std::string()) + "\n";
        }
        return out;
    }

    LoggerParamsBase params;
    EngineTime now{seconds(1765962000)};
    std::unique_ptr<LoggingResourceController> controller;
    long statusCount(EntityCollectionIF::OnStatus status) {
        std::lock_guard<std::mutex> lock(statusMutex);
        return std::count(statuses.begin(), statuses.end(), status);
    }

    std::mutex statusMutex;
    std::vector<EntityCollectionIF::OnStatus> statuses;
};

// Numbered records of 1000 bytes, so a lost or doubled one shows.
std::string tmpfsRecord(int i) {
    std::string r = std::to_string(i) + ":";
    r.resize(999, static_cast<char>('a' + i % 26));
    return r + "\n";
}

}  // namespace

TEST(TmpfsDiskFull, OnARealSmallFileSystem) {
    PROGRAM_OR_SKIP(unshare, "unshare");
    testsupport::TempDir scratch{"tmpfs-full"};
    const std::string mountPoint = scratch / "mnt";
    fs::create_directories(mountPoint);
    const std::string output = scratch / "child.txt";
    std::vector<std::string> command = tmpfsPrefix(unshare, mountPoint, output);
    if (command.empty()) {
        const std::string why = testsupport::readFile(output);
        if (testsupport::runningInCi()) FAIL() << "cannot mount a tmpfs in a mount namespace: " << why;
        GTEST_SKIP() << "cannot mount a tmpfs in a mount namespace (neither unshare -m nor unshare -Urm): " << why;
    }
    command.insert(command.end(), {fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=TmpfsDiskFull.DISABLED_InTheChild"});
    ::setenv(kTmpfsDirVariable, mountPoint.c_str(), 1);
    const int status = runToFile(command, output);
    ::unsetenv(kTmpfsDirVariable);
    const std::string text = testsupport::readFile(output);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("[  PASSED  ] 1 test"), std::string::npos) << text;
}

// Runs only in the child that the test above starts.
TEST(TmpfsDiskFull, DISABLED_InTheChild) {
    const char* dir = std::getenv(kTmpfsDirVariable);
    ASSERT_NE(dir, nullptr);
    engineTestConfig();  // before the root moves onto the small file system
    platform::setRootDirForTesting(dir);
    EntityCollection::setFileCountLimits({[] { return false; }, [] { return false; }, []() -> std::uint64_t { return 0; }});

    {
        SCOPED_TRACE("remove-oldest off: the logger stops, what it accepted is on the disk");
        TmpfsLogger t(dir, false);
        std::string accepted;
        WriteResult last;
        int i = 0;
        for (; i < 2 * static_cast<int>(kTmpfsKiB); ++i) {
            t.now += i % 100 == 0 ? EngineTime::duration(seconds(60)) : EngineTime::duration(milliseconds(1));
            const std::string r = tmpfsRecord(i);
            last = t.controller->writeMessage(r);
            accepted += r.substr(0, last.bytes);
            if (!last.success) break;
        }
        EXPECT_FALSE(last.success);
        EXPECT_EQ(last.error, make_error_code(LogFileWriterError::DiskFull)) << last.error.message();
        EXPECT_TRUE(t.controller->isSuspended());
        EXPECT_EQ(t.statusCount(EntityCollectionIF::DiskFullSuspended), 1);
        EXPECT_EQ(t.controller->getCurrentLogPathname(), "");
        // Suspended: later records are dropped and reported as 0 bytes.
        const WriteResult dropped = t.controller->writeMessage(tmpfsRecord(i + 1));
        EXPECT_TRUE(dropped.success);
        EXPECT_EQ(dropped.bytes, 0u);
        const std::string onDisk = t.filesJoined();
        EXPECT_EQ(onDisk.size(), accepted.size());
        EXPECT_TRUE(onDisk == accepted);
        t.controller->clearAllEntities();
    }
    {
        SCOPED_TRACE("remove-oldest on: the oldest files go and the stream goes on, byte-exact");
        TmpfsLogger t(dir, true);
        // The engine's own clock: the oldest file is found by its times on the disk, which a
        // test clock far from the system's would mix up with the times the writes leave there.
        setEngineClockForTesting({});
        std::string all;
        const int records = 3 * static_cast<int>(kTmpfsKiB);
        for (int i = 0; i < records; ++i) {
            if (i % 100 == 0) t.controller->closeActive(EntityCollectionIF::EntityClosed);
            const std::string r = tmpfsRecord(i);
            const WriteResult w = t.controller->writeMessage(r);
            ASSERT_TRUE(w.success) << i << ": " << w.error.message();
            ASSERT_EQ(w.bytes, r.size()) << i;
            all += r;
        }
        t.controller->closeActive(EntityCollectionIF::EntityClosed);
        const std::string onDisk = t.filesJoined();
        EXPECT_GT(onDisk.size(), 0u);
        EXPECT_LT(onDisk.size(), all.size());
        // What remains is the end of the stream: whole files, none lost inside, none doubled.
        ASSERT_LE(onDisk.size(), all.size());
        EXPECT_TRUE(all.compare(all.size() - onDisk.size(), onDisk.size(), onDisk) == 0) << t.filesSummary();
        EXPECT_EQ(t.statusCount(EntityCollectionIF::DiskFullSuspended), 0);
    }
    EntityCollection::setFileCountLimits({});
}
