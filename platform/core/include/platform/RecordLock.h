#pragma once

#include <string>

// A lock file that keeps a program to one instance, or one run at a time: a POSIX write lock on the
// whole file, taken without waiting. The file is ours alone (0600): a read-only open is all a read
// lock needs, and another account's read lock would keep the write lock from every taker.
namespace platform {

struct RecordLock {
    // The held descriptor (close-on-exec; the lock goes with it), or -1.
    int fd = -1;
    // A process of ours (or root's) holds the lock: the usual "already running".
    bool busy = false;
    // What stood at the name and what was done with it, or why no lock was taken; empty when
    // there is nothing to say.
    std::string line;
};

// Takes the lock on the file at path, made (0600) when missing.
// - A file of ours of another mode (an older version's, or one made by hand) is locked and then
//   replaced, while held, by a fresh one that is locked before it takes the name, so that no
//   descriptor opened on the old one while others could holds anything.
// - A lock held on it by a process of another account: the file is set aside and a fresh one taken.
// - Anything else at the name (a link, a FIFO, a folder, a second name of a file elsewhere, a file of
//   another account) is never opened through, followed or waited on: refused, or set aside as
//   path + ".damaged" and a fresh file made when setAsideOther.
RecordLock takeRecordLock(const std::string& path, bool setAsideOther);

}  // namespace platform
