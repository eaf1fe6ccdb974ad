#pragma once

#include <cstddef>
#include <string>

namespace platform {

// What became of a file that a program reads at its start.
enum class StartFileState {
    read,     // the text is in `out`
    missing,  // not there, or not readable (then `line` says why)
    damaged,  // no regular file, or larger than it may be: set aside (`line` says so)
};

struct StartFileRead {
    StartFileState state;
    // The line to log: why an existing file could not be read, or that it was set aside; empty
    // when there is nothing to say.
    std::string line;
};

// Reads a file of a program's start (its settings, keys, a store) so that no such file can hold
// the start back or take its memory: the open never waits (a FIFO, a link to one), what was opened
// must be a regular file, and at most maxBytes are read. Anything else is damaged and set aside.
StartFileRead readStartFile(const std::string& path, std::size_t maxBytes, std::string& out);

// Sets a damaged start file aside as path + ".damaged" (an older one there goes), so that the
// program starts from its backup or defaults and the next start does not meet it again. A link is
// moved itself, never what it points to, so `path` is the name as configured, never one resolved
// through its links; a device node is left where it is. The line that says so; `why` completes
// "<path> ...".
std::string setAsideDamaged(const std::string& path, const std::string& why);

// What setting a name aside did: whether the name is free now, and the line that says so
// ("<path> <why>: set aside as <path>.damaged", or why it was not).
struct SetAside {
    bool moved = false;
    std::string line;
};

// The same for a writer that makes a file at path afresh: what stands there is moved to
// path + ".damaged" (an older one there goes; a link is moved itself), a device node is left.
SetAside setAside(const std::string& path, const std::string& why);

}  // namespace platform
