#include "zek_util/GlobalLock.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/RootPath.h"

namespace zek_util {

GlobalLock::GlobalLock(const std::string& path) : _path(platform::rooted(path)) {}

GlobalLock::~GlobalLock() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

bool GlobalLock::lock() {
    if (_fd < 0) {
        _fd = ::open(_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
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
