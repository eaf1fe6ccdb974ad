#include "platform/RecordLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/AppendFile.h"
#include "platform/OpenFile.h"
#include "platform/StartFile.h"

namespace platform {

namespace {

constexpr mode_t kLockMode = 0600;

int writeLock(int fd) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_SETLK, &whole);
}

// The process that holds a lock in the way of ours; 0 when none, or when it cannot be told (one
// in another process namespace).
pid_t holder(int fd) {
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &query) != 0 || query.l_type == F_UNLCK) {
        return 0;
    }
    return query.l_pid;
}

// A process of ours or root's: a program of the board, whose hold is the usual "already running".
bool boardProcess(pid_t pid) {
    struct stat st {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) {
        return true;  // gone meanwhile: the next try tells
    }
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

// Locked by us already: a fresh file of the lock's mode is locked beside it and renamed over it.
// The descriptor held afterwards (fd itself when that could not be done, the line says why).
int replaceHeld(const std::string& path, int fd, std::string& line) {
    const std::string side = path + ".new";
    // A side file a killed holder left; no other taker replaces the file while this one holds it.
    ::unlink(side.c_str());
    const int fresh = openFreshFile(side, kLockMode, O_RDWR);
    if (fresh < 0 || writeLock(fresh) != 0 || std::rename(side.c_str(), path.c_str()) != 0) {
        const int error = errno;
        if (fresh >= 0) {
            ::close(fresh);
            ::unlink(side.c_str());
        }
        line = path + " can be opened by other accounts and could not be replaced: " + std::strerror(error);
        return fd;
    }
    ::close(fd);
    line = path + " could be opened by other accounts: replaced by a fresh lock file";
    return fresh;
}

}  // namespace

RecordLock takeRecordLock(const std::string& path, bool setAsideOther) {
    RecordLock lock;
    const auto say = [&lock](const std::string& line) {
        if (!line.empty()) {
            lock.line += (lock.line.empty() ? "" : "; ") + line;
        }
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st {};
        const bool there = ::lstat(path.c_str(), &st) == 0;
        if (there && (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid())) {
            const int refusal = S_ISLNK(st.st_mode)    ? ELOOP
                                : !S_ISREG(st.st_mode) ? EINVAL
                                : st.st_nlink != 1     ? EMLINK
                                                       : EPERM;
            if (!setAsideOther) {
                say(path + " " + openRefusal(refusal) + ": no lock taken");
                errno = refusal;
                return lock;
            }
            const SetAside aside = setAside(path, openRefusal(refusal));
            say(aside.line);
            if (!aside.moved) {
                return lock;
            }
            continue;
        }
        int fd = there ? openOwnFile(path, O_RDWR) : openFreshFile(path, kLockMode, O_RDWR);
        if (fd < 0) {
            // Changed since it was looked at: looked at again.
            if (errno == ENOENT || errno == EEXIST || errno == EINVAL || errno == ELOOP || errno == EISDIR) {
                continue;
            }
            say(path + " " + openRefusal(errno) + ": no lock taken");
            return lock;
        }
        if (writeLock(fd) == 0) {
            struct stat held {};
            if (::fstat(fd, &held) == 0 && (held.st_mode & 07777) != kLockMode) {
                std::string line;
                fd = replaceHeld(path, fd, line);
                say(line);
            }
            lock.fd = fd;
            return lock;
        }
        const int error = errno;
        if (error != EACCES && error != EAGAIN) {
            ::close(fd);
            say(path + ": no lock taken: " + std::strerror(error));
            errno = error;
            return lock;
        }
        const pid_t pid = holder(fd);
        ::close(fd);
        if (pid > 0 && !boardProcess(pid)) {
            // Opened while others could, and held by one of them: the file goes, not the program.
            const SetAside aside =
                setAside(path, "is locked by process " + std::to_string(pid) + " of another account");
            say(aside.line);
            if (!aside.moved) {
                return lock;
            }
            continue;
        }
        lock.busy = true;
        errno = error;
        return lock;
    }
    say(path + " keeps changing: no lock taken");
    return lock;
}

}  // namespace platform
