/*
 * Builds the paths of new log files, computes rotation points, and keeps each file's owner and
 * sequence number in extended attributes. For a generated name, createFilename joins directory and
 * template and expands the time fields, then uniqueNameFromPattern fills in prefix, hour letter
 * and counter and looks on disk for a free name. The hour and counter reached so far live in the
 * caller's LoggerParamsBase, which is changed here without a lock. A returned name is not
 * reserved: creating the file is up to the caller. On the ownership side, the group is checked
 * first and the mark second, and a file system without attributes counts as a match.
 */
#include "zekLoggerSubsystem/LogFileNames.h"

#include "util/CivilTime.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string_view>

#include <fmt/format.h>
#include <Poco/Path.h>

#include "platform/RootPath.h"
#include "util/TimeConversion.h"

namespace zeklog {

namespace fs = std::filesystem;

namespace {
// Guards s_clock and stays held while the test clock runs, so that clock must not call engineNow()
// or setEngineClockForTesting() itself.
std::mutex s_clockMutex;
std::function<EngineTime()> s_clock;

// Works on the text alone, so links are not resolved: "/a/b/../c/" becomes "/a/c". The trailing
// slash that lexically_normal keeps is cut, but "/" stays whole.
std::string lexical(const std::string& path) {
    std::string out = fs::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

constexpr int kNamesPerCall = 1000;

// An error other than a missing path, such as a folder that may not be searched, throws
// filesystem_error instead of passing for a free name.
bool entryExists(const std::string& path) {
    return fs::status(path).type() != fs::file_type::not_found;
}

// The highest counter that a name of `pattern` for this hour carries in its folder, or -1: a
// fresh count (a start, a new hour) goes on after it, so a name of a file removed at a limit is not
// given again after a restart, and a name never sorts before one written earlier in the hour.
int highestCounterInUse(const std::string& pattern, const std::string& prefix, char hourLetter) {
    // Formatting with a marker byte as the counter shows where the counter lands. With prefix
    // "abc" and letter 'n', "/log/{}{}{}.log" splits into the start "abcn" and the tail ".log". A
    // pattern with no counter, or with two, has no single place to read it from and gives -1.
    const std::string marked = fmt::format(fmt::runtime(pattern), prefix, hourLetter, "\x01");
    const auto at = marked.find('\x01');
    if (at == std::string::npos || marked.find('\x01', at + 1) != std::string::npos)
        return -1;
    const fs::path head(marked.substr(0, at));
    const std::string tail = marked.substr(at + 1);
    // Here the counter is part of a folder name, which listing one folder of files can't answer.
    if (tail.find('/') != std::string::npos)
        return -1;
    const std::string start = head.filename().string();
    int highest = -1;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing; the loop ends with
    // what was found so far.
    for (fs::directory_iterator it(head.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The name must be longer than start and tail together, so the two can't overlap and at
        // least one character is left for the counter.
        if (name.size() <= start.size() + tail.size() || name.compare(0, start.size(), start) != 0 ||
            name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        const std::string digits = name.substr(start.size(), name.size() - start.size() - tail.size());
        // Counters are written with at least three digits, and nine digits at most keep stoi
        // within int. "abcn012.log" yields 12.
        if (digits.size() < 3 || digits.size() > 9 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        highest = std::max(highest, std::stoi(digits));
    }
    return highest;
}

}  // namespace

std::string resolveLogDirectory(const std::string& dir) {
    return platform::resolve(dir);
}

EngineTime engineNow() {
    {
        std::lock_guard<std::mutex> lock(s_clockMutex);
        if (s_clock) return s_clock();
    }
    // The leap seconds are added to the real clock only; a test clock's value is returned as it
    // is.
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) +
           std::chrono::seconds(TimeConversion::_leap_S.load());
}

void setEngineClockForTesting(std::function<EngineTime()> clock) {
    std::lock_guard<std::mutex> lock(s_clockMutex);
    s_clock = std::move(clock);
}

std::string calendarText(EngineTime t) {
    const std::time_t secs = static_cast<std::time_t>(
        std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count());
    char text[32] = {};
    // ctime_r converts to local time, unlike formatLogTime, and needs 26 bytes of room. When it
    // can't express the time, the plain count of seconds stands in.
    if (::ctime_r(&secs, text) == nullptr) return std::to_string(secs);
    std::string out(text);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string formatLogTime(const std::string& pattern, EngineTime t) {
    // Rounding down, not towards zero, keeps nanos between 0 and 999999999 even for times before
    // 1970. 3.5 s after the epoch gives "00:00:03.500000000" for %T.
    const auto secs = std::chrono::floor<std::chrono::seconds>(t);
    const auto nanos = (t - secs).count();
    const std::tm tm = zek::civil::utcFromSeconds(secs.time_since_epoch().count());
    const std::string seconds = fmt::format("{:02}.{:09}", tm.tm_sec, nanos);
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A lone '%' at the very end has no conversion letter and is copied as text.
        if (pattern[i] != '%' || i + 1 == pattern.size()) {
            out += pattern[i];
            continue;
        }
        const char c = pattern[++i];
        if (c == 'S') {
            out += seconds;
        } else if (c == 'T') {
            out += fmt::format("{:02}:{:02}:", tm.tm_hour, tm.tm_min) + seconds;
        } else {
            // Each conversion is a single letter handed to strftime alone. Only the n bytes it
            // reports are appended, since a conversion may produce nothing and leave buf
            // undefined.
            char spec[3] = {'%', c, '\0'};
            char buf[64];
            const std::size_t n = std::strftime(buf, sizeof buf, spec, &tm);
            out.append(buf, n);
        }
    }
    return out;
}

std::size_t boardPathLength(const std::string& path) {
    // The slash after the root must match too, so root "/tmp/r" doesn't claim "/tmp/r2/a". For
    // "/tmp/r/log/a" the result is 12 - 6 = 6, the length of "/log/a".
    const std::string& root = platform::rootDir();
    if (!root.empty() && path.compare(0, root.size(), root) == 0 && path.size() > root.size() &&
        path[root.size()] == '/') {
        return path.size() - root.size();
    }
    return path.size();
}

bool isBelowDirectory(const std::string& path, const std::string& dir) {
    const std::string base = lexical(dir);
    const std::string full = lexical(path);
    // The closing slash keeps "/log/ab" from counting as below "/log/a"; for "/" it is already
    // there.
    const std::string prefix = base == "/" ? "/" : base + "/";
    return full.size() > prefix.size() && full.compare(0, prefix.size(), prefix) == 0;
}

std::string uniqueNameFromPattern(const std::string& pattern, EngineTime t, LoggerParamsBase& params) {
    const auto hours = std::chrono::floor<std::chrono::hours>(t).time_since_epoch().count();
    // The hour only moves forward: after a clock step backwards the counter runs on instead of
    // starting again. A counter of -1 means that no numbered name has been given in this hour.
    if (hours > static_cast<long long>(params.fileNameCounterHour)) {
        params.fileNameCounterHour = static_cast<std::uint32_t>(hours);
        params.fileNameCounter = -1;
    }
    // 'a' stands for hour 0 and 'x' for hour 23, so 13 gives 'n'. The second modulo keeps the
    // result in range for negative hours.
    const char hourLetter = static_cast<char>('a' + ((hours % 24) + 24) % 24);
    std::string result = fmt::format(fmt::runtime(pattern), params.filenamePrefix, hourLetter, "");
    if (params.fileNameCounter == -1) {
        const int highest = highestCounterInUse(pattern, params.filenamePrefix, hourLetter);
        // The plain name goes out only while no numbered one exists, and the counter stays at -1.
        // With "abcn.log" then on disk, the next call goes on to "abcn000.log"; with "abcn004.log"
        // found, it goes on to 005 even if the plain name is free.
        if (highest < 0 && !entryExists(result))
            return result;
        params.fileNameCounter = std::max(highest, -1);
    }
    // The counter goes on past 999 (with a fourth digit and more): a logger that cuts its files
    // for its size limit or makes one per disk-full stretch can need more than 1000 an hour, and
    // one that could make no file until the hour changes would lose the stream. Each call tries at
    // most 1000 names, so a template without the counter's placeholder still ends.
    for (int tries = 0; tries < kNamesPerCall; ++tries) {
        // Stops before the increment would overflow; the empty result makes createFilename throw.
        if (params.fileNameCounter == INT32_MAX)
            return {};
        ++params.fileNameCounter;
        result = fmt::format(fmt::runtime(pattern), params.filenamePrefix, hourLetter,
                             fmt::format("{:03}", params.fileNameCounter));
        if (!entryExists(result)) return result;
    }
    return {};
}

std::string createFilename(EngineTime t, LoggerParamsBase& params) {
    if (params.fileNameTemplate.empty()) {
        throw BadFileNameException("LogFileManager::createUniqueLogfileFilename: File name template empty.");
    }
    if (params.directoryName.empty()) {
        throw BadFileNameException("LogFileManager::createUniqueLogfileFilename: The directory name is empty.");
    }
    const std::string directory = resolveLogDirectory(params.directoryName);
    Poco::Path joined(directory);
    joined.makeDirectory();
    joined.append(Poco::Path(params.fileNameTemplate));
    // Time fields are expanded before the prefix goes in, so a '%' in the prefix stays literal.
    // The check below compares with the unexpanded directory, so fields that change the text
    // belong in the template.
    const std::string pattern = formatLogTime(Poco::Path::expand(joined.toString()), t);

    std::string result = uniqueNameFromPattern(pattern, t, params);
    if (result.empty()) throw std::runtime_error("LogFileManager: Unable to create a unique log file name.");
    // The prefix comes from TOLK; a name must never leave the logger's directory.
    if (!isBelowDirectory(result, directory)) {
        throw BadFileNameException("LogFileManager::createFilename(): The Logfile path leaves the logger directory.");
    }
    if (boardPathLength(result) > MAX_LOGFILE_PATH_LENGTH) {
        throw std::runtime_error(
            "LogFileManager::createFilename(): The Logfile path is too long. Consider increasing "
            "MAX_LOGFILE_PATH_LENGTH during development.");
    }
    return result;
}

std::string createCustomFilename(const std::string& name, const std::string& directory) {
    if (name.empty()) {
        throw ErrorCreatingFileException("createCustomFilename: The custom name is empty.");
    }
    if (directory.empty()) {
        throw ErrorCreatingFileException("createCustomFilename: The directory name is empty.");
    }
    // The directory is used as given, without resolveLogDirectory. Existence is tested first, so a
    // taken name reports that even if it also lies outside the directory.
    const std::string path = directory + "/" + name;
    if (entryExists(path)) {
        throw FileAlreadyExistsException("createCustomFilename: The file already exists.");
    }
    // The name comes from TOLK: taken literally, it must name a file below the directory.
    if (name.find('\0') != std::string::npos || !isBelowDirectory(path, directory)) {
        // System calls end a path at a NUL byte, so a name containing one would open a different
        // path from the one checked.
        throw BadFileNameException("createCustomFilename: The file name leaves the logger directory.");
    }
    if (boardPathLength(path) > MAX_LOGFILE_PATH_LENGTH) {
        throw BadFileNameException(
            "createCustomFilename: The Logfile path is too long. Consider increasing MAX_LOGFILE_PATH_LENGTH "
            "during development.");
    }
    return path;
}

EngineTime calculateRotationPoint(EngineTime t, std::uint32_t periodSeconds) {
    const long long secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
    const long long period = periodSeconds == 0 ? 1 : periodSeconds;
    long long quotient = secs / period;
    // Division rounds towards zero, so negative times need one step down: second -1 with period 60
    // gives quotient -1 and point 0. For positive times, 3599 with period 3600 gives 3600, and
    // 3600 gives 7200. A period of 0 counts as 1.
    if (secs < 0 && secs % period != 0) --quotient;
    return EngineTime(std::chrono::seconds((quotient + 1) * period));
}

bool isOwnedByLogger(const std::string& path, unsigned groupId) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    return st.st_gid == static_cast<gid_t>(groupId);
}

namespace {
// These keys are stored with the files: under a changed key, existing files would lose their owner
// and their place in the order.
constexpr const char* kOwnerAttribute = "user.zek.logger";
constexpr const char* kSequenceAttribute = "user.zek.seq";
// Logger names are short ("a", "sbf"); a longer value is no logger's.
constexpr std::size_t kMarkRoom = 64;

bool marksUnsupported(int err) {
    return err == ENOTSUP || err == EOPNOTSUPP;
}
}  // namespace

OwnerMark ownerMark(const std::string& path, const std::string& name) {
    char value[kMarkRoom];
    const ssize_t n = ::getxattr(path.c_str(), kOwnerAttribute, value, sizeof value);
    // A missing attribute, a missing file and a value longer than the buffer all end as NotMine.
    // The value has no terminating NUL, so its length comes from n.
    if (n < 0)
        return marksUnsupported(errno) ? OwnerMark::Unsupported : OwnerMark::NotMine;
    return std::string_view(value, static_cast<std::size_t>(n)) == name ? OwnerMark::Mine
                                                                        : OwnerMark::NotMine;
}

bool markOwned(int fd, const std::string& name) {
    return ::fsetxattr(fd, kOwnerAttribute, name.data(), name.size(), 0) == 0 || marksUnsupported(errno);
}

bool markSequence(int fd, std::uint64_t sequence) {
    const std::string text = std::to_string(sequence);
    return ::fsetxattr(fd, kSequenceAttribute, text.data(), text.size(), 0) == 0 || marksUnsupported(errno);
}

bool markSequence(const std::string& path, std::uint64_t sequence) {
    const std::string text = std::to_string(sequence);
    // Linux keeps no user attributes on symbolic links, so for a link this returns false.
    return ::lsetxattr(path.c_str(), kSequenceAttribute, text.data(), text.size(), 0) == 0 ||
           marksUnsupported(errno);
}

std::optional<std::uint64_t> fileSequence(const std::string& path) {
    char value[24];
    const ssize_t n = ::getxattr(path.c_str(), kSequenceAttribute, value, sizeof value);
    // The largest 64-bit value has 20 digits. An empty, longer or non-decimal value counts as no
    // sequence.
    if (n <= 0 || n > 20)
        return std::nullopt;
    std::uint64_t sequence = 0;
    for (ssize_t i = 0; i < n; ++i) {
        if (value[i] < '0' || value[i] > '9')
            return std::nullopt;
        sequence = sequence * 10 + static_cast<std::uint64_t>(value[i] - '0');
    }
    return sequence;
}

bool markOwned(const std::string& path, const std::string& name) {
    return ::setxattr(path.c_str(), kOwnerAttribute, name.data(), name.size(), 0) == 0 ||
           marksUnsupported(errno);
}

bool isOwnedByLogger(const std::string& path, const LoggerParamsBase& params) {
    // A negative groupId means no group is set, and then no file is the logger's.
    if (params.groupId < 0 || !isOwnedByLogger(path, static_cast<unsigned>(params.groupId)))
        return false;
    return ownerMark(path, params.name) != OwnerMark::NotMine;
}

bool adoptUnmarkedFiles(const std::string& folder, const LoggerParamsBase& params) {
    if (ownerMark(folder, params.name) != OwnerMark::NotMine)
        return false;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        const std::string path = it->path().string();
        // The entry has its own error code, so a file that vanishes during the walk is skipped
        // without ending the loop.
        if (!it->is_regular_file(entryError) || params.groupId < 0 ||
            !isOwnedByLogger(path, static_cast<unsigned>(params.groupId)))
            continue;
        char value[kMarkRoom];
        // Another logger's file keeps its mark.
        if (::getxattr(path.c_str(), kOwnerAttribute, value, sizeof value) < 0 && errno == ENODATA)
            markOwned(path, params.name);
    }
    // The folder is marked last because its mark ends later adoption: a run cut short before this
    // starts over, and files already marked are passed by.
    markOwned(folder, params.name);
    return true;
}

std::string getLoggerName(const std::string& path) {
    if (path.empty()) return {};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const group* entry = ::getgrgid(st.st_gid);
    if (entry == nullptr || entry->gr_name == nullptr) return {};
    // getgrgid returns storage that a later call may overwrite, so the name is copied at once.
    // "grp_a_b" gives "a_b".
    const std::string groupName = entry->gr_name;
    const auto underscore = groupName.find('_');
    if (underscore == std::string::npos) return {};
    return groupName.substr(underscore + 1);
}

}  // namespace zeklog
