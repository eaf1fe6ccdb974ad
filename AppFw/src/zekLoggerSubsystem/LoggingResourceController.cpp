#include "zekLoggerSubsystem/LoggingResourceController.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <fmt/format.h>

#include "loggers/DebugLogger.h"
#include "platform/Clock.h"
#include "zekLoggerSubsystem/EntityCollection.h"
#include "zekLoggerSubsystem/InotifyManager.h"
#include "zekLoggerSubsystem/LogFileManager.h"
#include "zekLoggerSubsystem/LogFileNames.h"

namespace zeklog {

namespace {

std::mutex s_controllerSeamMutex;
LoggingResourceController::SpaceQuery s_spaceQuery;
std::atomic<bool> s_spaceQueryCached{true};
LoggingResourceController::CollectionFactory s_collectionFactory;

// The free space is asked again after this much was written or this long, or when a record comes
// within the margin of it; in between it is the last answer less what was written since.
constexpr std::uint64_t kSpaceRecheckBytes = 256 * 1024;
constexpr auto kSpaceRecheckInterval = std::chrono::seconds(1);
constexpr std::uint64_t kSpaceMargin = 4 * 1024 * 1024;
// Bytes of records that go to a file in one gathered write at most.
constexpr std::uint64_t kRunBytes = 1024 * 1024;
// The longest pause between two tries of a logger that cannot make a file.
constexpr std::chrono::seconds kNoFileRetryMax{16};
// Free bytes beyond a record that end the wait for room on a full disk.
constexpr std::uint64_t kResumeRoom = 64 * 1024;
// How often the writer looks that its file and folder are still there (an fstat and a stat): the
// folder's watch does not see everything (a watch lost with a folder made again, a file that stays
// open after its removal), and nothing may be written into a removed file for long.
constexpr auto kPlaceCheckInterval = std::chrono::seconds(1);
// The full-disk lines as their counts name them.
constexpr const char* kWaitLine = "the disk is full and no closed file is left to remove";
constexpr const char* kSuspendLine = "Disk full, suspending";

std::filesystem::space_info querySpace(const std::filesystem::path& path, std::error_code& ec) {
    LoggingResourceController::SpaceQuery query;
    {
        std::lock_guard<std::mutex> lock(s_controllerSeamMutex);
        query = s_spaceQuery;
    }
    return query ? query(path, ec) : std::filesystem::space(path, ec);
}

}  // namespace

void LoggingResourceController::setSpaceQueryForTesting(SpaceQuery query, bool cached) {
    std::lock_guard<std::mutex> lock(s_controllerSeamMutex);
    s_spaceQuery = std::move(query);
    s_spaceQueryCached.store(cached || !s_spaceQuery);
}

std::uint64_t LoggingResourceController::freeSpaceFor(const std::shared_ptr<EntityIF>& entity, std::uint64_t need,
                                                      std::filesystem::space_info& space, bool& asked) {
    const auto now = platform::clock().now();
    const bool sameFile = !_space.entity.expired() && !_space.entity.owner_before(entity) &&
                          !entity.owner_before(_space.entity);
    const bool fresh = s_spaceQueryCached.load() && sameFile && _space.writtenSince < kSpaceRecheckBytes &&
                       now - _space.askedAt < kSpaceRecheckInterval &&
                       _space.free >= _space.writtenSince + need + kSpaceMargin;
    asked = !fresh;
    if (fresh)
        return _space.free - _space.writtenSince;
    const std::filesystem::path path = entity->getPath();
    std::error_code ec;
    space = querySpace(path, ec);
    if (ec) {
        if (_spaceErrorLines.occur())
            _logger.error(fmt::format("fs error: path={} : {}", path.string(), ec.message()));
        _space.entity.reset();  // asked again next time
    } else {
        if (const std::uint64_t failed = _spaceErrorLines.end(); failed > 1)
            _logger.notice(fmt::format("fs error: {} space queries failed before this one succeeded", failed));
        _space.entity = entity;
    }
    _space.free = space.free;
    _space.writtenSince = 0;
    _space.askedAt = now;
    return space.free;
}

void LoggingResourceController::setCollectionFactoryForTesting(CollectionFactory factory) {
    std::lock_guard<std::mutex> lock(s_controllerSeamMutex);
    s_collectionFactory = std::move(factory);
}

LoggingResourceController::LoggingResourceController(const std::string& name, unsigned maxItems,
                                                     unsigned long long maxCapacity,
                                                     std::chrono::duration<int> maxTimeSpan, LoggerParamsBase& params)
    : _name(name),
      _maxItems(maxItems),
      _maxCapacity(maxCapacity),
      _maxTimeSpan(maxTimeSpan.count()),
      _params(params),
      _logger(DebugLogger::getInstance().getLogger(name)) {
    if (_logger.debug()) {
        _logger.debug(fmt::format("LoggingResourceController::LoggingResourceController(): {} - maxItems: {}, maxCapacity: {}",
                                  _name, maxItems, maxCapacity));
    }
}

LoggingResourceController::~LoggingResourceController() { _collection.reset(); }

int LoggingResourceController::initialize() {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingResourceController::initialize(): {}", _name));
    try {
        CollectionFactory factory;
        {
            std::lock_guard<std::mutex> lock(s_controllerSeamMutex);
            factory = s_collectionFactory;
        }
        _collection.reset();
        _collection = factory ? factory(_params, _name, _logger)
                              : std::make_shared<EntityCollection>(_params, _name, _logger);
        if (!_collection) {
            _logger.error(fmt::format("LoggingResourceController::initialize(): {} - Failed to create EntityCollection", _name));
            return 1;
        }
        if (!_collection->initialize()) {
            _logger.error(
                fmt::format("LoggingResourceController::initialize(): {} - Failed to initialize EntityCollection", _name));
            return 1;
        }
        if (_logger.debug()) {
            _logger.debug(
                fmt::format("LoggingResourceController::initialize(): {} - Successfully created EntityCollection", _name));
        }
        trimToLimits();
        return 0;
    } catch (const std::exception& e) {
        _logger.error(fmt::format(
            "LoggingResourceController::initialize(): {} - Exception while initializing EntityCollection: {}", _name, e.what()));
        return 1;
    }
}

WriteResult LoggingResourceController::writeMessage(std::string_view message) {
    // Another thread (a close command, the watcher after a deletion) can close the file between
    // our taking it and writing: nothing was written, so the record goes into the next file. A
    // few tries cover closes that come in a burst.
    constexpr int kTries = 4;
    WriteResult result = writeMessageOnce(message);
    for (int attempt = 1; attempt < kTries && !result.success && result.bytes == 0 &&
                          result.error == make_error_code(LogFileWriterError::IsDoneAlready);
         ++attempt) {
        if (_logger.debug()) {
            _logger.debug(fmt::format("LoggingResourceController::writeMessage(): {} - File closed meanwhile, taking the next",
                                      _name));
        }
        result = writeMessageOnce(message);
    }
    return result;
}

WriteResult LoggingResourceController::writeMessageOnce(std::string_view message) {
    std::shared_ptr<EntityIF> entity;
    if (const auto refused = selectEntity(message, entity)) return *refused;
    const std::uint64_t need = message.size() + std::uint64_t{entity->bufferedBytes()};
    std::filesystem::space_info space{};
    bool asked = false;
    if (isFullFor(entity, need, space, asked)) {
        std::uint32_t written = 0;
        auto remaining = static_cast<std::uint32_t>(message.size());
        return handleDiskFullReached(entity, message, written, remaining);
    }
    const WriteResult result = entity->writeMessage(message);
    _space.writtenSince += result.bytes;
    if (result.success && result.bytes == message.size())
        fullDiskGone();
    return finishWrite(entity, message, result, space, asked);
}

bool LoggingResourceController::fullDiskOccurs(LogStretch& stretch, const char* what) {
    const bool wasOpen = stretch.open();
    const std::uint64_t before = stretch.count();
    if (stretch.occur()) {
        // One that ended while no write went through to say so goes first.
        if (wasOpen)
            sayFullDisk(before, what, "");
        return true;
    }
    if (stretch.remind(kFullDiskMerge))
        sayFullDisk(stretch.count(), what, ", still going on");
    return false;
}

void LoggingResourceController::fullDiskGone() {
    for (auto [stretch, what] : {std::pair<LogStretch*, const char*>{&_fsFullLines, "fs full"},
                                 {&_waitLines, kWaitLine},
                                 {&_suspendLines, kSuspendLine}}) {
        if (!stretch->open())
            continue;
        if (const std::uint64_t n = stretch->end(); n > 0)
            sayFullDisk(n, what, "");
    }
}

void LoggingResourceController::sayFullDisk(std::uint64_t n, const char* what, const char* more) {
    // One alone was said in full by its own line.
    if (n > 1 && _logger.notice())
        _logger.notice(fmt::format("{}: {} ({} times since the first was logged{})", _name, what, n, more));
}

std::optional<WriteResult> LoggingResourceController::selectEntity(std::string_view message,
                                                                   std::shared_ptr<EntityIF>& entity) {
    if (_writeSuspended.load()) {
        if (_logger.trace()) {
            _logger.trace(fmt::format("LoggingResourceController::writeMessage(): {} - Message writing suspended", _name));
        }
        return WriteResult::ok(0);
    }
    if (!_collection) return WriteResult::fail(LogFileWriterError::NotInitialized);
    if (_noFile.load() && !fileRetryDue()) {
        if (!message.empty())
            ++_noFileDropped;
        return WriteResult::fail(LogFileWriterError::FileOpenError);
    }
    // Records that come while the disk is full are lost; the wait was said once when it began.
    if (_waitingForSpace.load() && !roomAgain(message))
        return WriteResult::fail(LogFileWriterError::DiskFull);
    if (!_unfinished.empty() && !finishUnfinished())
        return WriteResult::fail(LogFileWriterError::DiskFull);
    const auto len = static_cast<std::uint32_t>(message.size());
    if (isAtMaxCapacity(message)) {
        if (!_params.afrmRemoveOld) {
            handleSuspend();
            return WriteResult::fail(LogFileWriterError::ReachedMaxSizeLimit);
        }
        if (_logger.debug()) {
            _logger.debug(fmt::format(
                "LoggingResourceController::writeMessage(): {} - Max capacity reached, removing oldest file(s)", _name));
        }
        // A message longer than the whole limit wraps to a limit no collection reaches.
        trimToMaxCapacity(_maxCapacity.load() - static_cast<std::uint64_t>(len));
    }

    entity = _collection->getCurrentEntity();
    if (entity) {
        if (const auto now = platform::clock().now(); now - _placeCheckedAt >= kPlaceCheckInterval) {
            _placeCheckedAt = now;
            if (!_collection->checkPlace() || (entity = _collection->getCurrentEntity()) == nullptr)
                return selectEntity(message, entity);
        }
    }
    if (entity) {
        const bool atLimit = _params.afrmRemoveOld ? false : isAtMaxItems();
        const auto [decision, closed] = _collection->isDone_Continue(entity, atLimit);
        if (closed) {
            if (decision == EntityCollectionIF::Suspend) {
                _writeSuspended.store(true);
                if (_logger.debug()) {
                    _logger.debug(
                        fmt::format("LoggingResourceController::writeMessage(): {} - Reached file limit, suspending", _name));
                }
                return WriteResult::fail(atLimit ? LogFileWriterError::ReachedMaxCountLimit
                                                 : LogFileWriterError::ReachedScCountLimit);
            }
            if (isAtMaxItems()) _collection->removeOldest();
            entity = createEntityWithRetry(3);
            if (!entity) {
                if (_logger.debug()) {
                    _logger.debug(
                        fmt::format("LoggingResourceController::writeMessage(): {} - Cannot create file, "
                                    "tried again later",
                                    _name));
                }
                if (!message.empty())
                    ++_noFileDropped;
                return WriteResult::fail(LogFileWriterError::IOError);
            }
        } else if (const auto refused = splitIfDue(entity, len)) {
            return refused;
        }
    } else {
        if (len == 0) return WriteResult::ok(0);
        if (_maxTimeSpan != 0 && _collection->getTimeSpan() >= _maxTimeSpan) {
            if (!_params.afrmRemoveOld) {
                handleSuspend();
                return WriteResult::fail(LogFileWriterError::ReachedTimeSpanLimit);
            }
            if (_logger.debug()) {
                _logger.debug(fmt::format(
                    "LoggingResourceController::writeMessage(): {} - Max time span reached, removing oldest file(s)", _name));
            }
            trimToMaxDuration(std::chrono::duration<int>(_maxTimeSpan));
        }
        if (_logger.debug()) {
            _logger.debug(
                fmt::format("LoggingResourceController::writeMessage(): {} - No current entity, creating new one", _name));
        }
        entity = createEntityWithRetry(3);
        if (!entity) {
            if (!message.empty())
                ++_noFileDropped;
            if (_logger.debug()) {
                _logger.debug(fmt::format(
                    "LoggingResourceController::writeMessage(): Failed to create new entity: {}", _name));
            }
            return WriteResult::fail(LogFileWriterError::FileOpenError);
        }
    }
    return std::nullopt;
}

std::uint64_t LoggingResourceController::splitSize() const {
    // Only removal needs the cut: without it the logger stops at the limit and keeps everything.
    const std::uint64_t limit = _maxCapacity.load();
    if (limit == 0 || !_params.afrmRemoveOld)
        return 0;
    // A third each: the oldest going leaves two thirds. A file-count limit below three files
    // takes fewer, larger pieces, as each piece counts as a file.
    const std::uint32_t items = _maxItems.load();
    const std::uint64_t pieces = items == 0 ? 3 : std::clamp<std::uint32_t>(items, 1, 3);
    return std::max<std::uint64_t>(limit / pieces, 1);
}

std::optional<WriteResult> LoggingResourceController::splitIfDue(std::shared_ptr<EntityIF>& entity,
                                                                 std::uint64_t len) {
    const std::uint64_t split = splitSize();
    if (split == 0)
        return std::nullopt;
    const std::uint64_t size = entity->getSize();
    if (size == 0 || size + len <= split)
        return std::nullopt;
    if (_logger.information()) {
        _logger.information(fmt::format(
            "{}: {} holds {} bytes, its share of the limit of {}: the stream goes on in a new file", _name,
            entity->getPath().string(), size, _maxCapacity.load()));
    }
    // A cut that failed is tried again a second later; meanwhile the stream stays in its file.
    const auto now = platform::clock().now();
    if (_splitFailed && now - _splitFailedAt < kSpaceRecheckInterval)
        return std::nullopt;
    _splitFailed = false;
    std::shared_ptr<EntityIF> next = made(_collection->continueInNextEntity());
    if (!next) {
        if (_logger.debug()) {
            _logger.debug(fmt::format(
                "LoggingResourceController::writeMessage(): {} - Cannot create file, tried again later",
                _name));
        }
        _splitFailed = true;
        _splitFailedAt = now;
        if (std::shared_ptr<EntityIF> current = _collection->getCurrentEntity()) {
            entity = std::move(current);
            return std::nullopt;
        }
        entity.reset();
        return WriteResult::fail(LogFileWriterError::IOError);
    }
    entity = std::move(next);
    // The closed piece counts as a file of its own.
    trimToMaxItems(_maxItems.load());
    return std::nullopt;
}

void LoggingResourceController::waitForSpace(const std::shared_ptr<EntityIF>& entity, std::uint64_t free) {
    _waitingForSpace.store(true);
    _spaceFreed.store(false);
    _spaceCheckedAt = platform::clock().now();
    _space.entity.reset();
    _waitSaid = fullDiskOccurs(_waitLines, kWaitLine);
    if (_waitSaid) {
        _logger.warning(
            fmt::format("{}: the disk is full at {} ({} bytes free) and no closed file is left to remove: "
                        "writing is suspended, the file is kept, and resumes when there is room",
                        _name, entity->getPath().string(), free));
    }
}

bool LoggingResourceController::finishUnfinished() {
    const std::shared_ptr<EntityIF> entity = _collection->getCurrentEntity();
    // In another file the rest would start it with half a record.
    if (entity && entity == _unfinishedIn.lock()) {
        const WriteResult rest = entity->writeMessage(_unfinished);
        _unfinished.erase(0, std::min<std::size_t>(rest.bytes, _unfinished.size()));
        if (!_unfinished.empty()) {
            // Full again at once: the wait goes on, said already.
            _waitingForSpace.store(true);
            _spaceCheckedAt = platform::clock().now();
            return false;
        }
    }
    _unfinished.clear();
    _unfinishedIn.reset();
    return true;
}

bool LoggingResourceController::roomAgain(std::string_view message) {
    const auto now = platform::clock().now();
    if (!_spaceFreed.exchange(false) && now - _spaceCheckedAt < kSpaceRecheckInterval)
        return false;
    _spaceCheckedAt = now;
    const std::shared_ptr<EntityIF> entity = _collection->getCurrentEntity();
    const std::filesystem::path path =
        entity ? entity->getPath()
               : std::filesystem::path(Poco::Path::expand(resolveLogDirectory(_params.directoryName)));
    std::error_code ec;
    const std::filesystem::space_info space = querySpace(path, ec);
    if (ec)
        return false;
    const std::uint64_t need =
        message.size() + _unfinished.size() + std::uint64_t{entity ? entity->bufferedBytes() : 0};
    // Some room beyond the record, so that one record that just fits does not start the wait anew.
    if (space.free < need + kResumeRoom)
        return false;
    _waitingForSpace.store(false);
    if (std::exchange(_waitSaid, false)) {
        _logger.notice(fmt::format("{}: room on the disk again at {} ({} bytes free): writing resumes", _name,
                                   path.string(), space.free));
    }
    return true;
}

bool LoggingResourceController::isFullFor(const std::shared_ptr<EntityIF>& entity, std::uint64_t need,
                                          std::filesystem::space_info& space, bool& asked) {
    // Free, not available: blocks kept for the superuser count as free. The bytes the file still
    // buffers need their room too, or they would be lost when the file closes on a full disk.
    const std::uint64_t free = freeSpaceFor(entity, need, space, asked);
    if (need < free) return false;
    // Only a fresh answer decides that the disk is full (the estimate keeps the margin).
    if (fullDiskOccurs(_fsFullLines, "fs full")) {
        _logger.warning(fmt::format("fs full: path={}: capacity={}, free={}, available={}",
                                    entity->getPath().string(), space.capacity, space.free, space.available));
    }
    _space.entity.reset();
    return true;
}

WriteResult LoggingResourceController::finishWrite(std::shared_ptr<EntityIF>& entity, std::string_view message,
                                                   const WriteResult& result, std::filesystem::space_info& space,
                                                   bool asked, std::uint32_t before) {
    // `result` counts from the start of the message unless `before` bytes of it went earlier.
    const auto len = static_cast<std::uint32_t>(message.size());
    std::uint32_t written = std::min(len, before + result.bytes);
    std::uint32_t remaining = len - written;
    if (result.success) {
        if (remaining == 0) return WriteResult::ok(written);
        return WriteResult::fail(LogFileWriterError::DiskFull, written);
    }
    if (result.error == make_error_code(LogFileWriterError::DiskFull) ||
        result.error == make_error_code(LogFileWriterError::PartialWrite)) {
        if (!asked) {
            std::error_code ec;
            space = querySpace(entity->getPath(), ec);
        }
        _space.entity.reset();
        if (fullDiskOccurs(_fsFullLines, "fs full")) {
            _logger.warning(fmt::format("fs full for path={}: capacity={}, free={}, available={}",
                                        entity->getPath().string(), space.capacity, space.free,
                                        space.available));
        }
        return handleDiskFullReached(entity, message, written, remaining);
    }
    // Closed by another thread before anything was written: the caller takes the next file.
    if (written == 0 && result.error == make_error_code(LogFileWriterError::IsDoneAlready)) return result;
    _logger.error(fmt::format("LoggingResourceController::writeMessage(): {} - Unknown write error occurred", _name));
    return WriteResult::fail(LogFileWriterError::IOError, written);
}

void LoggingResourceController::writeMessages(const std::string_view* records, std::size_t count, std::size_t& next) {
    while (next < count) {
        // A run of records that can go to the file together: none empty (an empty one flushes).
        std::size_t run = 0;
        std::uint64_t total = 0;
        while (next + run < count && !records[next + run].empty() && total < kRunBytes) {
            total += records[next + run].size();
            ++run;
        }
        if (run < 2 || !writeRun(records + next, run, total, next)) {
            writeMessage(records[next]);
            ++next;
        }
    }
}

bool LoggingResourceController::writeRun(const std::string_view* records, std::size_t count, std::uint64_t total,
                                         std::size_t& next) {
    if (_writeSuspended.load() || _waitingForSpace.load() || _noFile.load() || !_collection)
        return false;
    // Near a limit each record takes its own way, as one written alone would.
    const std::uint64_t limit = _maxCapacity.load();
    if (limit != 0 && _collection->size() + total > limit) return false;
    const std::shared_ptr<EntityIF> current = _collection->getCurrentEntity();
    if (!current)
        return false;
    // So is a run that would take the file past its share of the limit.
    const std::uint64_t split = splitSize();
    if (split != 0 && current->getSize() + total > split)
        return false;
    // The file is chosen once for the run: its records are written at the same moment.
    std::shared_ptr<EntityIF> entity;
    if (const auto refused = selectEntity(records[0], entity)) {
        ++next;
        return true;
    }
    std::filesystem::space_info space{};
    bool asked = false;
    const std::uint64_t need = total + std::uint64_t{entity->bufferedBytes()};
    // Room for less than the run: each record decides with a fresh answer, as written alone.
    if (freeSpaceFor(entity, need, space, asked) <= need) return false;
    const WriteResult result = entity->writeMessages(records, count);
    _space.writtenSince += result.bytes;
    if (result.success && result.bytes == total) {
        fullDiskGone();
        next += count;
        return true;
    }
    // Closed by another thread before anything was written: the next file takes them.
    if (!result.success && result.bytes == 0 && result.error == make_error_code(LogFileWriterError::IsDoneAlready)) {
        return false;
    }
    // The records taken whole are done; the one the write stopped in ends as it would alone.
    std::size_t k = 0;
    std::uint64_t before = 0;
    while (k < count && before + records[k].size() <= result.bytes) {
        before += records[k].size();
        ++k;
    }
    next += k;
    if (k == count) return true;
    WriteResult partial = result;
    partial.bytes = 0;
    finishWrite(entity, records[k], partial, space, asked, static_cast<std::uint32_t>(result.bytes - before));
    ++next;
    return true;
}

WriteResult LoggingResourceController::handleDiskFullReached(std::shared_ptr<EntityIF>& entity, std::string_view message,
                                                             std::uint32_t& written, std::uint32_t& remaining) {
    // With removal on, closed files go, oldest first, until the rest of the record and what the
    // file still buffers fit; with it off none goes. Either way the stream stays in the file being
    // written (closing it on a full disk could lose its buffered tail) and waits for room.
    const std::uint64_t need = std::uint64_t{remaining} + entity->bufferedBytes();
    std::uint64_t free = 0;
    bool room = false;
    const std::int32_t passes = _params.afrmRemoveOld ? std::max(_collection->count(), 1) : 0;
    for (std::int32_t pass = 0; pass < passes && !room; ++pass) {
        if (!_collection->removeOldest())
            break;
        std::error_code ec;
        free = querySpace(entity->getPath(), ec).free;
        room = !ec && free > need;
    }
    _space.entity.reset();
    if (!room) {
        std::error_code ec;
        free = querySpace(entity->getPath(), ec).free;
        waitForSpace(entity, free);
        if (written > 0 && written < message.size()) {
            _unfinished.assign(message.substr(written));
            _unfinishedIn = entity;
        }
        return WriteResult::fail(LogFileWriterError::DiskFull, written);
    }
    if (message.empty()) return WriteResult::ok(0);
    // The rest of the record goes into the same file, so the files stay byte-exact end to end.
    const WriteResult result = entity->writeMessage(message.substr(std::min<std::size_t>(written, message.size())));
    written += result.bytes;
    remaining -= std::min(remaining, result.bytes);
    return result;
}

void LoggingResourceController::handleSuspend() {
    _logger.warning(
        fmt::format("LoggingResourceController::handleSuspend(): {} - Maximum capacity reached, suspending", _name));
    _writeSuspended.store(true);
    if (_collection) _collection->onFileSystemUpdate(EntityCollectionIF::MaxCapacityReachedSuspended);
}

void LoggingResourceController::handledDiskFull() {
    if (fullDiskOccurs(_suspendLines, kSuspendLine))
        _logger.warning(
            fmt::format("LoggingResourceController::handleDiskFull(): {} - Disk full, suspending", _name));
    _writeSuspended.store(true);
    if (_collection) _collection->onFileSystemUpdate(EntityCollectionIF::DiskFullSuspended);
}

std::shared_ptr<EntityIF> LoggingResourceController::createEntityWithRetry(int /*attempts*/) {
    if (!_collection) return nullptr;
    return made(_collection->createEntity());
}

std::shared_ptr<EntityIF> LoggingResourceController::createEntity(const std::string& name) {
    if (!_collection) return nullptr;
    // A name refused leaves the file being written as it was: the stream goes on in it.
    return made(_collection->createEntity(name));
}

bool LoggingResourceController::fileRetryDue() {
    if (_spaceFreed.exchange(false))
        return true;
    // A folder that went is looked for every second, without the growing pause: it comes back
    // as soon as its place is free, and nothing but a look tells that.
    if (_collection && _collection->placeLost())
        return platform::clock().now() - _noFileTriedAt >= kPlaceCheckInterval;
    if (platform::clock().now() - _noFileTriedAt < _noFileRetryAfter)
        return false;
    // A failure that lasts is tried less often (a failed open says its own line each time).
    _noFileRetryAfter = std::min<std::chrono::steady_clock::duration>(2 * _noFileRetryAfter, kNoFileRetryMax);
    return true;
}

std::shared_ptr<EntityIF> LoggingResourceController::made(std::shared_ptr<EntityIF> entity) {
    const auto now = platform::clock().now();
    _noFileTriedAt = now;
    if (entity) {
        resume();
        if (_noFile.exchange(false)) {
            _noFileEndedAt = now;
            if (_noFileSaid) {
                _logger.notice(
                    fmt::format("{}: a new file could be made again ({}): writing resumes, {} records "
                                "were dropped meanwhile",
                                _name, entity->getPath().string(), _noFileDropped));
            }
        }
        return entity;
    }
    if (_collection->getCurrentEntity())
        return nullptr;
    if (_collection->placeLost()) {
        // The collection said the folder's loss, and says its return.
        if (!_noFile.exchange(true)) {
            _spaceFreed.store(false);
            _noFileDropped = 0;
        }
        return nullptr;
    }
    std::string reason = _collection->creationFailure();
    if (reason.empty())
        reason = "the file could not be made";
    if (!_noFile.exchange(true)) {
        _spaceFreed.store(false);
        _noFileRetryAfter = kSpaceRecheckInterval;
        // Back within a minute of its end: the same stretch, said already.
        const bool again = _noFileSaid && now - _noFileEndedAt < kFullDiskMerge;
        if (!again) {
            _noFileDropped = 0;
            _noFileSaid = true;
            _logger.warning(
                fmt::format("{}: cannot make a new file in {}: {}: records are dropped until one can be "
                            "made (tried again every few seconds)",
                            _name, Poco::Path::expand(resolveLogDirectory(_params.directoryName)), reason));
        }
    }
    return nullptr;
}

bool LoggingResourceController::isAtMaxCapacity(std::string_view message) {
    const std::uint64_t limit = _maxCapacity.load();
    if (limit == 0 || !_collection) return false;
    if (_collection->size() + message.size() <= limit) return false;
    if (_logger.debug()) _logger.debug(fmt::format("LoggingResourceController::isAtMaxCapacity(): {} - Capacity exceeded", _name));
    return true;
}

bool LoggingResourceController::isAtMaxItems() {
    const std::uint32_t limit = _maxItems.load();
    if (limit == 0 || !_collection) return false;
    const std::int32_t count = _collection->count();
    if (_logger.debug()) {
        _logger.debug(fmt::format("LoggingResourceController::isAtMaxItems(): {} - Current size: {}", _name, count));
    }
    if (count < 0 || static_cast<std::uint32_t>(count) < limit) return false;
    if (_logger.debug()) _logger.debug(fmt::format("LoggingResourceController::isAtMaxItems(): {} - Max items reached", _name));
    return true;
}

bool LoggingResourceController::isAtMaxTimeSpan() {
    if (_maxTimeSpan == 0 || !_collection) return false;
    return _collection->getTimeSpan() >= _maxTimeSpan;
}

void LoggingResourceController::trimToMaxDuration(std::chrono::duration<int> limit) {
    if (limit.count() <= 0 || !_collection || _collection->count() <= 0) return;
    const std::int32_t passes = _collection->count();
    for (std::int32_t i = 0; i < passes; ++i) {
        if (limit.count() >= _collection->getTimeSpan()) return;
        if (_logger.debug()) {
            _logger.debug(fmt::format(
                "LoggingResourceController::trimToMaxDuration(): {} - Removing oldest file to meet max time span criteria",
                _name));
        }
        // Closed files only: the file being written stays, whatever it spans.
        if (!_collection->removeOldest())
            return;
    }
}

void LoggingResourceController::trimToMaxCapacity(std::uint64_t limit) {
    if (limit == 0 || !_collection || _collection->size() <= limit || _collection->count() <= 0) return;
    // Closed files go, oldest first; the file being written is never removed for room. Files
    // make way for the next at a share of the limit (splitSize), so what is left is most of it.
    const std::int32_t passes = _collection->count();
    for (std::int32_t i = 0; i < passes; ++i) {
        if (_logger.debug()) {
            _logger.debug(fmt::format(
                "LoggingResourceController::trimToMaxCapacity(): {} - Removing oldest file to meet max capacity criteria",
                _name));
        }
        if (!_collection->removeOldest())
            return;
        if (_collection->size() <= limit) return;
    }
}

void LoggingResourceController::trimToMaxItems(unsigned limit) {
    if (limit == 0 || !_collection) return;
    // The bound on the passes keeps a count that does not fall (a file that cannot go) from looping.
    for (std::int32_t pass = 0;;) {
        const std::int32_t count = _collection->count();
        if (count <= 0 || static_cast<unsigned>(count) <= limit) return;
        if (_logger.debug()) {
            _logger.debug(fmt::format(
                "LoggingResourceController::trimToMaxItems(): {} - Removing oldest file to meet max items criteria", _name));
        }
        if (!_collection->removeOldest())
            return;
        const std::int32_t after = _collection->count();
        if (after <= 0 || static_cast<unsigned>(after) <= limit) return;
        if (++pass >= after) return;
    }
}

void LoggingResourceController::trimToLimits() {
    if (_maxTimeSpan > 0) trimToMaxDuration(std::chrono::duration<int>(_maxTimeSpan));
    if (_maxCapacity.load() != 0) trimToMaxCapacity(_maxCapacity.load());
    if (_maxItems.load() != 0) trimToMaxItems(_maxItems.load());
}

void LoggingResourceController::updateCollectionLimits() {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingResourceController::updateCollectionLimits(): {}", _name));
    _maxItems.store(_params.afrmFileCount);
    _maxTimeSpan = _params.afrmMaxTimeSpan;
    const std::uint64_t total = _params.afrmTotalSize;
    const std::uint64_t capacity = _params.maxLoggerCapacity;
    _maxCapacity.store(total != 0 && capacity != 0 ? std::min(total, capacity) : (total != 0 ? total : capacity));
    trimToLimits();
}

void LoggingResourceController::setMaxCapacity(unsigned bytes) {
    if (_logger.debug()) _logger.debug(fmt::format("LoggingResourceController::setMaxCapacity({}): {}", bytes, _name));
    _maxCapacity.store(bytes);
    trimToLimits();
}

std::string LoggingResourceController::spanText(std::int32_t seconds) {
    const std::int32_t days = seconds / 86400;
    const std::int32_t hours = seconds % 86400 / 3600;
    const std::int32_t minutes = seconds % 3600 / 60;
    const std::int32_t secs = seconds % 60;
    if (seconds >= 86400) return fmt::format("{}d:{}h:{}m:{}s", days, hours, minutes, secs);
    return fmt::format("{}h:{}m:{}s", hours, minutes, secs);
}

void LoggingResourceController::setMaxTimeSpan(std::chrono::duration<int> seconds) {
    if (_logger.debug()) {
        _logger.debug(fmt::format("LoggingResourceController::setMaxTimeSpan({}): {}", spanText(seconds.count()), _name));
    }
    _maxTimeSpan = seconds.count();
    trimToLimits();
}

void LoggingResourceController::systemClockUpdate(std::chrono::nanoseconds adjustment) {
    if (!_collection) return;
    const EntityIF::TimePoint now = engineNow();
    _collection->visitEntities([&](const std::shared_ptr<EntityIF>& entity) {
        const EntityIF::TimePoint creation = entity->getEntityCreationTime() + adjustment;
        if (creation >= now) return;
        const std::string path = entity->getPath().string();
        if (entity->isOpen()) {
            if (_logger.debug()) {
                _logger.debug(fmt::format("LoggingResourceController::systemClockUpdate(): {} - visiting {} with new time {}",
                                          _name, path, calendarText(creation)));
            }
            entity->setCreationTimes(creation, entity->getEntityLastWriteTime());
        } else {
            const EntityIF::TimePoint lastWrite = entity->getEntityLastWriteTime() + adjustment;
            if (lastWrite < now) {
                entity->setCreationTimes(creation, lastWrite);
                if (_logger.debug()) {
                    _logger.debug(fmt::format(
                        "LoggingResourceController::systemClockUpdate(): {} - visiting closed {} with new times creation {}, "
                        "last accessed {}",
                        _name, path, calendarText(creation), calendarText(lastWrite)));
                }
            }
        }
        if (entity->isCustomFilename()) return;
        try {
            const std::string renamed = LogFileManager::createFilename(creation, _params);
            if (_logger.debug()) {
                _logger.debug(fmt::format("LoggingResourceController::systemClockUpdate() renaming {} to {}", path, renamed));
            }
            entity->renameFile(renamed);
        } catch (const std::exception&) {
            _logger.error(fmt::format("LoggingResourceController::systemClockUpdate(): {} - error renaming {}", _name, path));
        }
    });
}

void LoggingResourceController::closeActive(EntityCollectionIF::OnFileClosedStatus status) {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingResourceController::closeActive(): {}", _name));
    if (!_collection) return;
    if (auto entity = _collection->getCurrentEntity()) _collection->doneWith(entity, status);
}

void LoggingResourceController::clearAllEntities() {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingResourceController::clearAllEntities(): {}", _name));
    if (_collection) _collection->clearAllEntities();
}

void LoggingResourceController::resumeWatch() {
    if (_collection) _collection->resumeWatch();
}

void LoggingResourceController::suspendWatch() {
    if (_collection) _collection->suspendWatch();
}

void LoggingResourceController::updateRotationPoint() {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingResourceController::updateRotationPoint(): {}", _name));
    if (!_collection) return;
    if (auto entity = _collection->getCurrentEntity()) entity->updateRotationPoint();
}

void LoggingResourceController::flush() {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingResourceController::flush(): {}", _name));
    if (!_collection) return;
    if (auto entity = _collection->getCurrentEntity()) entity->writeMessage(std::string_view());
}

void LoggingResourceController::emergencyStop() {
    _writeSuspended.store(true);
    flush();
}

std::size_t LoggingResourceController::fileCount() const {
    if (!_collection) return 0;
    const auto n = _collection->count();
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::string LoggingResourceController::getCurrentLogPathname() {
    if (!_collection) return {};
    auto entity = _collection->getCurrentEntity();
    return entity ? entity->getPath().string() : std::string();
}

void LoggingResourceController::suspend() {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingResourceController::suspend(): {}", _name));
    _writeSuspended.store(true);
}

void LoggingResourceController::resume() {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingResourceController::resume(): {}", _name));
    _writeSuspended.store(false);
    // An enabled logger looks at the disk afresh with its next record.
    _waitingForSpace.store(false);
}

namespace {

template <typename Callback, typename Register>
void registerWithCollection(Poco::Logger& logger, const std::string& name, const char* operation,
                            const std::shared_ptr<EntityCollectionIF>& collection, Callback&& callback,
                            Register&& doRegister) {
    if (logger.trace()) logger.trace(fmt::format("LoggingResourceController::{}(): {}", operation, name));
    if (!collection) {
        logger.error(fmt::format("LoggingResourceController::{}(): {} - Collection not initialized", operation, name));
        throw std::runtime_error("Collection not initialized");
    }
    doRegister(*collection, std::forward<Callback>(callback));
}

}  // namespace

void LoggingResourceController::registerCreationCallback(EntityCollectionIF::CreationCallback callback) {
    registerWithCollection(_logger, _name, "registerCreationCallback", _collection, std::move(callback),
                           [](EntityCollectionIF& c, auto&& cb) { c.registerCreationCallback(std::move(cb)); });
}

void LoggingResourceController::registerCloseCallback(EntityCollectionIF::CloseCallback callback) {
    registerWithCollection(_logger, _name, "registerCloseCallback", _collection, std::move(callback),
                           [](EntityCollectionIF& c, auto&& cb) { c.registerCloseCallback(std::move(cb)); });
}

void LoggingResourceController::registerStatusCallback(EntityCollectionIF::StatusCallback callback) {
    // Files that went below the folder may have made room for a logger that waits for it.
    EntityCollectionIF::StatusCallback watching =
        [this, callback = std::move(callback)](EntityCollectionIF::OnStatus s) {
            if (s == EntityCollectionIF::SpaceMadeAvailable)
                _spaceFreed.store(true);
            if (callback)
                callback(s);
        };
    registerWithCollection(_logger, _name, "registerStatusCallback", _collection, std::move(watching),
                           [](EntityCollectionIF& c, auto&& cb) { c.registerStatusCallback(std::move(cb)); });
}

void LoggingResourceController::withdrawCallbacks() {
    if (!_collection) return;
    _collection->registerCreationCallback([](std::shared_ptr<EntityIF>) {});
    _collection->registerCloseCallback([](EntityCollectionIF::OnFileClosedStatus) { return EntityCollectionIF::Continue; });
    _collection->registerStatusCallback([](EntityCollectionIF::OnStatus) {});
    InotifyManager::getInstance().waitForEventsInHand();
}

}  // namespace zeklog
