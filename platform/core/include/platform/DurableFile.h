#pragma once

#include <sys/types.h>

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace platform {

// How a file that holds state is replaced.
struct ReplaceOptions {
    // The side file the text is written to before it is renamed over the target, in the target's
    // folder. Empty: a name of its own, target + ".XXXXXX" (mkostemp). A fixed name is cleared
    // first (a side file a cut save left is removed, anything else set aside), and when it cannot
    // be made there afresh the write takes a name of its own instead.
    std::string side;
    // When not empty, the target's present file stays under this name (a backup to start from when
    // the new file is later damaged): linked there before the rename, so the target never goes
    // missing; copied afresh when it may not be linked (another name shares it, a folder that takes
    // no links, wider than `mode`). A copy that could not be kept still lets the target be replaced.
    std::string keep;
    // The new file's mode, set on the descriptor that made it.
    mode_t mode = 0600;
    // The largest old file that is copied for `keep`.
    std::size_t keepMaxBytes = 16u << 20;
    // Whether what is no regular file at the target is set aside first (a link, a FIFO, a folder);
    // without, the rename replaces what is no folder and a folder there fails the write.
    bool clearTarget = true;
};

// What a write did.
struct FileWrite {
    bool done = false;
    // Why it was not done; when done, what failed beside it (the old file not kept), else empty.
    std::string error;
    // One line for each thing that stood at a name the write uses and was set aside or removed.
    std::vector<std::string> setAside;
    explicit operator bool() const { return done; }
};

// The one way a program of the board replaces a file that holds state (settings, keys, a store, an
// image). The text goes to a side file made afresh (O_CREAT|O_EXCL|O_NOFOLLOW|O_NONBLOCK, or
// mkostemp), never one opened through what stands at its name; its mode is set on its own
// descriptor; it is forced to the medium, renamed over the target and the folder synced, so a crash
// or power loss leaves the old file or the new one whole. Whatever stands at the target that is
// no regular file (a FIFO, a link, a folder, a socket) is set aside as target + ".damaged" first,
// and a device node there is replaced by the rename: nothing is ever written, truncated or
// chmod'ed through a name. No step waits on what it finds.
FileWrite replaceFile(const std::string& target, const std::string& text, const ReplaceOptions& options = {});

// Removes target (a link itself, never what it points to), and then syncs its folder, so the
// removal outlasts a power loss. A target that is already gone counts as removed; a folder there is
// not removed (error says why).
FileWrite removeFile(const std::string& target);

// replaceFile with a side file of its own name, mode 0600, and nothing set aside at the target (a
// folder there fails it); false when it was not done. For callers that have no log to say a line
// in.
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
