#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zekLoggerSubsystem/EntityCollectionIF.h"
#include "zekLoggerSubsystem/InotifyClient.h"
#include "zekLoggerSubsystem/LoggerParams.h"

namespace Poco {
class Logger;
}

namespace zeklog {

// The cap on the number of files in the user loggers' folder, which the user's own files count
// against too. Asked before each new file of a logger whose folder lies in it; a logger that
// writes elsewhere has no part in it. By default the registered logging subsystem answers.
struct FileCountLimits {
    // The folder lies in the capped folder.
    std::function<bool(const std::filesystem::path&)> covers;
    std::function<std::uint64_t()> fileCount;
    std::function<std::uint64_t()> cap;
    std::function<bool()> removeOld;

    // No cap on any folder.
    static FileCountLimits none();
};

// The log files of one logger: those below its directory in its group, plus the active one.
// Keeps their count, bytes and time span cached, so the limits are checked per message without
// touching the disk; the watcher keeps the figures right when others delete or move files.
// Files are judged in the order the logger wrote them (the place each carries), never by their
// time stamps, which follow a clock that may step either way: the oldest written goes first at
// every limit, and the time span runs from now back to the oldest file.
class EntityCollection : public EntityCollectionIF, public InotifyClient {
  public:
    EntityCollection(LoggerParamsBase& params, const std::string& name, Poco::Logger& logger);
    ~EntityCollection() override;

    // Replaces the file-count queries (tests); empty functions restore the subsystem's.
    static void setFileCountLimits(FileCountLimits limits);

    void registerCreationCallback(CreationCallback callback) override;
    void registerCloseCallback(CloseCallback callback) override;
    void registerStatusCallback(StatusCallback callback) override;
    bool removeOldest() override;
    void clearAllEntities() override;
    bool initialize() override;
    void suspendWatch() override;
    void resumeWatch() override;
    OnFileClosedReturnCode doneWith(std::shared_ptr<EntityIF> entity, OnFileClosedStatus status) override;
    std::pair<OnFileClosedReturnCode, bool> isDone_Continue(std::shared_ptr<EntityIF>& entity, bool atLimit) override;
    std::shared_ptr<EntityIF> createEntity(const std::string& name) override;
    std::shared_ptr<EntityIF> createEntity() override;
    std::shared_ptr<EntityIF> continueInNextEntity() override;
    std::shared_ptr<EntityIF> getCurrentEntity() override;
    std::int64_t getTimeSpan() const override;
    std::uint64_t size() const override;
    std::int32_t count() const override;
    void onFileSystemUpdate(OnStatus status) override;
    void visitEntities(const std::function<void(std::shared_ptr<EntityIF>)>& visitor) override;
    std::string creationFailure() const override;
    bool checkPlace() override;
    bool placeLost() const override { return _placeLost.load(); }

    void onFileDeleted(unsigned count) override;
    void onWatchedFileDeleted(const std::filesystem::path& path) override;
    void onMoveEvent(unsigned count) override;

    void updateCachedSize();
    // The oldest written of the logger's files, `skip` left out.
    std::filesystem::path findOldestFile(const std::filesystem::path& skip = {}) const;

    // A file of the logger as the limits see it.
    struct OrderedFile {
        std::filesystem::path path;
        std::uint64_t size = 0;
        // Carries its place in the order (files of an earlier version, or on a file system
        // without marks, do not, and count as older than every file that does, by their stamps).
        bool sequenced = false;
        std::uint64_t sequence = 0;
        // Last write, nanoseconds since the epoch.
        std::int64_t stamp = 0;
    };
    // Where the span of `files` (oldest written first) starts as seen at `now`: the oldest file's
    // stamp, unless that lies ahead of now, when the first later file stamped no later than now
    // stands in (the oldest ended before it); now when every stamp lies ahead; unset for none.
    static std::int64_t spanStart(const std::vector<OrderedFile>& files, std::int64_t now);

  private:
    enum class FolderState { InPlace, Missing, NotAFolder, Replaced };
    // The folder at its path against the one the collection set up.
    FolderState folderState() const;
    // Makes the folder, sets its permissions and marks it, under the collection's lock; `adopt`
    // takes over the unmarked files of a folder an earlier version wrote.
    void prepareDirectory(bool adopt = false);
    // The file being written and the folder after a loss: the file closed, the folder made
    // again where its place is free and watched anew. `quiet` for a folder that a command
    // emptied or removed, which is no news. Under _placeMutex.
    bool restorePlace(FolderState state, bool quiet);
    void sayLoss(FolderState state, const std::shared_ptr<EntityIF>& closed, bool fileOnly);
    bool isOwnFile(const std::filesystem::directory_entry& entry) const;
    // The logger's files, oldest written first, `skip` left out (`skipSeen` says whether it was
    // met); `scan` says the errors of the walk.
    std::vector<OrderedFile> orderedFiles(const std::filesystem::path& skip, bool* skipSeen = nullptr,
                                          bool scan = false) const;
    // Puts the stamps of `files` (oldest written first) in order where the clock left them out of it.
    void restamp(std::vector<OrderedFile>& files, std::int64_t now) const;
    void bookTimeSpan(const std::shared_ptr<EntityIF>& entity);
    // Closes the entity and books it; true when the close succeeded.
    bool closeAndBook(const std::shared_ptr<EntityIF>& entity);
    // `reportClose`: the previous active file's close goes to the close callback.
    std::shared_ptr<EntityIF> makeEntity(const std::string& name, bool reportClose);
    // Before a new file: true when the cap of the folder the logger writes in leaves room for it,
    // after the logger's own oldest closed files went where removal is on and that suffices;
    // otherwise `refusal` says why.
    bool roomUnderCap(std::string& refusal);
    // Removes a file that is not open and says so with its size.
    bool removeClosedFile(const std::filesystem::path& path);
    void noteRemoval(const std::filesystem::path& path, std::uintmax_t size) const;

    static constexpr std::int64_t kUnset = INT64_MIN;

    mutable std::recursive_mutex _mutex;
    LoggerParamsBase& _params;
    const std::string& _name;
    Poco::Logger& _logger;
    std::filesystem::path _directory;
    std::shared_ptr<EntityIF> _currentEntity;
    std::atomic<std::uint64_t> _cachedClosedFilesSize{0};
    // Where the time span starts (nanoseconds since the epoch, kUnset for no closed file); the
    // span itself is measured from now.
    std::atomic<std::int64_t> _timeSpanStart{kUnset};
    // The place the next file takes in the logger's order (under _mutex).
    std::uint64_t _nextSequence = 0;
    std::atomic<std::int32_t> _cachedNumFiles{0};
    std::atomic<bool> _initialized{false};
    CreationCallback _onEntityCreatedCallback;
    CloseCallback _onFileClosedCallback;
    StatusCallback _onStatusCallback;
    // Why the last createEntity made no file (under _mutex).
    std::string _creationFailure;
    // The folder as set up (under _mutex): one at its path that is not this one was made anew.
    bool _folderKnown = false;
    dev_t _folderDevice = 0;
    ino_t _folderInode = 0;
    // Serialises the checks and restorations of the writer and the command threads; never taken
    // on the watcher's thread, which holds the watcher's lock that a restoration takes.
    std::recursive_mutex _placeMutex;
    std::atomic<bool> _placeLost{false};
    // A loss was said and its end not yet.
    std::atomic<bool> _lossSaid{false};
    // The last file whose removal was said (under _mutex).
    std::weak_ptr<EntityIF> _removalSaid;
};

}  // namespace zeklog
