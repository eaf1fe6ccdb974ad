#include "platform/AppendFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Seams.h"
#include "platform/OpenFile.h"
#include "platform/StartFile.h"

namespace platform {

seams::Hook seams::appendOpen = nullptr;

namespace {

constexpr int kFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

bool strangers(const struct stat& st) {
    return st.st_uid != ::geteuid() && st.st_uid != 0;
}

// A regular file of this one name; in a folder other accounts can write, also ours (or root's).
bool ownRegular(const struct stat& st, bool shared) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && !(shared && strangers(st));
}

bool deviceNode(const struct stat& st) {
    return S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
}

}  // namespace

int openOwnFile(const std::string& path, int flags) {
    if (!openableName(path)) {
        return -1;
    }
    // A cut waits for the look at what was opened: O_TRUNC would cut a second name's file first.
    const int fd = ::open(path.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !ownRegular(st, sharedFolderOf(path))) {
        ::close(fd);
        errno = S_ISREG(st.st_mode) && st.st_nlink == 1 ? EPERM : EINVAL;
        return -1;
    }
    if ((flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string setAsideUnlessRegular(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || ownRegular(st, sharedFolderOf(path))) {
        return {};
    }
    // A second name of a file elsewhere would have that file written; a device node stays.
    const char* why = !S_ISREG(st.st_mode) ? "is no regular file"
                      : st.st_nlink != 1   ? "is linked to another name"
                                           : "belongs to another account";
    return setAside(path, why).line;
}

AppendFile openAppendFile(const std::string& path, mode_t mode, bool create) {
    AppendFile result;
    if (!openableName(folderOf(path))) {
        const int error = errno;
        result.error = std::strerror(error);
        errno = error;
        return result;
    }
    struct stat st {};
    // Looked at before the open, which never meets a device (its open may act) or waits on a FIFO.
    const bool shared = sharedFolderOf(path);
    if (::lstat(path.c_str(), &st) == 0 && !ownRegular(st, shared)) {
        if (deviceNode(st)) {
            result.line = path + " is a device node: not written";
            result.error = std::strerror(EINVAL);
            errno = EINVAL;
            return result;
        }
        result.line = setAsideUnlessRegular(path);
    }
    seams::beforeAppendOpen(path);
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && create) {
        // Made here: the mode is set on its own descriptor, whatever the umask.
        fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, mode);
        if (fd >= 0 && ::fchmod(fd, mode) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            fd = -1;
        }
    }
    if (fd < 0) {
        const int error = errno;
        result.error = std::strerror(error);
        errno = error;
        return result;
    }
    // What was swapped in between the look and the open.
    if (::fstat(fd, &st) != 0 || !ownRegular(st, shared)) {
        ::close(fd);
        result.error = "changed while it was opened";
        errno = EINVAL;
        return result;
    }
    result.fd = fd;
    return result;
}

}  // namespace platform
