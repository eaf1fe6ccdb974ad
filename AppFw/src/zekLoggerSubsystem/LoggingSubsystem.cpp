#include "zekLoggerSubsystem/LoggingSubsystem.h"

#include <sys/statvfs.h>

#include <filesystem>
#include <mutex>
#include <iostream>
#include <system_error>
#include <vector>

#include <Poco/Logger.h>
#include <Poco/Path.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "platform/RootPath.h"

namespace zeklog {

std::string LoggingSubsystem::_zekLoggerBaseDir;
std::atomic<bool> LoggingSubsystem::s_anyLoggerInitialised{false};

LoggingSubsystem::LoggingSubsystem() {
    std::string base;
    if (ConfigUtil::getInstance().getString("zek_loggers.zek_log_directory_base_path", base) == 0) {
        _zekLoggerBaseDir = base;
    } else {
        DebugLogger::getInstance().getLogger("ZekLoggingSubsystem").error(
            "LoggingSubsystem::LoggingSubsystem() cannot read zek_loggers.zek_log_directory_base_path");
    }
}

const char* LoggingSubsystem::name() const { return "ZekLoggingSubsystem"; }

void LoggingSubsystem::initialize(Poco::Util::Application&) {}

void LoggingSubsystem::uninitialize() {}

void LoggingSubsystem::EmergencyStopAllLogging() {
    std::cout << "\nLoggingSubsystem::EmergencyStopAllLogging()\n";
    if (!s_anyLoggerInitialised.load()) {
        return;
    }
}

namespace {

namespace fs = std::filesystem;

constexpr int kCantCreate = 14;
constexpr int kCantRemove = 26;
constexpr int kNoLogger = 27;
constexpr int kNotFound = 37;
constexpr std::size_t kMaxFiles = 8000;

Poco::Logger& logger() {
    return DebugLogger::getInstance().getLogger("ZekLoggingSubsystem");
}

// Every regular file and link below folder goes; folders stay. Links are removed, never followed.
void removeFilesBelow(const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (!ec && !fs::is_directory(status)) {
            doomed.push_back(it->path());
        }
    }
    for (const auto& path : doomed) {
        if (!fs::remove(path, ec)) {
            logger().error("LoggingSubsystem: cannot remove " + path.string());
        }
    }
}

}  // namespace

std::string LoggingSubsystem::baseDir() {
    std::string base = _zekLoggerBaseDir;
    if (base.empty()) {
        return {};
    }
    if (!base.empty() && base.front() == '~') {
        return fs::path(platform::resolve(base)).lexically_normal().string();
    }
    return fs::path(platform::rooted(Poco::Path::expand(base))).lexically_normal().string();
}

int LoggingSubsystem::removeLogFile(const std::string& name) {
    const fs::path base = fs::path(baseDir()).lexically_normal();
    const fs::path target = (base / fs::path(name).relative_path()).lexically_normal();
    const fs::path rel = target.lexically_relative(base);
    if (base.empty() || rel.empty() || rel == "." || *rel.begin() == "..") {
        return kCantRemove;
    }
    std::error_code ec;
    const auto status = fs::symlink_status(target, ec);
    if (ec || !fs::exists(status)) {
        logger().error("LoggingSubsystem::removeLogFile(" + name + "): File or directory does not exist.");
        return kNotFound;
    }
    // remove_all unlinks a link without following it.
    fs::remove_all(target, ec);
    return ec ? kCantRemove : 0;
}

void LoggingSubsystem::clearUserLogFiles() {
    removeFilesBelow(baseDir());
}

void LoggingSubsystem::clearAllLogFiles() {
    removeFilesBelow(baseDir());
}

namespace {
bool removeOldFilesOn() {
    std::string value;
    return ConfigUtil::getInstance().getString("par.log.rot.rmold", value) == 0 &&
           (value == "on" || value == "y" || value == "true");
}
}  // namespace

std::size_t LoggingSubsystem::countLogFiles() {
    std::size_t count = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(baseDir(), ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        if (it.depth() >= 9) it.disable_recursion_pending();
        std::error_code entryError;
        if (it->is_regular_file(entryError)) ++count;
    }
    return count;
}

bool LoggingSubsystem::cannotCreateNewFile() {
    return !removeOldFilesOn() && countLogFiles() >= kMaxFiles;
}

bool LoggingSubsystem::isMaxFilesCount() const { return countLogFiles() >= kMaxFiles; }

std::uint64_t LoggingSubsystem::countToRemove() const {
    const std::size_t count = countLogFiles();
    return count > kMaxFiles ? count - kMaxFiles : 0;
}

int LoggingSubsystem::CreateLogFile(const std::string& id, const std::string&) {
    (void)id;
    if (countLogFiles() >= kMaxFiles && !removeOldFilesOn()) {
        logger().error("Reached max files count amd rmold is off, return ERR_CREATE");
        return kCantCreate;
    }
    return kNoLogger;
}

int LoggingSubsystem::updateLoggersUsingMessageSet(const std::string&) {
    return 0;
}

int LoggingSubsystem::updateZekLoggers() {
    return 0;
}

namespace {

std::mutex s_zekLoggersMutex;
int s_zekLoggerCount = 0;
std::function<std::string(int)> s_activeFile;

// The logger index of an id: its last character, "a" the first.
int zekLoggerIndex(const std::string& id) {
    const char last = id.empty() ? '\0' : id.back();
    if (last < 'a' || last > 'z') {
        std::cout << "ZekLoggerMsg::getIdFromString(): Unknown ZekLoggerId: " << id << std::endl;
        return -1;
    }
    return last - 'a';
}

}  // namespace

void LoggingSubsystem::setZekLoggersForTesting(int count, std::function<std::string(int)> activeFile) {
    std::lock_guard<std::mutex> lock(s_zekLoggersMutex);
    s_zekLoggerCount = count;
    s_activeFile = std::move(activeFile);
}

int LoggingSubsystem::GetNumZekLoggers() const {
    std::lock_guard<std::mutex> lock(s_zekLoggersMutex);
    return s_zekLoggerCount;
}

std::string LoggingSubsystem::getCurrentFullLogFilePath(const std::string& id) {
    const int index = zekLoggerIndex(id);
    std::lock_guard<std::mutex> lock(s_zekLoggersMutex);
    if (index < 0 || index >= s_zekLoggerCount) {
        if (logger().error()) {
            logger().error(fmt::format("LoggingSubsystem::visitZekLoggerString({}) not found.", id));
        }
        return {};
    }
    return s_activeFile ? s_activeFile(index) : std::string();
}

std::string LoggingSubsystem::getCurrentLogFileName(const std::string& id) {
    const std::string full = getCurrentFullLogFilePath(id);
    const auto match = full.find(fmt::format("/{}/", id));
    if (match != std::string::npos) {
        return full.substr(match + 1);
    }
    const auto slash = full.rfind('/');
    return slash == std::string::npos ? full : full.substr(slash + 1);
}

LoggingSubsystem::FileSystemSpace LoggingSubsystem::getZekFileSystemSpace() {
    FileSystemSpace space;
    const std::string dir = baseDir();
    std::error_code ec;
    struct statvfs figures {};
    if (dir.empty() || !fs::is_directory(dir, ec) || ::statvfs(dir.c_str(), &figures) != 0) {
        if (logger().warning()) {
            logger().warning(fmt::format("dirName={} does not exists", dir));
        }
        return space;
    }
    const std::uint64_t unit = figures.f_frsize;
    space.capacity = unit * figures.f_blocks;
    space.free = unit * figures.f_bfree;
    space.available = unit * figures.f_bavail;
    return space;
}

}  // namespace zeklog
