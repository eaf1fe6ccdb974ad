/*
 * Opens a folder by name relative to another folder's descriptor.
 */
#include "platform/FolderAt.h"

#include <fcntl.h>

namespace platform {

int openFolderAt(int folder, const std::string& name, int flags) {
    // O_NOFOLLOW refuses a link only as the last component of name.
    return ::openat(folder, name.c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | flags);
}

}  // namespace platform
