#include "platform/OpenFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/AppendFile.h"
#include "platform/Folder.h"
#include "platform/RootPath.h"
#include "platform/StartFile.h"

namespace platform {

namespace {

bool openToOthers(const struct stat& st) {
    if ((st.st_mode & S_IWOTH) != 0) {
        return true;
    }
    if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid() && st.st_gid != 0) {
        return true;
    }
    // Another account's folder is theirs to write unless even its owner may not (a process's
    // folder under /proc).
    return st.st_uid != ::geteuid() && st.st_uid != 0 && (st.st_mode & S_IWUSR) != 0;
}

int withoutWaiting(int fd, int flags) {
    if (fd >= 0 && (flags & O_NONBLOCK) == 0) {
        const int now = ::fcntl(fd, F_GETFL);
        if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return -1;
        }
    }
    return fd;
}

}  // namespace

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool sharedFolderOf(const std::string& path) {
    struct stat st {};
    return ::stat(folderOf(path).c_str(), &st) == 0 && openToOthers(st);
}

bool openableName(const std::string& path) {
    // Each name on the way, the last one included: a link is followed only where no stranger can
    // have put it.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string name = end == std::string::npos ? path : path.substr(0, end);
        struct stat st {};
        if (!name.empty() && name.back() != '/' && ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
            sharedFolderOf(name)) {
            errno = ELOOP;
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
    }
}

int openFolder(const std::string& path, int flags) {
    if (!openableName(path)) {
        return -1;
    }
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
}

int openFolderAt(int folder, const std::string& name, int flags) {
    return ::openat(folder, name.c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags);
}

int openDevice(const std::string& path, int flags, bool fifoToo) {
    if (!openableName(path)) {
        return -1;
    }
    const auto taken = [fifoToo](const struct stat& st) {
        return S_ISCHR(st.st_mode) || (fifoToo && S_ISFIFO(st.st_mode));
    };
    // Looked at first: a regular file or a folder in a device's place is never opened for writing.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !taken(st)) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !taken(st)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return withoutWaiting(fd, flags);
}

int openFreshFileAt(int folder, const std::string& name, mode_t mode, int flags) {
    const int fd = ::openat(folder, name.c_str(),
                            flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    if (fd < 0) {
        return -1;
    }
    // The mode asked for, whatever the umask of the moment.
    if (::fchmod(fd, mode) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlinkat(folder, name.c_str(), 0);
        errno = error;
        return -1;
    }
    return withoutWaiting(fd, flags);
}

int openFreshFile(const std::string& path, mode_t mode, int flags) {
    if (!openableName(folderOf(path))) {
        return -1;
    }
    return openFreshFileAt(AT_FDCWD, path, mode, flags);
}

namespace {

// What was opened at a name: a regular file, and in a shared folder one of that one name and ours.
int checkedRegular(int fd, bool shared, bool ownName) {
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
    } else if ((shared || ownName) && st.st_nlink != 1) {
        error = EMLINK;
    } else if (shared && st.st_uid != ::geteuid() && st.st_uid != 0) {
        error = EPERM;
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

int openRegularFileAt(int folder, const std::string& name, int flags) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        return -1;
    }
    const int fd =
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags);
    return withoutWaiting(checkedRegular(fd, false, false), flags);
}

int openOwnFileAt(int folder, const std::string& name, int flags) {
    // Looked at first: a device in the file's place is never opened.
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        return -1;
    }
    // As openOwnFile: a cut only once it is known to be a file of that one name.
    const int fd = checkedRegular(
        ::openat(folder, name.c_str(), (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC),
        false, true);
    if (fd >= 0 && (flags & O_TRUNC) != 0 && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return withoutWaiting(fd, flags);
}

std::string openRefusal(int error) {
    switch (error) {
        case EINVAL:
        case ENXIO:
            return "is no regular file";
        case ELOOP:
            return "is a symbolic link";
        case EMLINK:
            return "is linked to another name";
        case EPERM:
            return "belongs to another account";
        default:
            return std::strerror(error);
    }
}

std::string ownFolder(std::string& line) {
    const std::string path = rooted("/var/run/zek");
    line.clear();
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
            return path;
        }
        const SetAside aside =
            setAside(path, S_ISDIR(st.st_mode) ? "is open to other accounts" : "is no folder");
        line = aside.line;
        if (!aside.moved) {
            return {};
        }
    }
    // The folders above, as the board has them.
    if (!makeFoldersAbove(path, 0755, line)) {
        return {};
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        line = "Unable to make " + path + ": " + std::strerror(errno);
        return {};
    }
    // Made by us or by a program of ours at the same moment: looked at again on its own descriptor.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool ours = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && ::fchmod(fd, 0700) == 0;
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!ours) {
        line = "Unable to make " + path + ": " + (fd >= 0 && error == 0 ? "not ours" : std::strerror(error));
        return {};
    }
    return path;
}

}  // namespace platform
