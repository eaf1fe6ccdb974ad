#include "platform/DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/AppendFile.h"
#include "platform/OpenFile.h"
#include "platform/StartFile.h"

namespace platform {

namespace {

// A rename or a removal reaches the disk only with its folder.
void syncFolderOf(const std::string& path) {
    const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

std::string errorText() {
    return std::strerror(errno);
}

// Frees a name that a new file is renamed to: what is no regular file goes aside, and a device
// node, which is never moved, is left for the rename to replace (its name, never the device).
void clearForRename(const std::string& path, std::vector<std::string>& lines) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) {
        return;
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
        lines.push_back(path + " is a device node: replaced by the new file");
        return;
    }
    lines.push_back(setAside(path, "is no regular file").line);
}

// A file made afresh at `name`: a regular file there is a side file that a cut write left and
// goes, anything else is set aside. -1 when the name is still taken (a device node stays).
int makeFresh(const std::string& name, mode_t mode, std::vector<std::string>& lines) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0) {
        if (S_ISREG(st.st_mode)) {
            ::unlink(name.c_str());
        } else {
            lines.push_back(setAside(name, "is no regular file").line);
        }
    }
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  mode);
}

// The text whole on the medium, in a file of `mode`; fd is closed.
bool writeSynced(int fd, const std::string& text, mode_t mode, std::string& error) {
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    if (!ok)
        error = errorText();
    if (::close(fd) != 0 && ok) {
        error = errorText();
        ok = false;
    }
    return ok;
}

// The target's present file under the name `keep`. Linked when it is of this name alone, ours and
// no wider than the new file (the link is of the very file, never through a name); copied afresh
// otherwise, or when the folder takes no links. Empty when kept, or when there is nothing to keep.
std::string keepOld(const std::string& target, const ReplaceOptions& options,
                    std::vector<std::string>& lines) {
    const std::string& keep = options.keep;
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
        return errno == ENOENT ? std::string() : errorText();
    }
    if (!S_ISREG(st.st_mode)) {
        return {};  // set aside below, never kept as a settings file
    }
    if (st.st_nlink == 1 && st.st_uid == ::geteuid() && (st.st_mode & 0777 & ~options.mode) == 0) {
        const std::string link = keep + ".new";
        struct stat at {};
        if (::lstat(link.c_str(), &at) == 0) {
            if (S_ISREG(at.st_mode))
                ::unlink(link.c_str());
            else
                lines.push_back(setAside(link, "is no regular file").line);
        }
        if (::link(target.c_str(), link.c_str()) == 0) {
            clearForRename(keep, lines);
            if (::rename(link.c_str(), keep.c_str()) == 0) {
                return {};
            }
            const std::string error = errorText();
            ::unlink(link.c_str());
            return error;
        }
    }
    std::string bytes;
    if (!readRegularFile(target, bytes, O_NOFOLLOW, options.keepMaxBytes)) {
        return errorText();
    }
    ReplaceOptions copy;
    copy.side = keep + ".new";
    copy.mode = options.mode;
    FileWrite kept = replaceFile(keep, bytes, copy);
    lines.insert(lines.end(), kept.setAside.begin(), kept.setAside.end());
    return kept.done ? std::string() : kept.error;
}

}  // namespace

FileWrite replaceFile(const std::string& target, const std::string& text, const ReplaceOptions& options) {
    FileWrite result;
    if (!openableName(folderOf(target))) {
        result.error = folderOf(target) + " " + openRefusal(errno);
        return result;
    }
    std::string side = options.side;
    int fd = side.empty() ? -1 : makeFresh(side, options.mode, result.setAside);
    if (fd < 0) {
        // No fixed name, or it is still taken (a device node, a name made meanwhile): one of its own.
        side = target + ".XXXXXX";
        fd = ::mkostemp(side.data(), O_CLOEXEC);
    }
    if (fd < 0) {
        result.error = errorText();
        return result;
    }
    if (!writeSynced(fd, text, options.mode, result.error)) {
        // A side file cut by a full disk would hold its last free blocks until the next try.
        ::unlink(side.c_str());
        return result;
    }
    syncFolderOf(side);
    // A copy that cannot be kept does not hold back the new file; the caller hears of it.
    std::string note;
    if (!options.keep.empty()) {
        if (const std::string why = keepOld(target, options, result.setAside); !why.empty()) {
            note = "the old file was not kept as " + options.keep + ": " + why;
        }
    }
    if (options.clearTarget) {
        clearForRename(target, result.setAside);
    }
    if (::rename(side.c_str(), target.c_str()) != 0) {
        result.error = errorText();
        ::unlink(side.c_str());
        return result;
    }
    syncFolderOf(target);
    result.done = true;
    result.error = note;
    return result;
}

FileWrite removeFile(const std::string& target) {
    FileWrite result;
    // unlink removes a link itself, never what it leads to; a folder is refused (EISDIR).
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
        result.error = errorText();
        return result;
    }
    syncFolderOf(target);
    result.done = true;
    return result;
}

bool writeFileDurably(const std::string& path, const std::string& text) {
    ReplaceOptions options;
    options.clearTarget = false;
    return replaceFile(path, text, options).done;
}

int openRegularFile(const std::string& path, int flags) {
    if (!openableName(path)) {
        return -1;
    }
    // In a folder another account can write, the name is taken only as it stands: no link, no
    // second name of a file elsewhere, no file of a stranger's.
    const bool shared = sharedFolderOf(path);
    if (shared) {
        flags |= O_NOFOLLOW;
    }
    // Looked at first: what is no regular file (a device, whose open may act) is never opened.
    struct stat st {};
    if (((flags & O_NOFOLLOW) != 0 ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) == 0 &&
        !S_ISREG(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        return -1;
    }
    // O_NOCTTY: a terminal put in its place must not become the program's.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags);
    if (fd < 0) {
        return -1;
    }
    int error = 0;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = EINVAL;
    } else if (shared && st.st_nlink != 1) {
        error = EMLINK;
    } else if (shared && st.st_uid != ::geteuid() && st.st_uid != 0) {
        error = EPERM;
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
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
