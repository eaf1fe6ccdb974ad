#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "util/LogStretch.h"
#include "zekLoggerSubsystem/EntityCollectionIF.h"
#include "zekLoggerSubsystem/LogFileWriter.h"
#include "zekLoggerSubsystem/LoggerParams.h"

namespace Poco {
class Logger;
}

namespace zeklog {

// A logger's policy for disk resources: whether a message may be written, into which file, and
// what must happen first (next file, old files removed, or the logger suspended at a limit or on
// a full disk). Has no lock: the logger serialises the writes, and the collection guards the
// active file and its figures.
class LoggingResourceController {
  public:
    using SpaceQuery = std::function<std::filesystem::space_info(const std::filesystem::path&, std::error_code&)>;
    using CollectionFactory =
        std::function<std::shared_ptr<EntityCollectionIF>(LoggerParamsBase&, const std::string&, Poco::Logger&)>;

    LoggingResourceController(const std::string& name, unsigned maxItems, unsigned long long maxCapacity,
                              std::chrono::duration<int> maxTimeSpan, LoggerParamsBase& params);
    virtual ~LoggingResourceController();
    LoggingResourceController(const LoggingResourceController&) = delete;
    LoggingResourceController& operator=(const LoggingResourceController&) = delete;

    // Seams for tests: the free-space query (std::filesystem::space by default) and the
    // collection that initialize makes (an EntityCollection by default); empty restores. A test
    // query is asked for every record unless `cached`, which keeps the answer as the default does.
    static void setSpaceQueryForTesting(SpaceQuery query, bool cached = false);
    static void setCollectionFactoryForTesting(CollectionFactory factory);

    int initialize();
    WriteResult writeMessage(std::string_view message);
    // Writes records in order as writeMessage would one by one; runs of them that go to the same
    // file are written together. `next` is the record being handled: after an exception the
    // records before it are done.
    void writeMessages(const std::string_view* records, std::size_t count, std::size_t& next);
    void closeActive(EntityCollectionIF::OnFileClosedStatus status);
    void clearAllEntities();
    // The collection watches its directory again (after a logger was enabled).
    void resumeWatch();
    // The collection stops watching its directory (while its files are removed wholesale).
    void suspendWatch();
    void updateRotationPoint();
    void updateCollectionLimits();
    void setMaxCapacity(unsigned bytes);
    void setMaxTimeSpan(std::chrono::duration<int> seconds);
    void trimToLimits();
    void trimToMaxDuration(std::chrono::duration<int> limit);
    void trimToMaxCapacity(std::uint64_t limit);
    void trimToMaxItems(unsigned limit);
    bool isAtMaxCapacity(std::string_view message);
    bool isAtMaxItems();
    bool isAtMaxTimeSpan();
    void suspend();
    void resume();
    bool isSuspended() const { return _writeSuspended.load(); }
    // Writing waits for room: the disk is full and no closed file is left to remove. The file
    // being written stays open and whole; the first record that finds room again goes on in it.
    bool isWaitingForSpace() const { return _waitingForSpace.load(); }
    // No file could be made (the folder's cap, a full disk, a missing folder): records are
    // dropped, a file is tried again after a second, then less often up to every 16 s (at once
    // when files went below the folder), and writing goes on by itself with the first file made.
    // Said once with the reason.
    // So is one whose folder went and cannot be made yet (tried every second).
    bool cannotMakeFile() const { return _noFile.load() || (_collection && _collection->placeLost()); }
    void flush();
    void emergencyStop();
    std::shared_ptr<EntityIF> createEntity(const std::string& name);
    std::shared_ptr<EntityIF> createEntityWithRetry(int attempts);
    void registerCreationCallback(EntityCollectionIF::CreationCallback callback);
    void registerCloseCallback(EntityCollectionIF::CloseCallback callback);
    void registerStatusCallback(EntityCollectionIF::StatusCallback callback);
    // Puts callbacks that do nothing in place of the registered ones and waits for a batch of
    // the directory watcher that may still be inside one: afterwards none reaches the owner.
    void withdrawCallbacks();
    void systemClockUpdate(std::chrono::nanoseconds adjustment);
    std::string getCurrentLogPathname();
    std::size_t fileCount() const;
    WriteResult handleDiskFullReached(std::shared_ptr<EntityIF>& entity, std::string_view message, std::uint32_t& written,
                                      std::uint32_t& remaining);
    void handleSuspend();
    void handledDiskFull();

    // The limits in force (for the logger base and tests).
    unsigned maxItems() const { return _maxItems.load(); }
    std::uint64_t maxCapacity() const { return _maxCapacity.load(); }
    std::int32_t maxTimeSpan() const { return _maxTimeSpan; }

  private:
    WriteResult writeMessageOnce(std::string_view message);
    // The policy up to the write: a result when the message ends there (dropped, refused),
    // otherwise the file to write it into.
    std::optional<WriteResult> selectEntity(std::string_view message, std::shared_ptr<EntityIF>& entity);
    // True (with the warning) when `need` bytes do not fit where the entity's file lies.
    bool isFullFor(const std::shared_ptr<EntityIF>& entity, std::uint64_t need, std::filesystem::space_info& space,
                   bool& asked);
    // The outcome of the entity's write of a message, `before` of its bytes taken by an earlier write.
    WriteResult finishWrite(std::shared_ptr<EntityIF>& entity, std::string_view message, const WriteResult& result,
                            std::filesystem::space_info& space, bool asked, std::uint32_t before = 0);
    bool writeRun(const std::string_view* records, std::size_t count, std::uint64_t total, std::size_t& next);
    // Free bytes where the entity's file lies for a record that needs `need` of them: asked of
    // the file system (then `space` holds the answer and `asked` is true), or the last answer
    // less what was written since while that is recent and far from full.
    std::uint64_t freeSpaceFor(const std::shared_ptr<EntityIF>& entity, std::uint64_t need,
                               std::filesystem::space_info& space, bool& asked);
    static std::string spanText(std::int32_t seconds);
    // The size at which a file makes way for the next, so that the oldest closed file never
    // takes much more than a third of the limit with it; 0: files are not cut for size.
    std::uint64_t splitSize() const;
    // The active file has its share of the size limit: the stream goes on in the next file.
    std::optional<WriteResult> splitIfDue(std::shared_ptr<EntityIF>& entity, std::uint64_t len);
    // Enters the wait for room, said once with the path and the free bytes.
    void waitForSpace(const std::shared_ptr<EntityIF>& entity, std::uint64_t free);
    // While waiting: true (with the notice) once a fresh answer of the file system has room for
    // the record, asked at most once a second unless the watcher saw files go.
    bool roomAgain(std::string_view message);
    // Writes the rest of the record that the wait cut (false: the disk is full again).
    bool finishUnfinished();
    // A full disk meets every record, and two loggers on one disk free room for each other file by
    // file: each line of it is said by the first of a stretch and then counted. True when the
    // caller says its line now.
    bool fullDiskOccurs(LogStretch& stretch, const char* what);
    // A write went through: the counts of the stretches that have ended.
    void fullDiskGone();
    void sayFullDisk(std::uint64_t n, const char* what, const char* more);
    // The outcome of making a file: on success writing goes on (and its end of a stretch without
    // a file is said); without one, and with no file left to write into, the stretch begins.
    std::shared_ptr<EntityIF> made(std::shared_ptr<EntityIF> entity);
    // While no file can be made: true when it is time to try again.
    bool fileRetryDue();

    struct SpaceAnswer {
        std::weak_ptr<EntityIF> entity;  // the file it was asked for; none: ask again
        std::uint64_t free = 0;
        std::uint64_t writtenSince = 0;
        std::chrono::steady_clock::time_point askedAt{};
    };
    SpaceAnswer _space;

    std::string _name;
    std::atomic<std::uint32_t> _maxItems;
    std::atomic<std::uint64_t> _maxCapacity;
    std::int32_t _maxTimeSpan;
    std::atomic<bool> _writeSuspended{false};
    std::atomic<bool> _waitingForSpace{false};
    // Set on the watcher's thread when files below the folder went; read by the writer.
    std::atomic<bool> _spaceFreed{false};
    std::chrono::steady_clock::time_point _spaceCheckedAt{};
    // The rest of a record that the full disk took only in part: it goes first when writing
    // resumes in the same file, so that no record is cut.
    std::string _unfinished;
    std::weak_ptr<EntityIF> _unfinishedIn;
    // Their merge is long: a full disk may let a record through now and then, seconds apart.
    static constexpr std::chrono::minutes kFullDiskMerge{1};
    LogStretch _fsFullLines{nullptr, kFullDiskMerge};
    LogStretch _waitLines{nullptr, kFullDiskMerge};
    LogStretch _suspendLines{nullptr, kFullDiskMerge};
    // A space query that fails fails at every record (the file was removed under the logger).
    LogStretch _spaceErrorLines{nullptr, kFullDiskMerge};
    // The wait's line was said, so its end is too.
    bool _waitSaid = false;
    std::atomic<bool> _noFile{false};
    std::chrono::steady_clock::time_point _noFileTriedAt{};
    std::chrono::steady_clock::duration _noFileRetryAfter{std::chrono::seconds(1)};
    std::chrono::steady_clock::time_point _noFileEndedAt{};
    std::uint64_t _noFileDropped = 0;
    // The stretch's line was said, so its end is too; one that comes back within a minute of its
    // end goes on unsaid, as the same stretch.
    bool _noFileSaid = false;
    // The last look at the folder and the file being written (a removal under the writer).
    std::chrono::steady_clock::time_point _placeCheckedAt{};
    bool _splitFailed = false;
    std::chrono::steady_clock::time_point _splitFailedAt{};
    LoggerParamsBase& _params;
    Poco::Logger& _logger;
    std::shared_ptr<EntityCollectionIF> _collection;
};

}  // namespace zeklog
