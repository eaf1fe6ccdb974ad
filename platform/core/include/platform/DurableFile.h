#pragma once

#include <cstddef>
#include <limits>
#include <string>

namespace platform {

// Writes text to path whole: a fresh file of mode 0600 beside it (path + ".XXXXXX"), synced, then
// renamed into place and its folder synced, so a crash or power loss leaves the old file or the
// new one, a reader never sees half of it, and no planted link is followed. False when any step
// fails (the temporary is gone then).
bool writeFileDurably(const std::string& path, const std::string& text);

// Reads path whole when it is a regular file; false for anything else (a FIFO, a directory, a
// device, with errno EINVAL) without waiting on it: the open does not block, and what it opened is
// looked at before any read. flags are added to the open's (O_NOFOLLOW, say). A file of more than
// maxBytes is not read (errno EFBIG), nor is more than that of one that grows while it is read.
bool readRegularFile(const std::string& path, std::string& out, int flags = 0,
                     std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// The same for a file that another program keeps in a shared folder (a status line): at most
// limit bytes from its start.
bool readRegularFileHead(const std::string& path, std::string& out, std::size_t limit, int flags = 0);

// Opens path for reading without waiting on it, when it is a regular file: the descriptor, or -1
// (errno EINVAL for anything else). For a reader that must lock the file before it reads.
int openRegularFile(const std::string& path, int flags = 0);

// Reads at most limit bytes from fd into out; false on a read error (out unchanged then).
bool readHead(int fd, std::string& out, std::size_t limit);

}  // namespace platform
