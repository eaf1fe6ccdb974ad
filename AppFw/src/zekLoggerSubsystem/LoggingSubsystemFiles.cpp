// The log storage: the folders, the internal image's mount, and the removals the TOLK verbs ask for.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include "config/ConfigUtil.h"
#include "leds/LedCollection.h"
#include "loggers/DebugLogger.h"
#include "platform/AppendFile.h"
#include "platform/CommandRunner.h"
#include "platform/Folder.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"
#include "util/RealPlace.h"
#include "util/SharedLogStretch.h"
#include "zekLoggerSubsystem/HollisFileDeletionMonitor.h"
#include "zekLoggerSubsystem/LoggerParams.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"
#include "zekLoggerSubsystem/ZekLoggerMsg.h"
#include "zekLoggerSubsystem/loggers/ZekMessageLogger.h"

namespace zeklog {

std::string LoggingSubsystem::_zekLoggerBaseDir;
const std::string LoggingSubsystem::InternalFileSystemTmpMountScriptPath = "internal_file_system.file_system_tmp_mount_script_path";
const std::string LoggingSubsystem::InternalFileSystemSizePath = "internal_file_system.image_size_mb";
const std::string LoggingSubsystem::InternalFileSystemMountPoint = "internal_file_system.mount_point";
const std::string LoggingSubsystem::InternalFileSystemImagePath = "internal_file_system.image_file_name";

namespace {

namespace fs = std::filesystem;

constexpr int kCantRemove = 26;
constexpr int kNotFound = 37;
constexpr int kClearedPattern = 6;
constexpr auto kSettle = std::chrono::milliseconds(100);

// The subsystem's logger as it stands: made through DebugLogger only when no subsystem made it
// (a second getLogger would put back the channel someone set on it).
Poco::Logger& logger() {
    if (Poco::Logger* existing = Poco::Logger::has("LoggingSubsystem")) return *existing;
    return DebugLogger::getInstance().getLogger("LoggingSubsystem");
}

const char* operationText(LoggingSubsystem::FileSystemOperation op) {
    switch (op) {
        case LoggingSubsystem::MountInternalFileSystem: return "MountInternalFileSystem";
        case LoggingSubsystem::UnmountInternalFileSystem: return "UnmountInternalFileSystem";
    }
    return "Unknown";
}

bool present(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Removes every entry of folder and what lies below it; the folder stays. A link is removed
// itself, never followed. Errors are thrown.
void removeEntriesOf(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
    for (const auto& entry : entries) fs::remove_all(entry);
}

// Closes a descriptor when it goes.
struct Descriptor {
    int fd;
    ~Descriptor() { ::close(fd); }
};

// Removes the entry leaf of folder and, for a folder, everything below it. Every step is taken
// from the descriptor of the folder above it and a link is removed itself, so nothing outside is
// reached even if a link takes the place of a folder meanwhile. False with errno on a failure.
bool removeEntryAt(int folder, const std::string& leaf) {
    struct stat st {};
    if (::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISDIR(st.st_mode))
        return ::unlinkat(folder, leaf.c_str(), 0) == 0;
    const int inner = platform::openFolderAt(folder, leaf);
    if (inner < 0)
        return false;
    DIR* dir = ::fdopendir(inner);
    if (dir == nullptr) {
        ::close(inner);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    bool removed = true;
    for (const auto& n : names)
        removed = removeEntryAt(::dirfd(dir), n) && removed;
    const int error = errno;
    ::closedir(dir);
    if (!removed) {
        errno = error;
        return false;
    }
    return ::unlinkat(folder, leaf.c_str(), AT_REMOVEDIR) == 0;
}

// The record LED's manager as it is now, or nothing without the MCU link.
std::optional<leds::LedCollection::ManagerRec> recordLed() {
    try {
        return leds::LedCollection::getLedCollection().rec;
    } catch (const std::exception& e) {
        logger().error(fmt::format("LoggingSubsystem: no record LED: {}", e.what()));
        return std::nullopt;
    }
}

}  // namespace

std::string to_string(LoggingSubsystem::FileSystemOperation op) {
    switch (op) {
        case LoggingSubsystem::MountInternalFileSystem: return "Mount";
        case LoggingSubsystem::UnmountInternalFileSystem: return "Unmount";
    }
    return "Unknown";
}

std::string LoggingSubsystem::boardPath(const std::string& configured) {
    if (configured.empty()) return {};
    if (configured.front() == '~') return Poco::Path::expand(platform::resolve(configured));
    return platform::rooted(Poco::Path::expand(configured));
}

std::string LoggingSubsystem::baseDir() {
    const std::string base = boardPath(_zekLoggerBaseDir);
    return base.empty() ? base : fs::path(base).lexically_normal().string();
}

bool LoggingSubsystem::removableFolder(const fs::path& folder, const char* what) {
    const char* reason = nullptr;
    if (folder.empty()) {
        reason = "no folder is configured";
    } else if (!folder.is_absolute()) {
        reason = "the folder is relative";
    } else {
        for (const auto& part : folder) {
            if (part == "..") reason = "the folder holds a \"..\" element";
        }
        const fs::path normal = fs::path(folder.lexically_normal().string() + "/").lexically_normal();
        const std::string root = platform::rootDir().empty() ? "/" : platform::rootDir();
        if (!reason && (normal == fs::path("/") || normal == fs::path(root + "/").lexically_normal())) {
            reason = "the folder is the root folder";
        }
    }
    if (reason) {
        logger().error(fmt::format("LoggingSubsystem: {} skipped for '{}': {}", what, folder.string(), reason));
        return false;
    }
    return true;
}

// ---- set-up ----

void LoggingSubsystem::setupFileSystem() {
    Poco::Logger& log = logger();
    if (log.trace()) log.trace("LoggingSubsystem::setupFileSystem()");
    manageInternalLoggerFileSystems(MountInternalFileSystem);
    if (log.debug()) log.debug("LoggingSubsystem::setupFileSystem(): Creating directory structure for logging.");
    const std::string base = baseDir();
    // Without a destination, or with the base folder itself as one, a link has nothing to point
    // at: the base folder stays a plain folder (removing it would lose the user's files).
    if (_blk_d_destination.empty() || base.empty() ||
        fs::path(_blk_d_destination).lexically_normal() == fs::path(base)) {
        log.warning(fmt::format("LoggingSubsystem::setupFileSystem(): no destination of its own for '{}', kept as a folder",
                                base));
        if (!base.empty()) createDirectoryIfNotExists(base);
        return;
    }
    createDirectoryIfNotExists(_blk_d_destination);
    if (log.debug()) log.debug(fmt::format("LoggingSubsystem::setupFileSystem(): blk_d_destination: {}", _blk_d_destination));
    const auto slash = base.rfind('/');
    createDirectoryIfNotExists(slash == std::string::npos ? base : base.substr(0, slash));
    if (log.debug()) log.debug(fmt::format("LoggingSubsystem::setupFileSystem(): ZEK loggers base directory: {}", _zekLoggerBaseDir));
    handleSymlinkSetup(base);
}

void LoggingSubsystem::handleSymlinkSetup(const std::string& path) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) {
        removeExistingSymlink(path);
    } else if (present(path)) {
        removeExistingDirectory(path);
    }
    createNewSymlink(path);
}

void LoggingSubsystem::createNewSymlink(const std::string& path) {
    if (present(path)) return;
    Poco::Logger& log = logger();
    const std::string link = baseDir();
    if (log.debug()) log.debug(fmt::format("Creating symbolic link from '{}' to '{}'", _blk_d_destination, link));
    std::error_code ec;
    fs::create_directory_symlink(_blk_d_destination, link, ec);
    if (ec) {
        log.critical(fmt::format("Failed to create symbolic link from '{}' to '{}'", _blk_d_destination, link));
        return;
    }
    if (log.debug()) log.debug(fmt::format("Created symbolic link from '{}' to '{}'", _blk_d_destination, link));
}

void LoggingSubsystem::removeExistingSymlink(const std::string& path) {
    Poco::Logger& log = logger();
    if (log.debug()) log.debug(fmt::format("{} is a symbolic link. Replacing...", path));
    if (fs::remove(path)) {
        if (log.debug()) log.debug(fmt::format("Removed symbolic link '{}'", path));
    } else {
        log.critical(fmt::format("Failed to remove symbolic link '{}'", path));
    }
}

void LoggingSubsystem::removeExistingDirectory(const std::string& path) {
    Poco::Logger& log = logger();
    if (log.debug()) log.debug(fmt::format("Removing directory '{}'", path));
    if (removableFolder(path, "Removing the folder") && fs::remove_all(path) > 0) {
        if (log.debug()) log.debug(fmt::format("Removed directory '{}'", path));
    } else {
        log.critical(fmt::format("Failed to remove directory '{}'", path));
    }
}

void LoggingSubsystem::createDirectoryIfNotExists(const std::string& path) {
    // One that is there is looked at too: an earlier start at another mask may have left it open.
    Poco::Logger& log = logger();
    if (log.debug()) log.debug(fmt::format("Creating directory '{}'", path));
    // The board's account alone writes there: at a mask of 000 another account could otherwise add
    // files counted against the loggers' limits, or move a logger's folder away.
    const platform::MadeFolder made = platform::makeFolder(path, 0755);
    if (made.ok) {
        if (!made.line.empty())
            log.warning(made.line);
        if (log.debug()) log.debug(fmt::format("Created directory '{}'", path));
    } else {
        log.critical(fmt::format("Failed to create directory '{}': {}", path, made.line));
    }
}

void LoggingSubsystem::manageInternalLoggerFileSystems(FileSystemOperation op) {
    Poco::Logger& log = logger();
    const char* opText = operationText(op);
    if (log.trace()) log.trace(fmt::format("LoggingSubsystem::manageInternalLoggerFileSystems(): {}", opText));
    ConfigUtil& config = ConfigUtil::getInstance();
    std::uint64_t size = 0;
    {
        std::string text;
        if (config.getString(InternalFileSystemSizePath, text) != 0) {
            log.error("Unable to get Internal File System Size");
        } else {
            try {
                size = std::stoull(text);
            } catch (const std::exception&) {
                log.error("Unable to get Internal File System Size");
            }
        }
    }
    if (log.debug()) log.debug(fmt::format("LoggingSubsystem::manageInternalLoggerFileSystems(): {} - Internal File System Size: {}", opText, size));
    std::string script;
    if (config.getString(InternalFileSystemTmpMountScriptPath, script) != 0) {
        log.error("Unable to get Internal File System Temp Mount Script Path");
    }
    script = boardPath(script);
    if (log.debug()) {
        log.debug(fmt::format("LoggingSubsystem::manageInternalLoggerFileSystems(): {} - Internal File System Temp Mount Script Path: {}",
                              opText, script));
    }
    std::string mountPoint;
    if (config.getString(InternalFileSystemMountPoint, mountPoint) != 0) {
        log.error("Unable to get Internal File System Mount Point");
    }
    if (log.debug()) {
        log.debug(fmt::format("LoggingSubsystem::manageInternalLoggerFileSystems(): {} - Internal File System Mount Point: {}", opText,
                              mountPoint));
    }
    std::string image;
    if (config.getString(InternalFileSystemImagePath, image) != 0) {
        log.error("Unable to get Internal File System Image File Path");
    }
    image = boardPath(image);
    if (log.debug()) {
        log.debug(fmt::format("LoggingSubsystem::manageInternalLoggerFileSystems(): {} - Internal File System Image File Path: {}",
                              opText, image));
    }
    mountPoint = boardPath(mountPoint);
    if (log.debug()) {
        log.debug(fmt::format(
            "LoggingSubsystem::manageInternalLoggerFileSystems(): {} - Expanded Internal File System Mount Point: {}", opText,
            mountPoint));
    }
    _internalLoggerBaseDir = mountPoint;

    // An argument vector, not a shell line: a configured path stays one argument whatever it holds.
    try {
        std::vector<std::string> argv{script};
        if (op == UnmountInternalFileSystem) {
            argv.emplace_back("-u");
        } else if (op == MountInternalFileSystem) {
            if (size != 0) argv.insert(argv.end(), {"--size", std::to_string(size)});
            if (!image.empty()) argv.insert(argv.end(), {"--image_file", image});
        }
        if (!mountPoint.empty()) argv.insert(argv.end(), {"--mountpoint", mountPoint});
        std::string line;
        for (const auto& arg : argv) line += (line.empty() ? "" : " ") + arg;
        if (log.debug()) log.debug(fmt::format("LoggingSubsystem::manageInternalLoggerFileSystems(): {} - Executing script: {}", opText, line));
        int status = script.empty() ? -1 : platform::commandRunner().runProgram(argv);
        if (status < 0 || status > 255) status = 255;
        if (status != 0) {
            log.error(fmt::format("LoggingSubsystem::manageInternalLoggerFileSystems(): {} - script execution failed. Exit status: {}",
                                  opText, status));
        }
    } catch (const std::exception& e) {
        // The script stays: it is the board's, and nothing here could make it again.
        log.error(fmt::format("LoggingSubsystem::manageInternalLoggerFileSystems(): {} - Error executing script: {}", opText, e.what()));
    }
}

void LoggingSubsystem::checkLoggerDirCleanup(const LoggerParams& params) {
    if (_logger.trace()) _logger.trace("LoggingSubsystem::checkLoggerDirCleanup(logParams&)");
    if (!params.cleanOnStart) return;
    const fs::path folder = boardPath(params.directoryName);
    if (present(folder) && removableFolder(folder, "Cleaning the logger's folder on start")) fs::remove_all(folder);
}

void LoggingSubsystem::cleanupExistingFiles(LogFileScavenger&) {
    // Only walks the base folder: the loggers' own limits decide which files go.
    const std::string base = baseDir();
    std::error_code ec;
    if (base.empty() || !fs::is_directory(base, ec)) return;
    try {
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(base)) {
            if (entry.is_regular_file()) ++files;
        }
        if (_logger.debug()) _logger.debug(fmt::format("LoggingSubsystem::cleanupExistingFiles(): {} files below {}", files, base));
    } catch (const std::exception& e) {
        _logger.error(fmt::format("LoggingSubsystem::cleanupExistingFiles(): Error while scanning directory: {}", e.what()));
    }
}

// ---- the TOLK verbs ----

int LoggingSubsystem::removeLogFile(const std::string& name) {
    Poco::Logger& log = logger();
    if (log.trace()) log.trace(fmt::format("LoggingSubsystem::removeLogFile({})", name));
    const std::string base = baseDir();
    // An absolute name, one that climbs out, or the base itself is not below it.
    const std::string target = (fs::path(base) / name).lexically_normal().string();
    if (base.empty() || target.size() < base.size() + 2 || target.compare(0, base.size(), base) != 0 ||
        target[base.size()] != '/') {
        return kCantRemove;
    }
    // A client may name files that are not there as fast as it likes: said once a stretch.
    static SharedLogStretch& wrongNames = *new SharedLogStretch("remove commands for no file");
    const auto notFound = [&] {
        if (wrongNames.occurs(log))
            log.error(
                fmt::format("LoggingSubsystem::removeLogFile({}): File or directory does not exist.", name));
        return kNotFound;
    };
    // The base is a link by design; below it, the folder that holds the entry must be reached
    // through no link at all, or a link placed by hand would let a removal leave the log folder.
    fs::path entry = fs::path(target.substr(base.size() + 1));
    const bool folderNamed = !entry.has_filename();
    if (folderNamed)
        entry = entry.parent_path();
    const std::string realBase = util::realPlace(base);
    if (realBase.empty())
        return notFound();
    fs::path above = base;
    fs::path real = realBase;
    if (entry.has_parent_path()) {
        above /= entry.parent_path();
        real /= entry.parent_path();
    }
    const int folder = platform::openFolder(above.string());
    if (folder < 0)
        return errno == ENOENT || errno == ENOTDIR ? notFound() : kCantRemove;
    const Descriptor held{folder};
    if (util::placeOf(folder) != real.string()) {
        if (wrongNames.occurs(log))
            log.error(
                fmt::format("LoggingSubsystem::removeLogFile({}): a link on the way is not followed", name));
        return kCantRemove;
    }
    const std::string leaf = entry.filename().string();
    struct stat st {};
    if (::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return notFound();
    // A link named last goes itself, with or without a trailing "/"; a folder only when named as one.
    if (S_ISDIR(st.st_mode) && !folderNamed) {
        if (wrongNames.occurs(log))
            log.error(fmt::format("LoggingSubsystem::removeLogFile({}): File is a directory", name));
        return kCantRemove;
    }
    // Whose file it is is known only before the removal: the deletion watcher may give the
    // logger its next file before this thread looks again.
    const std::string activeA = getCurrentLogFileName("a");
    const std::string activeB = getCurrentLogFileName("b");
    if (!removeEntryAt(folder, leaf)) {
        log.error(fmt::format("LoggingSubsystem::removeLogFile({}): Error removing file: {}", name,
                              std::strerror(errno)));
        return kCantRemove;
    }
    if (LoggingSubsystem* self = instance()) {
        if (activeA == name) {
            self->DisableMessages("a");
        } else if (activeB == name) {
            self->DisableMessages("b");
        }
    }
    return 0;
}

void LoggingSubsystem::clearUserLogFiles() {
    Poco::Logger& log = logger();
    if (log.trace()) log.trace("LoggingSubsystem::clearUserLogFiles()");
    LoggingSubsystem* self = instance();
    std::vector<LoggerCtrlIF*> loggers;
    // The loggers that were on go on in new files once their folders are empty, as em would
    // start them: a clear to make room must not leave them stopped.
    std::vector<ZekMessageLogger*> wereOn;
    if (self) {
        self->_fileDeletionMonitor->registerCallback(recordLedBehaviour(
            self->_logger, "LoggingSubsystem::clearUserLogFiles(): LED set to delete state for clearUserLogFiles operation",
            "LoggingSubsystem::clearUserLogFiles(): LED restored to previous state after clearUserLogFiles operation"));
        self->visitZekLoggersWithSuspend(
            [&](ZekMessageLogger& l) {
                loggers.push_back(&l);
                if (l.messagesEnabled())
                    wereOn.push_back(&l);
                l.TolkDisableMessages();
            },
            false);
    }
    for (auto* l : loggers) l->_suspend();
    struct Resume {
        std::vector<LoggerCtrlIF*>& loggers;
        std::vector<ZekMessageLogger*>& wereOn;
        ~Resume() {
            for (auto* l : loggers) l->_resume();
            for (auto* l : wereOn)
                l->startLoggingAgain();
        }
    } resume{loggers, wereOn};
    const std::string base = baseDir();
    if (base.empty() || !present(base) || !removableFolder(base, "Clearing the user log files")) return;
    if (self) self->_fileDeletionMonitor->start(base);
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(base)) {
        std::error_code ec;
        if (entry.is_regular_file(ec)) {
            files.push_back(entry.path());
        } else if (entry.is_directory(ec)) {
            folders.push_back(entry.path());
        }
    }
    for (const auto& file : files) {
        if (log.debug()) log.debug(fmt::format("LoggingSubsystem::clearUserLogFiles(): Removing file '{}'", file.string()));
        fs::remove(file);
        std::this_thread::yield();
    }
    // A link to a folder goes itself; what it points at stays.
    for (const auto& folder : folders) fs::remove_all(folder);
    std::this_thread::sleep_for(kSettle);
    if (self) self->_fileDeletionMonitor->stop();
}

void LoggingSubsystem::clearAllLogFiles() {
    Poco::Logger& log = logger();
    if (log.trace()) log.trace("LoggingSubsystem::clearAllLogFiles()");
    LoggingSubsystem* self = instance();
    if (self) self->_fileDeletionMonitor->stop();
    auto led = recordLed();
    auto previous = led ? led->lastPattern : leds::LedCollection::ManagerRec::Predefined{};
    if (led) led->setPredefined(static_cast<leds::LedCollection::ManagerRec::Predefined>(kClearedPattern));
    std::unique_lock<std::recursive_mutex> lock;
    std::vector<LoggerBase*> internal;
    // The receiver-message loggers that were on go on in new files afterwards, as em would start
    // them: a cleared storage must not leave them stopped.
    std::vector<ZekMessageLogger*> wereOn;
    if (self) {
        lock = std::unique_lock<std::recursive_mutex>(self->_mutex);
        self->visitInternalLoggers([&](LoggerBase& l) { internal.push_back(&l); }, false);
        self->visitZekLoggersWithSuspend(
            [&](ZekMessageLogger& l) {
                if (l.messagesEnabled())
                    wereOn.push_back(&l);
                l.TolkDisableMessages();
            },
            false);
        for (auto* l : internal) l->_suspend();
        self->visitInternalLoggers(
            [&](LoggerBase& l) {
                if (log.debug()) log.debug(fmt::format("LoggingSubsystem::clearAllLogFiles(): Clearing all internal log files for '{}'", l.getLoggerName()));
                l.suspendWatch();
                l.clearAllLogFiles();
            },
            false);
        self->visitZekLoggers(
            [&](ZekMessageLogger& l) {
                if (log.debug()) log.debug(fmt::format("LoggingSubsystem::clearAllLogFiles(): Clearing all ZEK log files for '{}'", l.getLoggerName()));
                l.CloseLogFile(EntityCollectionIF::EntityClosedDueToFileDeletion);
            },
            false);
    }
    // Whatever happens below, the loggers run again, the monitor watches again and the LED
    // shows what it showed before.
    struct Restore {
        LoggingSubsystem* self;
        std::vector<LoggerBase*>& internal;
        std::vector<ZekMessageLogger*>& wereOn;
        std::optional<leds::LedCollection::ManagerRec>& led;
        leds::LedCollection::ManagerRec::Predefined previous;
        ~Restore() {
            Poco::Logger& log = logger();
            for (auto* l : internal) l->_resume();
            for (auto* l : internal) l->_suspend();
            if (self) {
                self->visitAllLoggers(
                    [&](LoggerBase& l) {
                        if (log.debug()) {
                            log.debug(fmt::format("LoggingSubsystem::clearAllLogFiles(): Resuming base directory watches log files for '{}'",
                                                  l.getLoggerName()));
                        }
                        try {
                            l.resumeWatch();
                        } catch (const std::exception& e) {
                            log.error(fmt::format("LoggingSubsystem::clearAllLogFiles(): {}", e.what()));
                        }
                        l.onCollectionStatusChanged(EntityCollectionIF::SpaceMadeAvailable);
                    },
                    false);
            }
            for (auto* l : internal) l->_resume();
            for (auto* l : wereOn)
                l->startLoggingAgain();
            if (self) self->_fileDeletionMonitor->start();
            if (led) led->setPredefined(previous);
        }
    } restore{self, internal, wereOn, led, previous};
    std::this_thread::sleep_for(kSettle);
    if (!_internalLoggerBaseDir.empty() && present(_internalLoggerBaseDir) &&
        removableFolder(_internalLoggerBaseDir, "Clearing the internal log files")) {
        if (log.debug()) log.debug(fmt::format("LoggingSubsystem::clearAllLogFiles(): Removing all files below '{}'", _internalLoggerBaseDir));
        removeEntriesOf(_internalLoggerBaseDir);
    }
    std::this_thread::sleep_for(kSettle);
    manageInternalLoggerFileSystems(UnmountInternalFileSystem);
    try {
        if (log.debug()) {
            log.debug(fmt::format("LoggingSubsystem::clearAllLogFiles(): Removing all files below '{}'", _dataPartitionMountPoint.string()));
        }
        if (removableFolder(_dataPartitionMountPoint, "Clearing the data partition")) removeEntriesOf(_dataPartitionMountPoint);
        setupFileSystem();
    } catch (...) {
        log.error("LoggingSubsystem::clearAllLogFiles(): Filesystem error");
    }
    restoreDataPartitionLayout();
}

void LoggingSubsystem::restoreDataPartitionLayout() {
    static const std::string kLayout = "zek_loggers.data_partition_layout";
    Poco::Logger& log = logger();
    ConfigUtil& config = ConfigUtil::getInstance();
    std::vector<std::string> entries;
    config.enumerate(kLayout, entries);
    fs::path partition = _dataPartitionMountPoint.lexically_normal();
    if (!partition.has_filename())
        partition = partition.parent_path();
    for (const std::string& entry : entries) {
        // "folder", "folder[1]", ... and "file", "file[1]", ...
        const auto named = [&entry](const std::string& kind) {
            return entry == kind || entry.rfind(kind + "[", 0) == 0;
        };
        const bool folder = named("folder");
        if (!folder && !named("file"))
            continue;
        std::string configured;
        if (config.getString(kLayout + "." + entry, configured) != 0 || configured.empty())
            continue;
        const fs::path path = fs::path(boardPath(configured)).lexically_normal();
        // Only below the partition that was emptied: a wrong value makes nothing elsewhere.
        const fs::path below = path.lexically_relative(partition);
        const bool inside = !partition.empty() && path.is_absolute() && !below.empty() &&
                            *below.begin() != ".." && below != ".";
        if (!inside) {
            log.error(fmt::format(
                "LoggingSubsystem: '{}' is not made again: it does not lie in the data partition {}",
                configured, _dataPartitionMountPoint.string()));
            continue;
        }
        std::error_code ec;
        const platform::MadeFolder madeFolder =
            platform::makeFolder((folder ? path : path.parent_path()).string(), 0755);
        if (!madeFolder.line.empty())
            log.warning("LoggingSubsystem: " + madeFolder.line);
        if (!madeFolder.ok)
            ec = std::make_error_code(std::errc::io_error);
        if (!ec && !folder) {
            // Empty and the owner's alone, as the system log it stands for; a FIFO or a link at the
            // name is set aside, never waited on or followed.
            const platform::AppendFile made = platform::openAppendFile(path, 0600);
            if (!made.line.empty())
                log.error("LoggingSubsystem: " + made.line);
            if (made.fd < 0)
                ec = std::error_code(errno, std::generic_category());
            else
                ::close(made.fd);
        }
        if (ec)
            log.error(fmt::format("LoggingSubsystem: '{}' could not be made again: {}", path.string(),
                                  ec.message()));
    }
}

void restoreValue(ConfigUtil& config, const std::string& attribute, const std::string& key) {
    std::vector<std::string> children;
    config.enumerate(key, children);
    for (const auto& child : children) {
        const std::string k = key + "." + child;
        const std::string attributeKey = k + "[@" + attribute + "]";
        if (config.has(attributeKey)) {
            std::string value;
            config.getString(attributeKey, value);
            config.setString(k, value, true);
        } else {
            restoreValue(config, attribute, k);
        }
    }
}

LoggingSubsystem::FileSystemSpace LoggingSubsystem::getZekFileSystemSpace() {
    FileSystemSpace space;
    const std::string dir = baseDir();
    std::error_code ec;
    struct statvfs figures {};
    if (dir.empty() || !fs::exists(dir, ec)) {
        if (logger().warning()) logger().warning(fmt::format("dirName={} does not exists", dir));
        return space;
    }
    if (::statvfs(dir.c_str(), &figures) != 0) {
        logger().error(fmt::format("cannot get free space for {} : {}", dir, std::error_code(errno, std::generic_category()).message()));
        return space;
    }
    const std::uint64_t unit = figures.f_frsize;
    space.capacity = unit * figures.f_blocks;
    space.free = unit * figures.f_bfree;
    space.available = unit * figures.f_bavail;
    return space;
}

}  // namespace zeklog
