#include "config/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool fsyncPath(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Writes the whole text to path and forces it to the medium, so a later rename publishes a
// complete file even across a power loss. Owner-only: the files hold secrets that must stay
// recoverable (module and NTRIP passwords); fchmod also narrows a side file left by an older save.
bool writeDurably(const std::string& path, const std::string& text, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (::close(fd) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

// The target's present file under the name `keep`, swapped in whole by a rename. A folder that
// takes no hard links gets the file moved instead: for that moment the target is missing, which
// the loader mends from this very copy.
static bool keepOld(const std::string& target, const std::string& keep, std::string& error) {
    const std::string link = keep + ".new";
    ::unlink(link.c_str());
    if (::link(target.c_str(), link.c_str()) == 0) {
        // The copy holds the same secrets: owner only, whatever mode the old file had.
        ::chmod(link.c_str(), S_IRUSR | S_IWUSR);
        if (::rename(link.c_str(), keep.c_str()) == 0) {
            return true;
        }
        ::unlink(link.c_str());
    } else if (::rename(target.c_str(), keep.c_str()) == 0) {
        return true;
    }
    error = std::strerror(errno);
    return false;
}

bool replaceFileDurably(const std::string& side, const std::string& target, const std::string& text,
                        std::string& error, const std::string& keep) {
    if (!writeDurably(side, text, error)) {
        // A side file cut by a full disk would hold its last free blocks until the next try.
        ::unlink(side.c_str());
        return false;
    }
    fsyncPath(folderOf(side), O_RDONLY | O_DIRECTORY);
    // A copy that cannot be kept does not hold back the new file; the caller hears of it.
    if (!keep.empty() && !keepOld(target, keep, error)) {
        error = "the old file was not kept as " + keep + ": " + error;
    }
    if (::rename(side.c_str(), target.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    fsyncPath(folderOf(target), O_RDONLY | O_DIRECTORY);
    return true;
}

bool removeFileDurably(const std::string& target, std::string& error) {
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
        error = std::strerror(errno);
        return false;
    }
    fsyncPath(folderOf(target), O_RDONLY | O_DIRECTORY);
    return true;
}
