#pragma once

#include <string>

namespace platform {

// Writes text to path whole: a fresh file of mode 0600 beside it (path + ".XXXXXX"), synced, then
// renamed into place and its folder synced, so a crash or power loss leaves the old file or the
// new one, a reader never sees half of it, and no planted link is followed. False when any step
// fails (the temporary is gone then).
bool writeFileDurably(const std::string& path, const std::string& text);

}  // namespace platform
