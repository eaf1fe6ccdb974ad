#include "platform/StartFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/DurableFile.h"
#include "platform/OpenFile.h"

namespace platform {

namespace {

enum class Moved { yes, deviceNode, failed };

// Moves what stands at path to path + ".damaged"; errno says why when it failed.
Moved moveAside(const std::string& path, std::string& aside) {
    // A device node itself is never moved: a name that leads to one (/dev/zero, say) must not take
    // it away from the system. A link to one is moved like any link.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) {
        return Moved::deviceNode;
    }
    aside = path + ".damaged";
    std::error_code ec;
    std::filesystem::remove_all(aside, ec);
    return std::rename(path.c_str(), aside.c_str()) == 0 ? Moved::yes : Moved::failed;
}

}  // namespace

std::string setAsideDamaged(const std::string& path, const std::string& why) {
    std::string aside;
    switch (moveAside(path, aside)) {
        case Moved::yes:
            return path + " " + why + ": set aside as " + aside + ", taken as damaged";
        case Moved::deviceNode:
            return path + " " + why + ", taken as damaged (not set aside: a device node)";
        case Moved::failed:
            break;
    }
    return path + " " + why + ", taken as damaged (not set aside: " + std::strerror(errno) + ")";
}

SetAside setAside(const std::string& path, const std::string& why) {
    std::string aside;
    switch (moveAside(path, aside)) {
        case Moved::yes:
            return {true, path + " " + why + ": set aside as " + aside};
        case Moved::deviceNode:
            return {false, path + " " + why + " (not set aside: a device node)"};
        case Moved::failed:
            break;
    }
    return {false, path + " " + why + " (not set aside: " + std::strerror(errno) + ")"};
}

StartFileRead readStartFile(const std::string& path, std::size_t maxBytes, std::string& out) {
    if (readRegularFile(path, out, 0, maxBytes)) {
        return {StartFileState::read, {}};
    }
    const int error = errno;
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return {StartFileState::missing, {}};
        case EFBIG:
            return {StartFileState::damaged,
                    setAsideDamaged(path, "is larger than " + std::to_string(maxBytes) + " bytes")};
        // EINVAL: opened, and no regular file; ENXIO: a socket; ELOOP: a link that leads nowhere.
        case EINVAL:
        case ENXIO:
        case ELOOP:
            return {StartFileState::damaged, setAsideDamaged(path, "is no regular file")};
        // In a folder another account can write: a second name of a file elsewhere, a stranger's.
        case EMLINK:
        case EPERM:
            return {StartFileState::damaged, setAsideDamaged(path, openRefusal(error))};
        default:
            return {StartFileState::missing, "Unable to read " + path + ": " + std::strerror(error)};
    }
}

}  // namespace platform
