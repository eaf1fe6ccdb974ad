#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "zekLoggerSubsystem/EntityCollectionIF.h"
#include "zekLoggerSubsystem/LoggerParams.h"
#include "zekLoggerSubsystem/LoggingResourceController.h"
#include "zekLoggerSubsystem/loggers/LoggerCtrlIF.h"

namespace Poco {
class Logger;
}

namespace zeklog {

// Base of every data logger: binds the logger's own copy of its settings to its resource
// controller, serialises its writes, and maps enabling, suspension and changed settings onto
// the controller. Subclasses decide how messages arrive and what enabling means for them.
class LoggerBase : public LoggerCtrlIF {
  public:
    enum LoggerEnableMode : int {
        FORCE_ENABLE = 0,
        ENABLE = 1,
        DISABLE = 2,
        DISABLE_DUE_TO_DISK_FULL = 3,
    };

    // How long a stop lets a logger write what it had accepted; the rest is dropped and said.
    // Well inside the process monitor's wait between its SIGTERM and its SIGKILL.
    static constexpr std::chrono::seconds kStopWait{3};

    LoggerBase(LoggerParams& params, const std::string& name);
    LoggerBase(const LoggerBase&) = delete;
    LoggerBase& operator=(const LoggerBase&) = delete;

    // Takes the write lock (waiting for a write in progress) and keeps it until _resume.
    void _suspend() override;
    void _resume() override;
    ~LoggerBase() override = 0;

    virtual void initialize(bool enable);
    virtual void deinitialize() = 0;
    virtual void onCollectionStatusChanged(EntityCollectionIF::OnStatus status);
    virtual int LoggerEnable(LoggerEnableMode mode) = 0;
    virtual void onInitialize() {}
    // Takes no more records until the logger is enabled again; a stop of all logging closes
    // every logger's intake before it waits for any of them.
    virtual void closeIntake() {}
    // Writes what the logger had accepted, until the deadline (of platform::clock()), before a
    // switch-off suspends the writes.
    virtual void finishPending(std::chrono::steady_clock::time_point deadline) { (void)deadline; }
    virtual EntityCollectionIF::OnFileClosedReturnCode onFileClosed(EntityCollectionIF::OnFileClosedStatus status);
    virtual void onFileOpened(const std::shared_ptr<EntityIF>& file) { (void)file; }

    // A switch-off writes what was accepted within kStopWait, or until `deadline`.
    int loggerEnable(LoggerEnableMode mode);
    int loggerEnable(LoggerEnableMode mode, std::chrono::steady_clock::time_point deadline);
    WriteResult writeMessage(const std::string& bytes);
    // Records in order under one hold of the write lock, as writeMessage one by one would write
    // them. `next` is the record being written: after an exception the records before it are done.
    void writeMessages(const std::string_view* records, std::size_t count, std::size_t& next);
    void CloseLogFile(EntityCollectionIF::OnFileClosedStatus status);
    void clearAllLogFiles();
    void overrideMaximumLoggerCapacity(unsigned long long bytes);
    const std::string& getLoggerName() const { return _params.name; }
    std::string getCurrentLogPathname() { return _resourceController.getCurrentLogPathname(); }
    bool isOwnedByLogger(const std::string& file) const;
    int UpdateConfig(const LoggerParams& params);

    bool isSuspended() const { return _suspended.load(); }
    // Writing waits for room on a full disk (the logger stays enabled and resumes by itself).
    bool waitingForSpace() const { return _resourceController.isWaitingForSpace(); }
    // No file can be made (the folder's cap, a full disk, a missing folder): the logger stays
    // enabled, drops what comes and goes on by itself once a file can be made again.
    bool cannotMakeFile() const { return _resourceController.cannotMakeFile(); }
    // The controller drops what comes (a switch-off, a limit with removal off).
    bool controllerSuspended() const { return _resourceController.isSuspended(); }
    // The logger's own copy of its settings; changed only while the logger is suspended.
    const LoggerParams& params() const { return _params; }
    bool configuredEnabled() const { return _params.enabled; }
    // The byte budget of the logger's files as configured.
    std::uint64_t totalSize() const { return _params.afrmTotalSize; }
    // Stops file writing (records handed over afterwards are dropped) until the logger is enabled.
    void suspendWriting() { _resourceController.suspend(); }
    // Writes what the logger buffered to its active file and syncs it; the file stays open.
    void emergencyStop() { _resourceController.emergencyStop(); }
    std::size_t fileCount() { return _resourceController.fileCount(); }
    // The file collection's watch of the logger's folder.
    void suspendWatch() { _resourceController.suspendWatch(); }
    void resumeWatch() { _resourceController.resumeWatch(); }
    bool isInitialized() const { return _initialized; }

  protected:
    // After this no callback of the collection reaches the logger (one in progress on the
    // watcher's thread has ended). Every subclass calls it first in its destructor: a callback
    // that came in while the subclass was being torn down would call into a half-destroyed object.
    void withdrawCallbacks() { _resourceController.withdrawCallbacks(); }

    LoggerParams _params;
    Poco::Logger& _logger;
    LoggingResourceController _resourceController;
    std::mutex _writeMutex;
    // A mark only; set from the collection's callbacks on the writer's or the watcher's thread.
    std::atomic<bool> _suspended{false};
    bool _initialized = false;
};

}  // namespace zeklog
