#pragma once

#include <string>

namespace zek_util {

// A lock file that serialises the runs of a program across processes: a write lock on the whole
// file, taken without waiting and held until the object goes (platform::takeRecordLock). The file
// is ours alone (0600). It may live in a folder every account can write (/tmp): only a regular file
// of that one name and ours is taken; what else another account put at its name (a link, a FIFO, a
// second name of a file elsewhere, a file of its own) is refused, never followed or waited on, and
// note() says so.
class GlobalLock {
  public:
    // A board path; the root folder is put in front.
    explicit GlobalLock(const std::string& path);
    ~GlobalLock();
    GlobalLock(const GlobalLock&) = delete;
    GlobalLock& operator=(const GlobalLock&) = delete;

    // False when the file cannot be opened or another process holds the lock.
    bool lock();
    const std::string& path() const { return _path; }
    // What lock() found at the lock's name and did, or why it could not open it, for a log line;
    // empty when there is nothing to say.
    const std::string& note() const { return _note; }

  private:
    std::string _path;
    std::string _note;
    int _fd = -1;
};

}  // namespace zek_util
