#include <fcntl.h>
#include <unistd.h>

#include "osActions/OsActions.h"
#include "platform/AppendFile.h"
#include "platform/RootPath.h"

namespace zek::gpio {

// Kernel files (sysfs, /proc) and their stand-ins under a test root are regular files of one name:
// anything else there (a FIFO, a link, a device) is neither waited on nor written through.
bool write_gpio(const std::string& path, const std::string& value) {
    const int fd = platform::openOwnFile(platform::rooted(path), O_RDWR);
    if (fd < 0) {
        return false;
    }
    // A no-op on sysfs and /proc; the stand-in files under a test root are plain files. Cut only
    // once the file is known to be one of its own name.
    [[maybe_unused]] const int cut = ftruncate(fd, 0);
    // One write: the kernel takes a GPIO value in one piece or not at all.
    const std::string line = value + "\n";
    const ssize_t written = write(fd, line.data(), line.size());
    close(fd);
    return written == static_cast<ssize_t>(line.size());
}

bool read_gpio(const std::string& path, unsigned& value) {
    const int fd = platform::openOwnFile(platform::rooted(path), O_RDONLY);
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
