#include "tolkInterpreter/TechdumpFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <Poco/Logger.h>

#include "loggers/DebugLogger.h"
#include "platform/DurableFile.h"
#include "platform/OpenFile.h"
#include "platform/StartFile.h"
#include "util/SharedLogStretch.h"

namespace tolk::remote::techdump {

const char* const kStatusFile = "/tmp/techdumpStatus.txt";
const char* const kResultFile = "/tmp/techdump.txt";

namespace {

// Any terminal may ask at will, and any account may plant again: said once a stretch.
SharedLogStretch& refusedLines() {
    static SharedLogStretch& stretch = *new SharedLogStretch("technical dump files refused");
    return stretch;
}

// Opens path as only the dump's script leaves it: a regular file, of this one name, ours, small.
int openOwn(const std::string& path) {
    const int fd = platform::openRegularFile(path, O_NOFOLLOW);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    int error = 0;
    if (::fstat(fd, &st) != 0) {
        error = errno;
    } else if (st.st_nlink != 1) {
        error = EMLINK;
    } else if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        error = EPERM;
    } else if (st.st_size > static_cast<off_t>(kMaxBytes)) {
        error = EFBIG;
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

bool readOwnFile(const std::string& path, std::string& text, Poco::Logger& logger) {
    const int fd = openOwn(path);
    if (fd >= 0) {
        // One byte past the bound tells a file that grew meanwhile from one that fits.
        std::string bytes;
        const bool read = platform::readHead(fd, bytes, kMaxBytes + 1) && bytes.size() <= kMaxBytes;
        ::close(fd);
        if (read) {
            text = std::move(bytes);
            return true;
        }
        errno = EFBIG;
    }
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
        return false;
    }
    const std::string why = error == EFBIG ? "is larger than " + std::to_string(kMaxBytes) + " bytes"
                                           : platform::openRefusal(error);
    // Moved away, a link itself and never what it leads to, so that the script's next file takes
    // the name and no ask meets it again; only a device node stays.
    const bool setAside = error == EINVAL || error == ENXIO || error == ELOOP || error == EMLINK ||
                          error == EPERM || error == EFBIG;
    const std::string line = setAside ? platform::setAside(path, why).line : path + " cannot be read: " + why;
    if (refusedLines().occurs(logger)) {
        logger.warning(line);
    }
    return false;
}

bool lastLine(const std::string& text, std::string& line) {
    if (text.empty()) {
        return false;
    }
    // A line end closes the last line; it opens no new one.
    const std::size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
    const std::size_t cut = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
    const std::size_t from = cut == std::string::npos ? 0 : cut + 1;
    line = text.substr(from, end - from);
    return true;
}

Poco::Logger& commandLogger() {
    // Set up once: its level and channel follow the settings by its name from then on.
    static Poco::Logger& logger = DebugLogger::getInstance().getLogger("TOLKCommand");
    return logger;
}

}  // namespace tolk::remote::techdump
