/*
 * Writes the files meant for something outside the process: images in a private temporary folder
 * and text in existing board files. PrivateFolder takes the folder together with a lock descriptor
 * and gives both back at its end; removeLeftoverFolders clears folders of the same prefix that
 * nobody holds. Both kinds of write go through writeAll and count a failed close as a failure. The
 * write observer is shared by the whole process and has its own mutex.
 */
#include "BoardFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/AppendFile.h"
#include "platform/OpenFile.h"
#include "sys/fs.h"

namespace quor {
namespace {

std::mutex g_observerMutex;
BoardWriteObserver g_observer;

// Used for making folders and for finding leftovers; the two must agree, or folders of killed runs
// would stay.
constexpr const char* kFolderPrefix = "quor_update.";

std::filesystem::path temporaryFolder() {
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    // The lookup fails when, for example, TMPDIR names no folder.
    return ec ? std::filesystem::path("/tmp") : tmp;
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t written = 0;
    while (written < size) {
        // write may take fewer bytes than asked: if 4096 of 10000 go through, the next round asks
        // for the other 5904. A return of 0 counts as failure, so the loop cannot spin.
        const ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

PrivateFolder::PrivateFolder() {
    // mkdtemp makes a new folder (0700) and never follows a link at its name.
    _path = zek::fs::make_held_folder((temporaryFolder() / (std::string(kFolderPrefix) + "XXXXXX")).string(),
                                      _lock);
}

PrivateFolder::~PrivateFolder() {
    if (!_path.empty()) {
        std::error_code ec;
        // Removed while the lock is still held, so a run clearing leftovers does not take the
        // folder for an abandoned one. The error code keeps the destructor from throwing.
        std::filesystem::remove_all(_path, ec);
    }
    if (_lock >= 0) {
        ::close(_lock);
    }
}

std::vector<std::string> removeLeftoverFolders() {
    return zek::fs::remove_unheld_folders(temporaryFolder().string(), kFolderPrefix);
}

std::string PrivateFolder::writeFile(const std::string& name, const std::uint8_t* data, std::uint32_t size,
                                     std::string& error) {
    if (_path.empty()) {
        error = "no private folder";
        return {};
    }
    const std::string path = _path + "/" + name;
    const int fd = platform::openFreshFile(path, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return {};
    }
    const bool written = writeAll(fd, data, size);
    // Saved at once, because close may overwrite errno. The message below uses this value for a
    // failed write and the fresh errno for a failed close.
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        error = std::strerror(written ? errno : writeErrno);
        ::unlink(path.c_str());
        return {};
    }
    return path;
}

bool writeExisting(const std::string& path, const std::string& text) {
    // A file of that one name only, never waited on; emptied once it is known to be one, as a shell
    // redirection does (a sysfs attribute takes the text whatever its size, a plain file keeps only
    // the text).
    const int fd = platform::openOwnFile(path, O_WRONLY);
    if (fd < 0) {
        return false;
    }
    (void)::ftruncate(fd, 0);
    {
        std::lock_guard<std::mutex> lock(g_observerMutex);
        if (g_observer) {
            // Runs under the mutex and before the text is written, so an observer must not call
            // writeExisting or setBoardWriteObserver: either would lock the mutex again.
            g_observer(path, text);
        }
    }
    const bool written = writeAll(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    // close stands first so that the descriptor is released even when the write failed.
    return ::close(fd) == 0 && written;
}

void setBoardWriteObserver(BoardWriteObserver observer) {
    std::lock_guard<std::mutex> lock(g_observerMutex);
    g_observer = std::move(observer);
}

bool appears(const std::string& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        struct stat st {};
        // Looked at before the deadline is checked, so a limit of 0 still gives one look. stat
        // follows links, so a dangling link does not count as present.
        if (::stat(path.c_str(), &st) == 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace quor
