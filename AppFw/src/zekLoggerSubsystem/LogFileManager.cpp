/*
 * Keeps one log file from its name to its end: builds or checks the path, has a writer open and
 * fill the file, tells when a rotation is due, and closes, renames or deletes it. A file starts by
 * one of three ways: initialize, createActiveFilename followed by create, or manageFile for one
 * already on disk. Two flags steer the rest: _initialized says that a path is set, _done that
 * writes are refused. The path, flags, times and size are shared under one recursive mutex,
 * because locked methods call each other.
 */
#include "zekLoggerSubsystem/LogFileManager.h"

#include <filesystem>

#include "util/CivilTime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>

#include <fmt/format.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include "loggers/DebugLogger.h"
#include "platform/RootPath.h"
#include "util/TimeConversion.h"

namespace zeklog {

namespace {

// The rotation point when rotation is off; engine time stays below it, so isDone finds nothing to
// rotate.
constexpr std::int64_t kNoRotation = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kNanosPerSecond = 1000000000LL;

// A part taken from outside goes through the date and format rendering as plain text.
std::string literalPart(const std::string& text) {
    // Doubles each %, { and }, so that 50%{a} becomes 50%%{{a}} and rendering turns it back into
    // the same text.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%' || c == '{' || c == '}') out += c;
        out += c;
    }
    return out;
}

// Rounds down to whole seconds, so a time just before 1970 shows 23:59:59 of the last day of 1969,
// not 00:00:00.
std::string managerTimeText(std::int64_t nanos) {
    const std::tm tm = zek::civil::utcFromSeconds(zek::civil::floorDiv(nanos, kNanosPerSecond));
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf, n);
}

// Letters, digits and _-.+#;^~=[]$*!?/ only.
bool hasOnlyNameCharacters(const std::string& name) {
    // Dots and slashes pass here, so a name with ".." is still possible; givenPath has to check
    // the directory afterwards.
    static constexpr std::string_view kPunctuation = "_-.+#;^~=[]$*!?/";
    if (name.empty()) return false;
    for (const char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && kPunctuation.find(c) == std::string_view::npos) return false;
    }
    return true;
}

// The result is in nanoseconds, but the fraction is dropped: 12.9 s gives 12000000000.
std::int64_t statSeconds(const timespec& ts) { return static_cast<std::int64_t>(ts.tv_sec) * kNanosPerSecond; }

}  // namespace

// Splits one count in two: 1500000 becomes 1 s and 500000 microseconds.
void convertMicrosToTimeval(std::int64_t micros, timeval& tv) {
    tv.tv_sec = static_cast<time_t>(micros / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(micros % 1000000);
}

// Opens no file. The reserve has room for the root directory besides kMaxPath, since the limits in
// this class are on boardPathLength while _path holds the whole path.
LogFileManager::LogFileManager(LoggerParamsBase& parameters)
    : _params(parameters),
      _logger(DebugLogger::getInstance().getLogger("ZekLogger")),
      _writer(_logger, parameters, _fs) {
    // The path is set after construction without allocating.
    _path.reserve(platform::rootDir().size() + kMaxPath + 1);
}

LogFileManager::~LogFileManager() = default;

// Builds a name from directory, logger path and template, renders the time into it and asks for a
// unique one. It opens nothing, and every refusal is a BadFileNameException, so a returned name is
// not empty and lies below the directory.
std::string LogFileManager::createFilename(TimePoint t, LoggerParamsBase& parameters) {
    if (parameters.fileNameTemplate.empty()) {
        throw BadFileNameException("LogFileManager::createUniqueLogfileFilename: The file name template is empty.");
    }
    if (parameters.directoryName.empty()) {
        throw BadFileNameException("LogFileManager::createUniqueLogfileFilename: The directory name is empty.");
    }
    // Variables are expanded before literalPart doubles the special characters; isBelowDirectory
    // later needs this plain form, not the doubled one.
    const std::string directory = Poco::Path::expand(resolveLogDirectory(parameters.directoryName));
    // The log path comes from TOLK: taken literally, and an absolute one is a board path.
    std::string logPath = parameters.loggerPath;
    if (!logPath.empty() && logPath.front() == '/') logPath = platform::rooted(logPath);
    // Appending an absolute path replaces what is already joined, so an absolute logger path
    // stands in for the directory here. The isBelowDirectory check below decides whether that is
    // allowed.
    std::filesystem::path joined = literalPart(directory);
    if (!logPath.empty()) joined /= literalPart(logPath);
    // The template is not passed through literalPart: its date fields must stay live for
    // formatLogTime.
    joined /= Poco::Path::expand(parameters.fileNameTemplate);
    const std::string pattern = formatLogTime(joined.string(), t);
    const std::string name = uniqueNameFromPattern(pattern, t, parameters);
    if (name.empty()) throw BadFileNameException("LogFileManager: Unable to create a unique log file name.");
    // Checked on the finished name, because the logger path, the template and the rendering all
    // have a part in where it ends up.
    if (!isBelowDirectory(name, directory)) {
        throw BadFileNameException("LogFileManager::createFilename(): The Logfile path leaves the logger directory.");
    }
    // The longest generated name accepted is kMaxPath - 1, one less than createActiveFilename,
    // manageFile and renameFile accept.
    if (boardPathLength(name) > kMaxPath - 1) {
        throw BadFileNameException(
            "LogFileManager::createFilename(): The Logfile path is too long. Consider increasing "
            "MAX_LOGFILE_PATH_LENGTH during development.");
    }
    return name;
}

// Turns a caller's name into a full path or throws BadFileNameException after logging the reason.
// An empty name fails the character check, so front() below has a character to read.
std::string LogFileManager::givenPath(const std::string& name) const {
    if (!hasOnlyNameCharacters(name)) {
        const char* text = "LogFileManager::createActiveFilename(): Filepath contains illegal characters";
        _logger.error(text);
        throw BadFileNameException(text);
    }
    // The name may come from TOLK: no variables or "~" are expanded, and it must stay below the
    // logger's directory.
    const std::string directory = Poco::Path::expand(resolveLogDirectory(_params.directoryName));
    const std::filesystem::path given = name.front() == '/' ? std::filesystem::path(platform::rooted(name))
                                                            : std::filesystem::path(directory) / name;
    // Resolves ".." before the directory check: with directory /logs/a, the name ../b/x becomes
    // /logs/b/x and is refused. This works on the text alone and does not follow symbolic links.
    std::string path = given.lexically_normal().string();
    if (directory.empty() || !isBelowDirectory(path, directory)) {
        const char* text = "LogFileManager::createActiveFilename(): The Logfile path leaves the logger directory.";
        _logger.error(text);
        throw BadFileNameException(text);
    }
    return path;
}

// Only chooses the path; create() makes the file. An empty name asks for a generated one. Until
// create() has opened the writer, a write throws, since the file is not done but not open either.
void LogFileManager::createActiveFilename(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    const std::string path = name.empty() ? createFilename(engineNow(), _params) : givenPath(name);
    if (boardPathLength(path) > kMaxPath) {
        _logger.error(fmt::format(
            "The Logfile path is too long ({}). Consider increasing MAX_LOGFILE_PATH_LENGTH during development.", path));
        throw LogFilePathTooLongException("LogFileManager::createActiveFilename: The Logfile path is too long.");
    }
    // Members change only after all checks, so a refused name leaves the former path and flags in
    // place.
    _path = path;
    _done = false;
    _initialized = true;
    // A caller-given name keeps its name when the clock is adjusted.
    _customFilename = !name.empty();
}

// Run at each start of a file, so the next rotation is counted from the present engine time and
// the current parameters.
void LogFileManager::setRotationPoint() {
    _rotationPoint = _params.afrmRotMode
                         ? calculateRotationPoint(engineNow(), _params.afrmPeriodSeconds).time_since_epoch().count()
                         : kNoRotation;
}

// A failed stat does not stop the start: it is logged, and times, span and size become 0 so that
// no values of a former file remain.
void LogFileManager::readStartStatus(const std::string& operation) {
    if (const int err = readStatus(true); err != 0) {
        _logger.critical(fmt::format("{}Error({}) getting file size. {}", operation, std::strerror(err), _path));
        _creationTime = _lastWriteTime = 0;
        _timeSpan = 0;
        _size = 0;
    }
}

// Returns 0 or the errno of stat; on failure the fields keep their old values. With setTimes false
// only the size is refreshed.
int LogFileManager::readStatus(bool setTimes) {
    struct stat st {};
    if (::stat(_path.c_str(), &st) != 0) return errno;
    if (setTimes) {
        // The access time serves as the creation time; setCreationTimes stores it in the same
        // place, which lets manageFile read it back from disk.
        _creationTime = statSeconds(st.st_atim);
        _lastWriteTime = statSeconds(st.st_mtim);
        // Whole seconds between the two: creation at 100 s and last write at 160 s give 60.
        _timeSpan = static_cast<std::uint32_t>((_lastWriteTime - _creationTime) / kNanosPerSecond);
    }
    _size = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

// Makes the file at the path chosen by createActiveFilename and throws LogFileException if that
// fails. A failure leaves _path and _initialized as they were, so the call can be repeated for the
// same name.
void LogFileManager::create() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_logger.trace()) _logger.trace(fmt::format("LogFileManager({})::create(): creating {}", _params.name, _path));
    if (!_initialized) throw std::runtime_error("LogFileManager: The log file is not initialized.");
    if (_logger.debug()) {
        _logger.debug(fmt::format("LogFileManager({})::create(): isAfrmEnabled: {}", _params.name, _params.afrmRotMode));
    }
    setRotationPoint();
    if (_logger.debug()) _logger.debug(fmt::format("LogFileManager({})::create(): creating file {}", _params.name, _path));
    std::error_code ec;
    // Must be asked before the writer runs, as afterwards a new file looks like an old one. The
    // link itself is looked at, not its target, so a dangling link counts as existing and is not
    // removed on failure.
    const bool existed = std::filesystem::exists(std::filesystem::symlink_status(_path, ec));
    const WriteResult opened = _writer.create(_path);
    if (!opened.success) {
        // A file this call made and could not set up (its group, its size) goes again: a logger
        // that tries again every few seconds would otherwise leave an empty file each time. The
        // caller says the failure (once a stretch for a logger's own files).
        if (!existed)
            std::filesystem::remove(_path, ec);
        const std::string text = fmt::format("error while opening the file {}: {}", _path, opened.error.message());
        if (_logger.debug())
            _logger.debug(text);
        throw LogFileException(text);
    }
    readStartStatus(fmt::format("LogFileManager({})::create(): ", _params.name));
    _done = false;
    _initialized = true;
}

// Generates a name and opens it in one step, for an object that has no path yet. Failures are
// thrown, so a returned result is a success.
WriteResult LogFileManager::initialize() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_initialized) throw std::runtime_error("LogFileManager: The log file is already initialized.");
    if (_logger.debug()) _logger.debug(fmt::format("LogFileManager({}): isAfrmEnabled: {}", _params.name, _params.afrmRotMode));
    setRotationPoint();
    const std::string name = createFilename(engineNow(), _params);
    if (_logger.debug()) _logger.debug(fmt::format("LogFileManager({}): creating file {}", _params.name, name));
    const WriteResult opened = _writer.open(name);
    if (!opened.success) {
        const std::string text = fmt::format("error while opening the file {}: {}", name, opened.error.message());
        _logger.critical(text);
        throw LogFileException(text);
    }
    // Set only once the file is open: after a failed open the object is still uninitialized and
    // initialize can be called again.
    _path = name;
    readStartStatus("LogFileManager::initialize: ");
    _done = false;
    _initialized = true;
    return WriteResult::ok();
}

// Takes over a file that already exists, without opening it. If its status cannot be read, it is
// still managed, with size and times 0.
void LogFileManager::manageFile(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // The path comes from a scan of the logger's tree: a name on disk is taken literally.
    if (boardPathLength(path) > kMaxPath) {
        throw std::runtime_error(fmt::format(
            "The Logfile path is too long ({}). Consider increasing MAX_LOGFILE_PATH_LENGTH during development.", path));
    }
    _path = path;
    readStartStatus("LogFileManager::manageFile: ");
    // Marks the file as finished, so writeMessage refuses it and isDone reports it done without
    // closing anything.
    _done = true;
    _initialized = true;
    print("LogFileManager::manageFile(pLogParams, fpath)");
}

// Tells the two refusals apart: a done file gives false, which callers turn into IsDoneAlready,
// while a file that should be open but is not throws. Call it with the mutex held; it takes no
// lock itself.
bool LogFileManager::takesWrites() const {
    if (_done) {
        _logger.critical(fmt::format("LogFileManager::writeMessage: Logic error. The log file is done. {}", _path));
        return false;
    }
    if (!_writer.isOpen()) {
        _logger.critical(fmt::format("LogFileManager::writeMessage: Logic error. The file stream is null. {}", _path));
        throw LogFileException("LogFileManager::writeMessage: Logic error. The file stream is null.");
    }
    return true;
}

// An empty record is a request to flush the writer's buffer, not a write. Failures of the writer
// are returned, not thrown.
WriteResult LogFileManager::writeMessage(std::string_view data) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!takesWrites()) return WriteResult::fail(LogFileWriterError::IsDoneAlready);
    if (data.empty()) {
        const WriteResult flushed = _writer.flushBuffer();
        if (!flushed.success) {
            _logger.critical(fmt::format("error while flushing the file {} {}", _path, flushed.error.message()));
        }
        return flushed;
    }
    const WriteResult written = _writer.writeMessage(data);
    if (!written.success && _logger.debug()) {
        _logger.debug(fmt::format("LogFileManager::writeMessage(): {} while writing to {}", written.error.message(), _path));
    }
    return written;
}

// Hands all records to the writer in one call under one lock, so records of another thread cannot
// come between them. Unlike in writeMessage, an empty batch is not turned into a flush.
WriteResult LogFileManager::writeMessages(const std::string_view* records, std::size_t count) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!takesWrites()) return WriteResult::fail(LogFileWriterError::IsDoneAlready);
    const WriteResult written = _writer.writeGathered(records, count);
    if (!written.success && _logger.debug()) {
        _logger.debug(fmt::format("LogFileManager::writeMessage(): {} while writing to {}", written.error.message(), _path));
    }
    return written;
}

// A failed close is only logged, so callers carry on with their state changes. Exactly "warning"
// selects that level; any other text logs an error.
void LogFileManager::closeWriter(const char* priority) {
    const WriteResult closed = _writer.close();
    if (closed.success) return;
    const std::string text = fmt::format("Error closing file {}: {}", _path, closed.error.message());
    if (std::strcmp(priority, "warning") == 0) {
        _logger.warning(text);
    } else {
        _logger.error(text);
    }
}

// Closes and deletes the file, then resets the object so that initialize or createActiveFilename
// can start a new one. The state is reset even if the deletion fails. The result tells whether the
// writer was open.
bool LogFileManager::deinitialize() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_initialized) return false;
    const bool wasOpen = _writer.isOpen();
    if (wasOpen) closeWriter("warning");
    if (_logger.trace()) _logger.trace(fmt::format("about to remove {}", _path));
    if (std::remove(_path.c_str()) != 0 && _logger.debug()) {
        _logger.debug(fmt::format("Failed to remove {}: {}", _path, std::strerror(errno)));
    }
    _done = true;
    _initialized = false;
    _creationTime = _lastWriteTime = 0;
    _timeSpan = 0;
    _size = 0;
    _path.clear();
    return wasOpen;
}

std::uint32_t LogFileManager::bufferedBytes() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _writer.isOpen() ? _writer.buffered() : 0;
}

// While open, bytes still in the buffer count too: 4096 in the file and 100 buffered give 4196.
// Once closed, the disk is asked afresh and _size is not used; an error gives 0.
std::uint64_t LogFileManager::getSize() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (_writer.isOpen()) return _writer.fileSize() + _writer.buffered();
    struct stat st {};
    if (::stat(_path.c_str(), &st) != 0) {
        _logger.critical(fmt::format("LogFileManager::getSize: Error({}) getting file size. {}", std::strerror(errno), _path));
        return 0;
    }
    return static_cast<std::uint64_t>(st.st_size);
}

bool LogFileManager::isOpen() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _writer.isOpen();
}

bool LogFileManager::removedWhileOpen() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _writer.isUnlinked();
}

std::filesystem::path LogFileManager::getPath() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return std::filesystem::path(_path);
}

// Holds the lock over both steps, so no other thread meets the new path before its file is made.
// The inner calls lock again, which needs the recursive mutex.
void LogFileManager::createActiveFile(const std::string& name) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    createActiveFilename(name);
    create();
}

// Not a plain query: the first call at or after the rotation point closes the file. The pair is
// "done" and "closed by this very call", so a rotation of an open file gives {true, true} once and
// {true, false} from then on.
std::pair<bool, bool> LogFileManager::isDone() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_initialized) {
        _logger.critical(
            "LogFileManager::isDone: Logic error. This should not be called twice while initialized or after the "
            "default constructor.");
        _done = true;
        return {true, false};
    }
    if (_done) return {true, false};
    // Reaching the point exactly counts as due: with a point of 3600 s, 3599 s is not done and
    // 3600 s is.
    if (engineNow().time_since_epoch().count() < _rotationPoint) return {false, false};
    if (_logger.trace()) _logger.trace(fmt::format("about to perform a rotation of {}", _path));
    bool closedNow = false;
    if (_writer.isOpen()) {
        // Closed before the times are set, because a later write to the file would move its
        // modification time again.
        closeWriter("error");
        updateLastFileAccessTime();
        closedNow = true;
    }
    _done = true;
    // Refreshes the size only; the creation and last write times in memory stay as they were read
    // before.
    if (const int err = readStatus(false); err != 0) {
        _logger.critical(fmt::format("LogFileManager::isDone: Error({}) getting file size. {}", std::strerror(err), _path));
    }
    return {true, closedNow};
}

// Stamps the file with the rotation point instead of the moment it was noticed. It needs a real
// rotation point: kNoRotation would give a date about 292 years after 1970.
void LogFileManager::updateLastFileAccessTime() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Nanoseconds become seconds, less the leap seconds: a point at 1000 s with an offset of 18
    // gives 982.
    const std::int64_t seconds = _rotationPoint / kNanosPerSecond - TimeConversion::_leap_S.load();
    utimbuf times{};
    times.actime = static_cast<time_t>(seconds);
    times.modtime = static_cast<time_t>(seconds);
    if (::utime(_path.c_str(), &times) != 0) {
        _logger.error(fmt::format("Error updating file time: {}", std::strerror(errno)));
    }
}

EntityIF::TimePoint LogFileManager::getEntityCreationTime() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return TimePoint(std::chrono::nanoseconds(_creationTime));
}

EntityIF::TimePoint LogFileManager::getEntityLastWriteTime() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return TimePoint(std::chrono::nanoseconds(_lastWriteTime));
}

// Writes both times to the file. The creation time in memory changes even if that fails, which is
// only logged; _lastWriteTime is left alone.
void LogFileManager::setCreationTimes(TimePoint creation, TimePoint lastWrite) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _creationTime = creation.time_since_epoch().count();
    timeval times[2];
    // The first entry of utimes is the access time, where readStatus looks for the creation time.
    convertMicrosToTimeval(_creationTime / 1000, times[0]);
    convertMicrosToTimeval(lastWrite.time_since_epoch().count() / 1000, times[1]);
    if (::utimes(_path.c_str(), times) != 0) {
        _logger.critical(
            fmt::format("LogFileManager::setCreationTime: Error({}) setting file times. {}", std::strerror(errno), _path));
    }
}

bool LogFileManager::isInitialized() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _initialized;
}

// Ends writing but keeps the file and its path, unlike deinitialize. Repeated calls do no harm:
// they return false, as the writer is no longer open.
bool LogFileManager::close() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_initialized) {
        _done = true;
        return false;
    }
    const bool wasOpen = _writer.isOpen();
    if (wasOpen) closeWriter("error");
    _done = true;
    // Read after the close, so that bytes the writer still held are part of the size.
    struct stat st {};
    if (::stat(_path.c_str(), &st) == 0) {
        _lastWriteTime = statSeconds(st.st_mtim);
        _size = static_cast<std::uint64_t>(st.st_size);
    } else {
        _logger.error(fmt::format("Error getting file size for {}: {}", _path, std::strerror(errno)));
    }
    return wasOpen;
}

bool LogFileManager::isCustomFilename() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _customFilename;
}

// Returns 0 or the errno of the failed rename, while a path that is too long throws. An open
// writer is not closed, as a rename does not disturb an open descriptor.
int LogFileManager::renameFile(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // New names come from the engine's own name builders; taken literally.
    if (_logger.debug()) _logger.debug(fmt::format("LogFileManager::renameFile: Renaming file from {} to {}", _path, path));
    if (boardPathLength(path) > kMaxPath) {
        _logger.error(fmt::format(
            "The Logfile path is too long ({}). Consider increasing MAX_LOGFILE_PATH_LENGTH during development.",
            boardPathLength(path)));
        throw LogFilePathTooLongException("LogFileManager::renameFile: The Logfile path is too long.");
    }
    // Never over a file that is there: that file is kept data (another of the logger's files).
    int renamed = ::renameat2(AT_FDCWD, _path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    // Only these two errors mean that the flag is not supported; others, such as EEXIST for a
    // taken name, go straight to the failure below.
    if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: a link fails on a name that is taken.
        renamed = ::link(_path.c_str(), path.c_str());
        if (renamed == 0)
            ::unlink(_path.c_str());
    }
    if (renamed != 0) {
        // Saved first, because logging may change errno before it is returned.
        const int err = errno;
        _logger.critical(fmt::format("LogFileManager::renameFile: Error({}) renaming file from {} to {}",
                                     std::strerror(err), _path, path));
        return err;
    }
    // Follows only a successful rename, so _path keeps naming the file where it really is.
    _path = path;
    return 0;
}

EntityIF::TimePoint LogFileManager::getRotationPoint() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return TimePoint(std::chrono::nanoseconds(_rotationPoint));
}

// Does not look at afrmRotMode as setRotationPoint does: with the mode off, this call replaces
// kNoRotation and isDone will then rotate.
void LogFileManager::updateRotationPoint() {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    _rotationPoint = calculateRotationPoint(engineNow(), _params.afrmPeriodSeconds).time_since_epoch().count();
}

// Leaves before any formatting when trace is off, so callers need no check of their own.
void LogFileManager::print(const char* label) {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    if (!_logger.trace()) return;
    _logger.trace(fmt::format(
        "\nLogFileManager: {}\n   filepath: {}\n   size: {}\n   createTime: {}\n   lastTime: {}\n   TimeSpan: {}sec\n"
        "   isDone: {}\n   isInitialized: {}",
        label, _path, _size, managerTimeText(_creationTime), managerTimeText(_lastWriteTime), _timeSpan, _done,
        _initialized));
}

}  // namespace zeklog
