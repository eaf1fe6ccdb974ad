#pragma once

#include <filesystem>
#include <string>

namespace zeklog {

class InotifyManager;

// A party told by the watcher about deletions and moves below its directories, in counts per
// batch of events, and about the deletion of a file it watches on its own. The callbacks run on
// the watcher thread with the watcher's lock held.
class InotifyClient {
  public:
    explicit InotifyClient(std::string name) : _name(std::move(name)) {}
    // Drops every watch of the client.
    virtual ~InotifyClient();
    InotifyClient(const InotifyClient&) = delete;
    InotifyClient& operator=(const InotifyClient&) = delete;

    virtual void onFileDeleted(unsigned count) = 0;
    virtual void onWatchedFileDeleted(const std::filesystem::path& path) = 0;
    virtual void onMoveEvent(unsigned count) = 0;

    const std::string& name() const { return _name; }

  private:
    friend class InotifyManager;
    std::string _name;
    unsigned _batchDeleteCount = 0;
    unsigned _batchMoveCount = 0;
    bool _removalDeferred = false;
};

}  // namespace zeklog
