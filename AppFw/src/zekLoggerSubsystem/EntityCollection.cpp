#include "zekLoggerSubsystem/EntityCollection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <Poco/Util/Application.h>

#include "platform/Folder.h"
#include "platform/OpenFile.h"
#include "util/TimeConversion.h"
#include "zekLoggerSubsystem/FilePermissions.h"
#include "zekLoggerSubsystem/InotifyManager.h"
#include "zekLoggerSubsystem/LogFileManager.h"
#include "zekLoggerSubsystem/LogFileNames.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

namespace zeklog {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kNanos = 1000000000LL;

std::mutex s_limitsMutex;
FileCountLimits s_limits;

// The registered logging subsystem; none (a tool or test without the application) sets no limit.
LoggingSubsystem* registeredLoggingSubsystem() {
    try {
        return &Poco::Util::Application::instance().getSubsystem<LoggingSubsystem>();
    } catch (const Poco::Exception&) {
        return nullptr;
    }
}

FileCountLimits currentLimits() {
    std::lock_guard<std::mutex> lock(s_limitsMutex);
    FileCountLimits limits = s_limits;
    if (!limits.covers) {
        limits.covers = [](const fs::path& folder) {
            return registeredLoggingSubsystem() != nullptr && LoggingSubsystem::inUserFolder(folder);
        };
    }
    if (!limits.fileCount) {
        limits.fileCount = []() -> std::uint64_t {
            LoggingSubsystem* s = registeredLoggingSubsystem();
            return s != nullptr ? s->getZEKLoggerFileCount(10) : 0;
        };
    }
    if (!limits.cap)
        limits.cap = [] { return LoggingSubsystem::userFolderFileCap(); };
    if (!limits.removeOld) {
        limits.removeOld = [] {
            LoggingSubsystem* s = registeredLoggingSubsystem();
            return s == nullptr || s->removesOldFiles();
        };
    }
    return limits;
}

std::string expandedDirectory(const LoggerParamsBase& params) {
    return Poco::Path::expand(resolveLogDirectory(params.directoryName));
}

}  // namespace

const char* EntityCollectionIF::statusName(OnStatus status) {
    switch (status) {
        case MaxCapacityReachedSuspended: return "MaxCapacityReachedSuspended";
        case MaxTimespanReachedSuspended: return "MaxTimespanReachedSuspended";
        case DiskFullSuspended: return "DiskFullSuspended";
        case SpaceMadeAvailable: return "SpaceMadeAvailable";
    }
    return "Unknown";
}

FileCountLimits FileCountLimits::none() {
    return {[](const fs::path&) { return false; }, []() -> std::uint64_t { return 0; },
            []() -> std::uint64_t { return 0; }, [] { return true; }};
}

void EntityCollection::setFileCountLimits(FileCountLimits limits) {
    std::lock_guard<std::mutex> lock(s_limitsMutex);
    s_limits = std::move(limits);
}

EntityCollection::EntityCollection(LoggerParamsBase& params, const std::string& name, Poco::Logger& logger)
    : InotifyClient(params.name), _params(params), _name(name), _logger(logger), _directory(expandedDirectory(params)) {
    _onEntityCreatedCallback = [this](std::shared_ptr<EntityIF>) {
        if (_logger.trace()) {
            _logger.trace(fmt::format("EntityCollection::noOpCreationCallback(): {} - No-op creation callback called", _name));
        }
    };
    _onFileClosedCallback = [this](OnFileClosedStatus status) {
        if (_logger.trace()) {
            _logger.trace(fmt::format("EntityCollection::noOpClosedCallback(): {} - No-op close callback called with status: {}",
                                      _name, status == EntityClosed ? "Closed" : "Suspended"));
        }
        return Continue;
    };
    _onStatusCallback = [this](OnStatus) {
        if (_logger.trace()) {
            _logger.trace(fmt::format("EntityCollection::OnStatusNoOpCallback(): {} - No-op status callback called", _name));
        }
    };
    if (_logger.trace()) _logger.trace(fmt::format("EntityCollection::EntityCollection(): {} - Creating EntityCollection", _name));
}

EntityCollection::~EntityCollection() {
    InotifyManager& watcher = InotifyManager::getInstance();
    watcher.removeWatch(this);
    watcher.removeBaseDirWatch(this);
}

void EntityCollection::registerCreationCallback(CreationCallback callback) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _onEntityCreatedCallback = std::move(callback);
}

void EntityCollection::registerCloseCallback(CloseCallback callback) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _onFileClosedCallback = std::move(callback);
}

void EntityCollection::registerStatusCallback(StatusCallback callback) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _onStatusCallback = std::move(callback);
}

bool EntityCollection::isOwnFile(const fs::directory_entry& entry) const {
    return entry.is_regular_file() && isOwnedByLogger(entry.path().string(), _params);
}

void EntityCollection::prepareDirectory(bool adopt) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    const fs::path directory = expandedDirectory(_params);
    if (!fs::exists(directory)) {
        if (_logger.debug()) {
            _logger.debug(fmt::format("EntityCollection::initialize(): {} - Directory does not exist, creating: {}", _name,
                                      directory.string()));
        }
        // With the logger's own mode below, the folders above it the board's.
        const platform::MadeFolder made = platform::makeFolder(directory.string(), 0700);
        if (!made.ok)
            throw fs::filesystem_error(made.line, directory, std::make_error_code(std::errc::io_error));
    }
    if (!fs::is_directory(directory))
        throw fs::filesystem_error("not a folder", directory,
                                   std::make_error_code(std::errc::not_a_directory));
    const fs::perms perms = _params.directoryPermissions;
    if (_logger.debug()) {
        _logger.debug(fmt::format("EntityCollection::initialize(): {} - Directory permissions: {}({})", _name,
                                  permsToOctal(perms), permsToString(perms)));
    }
    if (perms == fs::perms::none) {
        _logger.error(fmt::format("EntityCollection::initialize(): {} - Invalid directory permissions: {}", _name,
                                  permsToOctal(perms)));
    } else {
        // Set on the folder itself, never through a link at its name (to a folder elsewhere).
        const int fd = platform::openFolder(directory.string(), O_NOFOLLOW);
        if (fd < 0 || ::fchmod(fd, static_cast<mode_t>(perms)) != 0) {
            _logger.warning(
                fmt::format("EntityCollection::initialize(): {} - the mode of {} is left as it is: {}", _name,
                            directory.string(), std::strerror(errno)));
        }
        if (fd >= 0)
            ::close(fd);
    }
    // A folder that an earlier version wrote holds the logger's files without marks; a folder
    // made or found later takes over nobody's files.
    if (!(adopt && adoptUnmarkedFiles(directory.string(), _params)))
        markOwned(directory.string(), _params.name);
    struct stat st {};
    if (::stat(directory.c_str(), &st) == 0) {
        _folderKnown = true;
        _folderDevice = st.st_dev;
        _folderInode = st.st_ino;
    }
}

EntityCollection::FolderState EntityCollection::folderState() const {
    struct stat st {};
    if (::stat(_directory.c_str(), &st) != 0) {
        const int err = errno;
        struct stat link {};
        // A link that leads nowhere takes the place as much as a file does.
        return err == ENOENT && ::lstat(_directory.c_str(), &link) != 0 ? FolderState::Missing
                                                                        : FolderState::NotAFolder;
    }
    if (!S_ISDIR(st.st_mode))
        return FolderState::NotAFolder;
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_folderKnown && (st.st_dev != _folderDevice || st.st_ino != _folderInode))
        return FolderState::Replaced;
    return FolderState::InPlace;
}

void EntityCollection::sayLoss(FolderState state, const std::shared_ptr<EntityIF>& closed, bool fileOnly) {
    if (fileOnly) {
        // Once for a file, whichever of the watcher and the writer sees it first.
        {
            std::lock_guard<std::recursive_mutex> lock(_mutex);
            if (!_removalSaid.expired() && !_removalSaid.owner_before(closed) &&
                !closed.owner_before(_removalSaid))
                return;
            _removalSaid = closed;
        }
        _logger.warning(
            fmt::format("{}: {} was removed while it was being written: it is closed, and recording goes "
                        "on in a new file",
                        _name, closed->getPath().string()));
        return;
    }
    if (_lossSaid.exchange(true))
        return;
    if (closed) {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        _removalSaid = closed;
    }
    const char* what = state == FolderState::Missing    ? "was removed"
                       : state == FolderState::Replaced ? "was moved or replaced"
                                                        : "was removed and something else is in its place";
    std::string text = fmt::format("{}: its folder {} {}", _name, _directory.string(), what);
    if (closed)
        text += fmt::format("; {} is closed", closed->getPath().string());
    _logger.warning(text + ": recording stops until the folder is there again");
}

bool EntityCollection::checkPlace() {
    std::lock_guard<std::recursive_mutex> place(_placeMutex);
    const FolderState state = folderState();
    if (state != FolderState::InPlace)
        return restorePlace(state, false);
    const std::shared_ptr<EntityIF> active = getCurrentEntity();
    if (active && active->removedWhileOpen()) {
        sayLoss(state, active, true);
        doneWith(active, EntityClosedDueToFileDeletion);
    }
    // The folder that went is back where it was (moved away and back).
    if (_placeLost.exchange(false) && _lossSaid.exchange(false))
        _logger.notice(
            fmt::format("{}: its folder {} is there again: recording resumes", _name, _directory.string()));
    return true;
}

bool EntityCollection::restorePlace(FolderState state, bool quiet) {
    const std::shared_ptr<EntityIF> active = getCurrentEntity();
    if (!quiet)
        sayLoss(state, active, false);
    // Nothing more goes into a file whose folder went, nor into one in a folder that is not the
    // logger's any more.
    if (active)
        doneWith(active, quiet ? EntityClosed : EntityClosedDueToFileDeletion);
    if (state == FolderState::NotAFolder) {
        _placeLost.store(true);
        return false;
    }
    try {
        prepareDirectory();
        InotifyManager::getInstance().replaceBaseDirWatch(_directory, this);
    } catch (const std::exception& e) {
        if (_logger.debug())
            _logger.debug(fmt::format("EntityCollection::restorePlace(): {} - {}", _name, e.what()));
        _placeLost.store(true);
        return false;
    }
    updateCachedSize();
    _placeLost.store(false);
    if (_lossSaid.exchange(false))
        _logger.notice(
            fmt::format("{}: its folder {} was made again: recording resumes", _name, _directory.string()));
    return true;
}

bool EntityCollection::initialize() {
    if (_initialized.load()) return true;
    try {
        prepareDirectory(true);
        // The watcher's thread holds its own lock while it reports deletions, and those take ours:
        // registering under our lock could leave each thread waiting for the other.
        resumeWatch();
        updateCachedSize();
        _initialized.store(true);
        return true;
    } catch (const std::exception& e) {
        _logger.error(fmt::format("EntityCollection::initialize(): {} - Initialization failed: recursive_directory_iterator({}) {}",
                                  _name, _directory.string(), e.what()));
    } catch (...) {
        _logger.error(fmt::format("EntityCollection::initialize(): {} - Initialization failed with unknown error", _name));
    }
    return false;
}

// Now on the system clock, which file stamps follow: the logger's own clock less the leap seconds.
static std::int64_t wallNow() {
    return (engineNow() - std::chrono::seconds(TimeConversion::_leap_S.load())).time_since_epoch().count();
}

std::vector<EntityCollection::OrderedFile> EntityCollection::orderedFiles(const fs::path& skip,
                                                                          bool* skipSeen, bool scan) const {
    std::vector<OrderedFile> files;
    std::error_code ec;
    fs::recursive_directory_iterator it(_directory, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        try {
            std::error_code entryError;
            if (!it->is_regular_file(entryError) || !isOwnedByLogger(it->path().string(), _params))
                continue;
            // The same file under another spelling of its path (a doubled slash in a setting) is
            // skipped too; only an entry of its name is asked of the file system.
            if (!skip.empty() && (it->path() == skip || (it->path().filename() == skip.filename() &&
                                                         fs::equivalent(it->path(), skip, entryError)))) {
                if (skipSeen != nullptr)
                    *skipSeen = true;
                continue;
            }
            OrderedFile file;
            file.path = it->path();
            const std::string path = file.path.string();
            struct stat st {};
            if (::stat(path.c_str(), &st) != 0) {
                if (scan) {
                    _logger.error(fmt::format(
                        "EntityCollection::updateCachedSize(): {} - Error getting file size for {}: {}",
                        _name, path, std::strerror(errno)));
                }
                // Still counted; with no stamp it stands among the oldest.
                file.size = it->file_size(entryError);
                if (entryError)
                    file.size = 0;
            } else {
                file.size = static_cast<std::uint64_t>(st.st_size);
                file.stamp = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNanos + st.st_mtim.tv_nsec;
            }
            if (const auto sequence = fileSequence(path)) {
                file.sequenced = true;
                file.sequence = *sequence;
            }
            files.push_back(std::move(file));
        } catch (const std::exception&) {
            if (scan) {
                _logger.error(
                    fmt::format("EntityCollection::updateCachedSize(): {} - Error processing file: {}", _name,
                                it->path().string()));
            }
        }
    }
    if (ec && scan) {
        _logger.error(fmt::format("EntityCollection::updateCachedSize(): {} - Error processing directory: {}",
                                  _name, _directory.string()));
    }
    // Of equal places (none), the earlier stamp, then the walk's order.
    std::stable_sort(files.begin(), files.end(), [](const OrderedFile& a, const OrderedFile& b) {
        if (a.sequenced != b.sequenced)
            return !a.sequenced;
        if (a.sequenced && a.sequence != b.sequence)
            return a.sequence < b.sequence;
        return a.stamp < b.stamp;
    });
    return files;
}

std::int64_t EntityCollection::spanStart(const std::vector<OrderedFile>& files, std::int64_t now) {
    if (files.empty())
        return kUnset;
    for (const OrderedFile& file : files) {
        if (file.stamp <= now)
            return file.stamp;
    }
    return now;
}

void EntityCollection::restamp(std::vector<OrderedFile>& files, std::int64_t now) const {
    // A file stamped before a file written ahead of it (the clock was set back meanwhile, or had
    // not been set yet) ended no later than the next file whose stamp is in order, or now: that is
    // its stamp from here on, on the disk too, so that it is judged by no more than it can be
    // worth once the file before it is gone, after a restart as well. A stamp ahead of now says
    // nothing of the files after it.
    std::int64_t floor = INT64_MIN;
    std::vector<OrderedFile*> behind;
    const auto settle = [&](std::int64_t stamp) {
        for (OrderedFile* file : behind) {
            const struct timespec times[2] = {
                {0, UTIME_OMIT}, {static_cast<time_t>(stamp / kNanos), static_cast<long>(stamp % kNanos)}};
            if (::utimensat(AT_FDCWD, file->path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0 &&
                _logger.debug()) {
                _logger.debug(
                    fmt::format("EntityCollection::updateCachedSize(): {} - {} is stamped before a file "
                                "written ahead of it: stamped as the next in order",
                                _name, file->path.string()));
            }
            file->stamp = stamp;
        }
        behind.clear();
    };
    for (OrderedFile& file : files) {
        if (file.stamp > now)
            continue;
        if (file.stamp < floor) {
            behind.push_back(&file);
            continue;
        }
        floor = file.stamp;
        settle(floor);
    }
    settle(now);
}

void EntityCollection::updateCachedSize() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    std::error_code ec;
    if (!fs::exists(_directory, ec)) {
        if (_logger.debug()) _logger.debug(fmt::format("EntityCollection::updateCachedSize(): {} - Directory does not exist", _name));
        _cachedNumFiles = 0;
        _cachedClosedFilesSize = 0;
        _timeSpanStart = kUnset;
        return;
    }
    const fs::path active = _currentEntity ? _currentEntity->getPath() : fs::path();
    bool activeSeen = false;
    std::vector<OrderedFile> closed = orderedFiles(active, &activeSeen, true);
    const std::int64_t now = wallNow();
    std::uint64_t bytes = 0;
    for (const OrderedFile& file : closed) {
        bytes += file.size;
        if (file.sequenced)
            _nextSequence = std::max(_nextSequence, file.sequence + 1);
    }
    restamp(closed, now);
    const std::int32_t files = static_cast<std::int32_t>(closed.size()) + (activeSeen ? 1 : 0);
    _cachedNumFiles = files;
    _cachedClosedFilesSize = bytes;
    if (_logger.debug()) {
        _logger.debug(fmt::format("EntityCollection::updateCachedSize(): {} - Updated _cachedClosedFilesSize({}), _cachedNumFiles({})",
                                  _name, bytes, files));
    }
    if (closed.empty()) {
        if (_logger.debug()) {
            _logger.debug(fmt::format("EntityCollection::updateCachedSize(): {} - No files found for timespan calculation", _name));
        }
        _timeSpanStart = kUnset;
        return;
    }
    _timeSpanStart = spanStart(closed, now);
    if (_logger.debug()) {
        _logger.debug(
            fmt::format("EntityCollection::updateCachedSize(): {} - Time span calculated: {} seconds", _name,
                        getTimeSpan()));
    }
}

void EntityCollection::bookTimeSpan(const std::shared_ptr<EntityIF>& entity) {
    // The first closed file starts the span; one stamped ahead of now starts it now.
    if (_timeSpanStart.load() == kUnset)
        _timeSpanStart = std::min(entity->getEntityCreationTime().time_since_epoch().count(), wallNow());
}

bool EntityCollection::closeAndBook(const std::shared_ptr<EntityIF>& entity) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    const std::uint64_t size = entity->getSize();
    if (_logger.debug()) {
        _logger.debug(
            fmt::format("EntityCollection::doneWith(): {} - Closing current entity, size: {}", _name, size));
    }
    // Bytes are booked once: by the close that ends the file, or for the active file whose writer
    // gave up by itself. A second close of a file (a command beside the writer's own rotation)
    // books nothing.
    const bool active = entity == _currentEntity;
    const bool closed = entity->close();
    if (closed || active)
        _cachedClosedFilesSize += size;
    if (_logger.debug()) {
        _logger.debug(fmt::format("EntityCollection::doneWith(): {} - size({}), _cachedClosedFilesSize({})",
                                  _name, size, _cachedClosedFilesSize.load()));
    }
    // What is at the path now may be another's (the file was removed under the writer).
    if (size == 0 && isOwnedByLogger(entity->getPath().string(), _params)) {
        std::error_code ignored;
        fs::remove(entity->getPath(), ignored);
    }
    bookTimeSpan(entity);
    if (active) {
        if (_logger.debug())
            _logger.debug(fmt::format("EntityCollection::doneWith(): {} - Resetting current entity", _name));
        _currentEntity.reset();
    }
    return closed;
}

EntityCollectionIF::OnFileClosedReturnCode EntityCollection::doneWith(std::shared_ptr<EntityIF> entity,
                                                                      OnFileClosedStatus status) {
    if (_logger.trace())
        _logger.trace(fmt::format("EntityCollection::doneWith(): {} - Entity marked as done", _name));
    CloseCallback callback;
    bool closed = false;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        closed = closeAndBook(entity);
        callback = _onFileClosedCallback;
    }
    InotifyManager::getInstance().removeWatch(this);
    if (!closed) return Continue;
    return callback(status == EntityClosedDueToFileDeletion ? EntityClosedDueToFileDeletion : EntityClosed);
}

std::pair<EntityCollectionIF::OnFileClosedReturnCode, bool> EntityCollection::isDone_Continue(
    std::shared_ptr<EntityIF>& entity, bool atLimit) {
    if (!entity) {
        _logger.critical(fmt::format("EntityCollection::isDone_Continue(): {} - called with null entity", _name));
        return {Continue, false};
    }
    CloseCallback callback;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        const auto [done, closedNow] = entity->isDone();
        if (!(done && closedNow)) {
            if (_logger.trace()) _logger.trace(fmt::format("EntityCollection::isDone_Continue(): {} - Entity did not close", _name));
            return {Continue, false};
        }
        if (entity == _currentEntity) {
            _cachedClosedFilesSize += entity->getSize();
            bookTimeSpan(entity);
            _currentEntity.reset();
        }
        callback = _onFileClosedCallback;
    }
    if (_logger.debug()) _logger.debug(fmt::format("EntityCollection::isDone_Continue(): {} - Entity transitioned to closed", _name));
    InotifyManager::getInstance().removeWatch(this);
    return {callback(atLimit ? EntityClosedSuspended : EntityClosed), true};
}

std::shared_ptr<EntityIF> EntityCollection::createEntity() {
    return makeEntity(std::string(), true);
}

std::shared_ptr<EntityIF> EntityCollection::createEntity(const std::string& name) {
    return makeEntity(name, true);
}

std::shared_ptr<EntityIF> EntityCollection::continueInNextEntity() {
    return makeEntity(std::string(), false);
}

std::shared_ptr<EntityIF> EntityCollection::makeEntity(const std::string& name, bool reportClose) {
    if (_logger.trace()) {
        _logger.trace(fmt::format("EntityCollection::createEntity(): {} - Creating new entity({}) for collection", _name, name));
    }
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        _creationFailure.clear();
    }
    // Each new file (a rotation, a split) looks first that its folder is the logger's.
    if (!checkPlace()) {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        _creationFailure =
            fmt::format("its folder {} was removed and something else is in its place", _directory.string());
        return {};
    }
    std::string refusal;
    if (!roomUnderCap(refusal)) {
        if (_logger.debug())
            _logger.debug(fmt::format("EntityCollection::createEntity(): {} - {}", _name, refusal));
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        _creationFailure = refusal;
        return {};
    }
    // The resource controller says a failure once a stretch with its reason; a logger that
    // cannot make a file tries again every second, so these lines stay below the shipped level.
    // A name a command gave is tried once: its fault is said here.
    const auto failed = [this, &name](const std::string& text) {
        const std::string line = fmt::format("EntityCollection::createEntity(): {} - {}", _name, text);
        if (!name.empty())
            _logger.error(line);
        else if (_logger.debug())
            _logger.debug(line);
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        _creationFailure = text;
    };
    auto entity = std::make_shared<LogFileManager>(_params);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            std::shared_ptr<EntityIF> previous;
            bool closed = false;
            CloseCallback callback;
            {
                std::lock_guard<std::recursive_mutex> lock(_mutex);
                _params.fileSequence = _nextSequence;
                entity->createActiveFile(name);
                ++_nextSequence;
                ++_cachedNumFiles;
                previous = _currentEntity;
                if (previous) {
                    if (_logger.debug()) {
                        _logger.debug(
                            fmt::format("EntityCollection::createEntity(): {} - Current entity ({}) already "
                                        "exists, closing it",
                                        _name, previous->getPath().string()));
                    }
                    // Booked while it is still the active file, in the same hold of the lock as the
                    // swap: a scan (the watcher's, after a removal) that met it neither active nor
                    // booked would count its bytes twice, and the next trim would remove a file more
                    // than the new data needs.
                    closed = closeAndBook(previous);
                    callback = _onFileClosedCallback;
                }
                _currentEntity = entity;
            }
            if (previous) {
                InotifyManager::getInstance().removeWatch(this);
                if (reportClose && closed)
                    callback(EntityClosed);
            }
            break;
        } catch (const LogFilePathTooLongException& e) {
            failed(fmt::format("Path too long: {}", e.what()));
            return {};
        } catch (const BadFileNameException& e) {
            failed(fmt::format("Bad filename: {}", e.what()));
            return {};
        } catch (const LogFileException& e) {
            failed(fmt::format("File creation error. Disk assumed full. {}", e.what()));
            if (attempt == 1)
                return {};
        } catch (const std::exception& e) {
            failed(fmt::format("Unexpected error creating entity: {}", e.what()));
            return {};
        }
    }
    if (_logger.debug()) _logger.debug(fmt::format("EntityCollection::createEntity(): {} - Successfully created new entity", _name));
    CreationCallback callback;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        callback = _onEntityCreatedCallback;
    }
    callback(entity);
    try {
        InotifyManager::getInstance().registerFileWatch(entity->getPath(), this);
    } catch (const std::exception& e) {
        _logger.error(fmt::format("EntityCollection::createEntity(): {} - {}", _name, e.what()));
    }
    if (_logger.debug()) {
        _logger.debug(fmt::format("EntityCollection::createEntity(): {} - Created new entity, _cachedNumFiles({})", _name,
                                  _cachedNumFiles.load()));
    }
    // The file made here, even when another thread has closed it meanwhile: the caller's write
    // then finds it done and takes the next file.
    return entity;
}

bool EntityCollection::roomUnderCap(std::string& refusal) {
    const FileCountLimits limits = currentLimits();
    if (!limits.covers(_directory))
        return true;
    const std::uint64_t cap = limits.cap();
    const std::uint64_t files = cap == 0 ? 0 : limits.fileCount();
    if (cap == 0 || files < cap)
        return true;
    if (!limits.removeOld()) {
        refusal = fmt::format(
            "the user log folder holds {} files, its cap of {}, and par.log.rot.rmold is off", files, cap);
        return false;
    }
    // Only the logger's own closed files may go, and only when that brings the folder under its
    // cap: the other files are not the logger's to remove, and its recordings would go for nothing.
    // Counted afresh (the cached count follows creations only as the watcher reports them): the
    // folder is at its cap, which is rare, and a walk of the logger's own folder is small beside it.
    const std::uint64_t excess = files - cap + 1;
    std::uint64_t own = 0;
    {
        const std::shared_ptr<EntityIF> active = getCurrentEntity();
        const fs::path activePath = active ? active->getPath() : fs::path();
        std::error_code ec;
        for (fs::recursive_directory_iterator it(_directory, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code entryError;
            if (it->is_regular_file(entryError) && isOwnedByLogger(it->path().string(), _params) &&
                it->path() != activePath)
                ++own;
        }
    }
    if (own < excess) {
        refusal = fmt::format(
            "the user log folder holds {} files, its cap of {}, and only {} of them are the "
            "logger's own closed files",
            files, cap, own);
        return false;
    }
    for (std::uint64_t i = 0; i < excess; ++i) {
        if (!removeOldest()) {
            refusal = fmt::format(
                "the user log folder holds {} files, its cap of {}, and a file of the logger "
                "could not be removed",
                files - i, cap);
            return false;
        }
    }
    return true;
}

std::string EntityCollection::creationFailure() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _creationFailure;
}

std::shared_ptr<EntityIF> EntityCollection::getCurrentEntity() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _currentEntity;
}

fs::path EntityCollection::findOldestFile(const fs::path& skip) const {
    const std::vector<OrderedFile> files = orderedFiles(skip);
    const fs::path oldest = files.empty() ? fs::path() : files.front().path;
    if (_logger.debug()) {
        _logger.debug(oldest.empty()
                          ? fmt::format("EntityCollection::findOldestFile(): {} - No files found", _name)
                          : fmt::format("EntityCollection::findOldestFile(): {} - Found oldest file: {}", _name, oldest.string()));
    }
    return oldest;
}

bool EntityCollection::removeOldest() {
    // The file being written is left out: its bytes are the newest the logger has, and a logger
    // that removed it would go on in a new file with nothing kept behind it.
    const std::shared_ptr<EntityIF> active = getCurrentEntity();
    const std::vector<OrderedFile> files = orderedFiles(active ? active->getPath() : fs::path());
    if (files.empty()) {
        if (_logger.debug())
            _logger.debug(
                fmt::format("EntityCollection::removeOldest(): {} - No files found to remove", _name));
        return false;
    }
    const OrderedFile& oldest = files.front();
    if (_logger.debug())
        _logger.debug(fmt::format("EntityCollection::removeOldest(): {} - Removing file: {}", _name,
                                  oldest.path.string()));
    return removeClosedFile(oldest.path);
}

bool EntityCollection::removeClosedFile(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    const std::uintmax_t known = ec ? 0 : size;
    const bool removed = fs::remove(path, ec);
    if (ec) {
        _logger.error(fmt::format("EntityCollection::removeOldest(): {} - Failed to remove file: {}", _name, ec.message()));
        return false;
    }
    if (removed) {
        noteRemoval(path, known);
        updateCachedSize();
    }
    return removed;
}

void EntityCollection::noteRemoval(const fs::path& path, std::uintmax_t size) const {
    // Logged data going away is worth a line at the shipped level.
    _logger.notice(fmt::format("{}: removed {} ({} bytes) to keep the logger within its limits", _name, path.string(), size));
}

void EntityCollection::clearAllEntities() {
    std::shared_ptr<EntityIF> active;
    fs::path activePath;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        active = _currentEntity;
        activePath = active ? active->getPath() : fs::path();
        std::vector<fs::path> doomed;
        if (fs::exists(_directory)) {
            for (const auto& entry : fs::recursive_directory_iterator(_directory)) {
                if (isOwnFile(entry) && entry.path() != activePath) doomed.push_back(entry.path());
            }
        }
        for (const fs::path& path : doomed) {
            if (_logger.debug()) _logger.debug(fmt::format("EntityCollection::clearAllEntities(): {} - Removing file: {}", _name, path.string()));
            fs::remove(path);
        }
    }
    // Closing takes the watcher's lock, and the watcher's thread may be waiting for ours to report
    // the removals above: the active file is closed without our lock.
    if (active) {
        doneWith(active, EntityClosed);
        if (_logger.debug()) {
            _logger.debug(fmt::format("EntityCollection::clearAllEntities(): {} - Removed current entity: {}", _name,
                                      activePath.string()));
        }
        fs::remove(activePath);
    }
    updateCachedSize();
}

void EntityCollection::visitEntities(const std::function<void(std::shared_ptr<EntityIF>)>& visitor) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    int visited = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(_directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        if (!it->is_regular_file(entryError) || !isOwnedByLogger(it->path().string(), _params)) continue;
        if (_logger.debug()) {
            _logger.debug(fmt::format("EntityCollection::visitEntities(): {} - Visiting file: {}", _name, it->path().string()));
        }
        auto entity = std::make_shared<LogFileManager>(_params);
        try {
            entity->manageFile(it->path().string());
        } catch (const std::exception& e) {
            _logger.error(fmt::format("EntityCollection::visitEntities(): {} - {}", _name, e.what()));
            continue;
        }
        visitor(entity);
        ++visited;
    }
    if (_logger.debug()) _logger.debug(fmt::format("EntityCollection::visitEntities(): {} - Visited {} entities", _name, visited));
}

std::uint64_t EntityCollection::size() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    const std::uint64_t current = _currentEntity ? _currentEntity->getSize() : 0;
    const std::uint64_t cached = _cachedClosedFilesSize.load();
    if (_logger.debug()) {
        _logger.debug(fmt::format("EntityCollection::size(): {} - Total size: {} (cached: {}, current: {})", _name,
                                  cached + current, cached, current));
    }
    return cached + current;
}

std::int32_t EntityCollection::count() const { return _cachedNumFiles.load(); }

std::int64_t EntityCollection::getTimeSpan() const {
    const std::int64_t start = _timeSpanStart.load();
    if (start == kUnset)
        return 0;
    const std::int64_t now = wallNow();
    return now > start ? (now - start) / kNanos : 0;
}

void EntityCollection::onFileSystemUpdate(OnStatus status) {
    if (_logger.debug()) _logger.debug(fmt::format("EntityCollection::onFileSystemUpdate({}): {}", statusName(status), _name));
    StatusCallback callback;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        callback = _onStatusCallback;
    }
    callback(status);
}

void EntityCollection::suspendWatch() {
    if (_logger.debug()) _logger.debug(fmt::format("EntityCollection::suspendWatch(): {} - Suspending watch", _name));
    InotifyManager::getInstance().removeBaseDirWatch(this);
}

void EntityCollection::resumeWatch() {
    if (_logger.debug()) _logger.debug(fmt::format("EntityCollection::resumeWatch(): {} - Resuming watch", _name));
    std::lock_guard<std::recursive_mutex> place(_placeMutex);
    const FolderState state = folderState();
    if (state != FolderState::InPlace) {
        if (_logger.debug()) {
            _logger.debug(fmt::format("EntityCollection::resumeWatch(): {} - Directory does not exist, creating: {}", _name,
                                      _directory.string()));
        }
        // A folder a command emptied or removed (a clear of the storage) is made again with the
        // configured permissions, and watched anew: the old watch went with the old folder.
        restorePlace(state, true);
        return;
    }
    InotifyManager::getInstance().registerBaseDirWatch(_directory, this);
}

void EntityCollection::onFileDeleted(unsigned count) {
    if (_logger.trace()) {
        _logger.trace(fmt::format("EntityCollection::onFileDeleted({}): {} - File(s) deleted detected", count, _name));
    }
    updateCachedSize();
    StatusCallback callback;
    {
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        callback = _onStatusCallback;
    }
    callback(SpaceMadeAvailable);
}

void EntityCollection::onMoveEvent(unsigned count) {
    if (_logger.trace()) _logger.trace(fmt::format("{} EntityCollection::onMoveEvent(): {} - File(s) move detected", _name, count));
    updateCachedSize();
}

void EntityCollection::onWatchedFileDeleted(const fs::path& path) {
    if (_logger.trace()) {
        _logger.trace(fmt::format("EntityCollection::onWatchedFileDeleted(): {} - onWatchedFileDeleted(): File event detected for {}",
                                  _name, path.string()));
    }
    std::shared_ptr<EntityIF> active = getCurrentEntity();
    if (active && active->getPath() == path) {
        // A late report, after the next file was made under the same name (the first name of an
        // hour is free again once its file is gone), is of the earlier file: this one is there.
        std::error_code ec;
        if (fs::exists(fs::symlink_status(path, ec)) && !active->removedWhileOpen()) {
            if (_logger.debug()) {
                _logger.debug(fmt::format("EntityCollection::onWatchedFileDeleted(): {} - {} is there again, the report is "
                                          "of an earlier file",
                                          _name, path.string()));
            }
            return;
        }
        if (_logger.debug()) {
            _logger.debug(fmt::format("EntityCollection::onWatchedFileDeleted(): {} - Current file deleted, marking as done", _name));
        }
        // The folder is made again by the writer's next file (a restoration takes the watcher's
        // lock, which this thread holds).
        const FolderState state = folderState();
        sayLoss(state, active, state == FolderState::InPlace);
        doneWith(active, EntityClosedDueToFileDeletion);
    }
}

}  // namespace zeklog
