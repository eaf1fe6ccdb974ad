#include "zek_util/GlobalLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>

#include "platform/AppendFile.h"
#include "platform/OpenFile.h"
#include "platform/RootPath.h"
#include "platform/StartFile.h"

namespace zek_util {

namespace {

// The lock's name is fixed, and another program may take the same lock, so it stays where it is.
// What stands there that is no regular file of that one name and ours (a FIFO, a link, a second
// name of a file elsewhere, a folder, a stranger's file in /tmp) goes aside and a fresh one is
// made; a device node is left and refused. Nothing is waited on or opened through a link.
int openLockFile(const std::string& path, std::string& note) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
            note = path + " is a device node: no lock taken";
            errno = EINVAL;
            return -1;
        }
        if (S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid != ::geteuid() && st.st_uid != 0 &&
            platform::sharedFolderOf(path)) {
            note = platform::setAside(path, "belongs to another account").line;
        } else {
            note = platform::setAsideUnlessRegular(path);
        }
    }
    for (int tries = 0; tries < 3; ++tries) {
        const int fd = platform::openOwnFile(path, O_RDWR);
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
        // Readable by all, as a lock made under the usual mask was; only its owner locks it.
        const int made = platform::openFreshFile(path, 0644, O_RDWR);
        if (made >= 0 || errno != EEXIST) {
            return made;
        }
    }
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
