#include "zek_util/GlobalLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "platform/AppendFile.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"

namespace zek_util {

namespace {

// The lock's name is fixed, and another program may take the same lock, so it stays where it is.
// Only a regular file of that one name is locked: what else stands there (a FIFO, a link, a second
// name of a file elsewhere, a folder, a device node) is refused, never opened through a link,
// waited on or written; note says so.
int openLockFile(const std::string& path, std::string& note) {
    for (int tries = 0; tries < 3; ++tries) {
        struct stat st {};
        const bool there = ::lstat(path.c_str(), &st) == 0;
        if (there && (!S_ISREG(st.st_mode) || st.st_nlink != 1)) {
            const int refusal = S_ISLNK(st.st_mode) ? ELOOP : S_ISREG(st.st_mode) ? EMLINK : EINVAL;
            note = path + " " + platform::openRefusal(refusal) + ": no lock taken";
            errno = refusal;
            return -1;
        }
        // Readable by all, as a lock made under the usual mask was; only its owner locks it.
        const int fd =
            there ? platform::openOwnFile(path, O_RDWR) : platform::openFreshFile(path, 0644, O_RDWR);
        if (fd >= 0) {
            return fd;
        }
        // Changed since it was looked at: looked at again.
        if (errno != ENOENT && errno != EEXIST && errno != EINVAL) {
            note = path + " " + platform::openRefusal(errno) + ": no lock taken";
            return -1;
        }
    }
    note = path + " keeps changing: no lock taken";
    return -1;
}

}  // namespace

GlobalLock::GlobalLock(const std::string& path) : _path(platform::rooted(path)) {}

GlobalLock::~GlobalLock() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

bool GlobalLock::lock() {
    if (_fd < 0) {
        _fd = openLockFile(_path, _note);
        if (!_note.empty()) {
            ::syslog(LOG_WARNING, "%s", _note.c_str());
        }
        if (_fd < 0) {
            return false;
        }
    }
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0;
    return ::fcntl(_fd, F_SETLK, &whole) == 0;
}

}  // namespace zek_util
