#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/AppendFile.h"

namespace util {

// The files the receiver itself is writing (the loggers' files), by device and inode, so that a
// writer that reaches one of them by any name (another folder's name, a link) leaves it alone.
class OpenFiles {
  public:
    static OpenFiles& instance();

    // platform::openAppendFile, and the file counted as written by the receiver when it opened;
    // one step under the registry's lock, so that a writer checking the registry under it never
    // slips in between.
    platform::AppendFile openAppend(const std::string& path, mode_t mode, bool create);
    // The file no longer counted, then ::close.
    int close(int fd);

    // Held while a writer checks a name and then replaces or opens it.
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(_mutex); }
    // Whether the receiver is writing the file; called with lock() held.
    bool holds(const struct stat& file, const std::unique_lock<std::mutex>& held) const;
    bool holds(const struct stat& file);

  private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    std::mutex _mutex;
    std::multiset<Key> _files;
};

}  // namespace util
