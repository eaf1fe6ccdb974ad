#pragma once

#include <string>

namespace platform {

// Opens the folder `name` of the folder open as `folder` (a walk down a tree from descriptors, a
// removal that must not leave it): a folder only (ENOTDIR), never through a link at name (ELOOP
// or ENOTDIR), never waiting; close-on-exec. -1 with errno.
int openFolderAt(int folder, const std::string& name, int flags = 0);

}  // namespace platform
