#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <Poco/Logger.h>

#include "EngineTestConfig.h"
#include "TestSupport.h"
#include "platform/RootPath.h"
#include "zekLoggerSubsystem/EntityCollection.h"
#include "zekLoggerSubsystem/LogFileNames.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

using namespace zeklog;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// A group of the test user other than its own, for files of another logger; -1 when none.
int foreignGroup() {
    if (::getuid() == 0) return static_cast<int>(::getgid()) + 1;
    gid_t groups[64];
    const int n = ::getgroups(64, groups);
    for (int i = 0; i < n; ++i) {
        if (groups[i] != ::getgid()) return static_cast<int>(groups[i]);
    }
    return -1;
}

struct CollectionFixture {
    CollectionFixture() : params((engineTestConfig(), "coll")) {
        platform::setRootDirForTesting(root.path());
        params.directoryName = root / "logs";
        params.fileNameTemplate = "{}_{}{}.log";
        params.filenamePrefix = "C";
        params.groupId = static_cast<int>(::getgid());
        params.afrmRotMode = false;
        EntityCollection::setFileCountLimits(FileCountLimits::none());
        collection = std::make_unique<EntityCollection>(params, name, Poco::Logger::get("EntityCollectionTest"));
        collection->registerCloseCallback([this](EntityCollectionIF::OnFileClosedStatus s) {
            std::lock_guard<std::mutex> lock(mutex);
            closes.push_back(s);
            return EntityCollectionIF::Continue;
        });
        collection->registerStatusCallback([this](EntityCollectionIF::OnStatus s) {
            std::lock_guard<std::mutex> lock(mutex);
            statuses.push_back(s);
        });
    }
    ~CollectionFixture() {
        collection.reset();
        EntityCollection::setFileCountLimits({});
        platform::setRootDirForTesting("");
    }
    std::string operator/(const std::string& rel) const { return params.directoryName + "/" + rel; }
    // A closed file of the logger with a given age.
    void oldFile(const std::string& rel, const std::string& content, int ageSeconds) {
        fs::create_directories(fs::path(*this / rel).parent_path());
        testsupport::writeFile(*this / rel, content);
        markOwned(*this / rel, params.name);
        fs::last_write_time(*this / rel, fs::file_time_type::clock::now() - seconds(ageSeconds));
    }
    std::vector<EntityCollectionIF::OnFileClosedStatus> closesSeen() {
        std::lock_guard<std::mutex> lock(mutex);
        return closes;
    }
    bool waitUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(milliseconds(10));
        return done();
    }

    testsupport::TempDir root{"collection"};
    LoggerParamsBase params;
    std::string name = "coll";
    std::unique_ptr<EntityCollection> collection;
    std::mutex mutex;
    std::vector<EntityCollectionIF::OnFileClosedStatus> closes;
    std::vector<EntityCollectionIF::OnStatus> statuses;
};

}  // namespace

TEST(EntityCollection, EmptyDirectoryAndOwnership) {
    CollectionFixture f;
    EXPECT_EQ(f.collection->findOldestFile(), fs::path());  // missing directory
    ASSERT_TRUE(f.collection->initialize());
    EXPECT_TRUE(f.collection->initialize());
    EXPECT_EQ(f.collection->count(), 0);
    EXPECT_EQ(f.collection->size(), 0u);
    EXPECT_EQ(f.collection->getTimeSpan(), 0);
    EXPECT_FALSE(f.collection->removeOldest());

    f.oldFile("sub/own.log", "12345", 7200);
    f.oldFile("newer.log", "1", 3600);
    fs::create_directories(f / "folder.log");
    const int other = foreignGroup();
    if (other >= 0) {
        f.oldFile("foreign.log", "xxxxxxxx", 9000);
        ASSERT_EQ(::chown((f / "foreign.log").c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(other)), 0);
    }
    f.collection->updateCachedSize();
    EXPECT_EQ(f.collection->count(), 2);
    EXPECT_EQ(f.collection->size(), 6u);
    // From now back to the oldest file.
    EXPECT_GE(f.collection->getTimeSpan(), 7200);
    EXPECT_LT(f.collection->getTimeSpan(), 7200 + 900);
    EXPECT_EQ(f.collection->findOldestFile(), fs::path(f / "sub/own.log"));
    int visited = 0;
    f.collection->visitEntities([&](std::shared_ptr<EntityIF> e) {
        ++visited;
        EXPECT_EQ(e->isDone(), std::make_pair(true, false));
    });
    EXPECT_EQ(visited, 2);

    f.collection->clearAllEntities();
    EXPECT_FALSE(fs::exists(f / "sub/own.log"));
    EXPECT_FALSE(fs::exists(f / "newer.log"));
    EXPECT_TRUE(fs::exists(f / "folder.log"));
    EXPECT_EQ(f.collection->count(), 0);
    if (other >= 0) {
        EXPECT_TRUE(fs::exists(f / "foreign.log"));
    } else {
        std::cout << "no second group of the test user: the foreign-group case is not checked\n";
    }
}

// A logger's folder given as a link to a folder elsewhere keeps that folder's mode: the mode is set
// on the folder itself, never through a link at its name.
TEST(EntityCollection, TheFoldersModeIsNeverSetThroughALink) {
    CollectionFixture f;
    const std::string elsewhere = f.root / "elsewhere";
    fs::create_directories(elsewhere);
    fs::permissions(elsewhere, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    fs::create_directory_symlink(elsewhere, f.params.directoryName);
    f.collection->initialize();
    EXPECT_EQ(fs::status(elsewhere).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

TEST(EntityCollection, ActiveFileFiguresAndClosing) {
    CollectionFixture f;
    ASSERT_TRUE(f.collection->initialize());
    f.oldFile("old.log", "abc", 600);
    f.collection->updateCachedSize();
    auto active = f.collection->createEntity();
    ASSERT_TRUE(active);
    EXPECT_EQ(f.collection->count(), 2);
    ASSERT_TRUE(active->writeMessage("12345").success);
    EXPECT_EQ(f.collection->size(), 8u);
    EXPECT_EQ(f.collection->doneWith(active, EntityCollectionIF::EntityClosedSuspended), EntityCollectionIF::Continue);
    EXPECT_EQ(f.closesSeen(), std::vector<EntityCollectionIF::OnFileClosedStatus>{EntityCollectionIF::EntityClosed});
    EXPECT_FALSE(f.collection->getCurrentEntity());
    EXPECT_EQ(f.collection->size(), 8u);
    // Closed once more (a close command beside the writer's own): its bytes are not booked again.
    f.collection->doneWith(active, EntityCollectionIF::EntityClosed);
    EXPECT_EQ(f.collection->size(), 8u);
    EXPECT_EQ(f.closesSeen().size(), 1u);

    // An empty file closed by doneWith is deleted.
    auto empty = f.collection->createEntity("empty.log");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isCustomFilename());
    f.collection->doneWith(empty, EntityCollectionIF::EntityClosed);
    EXPECT_FALSE(fs::exists(f / "empty.log"));

    // A rotation at a limit: the close callback hears of the suspension; an empty file stays.
    f.params.afrmRotMode = true;
    f.params.afrmPeriodSeconds = 60;
    auto rotating = f.collection->createEntity("rot.log");
    ASSERT_TRUE(rotating);
    EXPECT_EQ(f.collection->isDone_Continue(rotating, true).second, false);
    const EngineTime later = engineNow() + minutes(2);
    setEngineClockForTesting([later] { return later; });
    std::shared_ptr<EntityIF> none;
    EXPECT_EQ(f.collection->isDone_Continue(none, false).second, false);
    const auto answer = [&] {
        struct Restore {
            ~Restore() { setEngineClockForTesting({}); }
        } restore;
        return f.collection->isDone_Continue(rotating, true);
    }();
    EXPECT_EQ(answer, std::make_pair(EntityCollectionIF::Continue, true));
    EXPECT_EQ(f.closesSeen().back(), EntityCollectionIF::EntityClosedSuspended);
    EXPECT_TRUE(fs::exists(f / "rot.log"));
}

namespace {
void stampAt(const fs::path& path, system_clock::time_point t) {
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(t));
}
system_clock::time_point stampOf(const fs::path& path) {
    return fs::file_time_type::clock::to_sys(fs::last_write_time(path));
}
}  // namespace

// Closed files stamped ahead and behind by a clock that stepped (a year and 30 years ahead, 1970, a
// day back), then a restart: the first written is the oldest, the span runs from now back to it and
// no stamp ahead makes it longer, the files go in the order written, whole, and the next file takes
// a later place under a name of its own.
TEST(EntityCollection, FilesAreJudgedInTheOrderWrittenWhateverTheirStamps) {
    CollectionFixture f;
    ASSERT_TRUE(f.collection->initialize());
    std::vector<fs::path> written;
    for (int i = 0; i < 6; ++i) {
        auto e = f.collection->createEntity();
        ASSERT_TRUE(e);
        ASSERT_TRUE(e->writeMessage("record " + std::to_string(i) + "\n").success);
        f.collection->doneWith(e, EntityCollectionIF::EntityClosed);
        written.push_back(e->getPath());
    }
    const auto now = system_clock::now();
    const auto year = hours(24 * 365);
    const std::vector<system_clock::time_point> stamps = {
        now - minutes(30), now + year,      system_clock::time_point(seconds(16)),
        now - hours(24),   now + 30 * year, now - minutes(1)};
    for (std::size_t i = 0; i < written.size(); ++i)
        stampAt(written[i], stamps[i]);

    f.collection.reset();
    f.params.fileSequence = 0;
    f.collection =
        std::make_unique<EntityCollection>(f.params, f.name, Poco::Logger::get("EntityCollectionTest"));
    ASSERT_TRUE(f.collection->initialize());
    EXPECT_EQ(f.collection->count(), 6);
    EXPECT_EQ(f.collection->findOldestFile(), written[0]);
    EXPECT_GE(f.collection->getTimeSpan(), 1800);
    EXPECT_LT(f.collection->getTimeSpan(), 1800 + 900);
    // Written after the first, stamped before it: now stamped as the next file in order.
    EXPECT_EQ(stampOf(written[2]), stamps[5]);
    EXPECT_EQ(stampOf(written[3]), stamps[5]);
    EXPECT_EQ(stampOf(written[1]), stamps[1]);
    EXPECT_EQ(stampOf(written[4]), stamps[4]);

    auto next = f.collection->createEntity();
    ASSERT_TRUE(next);
    EXPECT_EQ(std::count(written.begin(), written.end(), next->getPath()), 0);
    EXPECT_EQ(fileSequence(next->getPath().string()), std::optional<std::uint64_t>(6));
    ASSERT_TRUE(next->writeMessage("record 6\n").success);
    f.collection->doneWith(next, EntityCollectionIF::EntityClosed);
    written.push_back(next->getPath());

    for (std::size_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE(i);
        for (std::size_t j = i; j < written.size(); ++j)
            EXPECT_EQ(testsupport::readFile(written[j]), "record " + std::to_string(j) + "\n");
        ASSERT_TRUE(f.collection->removeOldest());
        EXPECT_FALSE(fs::exists(written[i]));
        // The oldest left is stamped a year ahead: it ended before the next, a minute ago.
        if (i == 0) {
            EXPECT_GE(f.collection->getTimeSpan(), 60);
            EXPECT_LT(f.collection->getTimeSpan(), 60 + 900);
        }
    }
}

TEST(EntityCollection, RemovingTheOldestAndTheFileLimit) {
    CollectionFixture f;
    ASSERT_TRUE(f.collection->initialize());
    // The file being written is never the oldest to go, even when it is the oldest there is; the
    // same file under another spelling of its path neither.
    auto only = f.collection->createEntity();
    ASSERT_TRUE(only);
    ASSERT_TRUE(only->writeMessage("data").success);
    EXPECT_FALSE(f.collection->removeOldest());
    EXPECT_TRUE(f.closesSeen().empty());
    EXPECT_TRUE(fs::exists(only->getPath()));
    EXPECT_EQ(f.collection->getCurrentEntity(), only);
    EXPECT_EQ(f.collection->count(), 1);
    f.oldFile("newer.log", "n", 0);
    fs::last_write_time(only->getPath(), fs::file_time_type::clock::now() - seconds(3600));
    EXPECT_EQ(
        f.collection->findOldestFile(f.params.directoryName + "//" + only->getPath().filename().string()),
        fs::path(f / "newer.log"));
    EXPECT_TRUE(f.collection->removeOldest());
    EXPECT_FALSE(fs::exists(f / "newer.log"));
    EXPECT_TRUE(only->writeMessage("more").success);
    EXPECT_EQ(f.collection->count(), 1);
    f.collection->doneWith(only, EntityCollectionIF::EntityClosed);
    EXPECT_TRUE(f.collection->removeOldest());
    EXPECT_EQ(f.collection->count(), 0);

    // The user folder's cap of 10, for a logger that writes there.
    bool covered = true;
    std::uint64_t folderFiles = 10;
    bool removeOld = false;
    EntityCollection::setFileCountLimits(
        {[&](const fs::path& folder) { return covered && folder == f.params.directoryName; },
         [&] { return folderFiles; }, []() -> std::uint64_t { return 10; }, [&] { return removeOld; }});
    // At the cap with old files kept: no file, and why.
    EXPECT_FALSE(f.collection->createEntity());
    EXPECT_NE(
        f.collection->creationFailure().find("holds 10 files, its cap of 10, and par.log.rot.rmold is off"),
        std::string::npos)
        << f.collection->creationFailure();
    // A logger that writes elsewhere has no part in that folder's cap.
    covered = false;
    auto elsewhere = f.collection->createEntity();
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(f.collection->creationFailure(), "");
    f.collection->doneWith(elsewhere, EntityCollectionIF::EntityClosed);
    covered = true;
    f.oldFile("a.log", "a", 300);
    f.oldFile("b.log", "b", 200);
    f.oldFile("c.log", "c", 100);
    removeOld = true;
    // Room for one more below the cap: nothing goes.
    folderFiles = 9;
    const auto d = f.collection->createEntity("d.log");
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->writeMessage("d").success);
    EXPECT_TRUE(fs::exists(f / "a.log"));
    // One over: the two oldest of the logger's closed files make room for the new one.
    folderFiles = 11;
    ASSERT_TRUE(f.collection->createEntity("e.log"));
    EXPECT_FALSE(fs::exists(f / "a.log"));
    EXPECT_FALSE(fs::exists(f / "b.log"));
    EXPECT_TRUE(fs::exists(f / "c.log"));
    // Others' files hold the folder further over the cap than the logger's closed files could
    // bring it: none of them goes for nothing, and no file is made.
    folderFiles = 20;
    EXPECT_FALSE(f.collection->createEntity("f.log"));
    EXPECT_TRUE(fs::exists(f / "c.log"));
    EXPECT_TRUE(fs::exists(f / "d.log"));
    EXPECT_NE(f.collection->creationFailure().find("only 2 of them are the logger's own closed files"),
              std::string::npos)
        << f.collection->creationFailure();
    EntityCollection::setFileCountLimits(FileCountLimits::none());

    // A file that cannot be made (the name exists) fails twice: no entity.
    testsupport::writeFile(f / "taken.log", "");
    EXPECT_FALSE(f.collection->createEntity("taken.log"));
    EXPECT_FALSE(f.collection->createEntity("../outside.log"));
}

// The active file deleted by someone else, and the next made under the same name before the watcher
// reported the deletion: the late report must not close the new file.
TEST(EntityCollection, ALateReportLeavesTheNextFileOfTheSameNameOpen) {
    CollectionFixture f;
    ASSERT_TRUE(f.collection->initialize());
    auto first = f.collection->createEntity("same.log");
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->writeMessage("data").success);
    f.collection->doneWith(first, EntityCollectionIF::EntityClosed);
    fs::remove(first->getPath());
    auto next = f.collection->createEntity("same.log");
    ASSERT_TRUE(next);
    std::this_thread::sleep_for(milliseconds(300));  // the watcher has reported the removal
    // A busy watcher thread can report it only now, when the name is watched again.
    f.collection->onWatchedFileDeleted(next->getPath());
    EXPECT_EQ(f.closesSeen(), std::vector<EntityCollectionIF::OnFileClosedStatus>{EntityCollectionIF::EntityClosed});
    EXPECT_EQ(f.collection->getCurrentEntity(), next);
    EXPECT_TRUE(next->writeMessage("more").success);
}

// The next file of a stream cut for size: the cut piece is closed and booked, but no close is
// reported (a receiver-message logger would count it as a rotation).
TEST(EntityCollection, ContinuingInTheNextFileReportsNoClose) {
    CollectionFixture f;
    ASSERT_TRUE(f.collection->initialize());
    auto first = f.collection->createEntity();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->writeMessage("piece one").success);
    std::vector<std::shared_ptr<EntityIF>> created;
    f.collection->registerCreationCallback([&](std::shared_ptr<EntityIF> e) { created.push_back(e); });
    auto next = f.collection->continueInNextEntity();
    ASSERT_TRUE(next);
    EXPECT_NE(next->getPath(), first->getPath());
    EXPECT_EQ(f.collection->getCurrentEntity(), next);
    EXPECT_TRUE(f.closesSeen().empty());
    EXPECT_EQ(created, std::vector<std::shared_ptr<EntityIF>>{next});
    EXPECT_FALSE(first->isOpen());
    EXPECT_EQ(testsupport::readFile(first->getPath()), "piece one");
    EXPECT_EQ(f.collection->count(), 2);
    EXPECT_EQ(f.collection->size(), 9u);
    ASSERT_TRUE(next->writeMessage("two").success);
    EXPECT_EQ(f.collection->size(), 12u);
}

// Clearing removes the closed files, whose deletions the watcher reports on its own thread while
// holding its lock, then closes the active file, which takes that lock: never both at once.
TEST(EntityCollection, ClearingWhileTheWatcherReportsItsDeletions) {
    CollectionFixture f;
    ASSERT_TRUE(f.collection->initialize());
    for (int round = 0; round < 10; ++round) {
        for (int i = 0; i < 200; ++i) f.oldFile("old" + std::to_string(i) + ".log", "x", 100);
        auto active = f.collection->createEntity("active.log");
        ASSERT_TRUE(active);
        ASSERT_TRUE(active->writeMessage("data").success);
        auto cleared = std::async(std::launch::async, [&] { f.collection->clearAllEntities(); });
        if (cleared.wait_for(seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "clearing deadlocked with the watcher in round " << round;
            std::_Exit(1);  // the blocked threads would hold the test program forever
        }
        EXPECT_TRUE(fs::is_empty(f.params.directoryName)) << round;
    }
}

TEST(EntityCollection, ActiveFileDeletedByAnotherProcess) {
    CollectionFixture f;
    ASSERT_TRUE(f.collection->initialize());
    auto active = f.collection->createEntity();
    ASSERT_TRUE(active);
    ASSERT_TRUE(active->writeMessage("data").success);
    ASSERT_EQ(std::system(("rm -f '" + active->getPath().string() + "'").c_str()), 0);
    EXPECT_TRUE(f.waitUntil([&] { return !f.closesSeen().empty(); }));
    EXPECT_TRUE(f.waitUntil([&] {
        std::lock_guard<std::mutex> lock(f.mutex);
        return !f.statuses.empty();
    }));
    std::this_thread::sleep_for(milliseconds(300));  // a later close of the file reports nothing more
    EXPECT_EQ(f.closesSeen(), std::vector<EntityCollectionIF::OnFileClosedStatus>{EntityCollectionIF::EntityClosedDueToFileDeletion});
    EXPECT_EQ(f.statuses.front(), EntityCollectionIF::SpaceMadeAvailable);
    EXPECT_FALSE(f.collection->getCurrentEntity());
    EXPECT_EQ(f.collection->count(), 0);
}

TEST(LoggingSubsystemFileLimit, CountsTheFilesBelowTheBaseFolder) {
    engineTestConfig();
    testsupport::TempDir base("filelimit");
    const std::string saved = LoggingSubsystem::_zekLoggerBaseDir;
    platform::setRootDirForTesting(base.path());
    LoggingSubsystem::_zekLoggerBaseDir = base.path();
    fs::create_directories(base / "a/b");
    for (int i = 0; i < 7999; ++i) {
        testsupport::writeFile(base / ((i % 2 ? "a/f" : "a/b/f") + std::to_string(i)), "");
    }
    LoggingSubsystem subsystem;
    LoggingSubsystem::_zekLoggerBaseDir = base.path();
    // A link back to a folder is not walked; a link to a file counts as the file.
    fs::create_directory_symlink(base.path(), base / "loop");
    EXPECT_FALSE(subsystem.isMaxFilesCount());
    EXPECT_EQ(subsystem.getZEKLoggerFileCount(10), 7999u);
    testsupport::writeFile(base / "last", "");
    EXPECT_TRUE(subsystem.isMaxFilesCount());
    // Without a readable par.log.rot.rmold nothing is refused (this binary has no TOLK store).
    EXPECT_FALSE(subsystem.cannotCreateNewFile());
    EXPECT_EQ(subsystem.countToRemove(), 0u);
    testsupport::writeFile(base / "one more", "");
    testsupport::writeFile(base / "and another", "");
    EXPECT_EQ(subsystem.countToRemove(), 2u);
    LoggingSubsystem::_zekLoggerBaseDir = saved;
    platform::setRootDirForTesting("");
}

TEST(LoggingSubsystemStamps, FormatAndCheckTimesFollowTheSystemClock) {
    engineTestConfig();
    LoggingSubsystem subsystem;
    const auto format = subsystem.formatTime();
    EXPECT_EQ(subsystem.lastCheckTime(), format);
    subsystem.onTimeSetCallback(std::chrono::hours(1));
    EXPECT_EQ(subsystem.formatTime() - format, std::chrono::hours(1));
    EXPECT_EQ(subsystem.lastCheckTime() - format, std::chrono::hours(1));
}

// The folder removed under the writer and a file put in its place, then that file gone: the open
// file is closed at the next look (nothing more goes into it), the place stays lost while the file
// is there, and the folder is made again and watched anew (a removal in the new folder is seen).
TEST(EntityCollection, AFolderRemovedUnderTheWriterIsMadeAgainWhenItsPlaceIsFree) {
    CollectionFixture f;
    ASSERT_TRUE(f.collection->initialize());
    auto active = f.collection->createEntity("first.log");
    ASSERT_TRUE(active);
    ASSERT_TRUE(active->writeMessage("data").success);
    // The watcher is not asked: a folder made anew has none (a clear of the storage).
    f.collection->suspendWatch();
    fs::remove_all(f.params.directoryName);
    testsupport::writeFile(f.params.directoryName, "a user's file");
    EXPECT_TRUE(active->removedWhileOpen());
    EXPECT_FALSE(f.collection->checkPlace());
    EXPECT_TRUE(f.collection->placeLost());
    EXPECT_FALSE(active->isOpen()) << "the removed file is closed";
    EXPECT_FALSE(f.collection->getCurrentEntity());
    EXPECT_FALSE(f.collection->createEntity()) << "no file while something else is in the folder's place";
    EXPECT_EQ(testsupport::readFile(f.params.directoryName), "a user's file");
    fs::remove(f.params.directoryName);
    auto next = f.collection->createEntity("next.log");
    ASSERT_TRUE(next);
    EXPECT_FALSE(f.collection->placeLost());
    EXPECT_TRUE(fs::is_directory(f.params.directoryName));
    EXPECT_EQ(fs::status(f.params.directoryName).permissions() & fs::perms::all,
              f.params.directoryPermissions);
    ASSERT_TRUE(next->writeMessage("more").success);
    fs::remove(next->getPath());
    EXPECT_TRUE(f.waitUntil([&] { return !f.collection->getCurrentEntity(); }))
        << "the new folder is watched";
}
