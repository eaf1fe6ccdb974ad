#include "platform/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace platform {

bool writeFileDurably(const std::string& path, const std::string& text) {
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0;
    for (std::size_t done = 0; ok && done < text.size();) {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk only with its folder.
    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

int openRegularFile(const std::string& path, int flags) {
    // O_NOCTTY: a terminal put in its place must not become the program's.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

bool readHead(int fd, std::string& out, std::size_t limit) {
    std::string text;
    char bytes[65536];
    while (text.size() < limit) {
        const auto n = ::read(fd, bytes, std::min(sizeof bytes, limit - text.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            return false;
        }
        if (n == 0)
            break;
        text.append(bytes, static_cast<std::size_t>(n));
    }
    out = std::move(text);
    return true;
}

bool readRegularFileHead(const std::string& path, std::string& out, std::size_t limit, int flags) {
    const int fd = openRegularFile(path, flags);
    if (fd < 0) {
        return false;
    }
    const bool ok = readHead(fd, out, limit);
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

bool readRegularFile(const std::string& path, std::string& out, int flags, std::size_t maxBytes) {
    const int fd = openRegularFile(path, flags);
    if (fd < 0) {
        return false;
    }
    const auto fail = [fd](int error) {
        ::close(fd);
        errno = error;
        return false;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return fail(errno);
    }
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
        return fail(EFBIG);
    }
    // One byte past the bound tells a file that grew (or says it is empty, as /proc's do) from one
    // that fits.
    const std::size_t limit = maxBytes == std::numeric_limits<std::size_t>::max() ? maxBytes : maxBytes + 1;
    std::string text;
    if (!readHead(fd, text, limit)) {
        return fail(errno);
    }
    if (text.size() > maxBytes) {
        return fail(EFBIG);
    }
    ::close(fd);
    out = std::move(text);
    return true;
}

}  // namespace platform
