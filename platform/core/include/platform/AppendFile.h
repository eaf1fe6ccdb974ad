#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// What an open for appending gave.
struct AppendFile {
    // The descriptor (the caller closes it), or -1.
    int fd = -1;
    // What stood at the name and what became of it (set aside, or a device node left unwritten);
    // empty when a regular file or nothing stood there. A caller says it: something set aside is
    // gone, but a device node stays and is met at every open, so a caller says it once a stretch.
    std::string line;
    // Why no file was opened (errno's text), empty when one was: a missing folder, a full disk.
    std::string error;
};

// Opens a file to append to, as a log or a list is: the open never waits (a FIFO), never follows a
// link and never writes into anything but a regular file of that one name. Whatever else stands at
// the name (a FIFO, a link, a folder, a socket, a second hard link to a file elsewhere) is set
// aside as path + ".damaged" (an older one there goes) and, with `create`, a fresh file of `mode`
// made in its place. A device node is left where it is and not opened. Without `create` a missing
// file is not made (-1, errno ENOENT). Close-on-exec; errno says why when fd is -1.
// Any program of the board that appends through a name uses this (its logs, a users list, flags).
AppendFile openAppendFile(const std::string& path, mode_t mode = 0600, bool create = true);

// Sets aside what stands at path when it is no regular file of that one name, as openAppendFile
// does; for a name that is then made afresh another way (a lock, a flag). The line that says so, or
// empty when a regular file or nothing stands there.
std::string setAsideUnlessRegular(const std::string& path);

// Opens path with `flags` (O_RDONLY or O_RDWR) only when it is a regular file of that one name,
// without waiting on a FIFO or following a link: the descriptor (close-on-exec), or -1 with errno
// set (EINVAL for anything else there). For a file written in place: a kernel line file, a log cut
// where it stands, a list rewritten on its own blocks.
int openOwnFile(const std::string& path, int flags);

// Writes text whole to fd, again after an interrupted or short write; false (errno says why) when
// a write fails or writes nothing.
bool writeAll(int fd, const std::string& text);

}  // namespace platform
