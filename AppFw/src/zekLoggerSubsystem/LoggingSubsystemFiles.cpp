// The loggers' base folder and the file operations of the TOLK verbs on it.
#include <sys/statvfs.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include "loggers/DebugLogger.h"
#include "platform/RootPath.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

namespace zeklog {

std::string LoggingSubsystem::_zekLoggerBaseDir;

namespace {

namespace fs = std::filesystem;

constexpr int kCantRemove = 26;
constexpr int kNotFound = 37;

Poco::Logger& logger() { return DebugLogger::getInstance().getLogger("LoggingSubsystem"); }

// Every regular file and link below folder goes; folders stay. Links are removed, never followed.
void removeFilesBelow(const fs::path& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto status = it->symlink_status(ec);
        if (!ec && !fs::is_directory(status)) doomed.push_back(it->path());
    }
    for (const auto& path : doomed) {
        if (!fs::remove(path, ec)) logger().error("LoggingSubsystem: cannot remove " + path.string());
    }
}

}  // namespace

std::string LoggingSubsystem::baseDir() {
    const std::string base = _zekLoggerBaseDir;
    if (base.empty()) return {};
    if (base.front() == '~') return fs::path(platform::resolve(base)).lexically_normal().string();
    return fs::path(platform::rooted(Poco::Path::expand(base))).lexically_normal().string();
}

int LoggingSubsystem::removeLogFile(const std::string& name) {
    const fs::path base = fs::path(baseDir()).lexically_normal();
    const fs::path target = (base / fs::path(name).relative_path()).lexically_normal();
    const fs::path rel = target.lexically_relative(base);
    if (base.empty() || rel.empty() || rel == "." || *rel.begin() == "..") return kCantRemove;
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

void LoggingSubsystem::clearUserLogFiles() { removeFilesBelow(baseDir()); }

void LoggingSubsystem::clearAllLogFiles() { removeFilesBelow(baseDir()); }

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
