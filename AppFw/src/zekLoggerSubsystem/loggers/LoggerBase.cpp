/*
 * Carries out the shared behaviour of a data logger: every write goes through one mutex to the
 * resource controller, and changes of state are passed first to the controller and then to the
 * subclass. The lower-case loggerEnable drives the controller and ends in the subclass's
 * LoggerEnable, which initialize and UpdateConfig call directly. Callbacks from the file
 * collection come back through virtual methods and only mark the logger as suspended, while
 * _suspend really holds writers off by keeping the mutex.
 */
#include "zekLoggerSubsystem/loggers/LoggerBase.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include "loggers/DebugLogger.h"
#include "platform/Clock.h"
#include "zekLoggerSubsystem/LogFileNames.h"

namespace zeklog {

// The controller is built from the _params member, not from the argument, so _params must stay
// declared before _resourceController in the class.
LoggerBase::LoggerBase(LoggerParams& params, const std::string& name)
    : _params(params),
      _logger(DebugLogger::getInstance().getLogger(name)),
      _resourceController(name, _params.afrmFileCount, _params.afrmTotalSize,
                          std::chrono::duration<int>(_params.afrmMaxTimeSpan), _params) {}

// Runs before the members are destroyed: _suspended goes before the controller does, and a late
// callback would still store to it.
LoggerBase::~LoggerBase() { withdrawCallbacks(); }

// The mutex stays locked on return, so _resume must run on the same thread, and a second _suspend
// before it would lock a non-recursive mutex twice.
void LoggerBase::_suspend() {
    _writeMutex.lock();
    _suspended.store(true);
}

void LoggerBase::_resume() {
    // Cleared while the lock is still held, so a writer that was waiting does not find this
    // bracket's mark.
    _suspended.store(false);
    _writeMutex.unlock();
}

void LoggerBase::initialize(bool enable) {
    if (_logger.trace()) _logger.trace("LoggerBase::initialize()");
    onInitialize();
    _resourceController.initialize();
    _resourceController.registerCloseCallback(
        [this](EntityCollectionIF::OnFileClosedStatus status) { return onFileClosed(status); });
    _resourceController.registerStatusCallback(
        [this](EntityCollectionIF::OnStatus status) { onCollectionStatusChanged(status); });
    _resourceController.registerCreationCallback([this](std::shared_ptr<EntityIF> file) { onFileOpened(file); });
    // The subclass is told only; the controller's suspension is left as it is.
    LoggerEnable(enable ? FORCE_ENABLE : DISABLE);
    _initialized = true;
}

int LoggerBase::loggerEnable(LoggerEnableMode mode) {
    return loggerEnable(mode, platform::clock().now() + kStopWait);
}

int LoggerBase::loggerEnable(LoggerEnableMode mode, std::chrono::steady_clock::time_point deadline) {
    switch (mode) {
        case FORCE_ENABLE:
        case ENABLE:
            _resourceController.resume();
            break;
        case DISABLE:
        case DISABLE_DUE_TO_DISK_FULL:
            // Must come before suspend(), because a suspended controller drops the records it is
            // handed. The deadline matters only on this path.
            finishPending(deadline);
            _resourceController.suspend();
            break;
    }
    return LoggerEnable(mode);
}

WriteResult LoggerBase::writeMessage(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(_writeMutex);
    return _resourceController.writeMessage(std::string_view(bytes));
}

// A throwing write releases the lock and leaves `next` at the failing record. With five records
// and a failure at index 2, 0 and 1 are written, and MessageLoggerBase goes on at 3.
void LoggerBase::writeMessages(const std::string_view* records, std::size_t count, std::size_t& next) {
    std::lock_guard<std::mutex> lock(_writeMutex);
    _resourceController.writeMessages(records, count, next);
}

EntityCollectionIF::OnFileClosedReturnCode LoggerBase::onFileClosed(EntityCollectionIF::OnFileClosedStatus status) {
    if (status == EntityCollectionIF::EntityClosedSuspended) {
        // Sets the mark without calling _suspend: this may run on the writer's thread, which
        // already holds _writeMutex and would block on itself.
        _suspended.store(true);
        return EntityCollectionIF::Suspend;
    }
    return EntityCollectionIF::Continue;
}

void LoggerBase::onCollectionStatusChanged(EntityCollectionIF::OnStatus status) {
    if (_logger.debug()) {
        _logger.debug(fmt::format("LoggerBase::onCollectionStatusChanged({})", EntityCollectionIF::statusName(status)));
    }
    // Depends on the order of the enum: values from 0 up to but excluding SpaceMadeAvailable set
    // the mark, and other values leave it as it was.
    if (static_cast<int>(status) >= 0 && static_cast<int>(status) < EntityCollectionIF::SpaceMadeAvailable) {
        _suspended.store(true);
    }
}

void LoggerBase::CloseLogFile(EntityCollectionIF::OnFileClosedStatus status) { _resourceController.closeActive(status); }

void LoggerBase::clearAllLogFiles() {
    if (_logger.trace()) _logger.trace("LoggerBase::clearAllLogFiles()");
    // A logger already marked suspended is cleared without waiting for its write lock.
    const bool suspendedHere = !_suspended.load();
    if (suspendedHere) _suspend();
    const std::filesystem::path directory(Poco::Path::expand(resolveLogDirectory(_params.directoryName)));
    std::error_code ec;
    // With an error_code, exists() returns false instead of throwing, so a folder that cannot be
    // examined counts as absent and nothing is cleared.
    if (std::filesystem::exists(directory, ec)) {
        _resourceController.closeActive(EntityCollectionIF::EntityClosed);
        _resourceController.clearAllEntities();
        // Lets the watcher see the deletions before writing goes on (sleep_for resumes after a signal).
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Ends only a suspension begun here, so a caller's own bracket stays in force.
    if (suspendedHere) _resume();
}

void LoggerBase::overrideMaximumLoggerCapacity(unsigned long long bytes) {
    _params.maxLoggerCapacity = bytes;
    _resourceController.updateCollectionLimits();
}

bool LoggerBase::isOwnedByLogger(const std::string& file) const { return zeklog::isOwnedByLogger(file, _params); }

namespace {

const char* shownValue(bool value) { return value ? "true" : "false"; }
template <typename T>
T shownValue(T value) {
    return value;
}

}  // namespace

int LoggerBase::UpdateConfig(const LoggerParams& params) {
    if (_logger.trace()) _logger.trace(fmt::format("LoggerBase::UpdateConfig({}, LoggerParams&)", _params.name));
    // Takes a changed setting (at any logging level) and says so; true when it changed.
    auto take = [this](auto& field, const auto& value, const char* text) {
        if (field == value) return false;
        if (_logger.information()) {
            // The text is a run-time format, unchecked by the compiler, and is given the name, the
            // old value and the new one. It has to be logged before the store: a file count going
            // from 5 to 10 reads "from '5' to '10'".
            _logger.information(fmt::format(fmt::runtime(text), _params.name, shownValue(field), shownValue(value)));
        }
        field = value;
        return true;
    };
    take(_params.cleanOnStart, params.cleanOnStart,
         "{}: The clean on start has been changed from '{}' to '{}'. Takes effect next brandel restart.");
    if (take(_params.afrmPeriodSeconds, params.afrmPeriodSeconds,
             "{}: The AFRM rotation period has been changed from '{}' to '{}'. Takes effect after the current rotation "
             "period elapses.")) {
        _resourceController.updateRotationPoint();
    }
    if (take(_params.afrmFileCount, params.afrmFileCount,
             "{}: The AFRM file count has been changed from '{}' to '{}'. Takes effect when the next message is received.")) {
        _resourceController.updateCollectionLimits();
    }
    if (take(_params.afrmTotalSize, params.afrmTotalSize,
             "{}: The AFRM total size has been changed from '{}' to '{}'. Takes effect when the next message is received.")) {
        _resourceController.updateCollectionLimits();
    }
    take(_params.afrmRemoveOld, params.afrmRemoveOld, "{}: The AFRM remove old has been changed from '{}' to '{}'.");
    if (take(_params.afrmMaxTimeSpan, params.afrmMaxTimeSpan,
             "{}: The AFRM max time span has been changed from '{}' seconds to '{}' seconds. Takes effect when the next "
             "message is received.")) {
        _resourceController.updateCollectionLimits();
    }
    // Handled last, so a logger being switched on starts with the new limits. An unchanged flag
    // returns 0 without touching the worker.
    if (!take(_params.enabled, params.enabled, "{}: The logging enabled has been changed from '{}' to '{}'.")) return 0;
    if (params.enabled) {
        _resourceController.resume();
        return LoggerEnable(ENABLE);
    }
    finishPending(platform::clock().now() + kStopWait);
    _resourceController.suspend();
    if (const int result = LoggerEnable(DISABLE); result != 0) return result;
    if (const int result = LoggerEnable(DISABLE); result != 0) return result;
    // Comes after the drain, so the accepted records go into this file before it is closed.
    _resourceController.closeActive(EntityCollectionIF::EntityClosed);
    return 0;
}

}  // namespace zeklog
