#pragma once

#include <string>
#include <string_view>

// The receiver addresses its board files by absolute paths (/home/root/..., /dev/..., /proc/sys/...).
// Every such path goes through this helper, which puts the root folder named by ZEK_ROOT in front,
// so that tests and the demo run inside a scratch folder. Unset or "/" means the real root.
namespace platform {

// The root folder without a trailing slash; empty for the real root. Read from ZEK_ROOT once.
const std::string& rootDir();

// Replaces the root folder for the rest of the process (unit tests only).
void setRootDirForTesting(std::string_view dir);

// An absolute board path moved under the root folder. Relative paths, paths already under the
// root folder and the paths that always stay real (our own and other processes under /proc,
// /sys/dev/char, /dev/pts) are returned unchanged.
std::string rooted(std::string_view absolutePath);

// The receiver user's home folder: <root>/home/root.
std::string homeDir();

// "~" or "~/..." becomes the home folder; an absolute path is rooted; anything else is unchanged.
std::string resolve(std::string_view path);

// A PATH for a board program we start (the updater, the process monitor's kestrin): the root's own
// usr/sbin, usr/bin, sbin and bin ahead of ours, so that under a root folder the root's stand-ins
// are found, never this machine's programs of the same names.
std::string boardPath();

}  // namespace platform
