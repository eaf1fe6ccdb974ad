#include "zekLoggerSubsystem/LoggingSubsystem.h"

#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include <Poco/Logger.h>
#include <Poco/Path.h>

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

}  // namespace zeklog
