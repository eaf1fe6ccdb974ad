#pragma once

#include <sys/types.h>

#include <string>

#include "platform/OpenFile.h"

// The one way a program of the board makes a folder: the mode is set on the folder itself, never
// left to the process's mask (at umask 000 a folder made with mkdir -p or create_directories would
// be every account's to fill or to empty). scripts/opens-check.py refuses any other mkdir.
namespace platform {

// What makeFolder did.
struct MadeFolder {
    bool ok = false;
    // What it found and changed (a mode set, something set aside), or why it failed; empty when
    // there is nothing to say. A caller logs it.
    std::string line;
};

// Makes the folder path with `mode`, and each missing folder above it with `parents` (the board's
// folders, 0755); folders above that exist are left as they are. What already stands at path:
// - a folder of ours keeps what it holds and loses the bits `mode` does not have (an earlier start
//   at umask 000 may have left it open to all; the line says so), but never gains one: a folder
//   made private on purpose stays so; a shared folder (sticky, as /tmp) and one of another account
//   are left as they are;
// - anything else (a file, a FIFO, a link in a folder another account can write, or there a folder
//   of another account) is set aside as path + ".damaged" and the folder made afresh.
// A link on the way is followed only where no stranger can have put it, as the openers do.
// When it fails, errno says why where a system call did.
MadeFolder makeFolder(const std::string& path, mode_t mode, mode_t parents = 0755);

// Makes only the missing folders above path, each with `mode`. False with `line` saying why.
bool makeFoldersAbove(const std::string& path, mode_t mode, std::string& line);

// Makes the folder path with `mode` (the missing ones above it with `parents`) only when it is
// missing: what stands there is left as it is, and the caller's own open tells what it is. For a
// folder that the board lays out and a program only makes when the board has not (the run folder
// of a lock, the store's folder). ok when a folder stands there afterwards.
MadeFolder makeMissingFolder(const std::string& path, mode_t mode, mode_t parents = 0755);

// A fresh folder from `pattern` (ending in XXXXXX, rewritten with the name made), as mkdtemp makes
// one, with `mode` set on it whatever the umask. False with errno set when it could not.
bool makeTempFolder(std::string& pattern, mode_t mode = 0700);

}  // namespace platform
