// /log: size and time of the data loggers' files, read from the file system.
#include <sys/stat.h>

#include "util/CivilTime.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "tolkInterpreter/PrintTreeRoot.h"
#include "tolkInterpreter/TolkPaths.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

namespace tolk::remote::print {

namespace {

namespace fs = std::filesystem;

constexpr int kCannotOpen = 46;
// Seconds from 1970-01-01 to 1988-01-01, the receiver's epoch.
constexpr std::int64_t kReceiverEpoch = 567993600;

const char* const kOptionSize = "size";
const char* const kOptionNameSizeTime = "[name,size,time]";

// Follows symbolic links.
bool readStatus(const std::string& path, LogFileStatus& status) {
    struct stat figures {};
    if (::stat(path.c_str(), &figures) != 0) {
        return false;
    }
    status.type = S_ISREG(figures.st_mode)   ? LogFileStatus::Type::regular
                  : S_ISDIR(figures.st_mode) ? LogFileStatus::Type::folder
                                             : LogFileStatus::Type::other;
    status.size = static_cast<std::uint64_t>(figures.st_size);
    status.modified = static_cast<std::int64_t>(figures.st_mtime);
    return true;
}

std::string timeText(std::int64_t seconds) {
    const std::tm utc = zek::civil::utcFromSeconds(seconds);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%YY%mM%dD%Hh%Mm%Ss", &utc);
    return std::string(text, length);
}

// The configuration's hide attribute of a file's TOLK path. A name that the store could read
// as a selector or a deeper level ("a.dat", "x[@y]") forms no key, so nothing hides it.
bool hidden(const std::string& tolkPath) {
    if (!tolk::isSafePath(tolkPath, false)) {
        return false;
    }
    return TolkPathBase::XMLboolAttribute(TolkPathBase::XMLPathFromTolk(tolkPath), "hide", false);
}

bool hasDotDotElement(const std::string& rest) {
    std::size_t start = 0;
    while (start <= rest.size()) {
        const auto end = std::min(rest.find('/', start), rest.size());
        if (std::string_view(rest).substr(start, end - start) == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The loggers' root folder; an unconfigured one is missing, never the file system's root.
std::string logRoot() { return zeklog::LoggingSubsystem::baseDir(); }

}  // namespace

void appendFileInfo(std::string_view name, const LogFileStatus& status, std::ostream& os,
                    const TolkVerboseState& state, bool oneFile) {
    if (state.aux == kOptionSize) {
        if (oneFile && state.verbose == 0) {
            os << " ";
        }
        os << status.size;
    } else if (state.aux == kOptionNameSizeTime) {
        os << fmt::format("{{{},{},{}}}", name, status.size, status.modified - kReceiverEpoch);
    } else {
        os << fmt::format("{{{},{}}}", status.size, timeText(status.modified));
    }
}

int printLogFileEntry(const std::string&, TermFeedbackIF&, const TolkVerboseState& state, std::string& out,
                      const std::string& fullPath, const std::string& relativePath) {
    LogFileStatus status;
    if (!readStatus(fullPath, status)) {
        return TolkPathBase::kNoSuchPath;
    }
    std::ostringstream text;
    appendFileInfo(relativePath, status, text, state, false);
    out = text.str();
    return 0;
}

TPBLog::TPBLog() : TolkPathBase("/log", false) {}

int TPBLog::Print(const std::string& rest, TermFeedbackIF&, const TolkVerboseState& state, std::string& out) {
    logMethod("Print", rest);
    if (state.path.size() <= 3 || state.path.compare(0, 4, "/log") != 0) {
        return kHidden;
    }
    if (!state.aux.empty() && state.aux != kOptionSize && state.aux != kOptionNameSizeTime) {
        return kNoSuchPath;
    }
    if (hasDotDotElement(rest)) {
        return kNoSuchPath;
    }
    const std::string root = logRoot();
    const std::string target = root.empty() ? std::string() : root + "/" + rest;
    if (!rest.empty() && rest.back() != '/') {
        return printFileOrDirectory(target, rest, state, out);
    }
    return printAllFiles(target, rest, state, out);
}

int TPBLog::printFileOrDirectory(const std::string& path, const std::string& rest, const TolkVerboseState& state,
                                 std::string& out) const {
    if (path.empty() || hidden(fmt::format("{}/{}", _path, rest))) {
        return kNoSuchPath;
    }
    LogFileStatus status;
    if (!readStatus(path, status)) {
        return kNoSuchPath;
    }
    std::ostringstream text;
    if (state.verbose != 0) {
        text << "=";
    }
    if (status.type == LogFileStatus::Type::regular) {
        appendFileInfo(rest, status, text, state, true);
    } else if (status.type == LogFileStatus::Type::folder) {
        if (!state.aux.empty()) {
            return kNoSuchPath;
        }
        text << fmt::format("{{DIR,{}}}", timeText(status.modified));
    } else {
        return kNoSuchPath;
    }
    out = text.str();
    return kSeveralLines;
}

int TPBLog::printAllFiles(const std::string& path, const std::string& rest, const TolkVerboseState& state,
                          std::string& out) const {
    std::ostringstream text;
    text << (state.verbose != 0 ? "={" : "{");
    bool first = true;
    bool openFailed = path.empty();
    if (!openFailed) {
        const std::size_t prefix = path.size() - rest.size();
        std::error_code ec;
        fs::recursive_directory_iterator it(path, ec);
        openFailed = static_cast<bool>(ec);
        // An error while advancing ends the walk with what was found.
        for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
            const std::string entry = it->path().string();
            if (entry.size() <= prefix) {
                continue;
            }
            const std::string name = entry.substr(prefix);
            if (hidden("/log/" + name)) {
                continue;
            }
            LogFileStatus status;
            if (!readStatus(entry, status) || status.type != LogFileStatus::Type::regular) {
                continue;
            }
            if (!first) {
                text << ",\r\n ";
            }
            if (state.verbose != 0) {
                text << name << "=";
            }
            appendFileInfo(name, status, text, state, false);
            first = false;
        }
    }
    text << "}";
    if (first && !rest.empty() && openFailed) {
        return kCannotOpen;
    }
    out = text.str();
    return kSeveralLines;
}

int TPBLog::List(const std::string& rest, TermFeedbackIF& term, std::string& out, const std::string& fullPath) {
    if (!_listBuilt) {
        traverseDirectory(logRoot());
        _listBuilt = true;
    }
    const int result = TolkPathBase::List(rest, term, out, fullPath);
    if (result != kNoSuchPath || rest.empty() || hasDotDotElement(rest)) {
        return result;
    }
    // A folder that holds no file has no entry of its own: its listing is empty, not a wrong path.
    std::string folder = rest;
    while (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    const std::string root = logRoot();
    LogFileStatus status;
    if (!folder.empty() && !root.empty() && readStatus(root + "/" + folder, status) &&
        status.type == LogFileStatus::Type::folder && !hidden("/log/" + folder)) {
        out.clear();
        return 0;
    }
    return result;
}

void TPBLog::traverseDirectory(const std::string& root) {
    if (root.empty()) {
        return;
    }
    // Links to folders are followed. A folder met again below itself (a link cycle) is not
    // entered twice; a folder reached by two paths is listed under both.
    struct Pending {
        std::string folder;
        std::string relative;
        std::vector<std::pair<dev_t, ino_t>> ancestors;
    };
    std::vector<Pending> stack{{root, "", {}}};
    const auto report = [](const std::string& folder, const std::error_code& ec) {
        std::cerr << "Error accessing directory " << folder << ": " << ec.message() << std::endl;
    };
    while (!stack.empty()) {
        Pending pending = std::move(stack.back());
        stack.pop_back();
        const std::string& folder = pending.folder;
        const std::string& relative = pending.relative;
        struct stat figures {};
        if (::stat(folder.c_str(), &figures) == 0) {
            const std::pair<dev_t, ino_t> id{figures.st_dev, figures.st_ino};
            if (std::find(pending.ancestors.begin(), pending.ancestors.end(), id) != pending.ancestors.end()) {
                report(folder, std::make_error_code(std::errc::too_many_symbolic_link_levels));
                continue;
            }
            pending.ancestors.push_back(id);
        }
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const std::string entryRelative = relative.empty() ? name : relative + "/" + name;
            const fs::file_status status = it->status(ec);  // follows links
            if (ec) {
                break;
            }
            if (fs::is_directory(status)) {
                stack.push_back({it->path().string(), entryRelative, pending.ancestors});
            } else if (fs::is_regular_file(status)) {
                _children[Key(entryRelative)] =
                    ExtPrint("/log/" + entryRelative, &printLogFileEntry, it->path().string(), entryRelative);
            }
        }
        if (ec) {
            report(folder, ec);
        }
    }
}

}  // namespace tolk::remote::print
