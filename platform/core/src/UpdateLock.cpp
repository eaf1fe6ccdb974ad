#include "platform/UpdateLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/AppendFile.h"
#include "platform/Folder.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"

namespace platform {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock file's mode: a read-only open is all a shared flock needs, so an account that could open
// it could hold it and keep every update out.
constexpr mode_t kLockMode = 0600;

// A plain file of the lock's one name: a second name would let a lock on it pass for another file's.
bool plainLockFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1;
}

// What stands at a name, in words for a line.
std::string kindOf(const struct stat& st) {
    const mode_t mode = st.st_mode;
    if (S_ISREG(mode) && st.st_nlink != 1)
        return "a file linked to another name";
    if (S_ISLNK(mode))
        return "a link";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device node";
    return "something other than a plain file";
}

// Sets what stands at the lock's name aside as <name>.damaged (moved itself, never what a link
// leads to) and makes a plain file there. Takers at the same moment take turns on a lock of the
// folder: one that found the same thing must not set aside the fresh file another just made.
// False with `why` set when it could not; `note` says what was done.
bool makePlainLockFile(const std::string& path, std::string& note, std::string& why) {
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const int dir = openFolder(folder);
    if (dir < 0) {
        why = "cannot open " + folder + ": " + std::strerror(errno);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (::flock(dir, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline) {
            why = "cannot lock " + folder + " to replace " + path + ": " + std::strerror(errno);
            ::close(dir);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    bool ok = true;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !plainLockFile(st)) {
        const std::string kind = kindOf(st);
        const std::string aside = path + ".damaged";
        std::error_code ec;
        std::filesystem::remove_all(aside, ec);
        if (std::rename(path.c_str(), aside.c_str()) != 0) {
            why = "cannot set aside " + kind + " at " + path + ": " + std::strerror(errno);
            ok = false;
        } else {
            note = kind + " stood at " + path + ": set aside as " + aside + ", a fresh lock file made";
        }
    }
    if (ok) {
        // Whoever comes first makes it; a taker that opens it meanwhile made the same plain file.
        const int fd = openFreshFile(path, kLockMode, O_RDONLY);
        if (fd >= 0) {
            ::close(fd);
        } else if (errno != EEXIST) {
            why = "cannot make " + path + ": " + std::strerror(errno);
            ok = false;
        }
    }
    ::close(dir);
    return ok;
}

// The lock file opened without waiting (a FIFO there would hold a plain open), as a plain file:
// anything else at its name is set aside first when `repair` (a taker's), and fails otherwise (a
// probe's). -1 with `why` set when it cannot be had.
int openLockFile(std::string& why, std::string& note, bool repair) {
    const std::string path = updateLockPath();
    // What stands in the run folder's place is the open's to tell.
    makeMissingFolder(folderOf(path), 0755);
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && !plainLockFile(st)) {
            if (!repair) {
                why = path + " is " + kindOf(st);
                return -1;
            }
            if (!makePlainLockFile(path, note, why))
                return -1;
        }
        // The one file of that name, never waited on; made when missing.
        int fd = openOwnFile(path, O_RDONLY);
        if (fd < 0 && errno == ENOENT) {
            fd = openFreshFile(path, kLockMode, O_RDONLY);
        }
        if (fd < 0) {
            // Replaced between the look and the open, or made by another taker meanwhile: look again.
            if (errno == ELOOP || errno == EISDIR || errno == ENXIO || errno == EWOULDBLOCK ||
                errno == EINVAL || errno == EEXIST || errno == ENOENT)
                continue;
            why = "cannot open " + path + ": " + std::strerror(errno);
            return -1;
        }
        return fd;
    }
    why = path + " keeps being replaced by something other than a plain file";
    return -1;
}

// Ours alone, of the lock's mode.
bool privateLock(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) == kLockMode;
}

// A held lock file that another account could open (one an older version or a hand made) is
// replaced, while it is held, by a fresh one of the lock's mode, locked before it takes the name: a
// descriptor a stranger opened on the old one then holds nothing. Replaced only by its holder, so
// that no other holder of it is left running an update. The descriptor held afterwards.
int replaceOpenLock(int fd, std::string& note) {
    const std::string path = updateLockPath();
    const std::string side = path + ".new";
    // A side file a killed holder left; no other process replaces the lock while this one holds it.
    ::unlink(side.c_str());
    const int fresh = openFreshFile(side, kLockMode, O_RDONLY);
    if (fresh < 0 || ::flock(fresh, LOCK_EX | LOCK_NB) != 0 || std::rename(side.c_str(), path.c_str()) != 0) {
        const int error = errno;
        if (fresh >= 0) {
            ::close(fresh);
            ::unlink(side.c_str());
        }
        note += (note.empty() ? "" : "; ") + path +
                " can be opened by other accounts and could not be replaced: " + std::strerror(error);
        return fd;
    }
    ::close(fd);
    note += (note.empty() ? "" : "; ") + path +
            " could be opened by other accounts: replaced by a fresh lock file";
    return fresh;
}

// Still the file at the lock's name: one removed and made again meanwhile would let a second
// holder lock the new file.
bool stillNamed(int fd) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::lstat(updateLockPath().c_str(), &named) == 0 && sameFile(held, named);
}

}  // namespace

std::string updateLockPath() {
    return rooted(kUpdateLockPath);
}

UpdateLock::UpdateLock(UpdateLock&& other) noexcept
    : _fd(other._fd), _state(other._state), _why(std::move(other._why)), _note(std::move(other._note)) {
    other._fd = -1;
    other._state = State::failed;
}

UpdateLock& UpdateLock::operator=(UpdateLock&& other) noexcept {
    if (this != &other) {
        release();
        _fd = other._fd;
        _state = other._state;
        _why = std::move(other._why);
        _note = std::move(other._note);
        other._fd = -1;
        other._state = State::failed;
    }
    return *this;
}

void UpdateLock::release() {
    if (_fd >= 0) {
        ::close(_fd);
        _fd = -1;
    }
    if (_state == State::held) {
        _state = State::failed;
        _why = "released";
    }
}

UpdateLock UpdateLock::take(std::chrono::milliseconds patience) {
    UpdateLock lock;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        const int fd = openLockFile(lock._why, lock._note, true);
        if (fd < 0) {
            return lock;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (stillNamed(fd)) {
                lock._fd = privateLock(fd) ? fd : replaceOpenLock(fd, lock._note);
                lock._state = State::held;
                lock._why.clear();
                return lock;
            }
            ::close(fd);
            if (std::chrono::steady_clock::now() >= deadline) {
                lock._why = updateLockPath() + " is being replaced";
                return lock;
            }
            continue;
        }
        const int error = errno;
        ::close(fd);
        if (error == EINTR) {
            continue;
        }
        if (error != EWOULDBLOCK) {
            lock._why = "cannot lock " + updateLockPath() + ": " + std::strerror(error);
            return lock;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            lock._state = State::busy;
            lock._why = "another firmware update holds " + updateLockPath();
            return lock;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

UpdateLock UpdateLock::adopt(int fd, std::chrono::milliseconds patience) {
    struct stat handed {
    }, named{};
    if (fd >= 0 && ::fstat(fd, &handed) == 0 && S_ISREG(handed.st_mode) &&
        ::lstat(updateLockPath().c_str(), &named) == 0 && sameFile(handed, named)) {
        // Granted at once when the starter's hold is this very open file.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0) {
            UpdateLock lock;
            lock._fd = fd;
            lock._state = State::held;
            return lock;
        }
        ::close(fd);
    }
    return take(patience);
}

bool updateLockBusy() {
    std::string why, note;
    const int fd = openLockFile(why, note, false);
    if (fd < 0) {
        return false;
    }
    int rc;
    while ((rc = ::flock(fd, LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    const bool busy = rc != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

}  // namespace platform
