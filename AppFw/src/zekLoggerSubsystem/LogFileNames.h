#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "zekLoggerSubsystem/LoggerParams.h"

namespace zeklog {

using EngineTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// The engine's time scale: the system clock plus the GPS-UTC leap seconds, so that names and
// rotation points follow GPS-aligned time.
EngineTime engineNow();
// Replaces the engine's clock (tests cross hours and rotation points); an empty function restores it.
void setEngineClockForTesting(std::function<EngineTime()> clock);

// The longest log file path the name builders accept, counted on the board (without the root folder).
constexpr std::size_t MAX_LOGFILE_PATH_LENGTH = 63;

// The text a value prints to a stream: the message of the engine's exceptions.
template <typename T>
std::string streamedText(const T& what) {
    std::ostringstream out;
    out << what;
    return out.str();
}

class BadFileNameException : public std::runtime_error {
  public:
    template <typename T>
    explicit BadFileNameException(const T& what) : std::runtime_error(streamedText(what)) {}
};

class FileAlreadyExistsException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class ErrorCreatingFileException : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The date-format rendering of pattern at time t, without time-zone conversion; %S and %T carry
// nine decimals of the second.
std::string formatLogTime(const std::string& pattern, EngineTime t);

// The C library's calendar text (ctime) of the whole seconds of t, without its line end.
std::string calendarText(EngineTime t);

// Length of a path as the board sees it: without the root folder in front.
std::size_t boardPathLength(const std::string& path);

// A configured log directory under the root folder: "~" is the receiver's home there, an absolute
// folder is rooted.
std::string resolveLogDirectory(const std::string& dir);

// True when path, normalised lexically, lies strictly below dir.
bool isBelowDirectory(const std::string& path, const std::string& dir);

// The first free name of the hour from a finished pattern (three placeholders: prefix, hour letter,
// counter: 000 to 999, then 1000 and on); empty when 1000 names in a row are taken. Advances the
// naming state in params.
std::string uniqueNameFromPattern(const std::string& pattern, EngineTime t, LoggerParamsBase& params);

// The full path of a log file that does not exist yet, from the template, the prefix, the hour
// letter and the per-hour counter.
std::string createFilename(EngineTime t, LoggerParamsBase& params);

// "<directory>/<name>" for a caller-given name that must not exist and must stay below directory.
std::string createCustomFilename(const std::string& name, const std::string& directory);

// The next whole multiple of periodSeconds strictly after the second of t.
EngineTime calculateRotationPoint(EngineTime t, std::uint32_t periodSeconds);

bool isOwnedByLogger(const std::string& path, unsigned groupId);
// The logger's own file: of its group, and made by it. A logger marks each file it makes with its
// name (an extended attribute, set through the new file's descriptor before any byte), so a file
// someone else put into its folder is never counted or removed, whatever its name; the mark stays
// with the file across restarts and the logger's own renames, and copies do not take it. Where the
// file system keeps no such marks the group alone decides.
bool isOwnedByLogger(const std::string& path, const LoggerParamsBase& params);

// The mark of the logger `name` on an open file or on a path (a file or a folder): true when set,
// or when the file system keeps no marks.
bool markOwned(int fd, const std::string& name);
bool markOwned(const std::string& path, const std::string& name);
// A file's place in the order its logger wrote its files (an extended attribute beside the mark):
// the limits go by it, since a file's time stamp follows the clock, which may step either way.
// Set through the new file's descriptor; true when set or when the file system keeps no marks.
bool markSequence(int fd, std::uint64_t sequence);
// The same on a path, a link left as it is.
bool markSequence(const std::string& path, std::uint64_t sequence);
// The place a file carries; none for a file of an earlier version or where no marks are kept.
std::optional<std::uint64_t> fileSequence(const std::string& path);
// What a file or folder carries: the logger's mark, none (or another logger's), or the file
// system keeps no marks.
enum class OwnerMark { Mine, NotMine, Unsupported };
OwnerMark ownerMark(const std::string& path, const std::string& name);
// Takes over the files of the logger's group that carry no mark, once for a folder that a logger
// of an earlier version (which kept no marks) wrote: true when the folder had no mark yet.
bool adoptUnmarkedFiles(const std::string& folder, const LoggerParamsBase& params);

// The part of the file's group name after its first underscore; empty when there is none.
std::string getLoggerName(const std::string& path);

}  // namespace zeklog
