#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "zekLoggerSubsystem/EntityIF.h"

namespace zeklog {

// The files of one logger as its resource controller and the logger see them.
class EntityCollectionIF {
  public:
    enum OnStatus : int {
        MaxCapacityReachedSuspended = 0,
        MaxTimespanReachedSuspended = 1,
        DiskFullSuspended = 2,
        SpaceMadeAvailable = 3,
    };
    enum OnFileClosedStatus : int {
        EntityClosed = 0,
        EntityClosedDueToFileDeletion = 1,
        EntityClosedSuspended = 2,
    };
    enum OnFileClosedReturnCode {
        Continue = 0,
        Suspend = 1,
    };

    using CreationCallback = std::function<void(std::shared_ptr<EntityIF>)>;
    using CloseCallback = std::function<OnFileClosedReturnCode(OnFileClosedStatus)>;
    using StatusCallback = std::function<void(OnStatus)>;

    static const char* statusName(OnStatus status);

    virtual ~EntityCollectionIF() = default;
    virtual void registerCreationCallback(CreationCallback callback) = 0;
    virtual void registerCloseCallback(CloseCallback callback) = 0;
    virtual void registerStatusCallback(StatusCallback callback) = 0;
    // The oldest of the logger's closed files; the file being written is never removed. False
    // when there is none or it stays.
    virtual bool removeOldest() = 0;
    virtual void clearAllEntities() = 0;
    virtual bool initialize() = 0;
    virtual void suspendWatch() = 0;
    virtual void resumeWatch() = 0;
    virtual OnFileClosedReturnCode doneWith(std::shared_ptr<EntityIF> entity, OnFileClosedStatus status) = 0;
    // (close decision, closed now); the decision counts only when the entity closed now.
    virtual std::pair<OnFileClosedReturnCode, bool> isDone_Continue(std::shared_ptr<EntityIF>& entity, bool atLimit) = 0;
    virtual std::shared_ptr<EntityIF> createEntity(const std::string& name) = 0;
    virtual std::shared_ptr<EntityIF> createEntity() = 0;
    // The next file of a stream that goes on (the active one reached its share of the size
    // limit): made and booked as by createEntity, but the close callback is not called, since no
    // rotation ended.
    virtual std::shared_ptr<EntityIF> continueInNextEntity() = 0;
    virtual std::shared_ptr<EntityIF> getCurrentEntity() = 0;
    virtual std::int64_t getTimeSpan() const = 0;
    virtual std::uint64_t size() const = 0;
    virtual std::int32_t count() const = 0;
    virtual void onFileSystemUpdate(OnStatus status) = 0;
    virtual void visitEntities(const std::function<void(std::shared_ptr<EntityIF>)>& visitor) = 0;
    // Why the last createEntity made no file, in words for the log; empty when not known.
    virtual std::string creationFailure() const { return {}; }
    // Whether the folder and the file being written are still in place: a file removed under the
    // writer is closed, a folder that went is made again where its place is free (said once at
    // warning, and its return at notice). False while the folder cannot be made.
    virtual bool checkPlace() { return true; }
    // The folder went and cannot be made yet (something else is in its place).
    virtual bool placeLost() const { return false; }
};

}  // namespace zeklog
