// A logger's files on a real, small tmpfs that fills up; the cases run in a child of this test
// program with the tmpfs mounted in a namespace of its own.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "EngineTestConfig.h"
#include "LogCapture.h"
#include "TestSupport.h"
#include "TmpfsChild.h"
#include "platform/RootPath.h"
#include "zekLoggerSubsystem/EntityCollection.h"
#include "zekLoggerSubsystem/LogFileNames.h"
#include "zekLoggerSubsystem/LoggingResourceController.h"

using namespace zeklog;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

struct TmpfsLogger {
    TmpfsLogger(const std::string& dir, bool removeOld, bool rotate = true)
        : params((engineTestConfig(), "tmpfs")) {
        params.directoryName = dir + "/logs";
        params.fileNameTemplate = "{}_{}{}.log";
        params.filenamePrefix = "T";
        params.groupId = static_cast<int>(::getgid());
        params.afrmRotMode = rotate;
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
    tmpfschild::expectPassesOnASmallTmpfs("TmpfsDiskFull.DISABLED_InTheChild");
}

// Runs only in the child that the test above starts.
TEST(TmpfsDiskFull, DISABLED_InTheChild) {
    const char* dir = std::getenv(tmpfschild::kDirVariable);
    ASSERT_NE(dir, nullptr);
    engineTestConfig();  // before the root moves onto the small file system
    platform::setRootDirForTesting(dir);
    EntityCollection::setFileCountLimits(FileCountLimits::none());

    {
        SCOPED_TRACE("remove-oldest off: the logger stops, what it accepted is on the disk");
        TmpfsLogger t(dir, false);
        std::string accepted;
        WriteResult last;
        int i = 0;
        for (; i < 2 * static_cast<int>(tmpfschild::kKiB); ++i) {
            t.now += i % 100 == 0 ? EngineTime::duration(seconds(60)) : EngineTime::duration(milliseconds(1));
            const std::string r = tmpfsRecord(i);
            last = t.controller->writeMessage(r);
            accepted += r.substr(0, last.bytes);
            if (!last.success) break;
        }
        EXPECT_FALSE(last.success);
        EXPECT_EQ(last.error, make_error_code(LogFileWriterError::DiskFull)) << last.error.message();
        EXPECT_FALSE(t.controller->isSuspended());
        EXPECT_TRUE(t.controller->isWaitingForSpace());
        EXPECT_EQ(t.statusCount(EntityCollectionIF::DiskFullSuspended), 0);
        EXPECT_NE(t.controller->getCurrentLogPathname(), "") << "the file being written stays open";
        // Waiting: later records are dropped.
        const WriteResult dropped = t.controller->writeMessage(tmpfsRecord(i + 1));
        EXPECT_FALSE(dropped.success);
        EXPECT_EQ(dropped.bytes, 0u);
        t.controller->closeActive(EntityCollectionIF::EntityClosed);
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
        const int records = 3 * static_cast<int>(tmpfschild::kKiB);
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
        t.controller->clearAllEntities();
    }
    {
        SCOPED_TRACE("remove-oldest on, no closed file: the file is kept whole, writing waits and resumes");
        // Without rotation: on the engine's own clock a minute's end during the wait would rightly
        // start a second file.
        TmpfsLogger t(dir, true, false);
        setEngineClockForTesting({});
        testsupport::LogCapture log("tmpfs");
        const std::string filler = std::string(dir) + "/filler";
        testsupport::writeFile(filler, std::string(512 * tmpfschild::kKiB, 'f'));
        std::string accepted;
        // The rest of a record that the full disk took only in part: it comes first when writing resumes.
        std::string rest;
        int i = 0;
        const auto write = [&] {
            const std::string r = tmpfsRecord(i++);
            const WriteResult w = t.controller->writeMessage(r);
            if (w.success)
                accepted += std::exchange(rest, {});
            accepted += r.substr(0, w.bytes);
            if (!w.success && w.bytes > 0 && w.bytes < r.size())
                rest = r.substr(w.bytes);
            return w;
        };
        for (; i < 2 * static_cast<int>(tmpfschild::kKiB) && !t.controller->isWaitingForSpace();)
            write();
        ASSERT_TRUE(t.controller->isWaitingForSpace());
        const std::string path = t.controller->getCurrentLogPathname();
        ASSERT_FALSE(path.empty()) << "the file being written stays the logger's file";
        // Meanwhile every record is lost, with no line for it.
        for (int k = 0; k < 100; ++k) {
            const WriteResult w = write();
            EXPECT_FALSE(w.success);
            EXPECT_EQ(w.bytes, 0u);
        }
        EXPECT_TRUE(fs::exists(path));
        EXPECT_EQ(log.count("tmpfs: the disk is full at " + path), 1u) << log.all();
        EXPECT_EQ(log.count(": removed "), 0u);
        // Room again, outside the logger's folder: within a look a second writing goes on in the same file.
        fs::remove(filler);
        for (const auto end = steady_clock::now() + seconds(30);
             t.controller->isWaitingForSpace() && steady_clock::now() < end;) {
            write();
            std::this_thread::sleep_for(milliseconds(10));
        }
        ASSERT_FALSE(t.controller->isWaitingForSpace());
        for (int k = 0; k < 5; ++k)
            EXPECT_TRUE(write().success);
        EXPECT_EQ(t.controller->getCurrentLogPathname(), path);
        EXPECT_EQ(log.count("tmpfs: room on the disk again at " + path), 1u) << log.all();
        t.controller->closeActive(EntityCollectionIF::EntityClosed);
        // One file, every byte the logger took, in order.
        std::size_t files = 0;
        for (const auto& e : fs::directory_iterator(t.params.directoryName))
            files += e.is_regular_file();
        EXPECT_EQ(files, 1u);
        const std::string onDisk = testsupport::readFile(path);
        EXPECT_EQ(onDisk.size(), accepted.size());
        EXPECT_TRUE(onDisk == accepted);
        EXPECT_EQ(t.statusCount(EntityCollectionIF::DiskFullSuspended), 0);
        t.controller->clearAllEntities();
    }
    EntityCollection::setFileCountLimits({});
}
