/*
 * Keeps a process-wide register of files being written, keyed by device and inode. openAppend
 * enters a file and close takes it out, so a descriptor from openAppend must come back through
 * close or its key stays behind.
 */
#include "util/OpenFiles.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace util {

OpenFiles& OpenFiles::instance() {
    static OpenFiles files;
    return files;
}

platform::AppendFile OpenFiles::openAppend(const std::string& path, mode_t mode, bool create) {
    std::lock_guard<std::mutex> guard(_mutex);
    // A regular file of this one name only: what cannot be named cannot be guarded.
    platform::AppendFile opened = platform::openAppendFile(path, mode, create);
    if (opened.fd < 0)
        return opened;
    struct stat st {};
    if (::fstat(opened.fd, &st) != 0) {
        const int err = errno;
        ::close(opened.fd);
        opened.fd = -1;
        opened.error = std::strerror(err);
        errno = err;
        return opened;
    }
    // One key is added for each open: a file opened twice counts as held until both descriptors
    // are closed.
    _files.emplace(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
    return opened;
}

int OpenFiles::close(int fd) {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        struct stat st {};
        // Looked up while the descriptor is still open, as fstat needs it.
        if (::fstat(fd, &st) == 0) {
            const auto it =
                _files.find({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)});
            if (it != _files.end())
                _files.erase(it);
        }
    }
    return ::close(fd);
}

bool OpenFiles::holds(const struct stat& file, const std::unique_lock<std::mutex>&) const {
    return _files.count({static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino)}) >
           0;
}

bool OpenFiles::holds(const struct stat& file) {
    // The mutex is not recursive: a caller that already has lock() must use the other overload.
    const auto held = lock();
    return holds(file, held);
}

}  // namespace util
