#include "zek_util/GlobalLock.h"

#include <syslog.h>
#include <unistd.h>

#include "platform/RecordLock.h"
#include "platform/RootPath.h"

namespace zek_util {

GlobalLock::GlobalLock(const std::string& path) : _path(platform::rooted(path)) {}

GlobalLock::~GlobalLock() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

bool GlobalLock::lock() {
    if (_fd >= 0) {
        return true;
    }
    // The lock's name is fixed, and another program may take the same lock, so it stays where it
    // is: what another account put at its name is refused, not set aside.
    const platform::RecordLock taken = platform::takeRecordLock(_path, false);
    _note = taken.line;
    if (!_note.empty()) {
        ::syslog(LOG_WARNING, "%s", _note.c_str());
    }
    _fd = taken.fd;
    return _fd >= 0;
}

}  // namespace zek_util
