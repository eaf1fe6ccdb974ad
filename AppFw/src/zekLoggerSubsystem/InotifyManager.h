#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "zekLoggerSubsystem/InotifyClient.h"

namespace Poco {
class Logger;
}

namespace zeklog {

// The one watcher of log directories and files for the whole process: one inotify descriptor
// and a thread that reads its events and tells the clients in batches.
class InotifyManager : public Poco::Runnable {
  public:
    struct WatchInfo {
        std::filesystem::path baseDirPath;
        std::filesystem::path watchedFilePath;  // not empty: a file watch
        InotifyClient* client = nullptr;
        std::size_t deletionCount = 0;
        std::size_t moveCount = 0;
        std::vector<int> watchDescriptors;
        bool isDirectory = false;
    };

    static constexpr unsigned kBaseDirMask = 0x400007C0;
    static constexpr unsigned kSubDirMask = 0x400003C0;
    static constexpr unsigned kFileMask = 0x00000C00;

    static InotifyManager& getInstance();

    explicit InotifyManager(const std::string& loggerName);
    ~InotifyManager() override;
    InotifyManager(const InotifyManager&) = delete;
    InotifyManager& operator=(const InotifyManager&) = delete;

    // Watches dir and every directory below it for client.
    void registerBaseDirWatch(const std::filesystem::path& dir, InotifyClient* client);
    void registerFileWatch(const std::filesystem::path& file, InotifyClient* client);
    // Drops every watch of client.
    void removeBaseDirWatch(InotifyClient* client);
    // Drops the client's directory watches and watches dir anew: a folder made again (removed and
    // made, or replaced) is another folder, which the old watch does not see. Not on the watcher's
    // own thread (which holds the lock inside a batch); false there.
    bool replaceBaseDirWatch(const std::filesystem::path& dir, InotifyClient* client);
    // Drops the file watches of client; on the watcher thread (inside a callback) only after the batch.
    void removeWatch(InotifyClient* client);
    std::string toString(const WatchInfo& info) const;
    // Returns once the batch of events being handed to clients (if any) is over; at once on the
    // watcher's own thread, which is inside that batch.
    void waitForEventsInHand();

    // The thread body; public as Poco's runnable.
    void run() override;
    // Handles one buffer of events as read from the descriptor.
    void processEvents(char* buffer, int length);

  private:
    void addBaseDirWatch(const std::filesystem::path& dir, InotifyClient* client);
    void dropBaseDirWatch(InotifyClient* client);
    void addWatchForDirectory(const std::filesystem::path& dir, InotifyClient* client, WatchInfo& info);
    bool doRemoveWatch(InotifyClient* client);
    void store(int wd, const WatchInfo& info, const std::filesystem::path& path);
    void eraseDescriptor(int wd);
    std::filesystem::path entryPath(int wd, const std::string& name) const;

    std::mutex _mutex;
    std::unordered_map<int, std::vector<WatchInfo>> _watches;
    std::unordered_multimap<int, InotifyClient*> _descriptorClients;
    std::unordered_set<InotifyClient*> _clients;
    // The path each descriptor watches: events name entries relative to it.
    std::unordered_map<int, std::filesystem::path> _descriptorPaths;
    int _inotifyFd = -1;
    // Wakes the event loop for the shutdown, so that it need not wake on a timer to look.
    int _wakeFd = -1;
    std::atomic<bool> _running{true};
    // The thread inside processEvents, so that a callback's removeWatch waits for the batch end.
    std::atomic<std::thread::id> _processingThread{};
    Poco::Thread _thread;
    Poco::Logger& _logger;

    static std::unique_ptr<InotifyManager> _instance;
};

}  // namespace zeklog
