#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Logger.h>
#include <gtest/gtest.h>

#include "EngineTestConfig.h"
#include "LogCapture.h"
#include "ManualClock.h"
#include "TestSupport.h"
#include "platform/Clock.h"
#include "platform/RootPath.h"
#include "util/TimeConversion.h"
#include "zekLoggerSubsystem/EntityCollection.h"
#include "zekLoggerSubsystem/LogFileNames.h"
#include "zekLoggerSubsystem/LoggingResourceController.h"

using namespace zeklog;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// A file that keeps what it is given; results can be scripted per write.
struct CtrlFakeEntity : EntityIF {
    explicit CtrlFakeEntity(std::string p) : path(std::move(p)) {}
    WriteResult writeMessage(std::string_view data) override {
        if (closedByOther) {
            // Another thread closed it after the controller took it.
            open = false;
            closedByOther();
            return WriteResult::fail(LogFileWriterError::IsDoneAlready);
        }
        if (data.empty()) ++flushes;
        if (onWrite)
            std::exchange(onWrite, {})();
        if (!scripted.empty()) {
            WriteResult r = scripted.front();
            scripted.pop_front();
            bytes.append(data.substr(0, r.bytes));
            return r;
        }
        bytes.append(data);
        return WriteResult::ok(static_cast<std::uint32_t>(data.size()));
    }
    WriteResult initialize() override { return WriteResult::ok(); }
    bool deinitialize() override { return true; }
    std::uint64_t getSize() const override { return bytes.size(); }
    bool isOpen() const override { return open; }
    fs::path getPath() const override { return path; }
    void createActiveFile(const std::string&) override {}
    std::pair<bool, bool> isDone() override { return {false, false}; }
    TimePoint getEntityCreationTime() const override { return creation; }
    TimePoint getEntityLastWriteTime() const override { return lastWrite; }
    void setCreationTimes(TimePoint c, TimePoint w) override {
        creation = c;
        lastWrite = w;
        ++timesSet;
    }
    bool isInitialized() const override { return true; }
    bool close() override {
        open = false;
        return true;
    }
    bool isCustomFilename() const override { return custom; }
    int renameFile(const std::string& p) override {
        path = p;
        return 0;
    }
    TimePoint getRotationPoint() override { return TimePoint::max(); }
    void updateRotationPoint() override { ++rotationUpdates; }

    std::string path;
    std::string bytes;
    std::deque<WriteResult> scripted;
    std::function<void()> closedByOther;
    std::function<void()> onWrite;  // once, at the next write
    bool open = true;
    bool custom = false;
    int flushes = 0;
    int timesSet = 0;
    int rotationUpdates = 0;
    TimePoint creation{};
    TimePoint lastWrite{};
};

// A collection of files of given sizes, oldest first; the active one is the last when set.
struct CtrlFakeCollection : EntityCollectionIF {
    void registerCreationCallback(CreationCallback) override {}
    void registerCloseCallback(CloseCallback c) override { closeCallback = std::move(c); }
    void registerStatusCallback(StatusCallback c) override { statusCallback = std::move(c); }
    bool removeOldest() override {
        ++removals;
        if (stuck || files.empty()) return false;
        files.erase(files.begin());
        if (onRemoved)
            onRemoved();
        return true;
    }
    void clearAllEntities() override { files.clear(); }
    bool initialize() override { return initOk; }
    void suspendWatch() override {}
    void resumeWatch() override {}
    OnFileClosedReturnCode doneWith(std::shared_ptr<EntityIF> entity, OnFileClosedStatus status) override {
        doneWithCalls.push_back(status);
        if (entity == current) current.reset();
        return Continue;
    }
    std::pair<OnFileClosedReturnCode, bool> isDone_Continue(std::shared_ptr<EntityIF>& entity, bool atLimit) override {
        atLimits.push_back(atLimit);
        if (!rotateNow) return {Continue, false};
        rotateNow = false;
        doneWith(entity, atLimit ? EntityClosedSuspended : EntityClosed);
        return {closeCallback ? closeCallback(atLimit ? EntityClosedSuspended : EntityClosed) : Continue, true};
    }
    std::shared_ptr<EntityIF> createEntity(const std::string& name) override {
        names.push_back(name);
        if (!createOk) return nullptr;
        auto file = std::make_shared<CtrlFakeEntity>("/f" + std::to_string(++made));
        if (closedBeforeWrite.count(made) != 0) file->closedByOther = [this] { current.reset(); };
        current = file;
        made_.push_back(file);
        files.push_back(0);
        return current;
    }
    std::shared_ptr<EntityIF> createEntity() override { return createEntity(std::string()); }
    std::shared_ptr<EntityIF> continueInNextEntity() override {
        ++splits;
        return createEntity(std::string());
    }
    std::shared_ptr<EntityIF> getCurrentEntity() override { return current; }
    std::int64_t getTimeSpan() const override { return files.empty() ? 0 : timeSpanPerFile * (std::int64_t(files.size()) - 1); }
    std::uint64_t size() const override {
        std::uint64_t sum = current ? current->getSize() : 0;
        for (auto s : files) sum += s;
        return sum;
    }
    std::int32_t count() const override { return static_cast<std::int32_t>(files.size()); }
    void onFileSystemUpdate(OnStatus status) override { statuses.push_back(status); }
    void visitEntities(const std::function<void(std::shared_ptr<EntityIF>)>& visitor) override {
        for (auto& e : visited) visitor(e);
    }

    std::vector<std::uint64_t> files;
    std::shared_ptr<EntityIF> current;
    std::vector<std::shared_ptr<CtrlFakeEntity>> made_;  // every file made, in order
    std::vector<std::shared_ptr<EntityIF>> visited;
    CloseCallback closeCallback;
    StatusCallback statusCallback;
    std::function<void()> onRemoved;
    std::vector<bool> atLimits;
    std::vector<OnFileClosedStatus> doneWithCalls;
    std::vector<OnStatus> statuses;
    std::vector<std::string> names;
    std::set<int> closedBeforeWrite;  // files (by number) that others close before the first write
    std::int64_t timeSpanPerFile = 0;
    int removals = 0;
    int splits = 0;
    int made = 0;
    bool rotateNow = false;
    bool createOk = true;
    bool initOk = true;
    bool stuck = false;
};

struct ControllerFixture {
    explicit ControllerFixture(unsigned maxItems = 0, unsigned long long maxCapacity = 0, int maxSpan = 0)
        : params((engineTestConfig(), "ctrl")) {
        platform::setRootDirForTesting(root.path());
        params.directoryName = root.path() + "/logs";
        params.fileNameTemplate = "{}_{}{}.log";
        params.filenamePrefix = "K";
        params.afrmRemoveOld = false;
        fake = std::make_shared<CtrlFakeCollection>();
        LoggingResourceController::setCollectionFactoryForTesting(
            [this](LoggerParamsBase&, const std::string&, Poco::Logger&) { return fake; });
        LoggingResourceController::setSpaceQueryForTesting([this](const fs::path&, std::error_code& ec) {
            ec = spaceError;
            return fs::space_info{1u << 30, freeBytes, freeBytes};
        });
        controller = std::make_unique<LoggingResourceController>("ctrl", maxItems, maxCapacity, duration<int>(maxSpan), params);
        EXPECT_EQ(controller->initialize(), 0);
    }
    ~ControllerFixture() {
        controller.reset();
        LoggingResourceController::setCollectionFactoryForTesting({});
        LoggingResourceController::setSpaceQueryForTesting({});
        setEngineClockForTesting({});
        platform::setRootDirForTesting("");
    }
    CtrlFakeEntity& active() { return static_cast<CtrlFakeEntity&>(*fake->current); }

    testsupport::TempDir root{"controller"};
    LoggerParamsBase params;
    std::shared_ptr<CtrlFakeCollection> fake;
    std::uintmax_t freeBytes = 1u << 30;
    std::error_code spaceError;
    std::unique_ptr<LoggingResourceController> controller;
};

using Err = LogFileWriterError;

void expectResult(const WriteResult& r, bool success, std::uint32_t bytes, Err code) {
    EXPECT_EQ(r.success, success);
    EXPECT_EQ(r.bytes, bytes);
    if (code == Err::None) {
        EXPECT_EQ(r.error.value(), 0);
    } else {
        EXPECT_EQ(r.error, make_error_code(code));
    }
}

}  // namespace

TEST(LoggingResourceController, SuspensionDropsAndEmptyMessagesMakeNoFile) {
    ControllerFixture f;
    expectResult(f.controller->writeMessage(""), true, 0, Err::None);
    EXPECT_EQ(f.fake->made, 0);

    f.controller->suspend();
    expectResult(f.controller->writeMessage("abc"), true, 0, Err::None);
    EXPECT_EQ(f.fake->made, 0);
    f.controller->resume();
    expectResult(f.controller->writeMessage("abc"), true, 3, Err::None);
    EXPECT_EQ(f.active().bytes, "abc");

    expectResult(f.controller->writeMessage(""), true, 0, Err::None);
    EXPECT_EQ(f.active().flushes, 1);
    f.controller->flush();
    EXPECT_EQ(f.active().flushes, 2);
    f.controller->emergencyStop();
    EXPECT_EQ(f.active().flushes, 3);
    expectResult(f.controller->writeMessage("x"), true, 0, Err::None);
    EXPECT_EQ(f.active().bytes, "abc");
    EXPECT_EQ(f.controller->getCurrentLogPathname(), "/f1");
    f.controller->closeActive(EntityCollectionIF::EntityClosed);
    EXPECT_EQ(f.controller->getCurrentLogPathname(), "");
}

TEST(LoggingResourceController, CapacityLimit) {
    {
        // Exactly at the limit is allowed; one byte more suspends, reported once.
        ControllerFixture f(0, 1000);
        f.fake->files = {900};
        expectResult(f.controller->writeMessage(std::string(100, 'a')), true, 100, Err::None);
        expectResult(f.controller->writeMessage("b"), false, 0, Err::ReachedMaxSizeLimit);
        EXPECT_TRUE(f.controller->isSuspended());
        expectResult(f.controller->writeMessage("b"), true, 0, Err::None);
        EXPECT_EQ(f.fake->statuses, std::vector<EntityCollectionIF::OnStatus>{EntityCollectionIF::MaxCapacityReachedSuspended});
        EXPECT_EQ(f.fake->removals, 0);
    }
    {
        // Remove-oldest on: files go until the collection holds at most 1000 - 300 bytes.
        ControllerFixture f(0, 1000);
        f.params.afrmRemoveOld = true;
        f.fake->files = {200, 200, 200, 200, 150};
        expectResult(f.controller->writeMessage(std::string(300, 'a')), true, 300, Err::None);
        EXPECT_EQ(f.fake->removals, 2);
        EXPECT_EQ(f.fake->files.size(), 4u);  // three old ones and the new file
    }
    {
        // A message longer than the whole limit removes nothing; a removal that fails (nothing
        // closed is left) ends the trim.
        ControllerFixture f(0, 1000);
        f.params.afrmRemoveOld = true;
        f.fake->files = {600};
        f.controller->writeMessage(std::string(1001, 'a'));
        EXPECT_EQ(f.fake->removals, 0);
        f.fake->files = {400, 400, 400};
        f.fake->stuck = true;
        f.controller->trimToMaxCapacity(100);
        EXPECT_EQ(f.fake->removals, 1);
    }
    {
        // A quota above 4 GiB trims to exactly that.
        ControllerFixture f;
        const std::uint64_t quota = 5000ull * 1048576;
        f.params.afrmTotalSize = quota;
        f.params.maxLoggerCapacity = 0;
        f.fake->files = {quota / 2, quota / 2};
        f.controller->updateCollectionLimits();
        EXPECT_EQ(f.controller->maxCapacity(), quota);
        EXPECT_EQ(f.fake->removals, 0);
        f.fake->files = {1, quota / 2, quota / 2};
        f.controller->updateCollectionLimits();
        EXPECT_EQ(f.fake->removals, 1);
        // The smaller of quota and capacity, the non-zero one alone.
        f.params.maxLoggerCapacity = 4096;
        f.fake->files.clear();
        f.controller->updateCollectionLimits();
        EXPECT_EQ(f.controller->maxCapacity(), 4096u);
        f.params.afrmTotalSize = 0;
        f.controller->updateCollectionLimits();
        EXPECT_EQ(f.controller->maxCapacity(), 4096u);
    }
}

TEST(LoggingResourceController, FileCountAndRotation) {
    struct Case {
        bool removeOld;
        bool answerSuspend;
        int files;
        bool expectAtLimit;
        Err expected;
    };
    const Case cases[] = {
        {false, true, 3, true, Err::ReachedMaxCountLimit},
        {false, true, 1, false, Err::ReachedScCountLimit},
        {true, true, 3, false, Err::ReachedScCountLimit},
        {false, false, 1, false, Err::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.removeOld << c.answerSuspend << c.files);
        ControllerFixture f(3);
        f.params.afrmRemoveOld = c.removeOld;
        f.controller->registerCloseCallback([&](EntityCollectionIF::OnFileClosedStatus) {
            return c.answerSuspend ? EntityCollectionIF::Suspend : EntityCollectionIF::Continue;
        });
        ASSERT_TRUE(f.controller->writeMessage("a").success);
        f.fake->files.assign(static_cast<std::size_t>(c.files), 10);
        f.fake->rotateNow = true;
        const WriteResult r = f.controller->writeMessage("b");
        EXPECT_EQ(f.fake->atLimits.back(), c.expectAtLimit);
        if (c.expected == Err::None) {
            expectResult(r, true, 1, Err::None);
            EXPECT_EQ(f.active().bytes, "b");
            EXPECT_FALSE(f.controller->isSuspended());
        } else {
            expectResult(r, false, 0, c.expected);
            EXPECT_TRUE(f.controller->isSuspended());
        }
    }
    {
        // Remove-oldest on at the count: the oldest goes before the next file is made.
        ControllerFixture f(3);
        f.params.afrmRemoveOld = true;
        ASSERT_TRUE(f.controller->writeMessage("a").success);
        f.fake->files = {10, 10, 10};
        f.fake->rotateNow = true;
        expectResult(f.controller->writeMessage("b"), true, 1, Err::None);
        EXPECT_EQ(f.fake->removals, 1);
        EXPECT_EQ(f.fake->count(), 3);
    }
}

// A logger that cannot make a file (the folder's cap, a full disk, a missing folder) is not
// suspended for good: it says why once, drops what comes, tries again once a second (at once
// when files went below its folder) and goes on by itself with the first file made.
TEST(LoggingResourceController, NoFileIsSaidOnceAndTriedAgainUntilOneIsMade) {
    testsupport::ManualClock clock;
    ControllerFixture f;
    f.controller->registerStatusCallback([](EntityCollectionIF::OnStatus) {});
    testsupport::LogCapture log("ctrl");
    f.fake->createOk = false;
    expectResult(f.controller->writeMessage("a"), false, 0, Err::FileOpenError);
    EXPECT_TRUE(f.controller->cannotMakeFile());
    EXPECT_FALSE(f.controller->isSuspended());
    EXPECT_EQ(log.count("ctrl: cannot make a new file in " + f.params.directoryName), 1u) << log.all();
    // Within the second: dropped without a try.
    for (int i = 0; i < 5; ++i)
        expectResult(f.controller->writeMessage("b"), false, 0, Err::FileOpenError);
    EXPECT_EQ(f.fake->names.size(), 1u);
    clock.advance(seconds(1));
    expectResult(f.controller->writeMessage("c"), false, 0, Err::FileOpenError);
    EXPECT_EQ(f.fake->names.size(), 2u);
    EXPECT_EQ(log.count("cannot make a new file"), 1u) << "said once";
    // Files that went below the folder end the wait for the next try.
    f.fake->createOk = true;
    f.fake->statusCallback(EntityCollectionIF::SpaceMadeAvailable);
    expectResult(f.controller->writeMessage("d"), true, 1, Err::None);
    EXPECT_FALSE(f.controller->cannotMakeFile());
    EXPECT_EQ(f.active().bytes, "d");
    EXPECT_EQ(
        log.count("ctrl: a new file could be made again (/f1): writing resumes, 7 records were dropped"), 1u)
        << log.all();

    // After a rotation the same: the stream goes on once the next file can be made.
    f.fake->createOk = false;
    f.fake->rotateNow = true;
    expectResult(f.controller->writeMessage("e"), false, 0, Err::IOError);
    EXPECT_TRUE(f.controller->cannotMakeFile());
    EXPECT_FALSE(f.controller->isSuspended());
    f.fake->createOk = true;
    clock.advance(seconds(1));
    expectResult(f.controller->writeMessage("f"), true, 1, Err::None);
    EXPECT_EQ(f.active().bytes, "f");
    EXPECT_EQ(log.count("cannot make a new file"), 1u) << "back within a minute: the same stretch";

    // A name a command gave that cannot be made leaves the stream in the file it was in.
    f.fake->createOk = false;
    EXPECT_FALSE(f.controller->createEntity("given.log"));
    EXPECT_FALSE(f.controller->cannotMakeFile());
    expectResult(f.controller->writeMessage("g"), true, 1, Err::None);
    EXPECT_EQ(f.active().bytes, "fg");
}

TEST(LoggingResourceController, TimeSpanLimitWithoutActiveFile) {
    ControllerFixture f(0, 0, 3600);
    f.fake->timeSpanPerFile = 3600;
    f.fake->files = {1, 1};
    expectResult(f.controller->writeMessage("a"), false, 0, Err::ReachedTimeSpanLimit);
    EXPECT_EQ(f.fake->statuses, std::vector<EntityCollectionIF::OnStatus>{EntityCollectionIF::MaxCapacityReachedSuspended});

    ControllerFixture g(0, 0, 3600);
    g.params.afrmRemoveOld = true;
    g.fake->timeSpanPerFile = 3600;
    g.fake->files = {1, 1, 1};
    expectResult(g.controller->writeMessage("a"), true, 1, Err::None);
    EXPECT_EQ(g.fake->removals, 1);
}

TEST(LoggingResourceController, FreeSpaceIsAskedOnceABudgetForEachFileAndForEveryRecordNearFull) {
    // Time stands still: only bytes, files and the margin make it ask again.
    struct StillClock : platform::Clock {
        std::chrono::steady_clock::time_point now() override { return {}; }
        void sleepFor(std::chrono::milliseconds) override {}
    } still;
    platform::setClock(&still);
    struct Restore {
        ~Restore() { platform::setClock(nullptr); }
    } restore;
    ControllerFixture f;
    int asked = 0;
    LoggingResourceController::setSpaceQueryForTesting(
        [&](const fs::path&, std::error_code& ec) {
            ++asked;
            ec.clear();
            return fs::space_info{1ull << 40, f.freeBytes, f.freeBytes};
        },
        true);
    const std::string record(1024, 'x');
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(f.controller->writeMessage(record).success);
    EXPECT_EQ(asked, 1) << "far from full, the first answer serves 200 KiB";
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(f.controller->writeMessage(record).success);
    EXPECT_EQ(asked, 2) << "asked again after 256 KiB";
    f.fake->rotateNow = true;
    ASSERT_TRUE(f.controller->writeMessage(record).success);
    EXPECT_EQ(asked, 3) << "a new file asks";

    // Within 4 MiB of full each record asks, and the full disk is found as without the cache.
    f.freeBytes = 4u << 20;
    f.fake->rotateNow = true;
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(f.controller->writeMessage(record).success);
    EXPECT_EQ(asked, 3 + 10);
    f.freeBytes = 1024;
    expectResult(f.controller->writeMessage(record), false, 0, Err::DiskFull);
    EXPECT_EQ(asked, 3 + 10 + 2) << "and once more for the wait's line";
    EXPECT_TRUE(f.controller->isWaitingForSpace());
}

TEST(LoggingResourceController, DiskFull) {
    {
        // Free space equal to the message counts as full; remove-oldest off removes nothing, keeps
        // the file open and waits for room.
        ControllerFixture f;
        ASSERT_TRUE(f.controller->writeMessage("a").success);
        f.fake->files = {10};
        f.freeBytes = 3;
        expectResult(f.controller->writeMessage("abc"), false, 0, Err::DiskFull);
        EXPECT_FALSE(f.controller->isSuspended());
        EXPECT_TRUE(f.controller->isWaitingForSpace());
        EXPECT_EQ(f.fake->removals, 0);
        EXPECT_TRUE(f.fake->statuses.empty());
        EXPECT_TRUE(f.fake->doneWithCalls.empty());
        EXPECT_TRUE(f.fake->current);
    }
    {
        // A failed space query is reported once while it goes on failing, and the writes go on.
        ControllerFixture f;
        f.spaceError = std::make_error_code(std::errc::io_error);
        f.freeBytes = 1u << 30;
        testsupport::LogCapture log("ctrl");
        for (int i = 0; i < 50; ++i)
            expectResult(f.controller->writeMessage("abc"), true, 3, Err::None);
        EXPECT_EQ(log.count("fs error: path=/f1 : "), 1u) << log.all();
    }
    {
        // A short write reported as success ends as DiskFull with what was written.
        ControllerFixture f;
        ASSERT_TRUE(f.controller->writeMessage("a").success);
        f.active().scripted.push_back(WriteResult::ok(2));
        expectResult(f.controller->writeMessage("abcde"), false, 2, Err::DiskFull);
    }
    {
        // Remove-oldest on: a closed file goes and the rest of the record follows in the same
        // file; the result is that write's.
        ControllerFixture f;
        f.params.afrmRemoveOld = true;
        f.fake->files = {100};
        ASSERT_TRUE(f.controller->writeMessage("a").success);
        f.active().scripted.push_back(WriteResult::fail(Err::DiskFull, 3));
        expectResult(f.controller->writeMessage("abcdefgh"), true, 5, Err::None);
        EXPECT_EQ(f.active().bytes, "aabcdefgh");
        EXPECT_EQ(f.fake->made, 1);
        EXPECT_EQ(f.fake->removals, 1);
        EXPECT_FALSE(f.controller->isSuspended());
        EXPECT_FALSE(f.controller->isWaitingForSpace());
    }
    {
        // Found full before the write: closed files go until the record fits, then it is written.
        ControllerFixture f;
        f.params.afrmRemoveOld = true;
        f.fake->files = {100, 100, 100};
        f.fake->onRemoved = [&f] { f.freeBytes += 2; };
        ASSERT_TRUE(f.controller->writeMessage("a").success);
        f.freeBytes = 2;
        expectResult(f.controller->writeMessage("xyz"), true, 3, Err::None);
        EXPECT_EQ(f.fake->removals, 1);
        EXPECT_EQ(f.active().bytes, "axyz");
        EXPECT_FALSE(f.controller->isWaitingForSpace());
    }
    {
        // Any other error of the file.
        ControllerFixture f;
        ASSERT_TRUE(f.controller->writeMessage("a").success);
        f.active().scripted.push_back(WriteResult::failErrno(EIO, 1));
        expectResult(f.controller->writeMessage("xyz"), false, 1, Err::IOError);
        f.active().scripted.push_back(WriteResult::fail(Err::SyncError, 0));
        expectResult(f.controller->writeMessage("xyz"), false, 0, Err::IOError);
    }
}

// A full disk with no closed file left: the file being written stays open and whole, writing waits
// (said once, whatever comes meanwhile) and goes on in the same file once a fresh answer of the
// file system has room, looked at no more than once a second.
TEST(LoggingResourceController, AFullDiskWithNothingToRemoveWaitsForRoom) {
    testsupport::ManualClock clock;
    for (const bool foundBeforeTheWrite : {false, true}) {
        SCOPED_TRACE(foundBeforeTheWrite ? "found full before the write" : "the write found it full");
        ControllerFixture f;
        f.params.afrmRemoveOld = true;
        int asked = 0;
        LoggingResourceController::setSpaceQueryForTesting([&](const fs::path&, std::error_code& ec) {
            ++asked;
            ec.clear();
            return fs::space_info{1u << 30, f.freeBytes, f.freeBytes};
        });
        testsupport::LogCapture log("ctrl");
        ASSERT_TRUE(f.controller->writeMessage("a").success);
        f.fake->files.clear();
        if (foundBeforeTheWrite) {
            f.freeBytes = 2;
            expectResult(f.controller->writeMessage("xyz"), false, 0, Err::DiskFull);
            EXPECT_EQ(f.active().bytes, "a");
        } else {
            f.active().scripted.push_back(WriteResult::fail(Err::PartialWrite, 1));
            f.active().onWrite = [&f] { f.freeBytes = 0; };
            expectResult(f.controller->writeMessage("xyz"), false, 1, Err::DiskFull);
            EXPECT_EQ(f.active().bytes, "ax");
        }
        const std::string kept = f.active().bytes;
        EXPECT_TRUE(f.controller->isWaitingForSpace());
        EXPECT_FALSE(f.controller->isSuspended());
        EXPECT_TRUE(f.fake->doneWithCalls.empty()) << "the file stays open";
        EXPECT_TRUE(f.fake->statuses.empty()) << "the logger is not disabled";
        EXPECT_EQ(f.controller->getCurrentLogPathname(), "/f1");
        const std::string waitLine =
            "ctrl: the disk is full at /f1 (" + std::to_string(f.freeBytes) + " bytes free)";
        EXPECT_EQ(log.count(waitLine), 1u) << log.all();

        // Records, flushes and batches meanwhile are lost, with no line each and no look at the disk.
        const int askedBefore = asked;
        for (int i = 0; i < 50; ++i) {
            clock.advance(milliseconds(10));
            expectResult(f.controller->writeMessage(i % 10 == 0 ? "" : "lost"), false, 0, Err::DiskFull);
        }
        const std::vector<std::string_view> batch = {"lost", "lost", "lost"};
        std::size_t next = 0;
        f.controller->writeMessages(batch.data(), batch.size(), next);
        EXPECT_EQ(next, batch.size());
        EXPECT_EQ(asked, askedBefore) << "within a second of the last look";
        clock.advance(seconds(1));
        expectResult(f.controller->writeMessage("lost"), false, 0, Err::DiskFull);
        EXPECT_EQ(asked, askedBefore + 1) << "a look a second";

        // Room, but within the margin: still waiting. Then enough room: the next record goes on in
        // the same file, said once.
        f.freeBytes = 1000;
        clock.advance(seconds(1));
        expectResult(f.controller->writeMessage("lost"), false, 0, Err::DiskFull);
        f.freeBytes = 1u << 30;
        clock.advance(seconds(1));
        expectResult(f.controller->writeMessage("back"), true, 4, Err::None);
        EXPECT_FALSE(f.controller->isWaitingForSpace());
        // A record the full disk took only in part is finished first: no record is cut.
        EXPECT_EQ(f.active().bytes, kept + (foundBeforeTheWrite ? "" : "yz") + "back");
        EXPECT_EQ(f.fake->made, 1);
        EXPECT_EQ(log.count("ctrl: room on the disk again at /f1"), 1u) << log.all();
        EXPECT_EQ(log.count("ctrl: the disk is full at "), 1u) << log.all();
        EXPECT_EQ(log.count("fs full"), 1u) << log.all();

        // An enabled logger looks afresh: resume ends a wait.
        f.freeBytes = 0;
        expectResult(f.controller->writeMessage("full"), false, 0, Err::DiskFull);
        EXPECT_TRUE(f.controller->isWaitingForSpace());
        f.controller->resume();
        EXPECT_FALSE(f.controller->isWaitingForSpace());
    }
}

// A full disk that every removal relieves only for a moment (two loggers on one disk, a folder
// filled by another program) meets record after record: its lines are said once a stretch, and
// their counts once records have gone through for a minute.
TEST(LoggingResourceController, AFullDiskMetByEveryRecordIsSaidOnceAStretch) {
    testsupport::ManualClock clock;
    ControllerFixture f;
    f.params.afrmRemoveOld = true;
    testsupport::LogCapture log("ctrl");
    constexpr int kRecords = 1000;
    f.fake->files.assign(kRecords, 100);
    ASSERT_TRUE(f.controller->writeMessage("a").success);
    // Full at every record; a closed file going makes room for it.
    for (int i = 0; i < kRecords; ++i) {
        f.active().scripted.push_back(WriteResult::fail(Err::DiskFull, 0));
        expectResult(f.controller->writeMessage("rec"), true, 3, Err::None);
        clock.advance(milliseconds(50));
    }
    EXPECT_EQ(f.fake->removals, kRecords);
    EXPECT_EQ(log.count("fs full"), 1u) << log.all().substr(0, 2000);

    // Nothing left to remove: each record waits for room, which comes back a second later.
    f.fake->files.clear();
    constexpr int kWaits = 100;
    for (int i = 0; i < kWaits; ++i) {
        f.active().scripted.push_back(WriteResult::fail(Err::DiskFull, 0));
        expectResult(f.controller->writeMessage("rec"), false, 0, Err::DiskFull);
        EXPECT_TRUE(f.controller->isWaitingForSpace());
        clock.advance(seconds(1));
    }
    EXPECT_EQ(log.count("ctrl: the disk is full at /f1"), 1u) << log.all().substr(0, 2000);
    EXPECT_EQ(log.count("ctrl: room on the disk again"), 1u);
    EXPECT_EQ(log.count("fs full"), 3u) << "a reminder a minute: " << log.all().substr(0, 2000);

    // Records go through for a minute: the counts.
    for (int i = 0; i < 70; ++i) {
        ASSERT_TRUE(f.controller->writeMessage("ok").success);
        clock.advance(seconds(1));
    }
    EXPECT_EQ(log.count("ctrl: fs full (" + std::to_string(kRecords + kWaits) +
                        " times since the first was logged)"),
              1u)
        << log.all().substr(0, 3000);
    EXPECT_EQ(log.count("ctrl: the disk is full and no closed file is left to remove (" +
                        std::to_string(kWaits) + " times since the first was logged)"),
              1u)
        << log.all().substr(0, 3000);
}

TEST(LoggingResourceController, TrimmingStopsWhenNothingCanGo) {
    ControllerFixture f;
    f.fake->files = {1, 1, 1, 1, 1};
    f.controller->trimToMaxItems(2);
    EXPECT_EQ(f.fake->count(), 2);
    // Only the file being written is left, or a file that cannot be deleted: one try, no loop.
    f.fake->stuck = true;
    f.fake->removals = 0;
    f.fake->files = {1, 1, 1, 1};
    f.controller->trimToMaxItems(1);
    EXPECT_EQ(f.fake->removals, 1);
    f.fake->removals = 0;
    f.fake->timeSpanPerFile = 100;
    f.controller->trimToMaxDuration(duration<int>(50));
    EXPECT_EQ(f.fake->removals, 1);
    f.fake->stuck = false;
    f.fake->removals = 0;
    f.controller->setMaxTimeSpan(duration<int>(150));
    EXPECT_EQ(f.fake->count(), 2);
}

TEST(LoggingResourceController, SpanTextAndRegistration) {
    ControllerFixture f;
    testsupport::LogCapture log("ctrl");
    f.controller->setMaxTimeSpan(duration<int>(90061));
    f.controller->setMaxTimeSpan(duration<int>(300));
    EXPECT_EQ(log.count("LoggingResourceController::setMaxTimeSpan(1d:1h:1m:1s): ctrl"), 1u);
    EXPECT_EQ(log.count("LoggingResourceController::setMaxTimeSpan(0h:5m:0s): ctrl"), 1u);

    LoggerParamsBase params("early");
    LoggingResourceController early("early", 0, 0, duration<int>(0), params);
    try {
        early.registerCloseCallback([](EntityCollectionIF::OnFileClosedStatus) { return EntityCollectionIF::Continue; });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Collection not initialized");
    }
    EXPECT_THROW(early.registerStatusCallback([](EntityCollectionIF::OnStatus) {}), std::runtime_error);
    EXPECT_THROW(early.registerCreationCallback([](std::shared_ptr<EntityIF>) {}), std::runtime_error);

    // A collection that fails to initialise stays in place.
    f.fake->initOk = false;
    EXPECT_EQ(f.controller->initialize(), 1);
    EXPECT_NO_THROW(f.controller->registerStatusCallback([](EntityCollectionIF::OnStatus) {}));
    LoggingResourceController::setCollectionFactoryForTesting(
        [](LoggerParamsBase&, const std::string&, Poco::Logger&) { return std::shared_ptr<EntityCollectionIF>(); });
    EXPECT_EQ(f.controller->initialize(), 1);
    EXPECT_EQ(log.count("Failed to create EntityCollection"), 1u);
}

TEST(LoggingResourceController, ClockAdjustment) {
    ControllerFixture f;
    const EntityIF::TimePoint now = EntityIF::TimePoint(seconds(1765962000));  // 2025-12-17 09:00:00
    setEngineClockForTesting([now] { return now; });
    auto closed = [&](minutes created, minutes written, bool custom = false) {
        auto e = std::make_shared<CtrlFakeEntity>(f.params.directoryName + "/old" + std::to_string(f.fake->visited.size()));
        e->open = false;
        e->custom = custom;
        e->creation = now - created;
        e->lastWrite = now - written;
        f.fake->visited.push_back(e);
        return e;
    };
    auto shifted = closed(minutes(120), minutes(90));
    auto recent = closed(minutes(180), minutes(10));
    auto future = closed(minutes(30), minutes(5));
    auto custom = closed(minutes(120), minutes(90), true);
    auto open = std::make_shared<CtrlFakeEntity>(f.params.directoryName + "/open");
    open->creation = now - minutes(100);
    open->lastWrite = now - minutes(1);
    f.fake->visited.push_back(open);

    f.controller->systemClockUpdate(hours(1));
    EXPECT_EQ(shifted->creation, now - minutes(60));
    EXPECT_EQ(shifted->lastWrite, now - minutes(30));
    EXPECT_EQ(shifted->path, f.params.directoryName + "/K_i.log");  // 08:00 is hour letter i
    EXPECT_EQ(recent->timesSet, 0);
    EXPECT_EQ(recent->path, f.params.directoryName + "/K_h.log");
    EXPECT_EQ(future->timesSet, 0);
    EXPECT_EQ(future->path, f.params.directoryName + "/old2");
    EXPECT_EQ(custom->timesSet, 1);
    EXPECT_EQ(custom->path, f.params.directoryName + "/old3");
    EXPECT_EQ(open->creation, now - minutes(40));
    EXPECT_EQ(open->lastWrite, now - minutes(1));
}

namespace {

// Parameters of a logger whose files lie below `root` and rotate each minute, without the
// subsystem's file-count limit.
void useRealFiles(LoggerParamsBase& params, const testsupport::TempDir& root, const char* prefix) {
    platform::setRootDirForTesting(root.path());
    params.directoryName = root.path() + "/logs";
    params.fileNameTemplate = "{}_{}{}.log";
    params.filenamePrefix = prefix;
    params.groupId = static_cast<int>(::getgid());
    params.afrmRotMode = true;
    params.afrmPeriodSeconds = 60;
    EntityCollection::setFileCountLimits(FileCountLimits::none());
}

}  // namespace

// The controller over a real collection: the file-count limit across AFRM rotations.
TEST(LoggingResourceController, RealFilesKeepTheFileCount) {
    for (const bool removeOld : {true, false}) {
        SCOPED_TRACE(removeOld);
        testsupport::TempDir root{"controller-real"};
        LoggerParamsBase params((engineTestConfig(), "ctrlreal"));
        useRealFiles(params, root, "R");
        params.afrmRemoveOld = removeOld;
        EntityIF::TimePoint now(seconds(1765962000));
        setEngineClockForTesting([&now] { return now; });
        {
            LoggingResourceController controller("ctrlreal", 3, 0, duration<int>(0), params);
            ASSERT_EQ(controller.initialize(), 0);
            controller.registerCloseCallback([](EntityCollectionIF::OnFileClosedStatus s) {
                return s == EntityCollectionIF::EntityClosedSuspended ? EntityCollectionIF::Suspend : EntityCollectionIF::Continue;
            });
            std::vector<WriteResult> results;
            for (int minute = 0; minute < 5; ++minute) {
                results.push_back(controller.writeMessage("record\n"));
                now += seconds(60);
            }
            std::size_t files = 0;
            for (const auto& e : fs::recursive_directory_iterator(params.directoryName)) files += e.is_regular_file();
            EXPECT_EQ(files, 3u);
            for (int minute = 0; minute < 5; ++minute) {
                if (removeOld || minute < 3) {
                    expectResult(results[minute], true, 7, Err::None);
                } else if (minute == 3) {
                    // The fourth file is refused at the rotation; then everything is dropped.
                    expectResult(results[minute], false, 0, Err::ReachedMaxCountLimit);
                } else {
                    expectResult(results[minute], true, 0, Err::None);
                }
            }
            EXPECT_EQ(controller.isSuspended(), !removeOld);
            controller.closeActive(EntityCollectionIF::EntityClosed);
        }
        EntityCollection::setFileCountLimits({});
        setEngineClockForTesting({});
        platform::setRootDirForTesting("");
    }
}

// A time-span limit of an hour over files closed while the clock stood a year ahead, at 1970 and a
// day back, then a restart: only the file written before the hour goes; the files written after
// it stay, whatever their stamps, and none stamped ahead makes the others look old.
TEST(LoggingResourceController, TheSpanLimitGoesByTheOrderWritten) {
    testsupport::TempDir root{"controller-span"};
    LoggerParamsBase params((engineTestConfig(), "ctrlspan"));
    useRealFiles(params, root, "S");
    EntityIF::TimePoint now(seconds(1765962000));
    setEngineClockForTesting([&now] { return now; });
    std::vector<fs::path> written;
    {
        LoggingResourceController controller("ctrlspan", 0, 0, duration<int>(0), params);
        ASSERT_EQ(controller.initialize(), 0);
        controller.registerCreationCallback(
            [&](std::shared_ptr<EntityIF> e) { written.push_back(e->getPath()); });
        for (int minute = 0; minute < 5; ++minute) {
            expectResult(controller.writeMessage("record\n"), true, 7, Err::None);
            now += seconds(60);
        }
        controller.closeActive(EntityCollectionIF::EntityClosed);
    }
    ASSERT_EQ(written.size(), 5u);
    const auto sysNow = system_clock::time_point(duration_cast<system_clock::duration>(
        now.time_since_epoch() - seconds(TimeConversion::_leap_S.load())));
    const std::vector<system_clock::time_point> stamps = {sysNow - hours(2), sysNow + hours(24 * 365),
                                                          system_clock::time_point(seconds(16)),
                                                          sysNow - hours(24), sysNow - minutes(10)};
    for (std::size_t i = 0; i < written.size(); ++i)
        fs::last_write_time(written[i], fs::file_time_type::clock::from_sys(stamps[i]));

    {
        LoggingResourceController controller("ctrlspan", 0, 0, duration<int>(3600), params);
        ASSERT_EQ(controller.initialize(), 0);
        expectResult(controller.writeMessage("record\n"), true, 7, Err::None);
        EXPECT_FALSE(fs::exists(written[0]));
        for (std::size_t i = 1; i < written.size(); ++i)
            EXPECT_TRUE(fs::exists(written[i])) << i;
        controller.closeActive(EntityCollectionIF::EntityClosed);
    }
    EntityCollection::setFileCountLimits({});
    setEngineClockForTesting({});
    platform::setRootDirForTesting("");
}

// The controller over a real collection at its capacity limit, the shipped way (remove-oldest on):
// a file makes way for the next at its share of the limit, closed files go oldest first, each named
// with its size in a line at the shipped level, and no cut is reported as a rotation. The file
// being written never loses a byte; a file goes only when the new data needs its room, so once the
// limit was first reached the logger never holds less than the limit less one share and one
// record, and what it holds is the stream's end. Each case runs once more with the watcher's scan
// of the folder (as after a removal) landing while the stream moves on to its next file, the moment
// the file just cut is no longer the one being written.
TEST(LoggingResourceController, AtItsLimitALoggerKeepsTheNewestData) {
    struct Case {
        unsigned maxItems;
        std::uint64_t share;  // the size at which a file makes way
        bool scanAtCut;
    };
    constexpr std::uint64_t kLimit = 3000;
    constexpr std::uint64_t kRecord = 150;
    for (const Case c : {Case{0, kLimit / 3, false}, Case{2, kLimit / 2, false}, Case{48, kLimit / 3, false},
                         Case{0, kLimit / 3, true}, Case{2, kLimit / 2, true}, Case{48, kLimit / 3, true}}) {
        const bool scanAtCut = c.scanAtCut;
        SCOPED_TRACE(testing::Message()
                     << "file-count limit " << c.maxItems << (scanAtCut ? ", a scan at the cut" : ""));
        testsupport::TempDir root{"controller-capacity"};
        LoggerParamsBase params((engineTestConfig(), "ctrlcap"));
        useRealFiles(params, root, "C");
        params.afrmRemoveOld = true;
        EntityIF::TimePoint now(seconds(1765962000));
        setEngineClockForTesting([&now] { return now; });
        std::weak_ptr<EntityCollection> collection;
        LoggingResourceController::setCollectionFactoryForTesting(
            [&collection](LoggerParamsBase& p, const std::string& name, Poco::Logger& logger) {
                auto made = std::make_shared<EntityCollection>(p, name, logger);
                collection = made;
                return made;
            });
        {
            LoggingResourceController controller("ctrlcap", c.maxItems, kLimit, duration<int>(0), params);
            ASSERT_EQ(controller.initialize(), 0);
            int closesReported = 0;
            controller.registerCloseCallback([&](EntityCollectionIF::OnFileClosedStatus) {
                ++closesReported;
                return EntityCollectionIF::Continue;
            });
            testsupport::LogCapture log("ctrlcap");
            int scans = 0;
            if (scanAtCut) {
                // The line is said as the next file takes over, so it needs the debug level.
                Poco::Logger::get("ctrlcap").setLevel(Poco::Message::PRIO_DEBUG);
                log.onLine([&](const std::string& line) {
                    if (line.find("already exists, closing it") == std::string::npos)
                        return;
                    ++scans;
                    collection.lock()->onFileDeleted(1);
                });
            } else {
                Poco::Logger::get("ctrlcap").setLevel(Poco::Message::PRIO_NOTICE);  // the shipped level
            }
            std::map<std::string, std::string> seen;  // what each file of the logger held at the last look
            std::string stream;
            bool filled = false;
            std::uint64_t least = kLimit;
            std::vector<std::string> records;
            for (int record = 0; record < 120; ++record) {
                std::string text = std::to_string(record) + ":";
                text.resize(kRecord, static_cast<char>('a' + record % 26));
                records.push_back(text);
            }
            for (std::size_t i = 0; i < records.size();) {
                SCOPED_TRACE(testing::Message() << "record " << i);
                // Now one record, now a batch of three.
                const std::size_t n = i % 7 == 0 ? std::min<std::size_t>(3, records.size() - i) : 1;
                const std::vector<std::string_view> batch(records.begin() + i, records.begin() + i + n);
                std::size_t next = 0;
                controller.writeMessages(batch.data(), batch.size(), next);
                ASSERT_EQ(next, n);
                for (const auto& r : batch)
                    stream += r;
                i += n;
                controller.flush();
                const std::string active = controller.getCurrentLogPathname();
                std::map<std::string, std::string> now;
                for (const auto& e : fs::directory_iterator(params.directoryName))
                    now[e.path()] = testsupport::readFile(e.path());
                ASSERT_EQ(now.count(active), 1u);
                std::uint64_t lastRemoved = 0;  // the size of the newest file that went in this step
                for (const auto& [path, before] : seen) {
                    const auto found = now.find(path);
                    if (found == now.end()) {
                        EXPECT_EQ(
                            log.count(": removed " + path + " (" + std::to_string(before.size()) + " bytes)"),
                            1u)
                            << log.all();
                        lastRemoved = before.size();
                        continue;
                    }
                    EXPECT_EQ(found->second.compare(0, before.size(), before), 0) << path << " lost bytes";
                }
                std::uint64_t total = 0;
                std::string kept;  // names of one hour sort in the order they were made
                for (const auto& [path, text] : now) {
                    if (path != active)
                        EXPECT_LE(text.size(), c.share) << path;
                    total += text.size();
                    kept += text;
                }
                EXPECT_LE(total, kLimit);
                // Files go oldest first and only while the new data needs the room: had the last
                // of them stayed, the logger would be past its limit.
                if (lastRemoved != 0)
                    EXPECT_GT(total + lastRemoved, kLimit) << "a file went that the data did not need";
                ASSERT_LE(kept.size(), stream.size());
                EXPECT_EQ(stream.compare(stream.size() - kept.size(), kept.size(), kept), 0)
                    << "the stream's end";
                if (c.maxItems != 0)
                    EXPECT_LE(now.size(), c.maxItems);
                if (total + kRecord > kLimit)
                    filled = true;
                if (filled)
                    least = std::min(least, total);
                seen = std::move(now);
            }
            EXPECT_TRUE(filled);
            EXPECT_GE(least, kLimit - c.share - kRecord);
            EXPECT_GE(least, kLimit / 2 - kRecord);
            EXPECT_GE(log.count(": removed "), 5u) << log.all();
            EXPECT_EQ(closesReported, 0) << "cut for size, not rotated";
            if (scanAtCut)
                EXPECT_GE(scans, 5);
            controller.closeActive(EntityCollectionIF::EntityClosed);
        }
        LoggingResourceController::setCollectionFactoryForTesting({});
        EntityCollection::setFileCountLimits({});
        setEngineClockForTesting({});
        platform::setRootDirForTesting("");
    }
}

// Closes from other threads can come in a burst (a close command, then the watcher after a
// deletion): the record goes into the first file that stays open, or fails when none does.
TEST(LoggingResourceController, RecordGoesIntoTheNextFileWhenOthersCloseTheFiles) {
    ControllerFixture f;
    f.fake->closedBeforeWrite = {1, 3, 4, 6, 7, 8, 9};
    expectResult(f.controller->writeMessage("first"), true, 5, Err::None);
    EXPECT_EQ(f.active().path, "/f2");
    EXPECT_EQ(f.active().bytes, "first");
    f.controller->closeActive(EntityCollectionIF::EntityClosed);
    expectResult(f.controller->writeMessage("second"), true, 6, Err::None);
    EXPECT_EQ(f.active().path, "/f5");
    EXPECT_EQ(f.active().bytes, "second");
    f.controller->closeActive(EntityCollectionIF::EntityClosed);
    expectResult(f.controller->writeMessage("third"), false, 0, Err::IsDoneAlready);
    EXPECT_EQ(f.fake->made, 9);
}

TEST(LoggingResourceController, ABatchEndsAsItsRecordsWrittenOneByOne) {
    // Each case runs once record by record and once as a batch; files, statuses and the
    // suspension must come out the same.
    struct Case {
        const char* what;
        unsigned long long capacity;
        std::function<void(ControllerFixture&)> before;
    };
    const Case cases[] = {
        {"plain", 0, [](ControllerFixture&) {}},
        {"rotation when the batch comes", 0, [](ControllerFixture& f) { f.fake->rotateNow = true; }},
        {"closed by another thread", 0,
         [](ControllerFixture& f) {
             auto* fake = f.fake.get();
             f.active().closedByOther = [fake] { fake->current.reset(); };
         }},
        {"capacity reached inside the batch", 40, [](ControllerFixture&) {}},
        {"disk nearly full", 0, [](ControllerFixture& f) { f.freeBytes = 12; }},
        {"suspended", 0, [](ControllerFixture& f) { f.controller->suspend(); }},
    };
    const std::vector<std::string> records = {"alpha", "bravo", "", "charlie", "delta", "echo", "foxtrot", "golf"};
    for (const auto& c : cases) {
        struct Outcome {
            std::vector<std::string> files;
            std::vector<int> flushes;
            std::vector<EntityCollectionIF::OnStatus> statuses;
            bool suspended = false;
        };
        const auto run = [&](bool batch) {
            ControllerFixture f(0, c.capacity);
            expectResult(f.controller->writeMessage("start"), true, 5, Err::None);
            c.before(f);
            if (batch) {
                const std::vector<std::string_view> views(records.begin(), records.end());
                std::size_t next = 0;
                f.controller->writeMessages(views.data(), views.size(), next);
                EXPECT_EQ(next, views.size());
            } else {
                for (const auto& r : records) f.controller->writeMessage(r);
            }
            Outcome o;
            for (const auto& file : f.fake->made_) {
                o.files.push_back(file->bytes);
                o.flushes.push_back(file->flushes);
            }
            o.statuses = f.fake->statuses;
            o.suspended = f.controller->isSuspended();
            return o;
        };
        const Outcome single = run(false);
        const Outcome batch = run(true);
        EXPECT_EQ(batch.files, single.files) << c.what;
        EXPECT_EQ(batch.flushes, single.flushes) << c.what;
        EXPECT_EQ(batch.statuses, single.statuses) << c.what;
        EXPECT_EQ(batch.suspended, single.suspended) << c.what;
        std::string all;
        for (const auto& file : single.files) all += file;
        EXPECT_FALSE(all.empty()) << c.what;
    }
}
