#include <fcntl.h>
#include <unistd.h>

#include "osActions/OsActions.h"
#include "platform/RootPath.h"

namespace zek::gpio {

bool write_gpio(const std::string& path, const std::string& value) {
    // O_TRUNC is a no-op on sysfs and /proc; the stand-in files under a test root are plain files.
    const int fd = open(platform::rooted(path).c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // One write: the kernel takes a GPIO value in one piece or not at all.
    const std::string line = value + "\n";
    const ssize_t written = write(fd, line.data(), line.size());
    close(fd);
    return written == static_cast<ssize_t>(line.size());
}

bool read_gpio(const std::string& path, unsigned& value) {
    const int fd = open(platform::rooted(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    unsigned char byte = 0;
    const ssize_t n = read(fd, &byte, 1);
    close(fd);
    if (n != 1) {
        return false;
    }
    value = byte;
    return true;
}

}  // namespace zek::gpio
