#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <string>

// The openers every program of the board uses beside the readers of DurableFile.h and StartFile.h
// and the writers of DurableFile.h and AppendFile.h. None of them waits on what it finds, becomes
// the controlling terminal or leaks into a child, and none follows a symbolic link that stands in a
// folder another account can write (/tmp above all): what a stranger put there is refused.
namespace platform {

// The folder that holds path ("." for a bare name).
std::string folderOf(const std::string& path);

// Whether an account other than ours (root aside) may write in the folder that holds path: a folder
// writable by others or by a group not ours, or owned by another account. Such a name may hold
// anything a stranger put there.
bool sharedFolderOf(const std::string& path);

// Whether path may be opened through the names it is made of: false (errno ELOOP) when a symbolic
// link in a shared folder stands on the way to it, the last name included.
bool openableName(const std::string& path);

// Opens a folder (for openat, a lock on it or an fsync after a rename): -1 with errno, ENOTDIR for
// anything but a folder.
int openFolder(const std::string& path, int flags = 0);

// Opens the folder `name` of the folder open as `folder` (a walk down a tree from descriptors, a
// removal that must not leave it): a folder only (ENOTDIR), never through a link at name, never
// waiting. -1 with errno.
int openFolderAt(int folder, const std::string& name, int flags = 0);

// Opens a device (a terminal, a serial port, an SPI, I2C or input device) with flags (O_RDWR,
// O_RDONLY, ...): the open itself never waits (O_NONBLOCK is cleared after it unless asked for), and
// anything but a character device is refused with EINVAL, a FIFO too unless fifoToo.
int openDevice(const std::string& path, int flags, bool fifoToo = false);

// Makes a file afresh at path: O_CREAT|O_EXCL|O_NOFOLLOW|O_NONBLOCK, so nothing that stands at the
// name is opened (-1, EEXIST), and the mode is set on its own descriptor whatever the umask. flags:
// O_WRONLY or O_RDWR, with O_APPEND say.
int openFreshFile(const std::string& path, mode_t mode, int flags = O_WRONLY);

// The same in the folder open as `folder`.
int openFreshFileAt(int folder, const std::string& name, mode_t mode, int flags = O_WRONLY);

// Opens name in the folder open as `folder` to read, as openRegularFile opens a path: a regular
// file only (EINVAL), never a link (ELOOP), never waiting.
int openRegularFileAt(int folder, const std::string& name, int flags = 0);

// Opens name in `folder` with flags as openOwnFile does: a regular file of that one name only.
int openOwnFileAt(int folder, const std::string& name, int flags);

// What an opener's errno says of the name, for a line: "is no regular file", "is a symbolic link",
// "is linked to another name", "belongs to another account", else errno's text.
std::string openRefusal(int error);

// The board's own folder for what its programs keep apart from other accounts (locks, working
// files, pid files): <root>/var/run/zek, root's, mode 0700. Made when missing; what stands there
// that is no folder of ours, or is open to others, is set aside and made afresh (line says so). The
// path, or empty when it cannot be had (line says why).
std::string ownFolder(std::string& line);

}  // namespace platform
