#include "util/OpenFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace util {

OpenFiles& OpenFiles::instance() {
    static OpenFiles files;
    return files;
}

int OpenFiles::open(const std::string& path, int flags, mode_t mode) {
    std::lock_guard<std::mutex> guard(_mutex);
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0)
        return fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        // A file that cannot be named cannot be guarded: the writer does not get it. Nor does it
        // get what is no regular file of this one name (swapped in after the caller looked).
        const int err = S_ISREG(st.st_mode) && st.st_nlink == 1 ? errno : EINVAL;
        ::close(fd);
        errno = err;
        return -1;
    }
    _files.emplace(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
    return fd;
}

int OpenFiles::close(int fd) {
    {
        std::lock_guard<std::mutex> guard(_mutex);
        struct stat st {};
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
    const auto held = lock();
    return holds(file, held);
}

}  // namespace util
