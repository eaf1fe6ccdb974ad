#include "platform/UpdateLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/RootPath.h"

namespace platform {
namespace {

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The lock file opened without waiting (a FIFO there would hold a plain open) and only when it is
// a plain file; -1 with `why` set otherwise.
int openLockFile(std::string& why) {
    const std::string path = updateLockPath();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = path + " is not a plain file";
        ::close(fd);
        return -1;
    }
    return fd;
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
    : _fd(other._fd), _state(other._state), _why(std::move(other._why)) {
    other._fd = -1;
    other._state = State::failed;
}

UpdateLock& UpdateLock::operator=(UpdateLock&& other) noexcept {
    if (this != &other) {
        release();
        _fd = other._fd;
        _state = other._state;
        _why = std::move(other._why);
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
        const int fd = openLockFile(lock._why);
        if (fd < 0) {
            return lock;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (stillNamed(fd)) {
                lock._fd = fd;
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
    std::string why;
    const int fd = openLockFile(why);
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
