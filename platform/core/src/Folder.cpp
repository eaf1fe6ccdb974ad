/*
 * Makes folders whose mode is set exactly, whatever the process mask. The public functions share
 * one path: trailing slashes go, the folders above are made from the top down, then the folder
 * itself is made and its mode set through a descriptor. They differ in how they treat a name that
 * already exists: one may move it aside or narrow its mode, another takes a folder there as it is.
 * Helpers pass failure on through errno, so it is saved around clean-up calls that could overwrite
 * it.
 */
#include "platform/Folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/OpenFile.h"
#include "platform/StartFile.h"

namespace platform {

namespace {

// The mask drops the file type bits, so 040755 gives "0755"; four digits and the terminator fit
// the buffer.
std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Sets mode on the folder at path, never through a link put there since it was made.
bool setMode(const std::string& path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool set = ::fchmod(fd, mode) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return set;
}

// A fresh folder at path: the mask may only have taken bits away, so the mode is then set whole.
// False with errno (EEXIST when something stands there).
bool makeOne(const std::string& path, mode_t mode) {
    if (::mkdir(path.c_str(), mode) != 0) {
        return false;
    }
    if (!setMode(path, mode)) {
        // The folder goes again, or a later try would meet EEXIST and take a folder with the wrong
        // mode for a finished one.
        const int error = errno;
        ::rmdir(path.c_str());
        errno = error;
        return false;
    }
    return true;
}

// "a/b//" becomes "a/b", while "/" stays. With a slash at the end, lstat would look through a link
// instead of at it.
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

}  // namespace

// Makes what is missing above the path, not the path itself. With only /a present, /a/b/c/d
// collects /a/b/c and then /a/b; the reverse walk makes /a/b first, as mkdir needs the parent to
// exist.
bool makeFoldersAbove(const std::string& given, mode_t mode, std::string& line) {
    const std::string path = withoutTrailingSlash(given);
    std::vector<std::string> missing;
    for (std::string at = folderOf(path); at != "/" && at != "."; at = folderOf(at)) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0) {
            break;
        }
        if (errno != ENOENT) {
            line = "Unable to make " + at + ": " + std::strerror(errno);
            return false;
        }
        missing.push_back(at);
    }
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        // One made meanwhile by another program of ours is as good.
        if (!makeOne(*at, mode) && errno != EEXIST) {
            line = "Unable to make " + *at + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

MadeFolder makeFolder(const std::string& given, mode_t mode, mode_t parents) {
    MadeFolder made;
    const std::string path = withoutTrailingSlash(given);
    if (path.empty()) {
        made.line = "Unable to make a folder without a name";
        return made;
    }
    if (!openableName(folderOf(path))) {
        made.line = "Unable to make " + path +
                    ": a symbolic link in a folder another account can write stands on the way";
        return made;
    }
    if (!makeFoldersAbove(path, parents, made.line)) {
        return made;
    }
    // Appends, so that a note about something set aside in an earlier round survives next to the
    // final outcome.
    const auto say = [&made](const std::string& line) {
        made.line += (made.line.empty() ? "" : "; ") + line;
    };
    // Each round ends in a result or starts over because the name was freed or vanished; the bound
    // stops a name that is refilled every time.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (makeOne(path, mode)) {
            made.ok = true;
            return made;
        }
        if (errno != EEXIST) {
            const int error = errno;
            say("Unable to make " + path + ": " + std::strerror(error));
            errno = error;
            return made;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            continue;  // gone again meanwhile
        }
        const bool shared = sharedFolderOf(path);
        const char* why = nullptr;
        if (S_ISLNK(st.st_mode) && shared) {
            // This stat overwrites st, so from here the owner and mode are those of the folder a
            // link leads to, not of the link.
            why = "is a symbolic link";
        } else if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            why = "is no folder";
        } else if (shared && st.st_uid != ::geteuid() && st.st_uid != 0) {
            why = "belongs to another account";
        }
        if (why != nullptr) {
            const SetAside aside = setAside(path, why);
            say(aside.line);
            if (!aside.moved) {
                return made;
            }
            continue;
        }
        // A shared folder keeps its sticky mode; one of another account is not ours to change. Ours
        // loses what `mode` does not allow and never gains a bit: a folder made private on purpose
        // stays so when a caller asks for less.
        const mode_t narrowed = st.st_mode & mode & 07777;
        // Asked for 0750, a folder at 0775 narrows to 0750 and goes on to fchmod; one at 0700
        // already equals its narrowed mode and is accepted unchanged.
        if ((st.st_mode & S_ISVTX) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 07777) == narrowed) {
            made.ok = true;
            return made;
        }
        const int fd = openFolder(path);
        struct stat held {};
        // Owner and mode are read again from the open folder, since the name may have come to mean
        // another one after the stat.
        if (fd >= 0 && ::fstat(fd, &held) == 0 && held.st_uid == ::geteuid() &&
            ::fchmod(fd, held.st_mode & mode & 07777) == 0) {
            ::close(fd);
            say(path + " had mode " + octal(held.st_mode) + ": set to " + octal(held.st_mode & mode));
            made.ok = true;
            return made;
        }
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        say("Unable to set the mode of " + path + ": " + std::strerror(error));
        errno = error;
        return made;
    }
    say(path + " keeps changing: no folder made");
    return made;
}

// Unlike makeFolder, this leaves an existing folder's mode and owner alone and moves nothing
// aside; a link to a folder counts as one.
MadeFolder makeMissingFolder(const std::string& given, mode_t mode, mode_t parents) {
    MadeFolder made;
    const std::string path = withoutTrailingSlash(given);
    if (!makeFoldersAbove(path, parents, made.line)) {
        return made;
    }
    if (!makeOne(path, mode) && errno != EEXIST) {
        const int error = errno;
        made.line = "Unable to make " + path + ": " + std::strerror(error);
        errno = error;
        return made;
    }
    struct stat st {};
    made.ok = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!made.ok) {
        made.line = path + " is no folder";
        errno = ENOTDIR;
    }
    return made;
}

// mkdtemp writes the chosen name into pattern, which is how the caller learns it. If setting the
// mode then fails, pattern keeps that name, so another try needs a fresh pattern.
bool makeTempFolder(std::string& pattern, mode_t mode) {
    if (!openableName(folderOf(pattern))) {
        return false;
    }
    if (::mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    if (!setMode(pattern, mode)) {
        const int error = errno;
        ::rmdir(pattern.c_str());
        errno = error;
        return false;
    }
    return true;
}

}  // namespace platform
