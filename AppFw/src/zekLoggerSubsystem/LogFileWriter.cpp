#include "zekLoggerSubsystem/LogFileWriter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/AppendFile.h"
#include "platform/Folder.h"
#include "util/OpenFiles.h"
#include "zekLoggerSubsystem/LogFileNames.h"

namespace zeklog {

const char* LogFileWriter_category::name() const noexcept {
    return "LogFileWriter";
}

std::string LogFileWriter_category::message(int code) const {
    static const char* const texts[] = {
        "None",
        "DiskFull",
        "ReachedScCountLimit",
        "ReachedTimeSpanLimit",
        "ReachedMaxCountLimit",
        "ReachedMaxSizeLimit",
        "IOError",
        "NotInitialized",
        "AlreadyInitialized",
        "GroupError",
        "FileOpenError",
        "FileAlreadyExists",
        "FileAlreadyOpen",
        "PartialWrite",
        "SystemError",
        "DirectoryCreationFailed",
        "InvalidPath",
        "SyncError",
        "IsDoneAlready",
    };
    if (code < 0 || code >= static_cast<int>(std::size(texts)))
        return "Unknown Error";
    return texts[code];
}

const LogFileWriter_category& LogFileWriter_category::instance() {
    static const LogFileWriter_category category;
    return category;
}

std::error_code make_error_code(LogFileWriterError error) {
    return {static_cast<int>(error), LogFileWriter_category::instance()};
}

namespace {
std::atomic<unsigned> s_writeDelayUs{0};
std::atomic<unsigned> s_syncDelayUs{0};
std::atomic<std::uint64_t> s_syncs{0};

void slowDiskPause(const std::atomic<unsigned>& delay) {
    const unsigned us = delay.load(std::memory_order_relaxed);
    if (us != 0)
        std::this_thread::sleep_for(std::chrono::microseconds(us));
}
}  // namespace

void RealFileSystem::setSlowDisk(unsigned writeDelayUs, unsigned syncDelayUs) {
    s_writeDelayUs = writeDelayUs;
    s_syncDelayUs = syncDelayUs;
}

int RealFileSystem::open(const std::string& path, int flags, unsigned mode) {
    // Never waits on a FIFO at the name nor writes through a link: what is no regular file of this
    // one name goes aside (the writer logs the line), a device node is not opened. A file made here
    // gets the configured mode on its own descriptor, whatever the process's mask; counted as the
    // receiver's own while open, so that a file transfer does not replace or write into it.
    const platform::AppendFile opened = util::OpenFiles::instance().openAppend(
        path, static_cast<mode_t>(mode & 07777u), (flags & O_CREAT) != 0);
    const int err = errno;
    // After what making its folder changed, if anything.
    if (!opened.line.empty())
        _setAside += (_setAside.empty() ? "" : "; ") + opened.line;
    errno = err;
    return opened.fd;
}

long RealFileSystem::write(int fd, const void* data, std::size_t n) {
    slowDiskPause(s_writeDelayUs);
    return static_cast<long>(::write(fd, data, n));
}

long RealFileSystem::writev(int fd, const struct iovec* parts, int count) {
    slowDiskPause(s_writeDelayUs);
    return static_cast<long>(::writev(fd, parts, count));
}

std::uint64_t RealFileSystem::syncCount() {
    return s_syncs.load(std::memory_order_relaxed);
}

int RealFileSystem::fdatasync(int fd) {
    s_syncs.fetch_add(1, std::memory_order_relaxed);
    slowDiskPause(s_syncDelayUs);
    return ::fdatasync(fd);
}

int RealFileSystem::close(int fd) {
    return util::OpenFiles::instance().close(fd);
}

int RealFileSystem::fileSize(int fd, std::uint64_t& size) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    size = static_cast<std::uint64_t>(st.st_size);
    return 0;
}

int RealFileSystem::fchown(int fd, int gid) {
    return ::fchown(fd, static_cast<uid_t>(-1), static_cast<gid_t>(gid));
}

int RealFileSystem::markOwner(int fd, const std::string& loggerName, std::uint64_t sequence) {
    return markOwned(fd, loggerName) && markSequence(fd, sequence) ? 0 : -1;
}

long RealFileSystem::linkCount(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    return static_cast<long>(st.st_nlink);
}

bool RealFileSystem::exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

int RealFileSystem::createDirectories(const std::string& dir, unsigned mode, std::string& error) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec))
        return 1;
    const platform::MadeFolder made = platform::makeFolder(dir, static_cast<mode_t>(mode & 07777u));
    if (!made.ok) {
        errno = errno != 0 ? errno : EIO;
        error = made.line;
        return -1;
    }
    // What it found there and changed, said as the open's set-aside is.
    _setAside = made.line;
    return 1;
}

}  // namespace zeklog
