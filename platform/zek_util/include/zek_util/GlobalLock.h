#pragma once

#include <string>

namespace zek_util {

// A lock file that serialises the runs of a program across processes: a write lock on the whole
// file, taken without waiting and held until the object goes. The file lives in a world-writable
// folder, so a link planted under its name is not followed.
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

  private:
    std::string _path;
    int _fd = -1;
};

}  // namespace zek_util
