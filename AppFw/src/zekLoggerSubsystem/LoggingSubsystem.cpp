/*
 * Creates the loggers listed in the configuration and keeps them in two registries: a list of
 * internal loggers, and a table of ZEK loggers indexed by logger ID. Initialising builds and
 * enables the internal ones, so they record before the start call, which builds the ZEK ones and
 * decides which of them begin at once. A control operation suspends the logger it concerns, writes
 * its change through parameters built for that call, mostly applies them to the running logger,
 * and resumes it. One recursive mutex guards the registries; the visit helpers take it only when
 * asked, since some callers already hold it. Static entry points reach the live object through an
 * atomic pointer and return a default or an error code when there is none.
 */
#include "zekLoggerSubsystem/LoggingSubsystem.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <Poco/DateTimeFormat.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include "config/ConfigUtil.h"
#include "leds/LedCollection.h"
#include "loggers/DebugLogger.h"
#include "notification/KindObserver.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "platform/Clock.h"
#include "platform/RootPath.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/SbfDispatchHooks.h"
#include "tolkInterpreter/EmDmCommands.h"
#include "util/TimeChangeNotifier.h"
#include "util/TimeConversion.h"
#include "zekLoggerSubsystem/HollisFileDeletionMonitor.h"
#include "zekLoggerSubsystem/LogFileNames.h"
#include "zekLoggerSubsystem/ZekLoggerMsg.h"
#include "zekLoggerSubsystem/ZekLoggerParams.h"
#include "zekLoggerSubsystem/loggers/StreamLoggers.h"
#include "zekLoggerSubsystem/loggers/ZekMessageLogger.h"

namespace zeklog {

namespace {

// Result codes of the control operations. A ZEK logger without a slot gives kNotFoundInt,
// kNotAccessible or, when enabling, kEnableFailed, depending on the operation. kCantCreate is
// returned when the file cap is reached and old files are not to be removed.
constexpr int kNotFoundInt = 6;
constexpr int kEnableFailed = 11;
constexpr int kCantCreate = 14;
constexpr int kNotAccessible = 27;

// Set at the end of the constructor and cleared by the destructor. Static entry points load it
// once into a local pointer and test that copy, so the test and the call use the same value.
std::atomic<LoggingSubsystem*> s_instance{nullptr};

// The dispatch thread of the SBF subsystem copies its block logger once at its start and may
// still run after this subsystem is gone, so the hook it gets lives for the whole process and
// forwards to the SBF logger while one exists.
class SbfHook : public SbfBlockLoggerIF {
  public:
    void logMessage(std::string_view bytes) override { SbfMessageLogger::forward(bytes); }
};
// Its address is handed out in createInternalLoggers and is not withdrawn in uninitialize. The em
// and dm adapter is the opposite case: it belongs to the subsystem, so its pointer is taken back
// before it is destroyed.
SbfHook s_sbfHook;

// Splits the configured loggers into the two kinds. Whatever is not in this set counts as the ZEK
// kind in createLoggers, so a missing or misspelt stream is passed over in the internal round and
// refused by createLogger in the ZEK round.
bool isInternalStream(const std::string& stream) {
    static const std::set<std::string> internal = {LoggingConst::kSbfMessageStream, LoggingConst::kBlackBoxMessageStream,
                                                   LoggingConst::kRtcmMessageStream, LoggingConst::kRtcmCmrMessageStream,
                                                   LoggingConst::kImuMessageStream};
    return internal.count(stream) != 0;
}

// The TOLK print tree's stand-in loggers (tests only).
std::mutex s_testMutex;
int s_testCount = -1;
std::function<std::string(int)> s_testActiveFile;
std::atomic<NotificationCacheSubsystem*> s_cacheForTesting{nullptr};

}  // namespace

// em and dm reach the receiver-message loggers through this.
class LoggingSubsystem::EmDmAdapter : public tolk::remote::EmDmLoggersIF {
  public:
    explicit EmDmAdapter(LoggingSubsystem& owner) : _owner(owner) {}
    int EnableMessages(const std::string& id) override { return _owner.EnableMessages(id); }
    int EnableMessages(const std::string& id, int periodMs, const std::string& set) override {
        // The owner takes an unsigned period, so a negative one is raised to 0 first. Without
        // this, -5 would arrive as 4294967291 ms.
        return _owner.EnableMessages(id, static_cast<unsigned>(periodMs < 0 ? 0 : periodMs), set);
    }
    int DisableMessages(const std::string& id) override { return _owner.DisableMessages(id); }
    std::string getCurrentMessageSet(const std::string& id) override { return _owner.getCurrentMessageSet(id); }

  private:
    LoggingSubsystem& _owner;
};

std::filesystem::path LoggingSubsystem::_dataPartitionMountPoint;
std::string LoggingSubsystem::_blk_d_destination;
// The folders and the file cap are static because countLogFiles and CreateLogFile need them even
// when no subsystem object exists. The constructor fills them through readDirectories.
std::string LoggingSubsystem::_loggersBaseDir;
std::string LoggingSubsystem::_internalLoggerBaseDir;
// This flag and _internalLoggersInitialized are set once the loggers of their kind have been made
// and are cleared in _uninitialize. EmergencyStopAllLogging reads both without the mutex, hence
// the atomics.
std::atomic<bool> LoggingSubsystem::_zekLoggersInitialized{false};
// This default applies until a constructor has read the configuration, and again whenever the
// configured cap is absent or unusable.
std::atomic<std::uint64_t> LoggingSubsystem::_userFolderFileCap{LoggingSubsystem::kDefaultUserFolderFileCap};
std::atomic<bool> LoggingSubsystem::_internalLoggersInitialized{false};
const std::string LoggingSubsystem::LoggersBaseDirCfgPath = "zek_loggers.loggers_directory_base_path";

LoggingSubsystem::LoggingSubsystem()
    : _config(&ConfigUtil::getInstance()), _logger(DebugLogger::getInstance().getLogger("LoggingSubsystem")) {
    _timeChangeNotifier = std::make_unique<TimeChangeNotifier>([this](std::chrono::nanoseconds jump) {
        if (_logger.debug()) _logger.debug("LoggingSubsystem::initialize(): _timeChangeNotifier(): Time set callback");
        onTimeSetCallback(jump);
    });
    // Both times start at the same instant and are later shifted by onTimeSetCallback when the
    // system clock is set, so they stay comparable with the current time.
    _lastInitTime = _lastCheckTime = std::chrono::system_clock::now();
    const bool timeSet = _timeChangeNotifier->isSystemTimeSet();
    if (_logger.trace()) {
        _logger.trace(fmt::format("LoggingSubsystem::LoggingSubsystem(): System time is set? {}", timeSet ? "Yes" : "No"));
    }
    _fileDeletionMonitor = std::make_unique<HollisFileDeletionMonitor>("HollisFileDeletionMonitor", std::chrono::seconds(1));
    readDirectories();
    // Published last, so a static entry point that finds the object also finds its folders and
    // file cap already read.
    s_instance = this;
}

// Reads the folders and the file cap. A failed read is logged and the start goes on. Only the
// mount point begins with a default text; the other folders begin empty.
void LoggingSubsystem::readDirectories() {
    std::string value = "/home/root/data";
    if (_config->getString("zek_loggers.data_partition_mount_point", value) != 0) {
        _logger.critical("LoggingSubsystem::getDataPartitionMountPoint(): Error reading zek_loggers.data_partition_mount_point.");
    }
    _dataPartitionMountPoint = boardPath(value);
    // Emptied before each further read: if a read fails and leaves the text alone, the field
    // becomes empty instead of silently taking the folder read just before it.
    value.clear();
    if (_config->getString("zek_loggers.zek_log_directory_base_path", value) != 0) {
        _logger.critical("LoggingSubsystem::getZekLoggerBaseDir(): Error reading zek_loggers.zek_log_directory_base_path.");
    }
    _zekLoggerBaseDir = value;
    if (_logger.debug()) _logger.debug(fmt::format("LoggingSubsystem::getZekLoggerBaseDir(): ZEK loggers base directory: {}", value));
    value.clear();
    if (_config->getString("zek_loggers.blk_d_destination", value) != 0) {
        _logger.critical("LoggingSubsystem::getZekLoggerBaseDir(): Error reading zek_loggers.blk_d_destination.");
    }
    _blk_d_destination = boardPath(value);
    if (_logger.debug()) _logger.debug(fmt::format("LoggingSubsystem::getZekLoggerBaseDir(): blk_d_destination: {}", _blk_d_destination));
    value.clear();
    if (_config->getString(LoggersBaseDirCfgPath, value) != 0) {
        _logger.critical(fmt::format("LoggingSubsystem::getLoggersBaseDir(): Error reading {}", LoggersBaseDirCfgPath));
    }
    // Poco's expand replaces environment variables and a leading tilde, so the configured path may
    // contain either.
    _loggersBaseDir = Poco::Path::expand(value);
    if (_logger.debug()) _logger.debug(fmt::format("LoggingSubsystem::getLoggersBaseDir(): Loggers base directory: {}", _loggersBaseDir));
    std::uint64_t cap = kDefaultUserFolderFileCap;
    // An absent key quietly means the default. A key that is present but unreadable, or 0, is
    // logged and also falls back to the default. A cap of 0 would make isMaxFilesCount true even
    // for an empty folder, since it tests count >= cap.
    if (_config->has("zek_loggers.user_folder_file_cap")) {
        unsigned configured = 0;
        if (_config->getUInt("zek_loggers.user_folder_file_cap", configured) == 0 && configured > 0) {
            cap = configured;
        } else {
            _logger.error(
                fmt::format("LoggingSubsystem: bad zek_loggers.user_folder_file_cap, using {}", cap));
        }
    }
    _userFolderFileCap = cap;
}

LoggingSubsystem::~LoggingSubsystem() {
    if (_logger.trace()) _logger.trace("LoggingSubsystem::~LoggingSubsystem()");
    uninitialize();
    LoggingSubsystem* self = this;
    // Clears the pointer only while it still names this object. If another subsystem was
    // constructed in the meantime, its registration stays in place.
    s_instance.compare_exchange_strong(self, nullptr);
}

const char* LoggingSubsystem::name() const { return "ZekLoggingSubsystem"; }

LoggingSubsystem* LoggingSubsystem::instance() { return s_instance.load(); }

// ---- life cycle ----

void LoggingSubsystem::initialize(Poco::Util::Application&) {
    if (_logger.trace()) _logger.trace("LoggingSubsystem::initialize(/*app*/)");
    initialize();
}

void LoggingSubsystem::initialize() {
    if (_logger.trace()) _logger.trace("LoggingSubsystem::initialize()");
    {
        // The lock covers the building of the registry only. It is released before
        // enableInternalLoggers, which visits the list without taking it.
        std::lock_guard<std::recursive_mutex> lock(_mutex);
        createInternalLoggers();
    }
    // The SBF subsystem, started before this one, dispatches the module's blocks from its own start:
    // the internal loggers record from here, not only from this subsystem's start, so none is lost.
    enableInternalLoggers();
}

// The order matters: the file system is set up before loggers are made in it, and the outside
// hooks are installed only once the loggers behind them exist. If creating the loggers throws, no
// hook is installed and the initialised flag stays false.
void LoggingSubsystem::createInternalLoggers() {
    setupFileSystem();
    createLoggers(InternalLoggers);
    std::shared_ptr<zek::NotificationCenter> system;
    // The flag keeps a repeated initialize from adding a second observer, and tells uninitialize
    // whether there is one to remove. It stays false when the notification centre cannot be had,
    // so a later initialize tries again.
    if (!_shutdownObserved && _config->getNotificationCenter(eMsgType::SYSTEM, system) == 0 && system) {
        system->addObserver(KindObserver<LoggingSubsystem, SysShutdownReasonNotification>(*this, &LoggingSubsystem::onShutdown));
        _shutdownObserved = true;
    }
    SBFtoZEKConverter::setBlockLogger(&s_sbfHook);
    _emDm = std::make_unique<EmDmAdapter>(*this);
    // Only a raw pointer is passed on; the adapter belongs to _emDm. That is why uninitialize sets
    // this pointer to null first and destroys the adapter as its last step.
    tolk::remote::setEmDmLoggers(_emDm.get());
    _internalLoggersInitialized = true;
}

// Runs once per kind over the same configuration keys and takes only the children whose stream
// belongs to the requested kind. A child without a message stream is handled in the ZEK round,
// where createLogger rejects it.
void LoggingSubsystem::createLoggers(LoggerType type) {
    if (_logger.trace()) _logger.trace("LoggingSubsystem::createLoggers()");
    std::vector<std::string> keys;
    _config->enumerate("zek_loggers", keys);
    for (const auto& child : keys) {
        // The prefix is seven characters long: "logger_a" gives the name "a" and the path
        // "zek_loggers.logger_a". A bare "logger_" has no name and is skipped, as is a key with
        // another prefix.
        if (child.rfind("logger_", 0) != 0 || child.size() <= 7) continue;
        const std::string loggerName = child.substr(7);
        const std::string path = fmt::format("{}.{}", "zek_loggers", child);
        std::string stream;
        _config->getString(fmt::format("{}.message_stream", path), stream);
        if (isInternalStream(stream) != (type == InternalLoggers)) continue;
        try {
            createLogger(loggerName, path, stream);
        } catch (const LoggerParamsException& e) {
            // A bad configuration costs only the logger it belongs to, and the loop goes on with
            // the next. Exceptions of other types are not caught here and end the whole round.
            _logger.error(fmt::format("{}::{}(): Error reading config of the logger '{}': {}.", "LoggingSubsystem", "createLoggers",
                                      loggerName, e.what()));
        }
    }
    // Done after the loop because both steps need the complete list: the space check adds up the
    // size limits of all internal loggers before it scales any of them.
    if (type == InternalLoggers) {
        LogFileScavenger scavenger;
        cleanupExistingFiles(scavenger);
        analyzeAndAdjustInternalLoggersForAvailableDiskSpace();
    }
}

void LoggingSubsystem::createLogger(const std::string& loggerName, const std::string& configPath, const std::string& streamType) {
    if (_logger.trace()) {
        _logger.trace(fmt::format("LoggingSubsystem::createLogger(loggerName({}), config_path({}), streamType({}), scavenger&)",
                                  loggerName, configPath, streamType));
    }
    const bool zek = streamType == LoggingConst::kZekMessageStream;
    // Refused before any parameters are read. The caller catches this exception type, logs it with
    // the logger's name and continues.
    if (!zek && !isInternalStream(streamType)) {
        throw LoggerParamsException("Unsupported message stream '", streamType, "'");
    }
    if (zek) {
        const auto id = ZekLoggerMsg::getIdFromString(loggerName);
        if (id == ZekLoggerMsg::NO_LOGGER) {
            _logger.error(fmt::format("LoggingSubsystem::createLogger({}): Invalid ZEK logger ID.", loggerName));
            return;
        }
        ZekLoggerParams params(loggerName, configPath);
        params.readConfig();
        if (params.disabled) {
            if (_logger.debug()) _logger.debug(fmt::format("LoggingSubsystem::createLogger({}): Logger is disabled in the config.", loggerName));
            return;
        }
        checkLoggerDirCleanup(params);
        auto logger = std::make_unique<ZekMessageLogger>(params, s_cacheForTesting.load());
        logger->initialize(false);
        // Counted only when the slot was empty, so two configured names with the same ID replace
        // one another without raising the count. The visitors stop once they have seen
        // _numZekLoggers filled slots, so the count has to match the filled slots exactly.
        if (!_zekLoggers[id]) ++_numZekLoggers;
        _zekLoggers[id] = std::move(logger);
        return;
    }
    LoggerParams params(loggerName, configPath);
    params.readConfig();
    if (params.disabled) {
        if (_logger.debug()) _logger.debug(fmt::format("LoggingSubsystem::createLogger({}): Logger is disabled in the config.", loggerName));
        return;
    }
    checkLoggerDirCleanup(params);
    std::unique_ptr<LoggerBase> logger;
    if (streamType == LoggingConst::kSbfMessageStream) {
        logger = std::make_unique<SbfMessageLogger>(params);
    } else if (streamType == LoggingConst::kBlackBoxMessageStream) {
        logger = std::make_unique<BlackBoxMessageLogger>(params);
    } else if (streamType == LoggingConst::kRtcmMessageStream) {
        logger = std::make_unique<RtcmMessageLogger>(params);
    } else if (streamType == LoggingConst::kRtcmCmrMessageStream) {
        logger = std::make_unique<CorrectionsLogger>(params);
    } else {
        // Reached only for the IMU stream, because the check at the top lets no other remaining
        // stream through. A stream added to isInternalStream needs its own branch above, or it
        // would be given an IMU logger.
        logger = std::make_unique<ImuMessageLogger>(params);
    }
    logger->initialize(false);
    _internalLoggers.push_back(std::move(logger));
}

void LoggingSubsystem::start() {
    if (_logger.trace()) _logger.trace("LoggingSubsystem::Start()");
    // Held for the whole start. startZekLoggers therefore visits with lock set to false.
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    startZekLoggers();
}

void LoggingSubsystem::enableInternalLoggers() {
    visitInternalLoggers(
        [this](LoggerBase& l) {
            if (l.configuredEnabled()) {
                if (_logger.debug()) _logger.debug(fmt::format("LoggingSubsystem::_start(): Logger({}) is enabled in the config.", l.getLoggerName()));
                // A logger that cannot be enabled is logged and passed over, so one failure does
                // not keep the remaining internal loggers from recording.
                if (l.loggerEnable(LoggerBase::FORCE_ENABLE) != 0) {
                    _logger.error(fmt::format("LoggingSubsystem::start(): Error setting logger({}) enable to true", l.getLoggerName()));
                }
            } else if (_logger.debug()) {
                _logger.debug(fmt::format("LoggingSubsystem::_start(): Logger({}) is not enabled to start in the config.", l.getLoggerName()));
            }
        },
        false);
}

void LoggingSubsystem::startZekLoggers() {
    if (_logger.trace()) _logger.trace("LoggingSubsystem::_start()");
    createLoggers(ZekLoggers);
    _zekLoggersInitialized = true;
    bool powerLoss = false;
    _config->getBool("par.log.shutdown_due_to_power_loss", powerLoss);
    // The flag is cleared as soon as it has been read, so it counts for one start only. onShutdown
    // sets it again if the next shutdown is caused by a power loss.
    _config->setBool("par.log.shutdown_due_to_power_loss", false, true);
    visitZekLoggers(
        [this, powerLoss](ZekMessageLogger& l) {
            const LoggerParams& p = l.params();
            bool rotMode = false;
            _config->getBool("par.log.rot.mode", rotMode);
            // An enabled logger with imp set starts whenever the rotation mode is on, whatever the
            // button setting says. Otherwise par.button.auto decides: "on" starts it only after a
            // power loss, "always" starts it, "off" does not. For example, enabled without imp,
            // with "on", starts after a power loss and stays off after an ordinary shutdown.
            bool start = p.enabled && p.imp && rotMode;
            if (!start) {
                std::string button;
                _config->getString("par.button.auto", button);
                if (button == "on") {
                    start = p.enabled && powerLoss;
                } else if (button == "always") {
                    start = p.enabled;
                } else if (button != "off") {
                    // An unknown or empty setting is logged once for each logger that reaches this
                    // point, and has the effect of "off".
                    _logger.error(fmt::format("LoggingSubsystem::startZekLoggers(): encountered illegal {} value {}", "par.button.auto", button));
                }
            }
            if (start) {
                if (_logger.debug()) _logger.debug(fmt::format("LoggingSubsystem::_start(): Logger({}) is enabled in the config, start it.", l.getLoggerName()));
                if (l.loggerEnable(LoggerBase::FORCE_ENABLE) != 0) {
                    _logger.error(fmt::format("LoggingSubsystem::_start(): Error setting logger({}) enable to true", l.getLoggerName()));
                }
            } else if (_logger.debug()) {
                _logger.debug(fmt::format("LoggingSubsystem::_start(): Logger({}) is not enabled to start. Skipping enable.", l.getLoggerName()));
            }
        },
        false);
    establishDefaultHollisLedBehavior();
}

void LoggingSubsystem::establishDefaultHollisLedBehavior() {
    // The callback is registered before the monitor starts, so a deletion noticed at once already
    // finds it. stop works in the reverse order: it halts the monitor, then removes the callback.
    _fileDeletionMonitor->registerCallback(
        recordLedBehaviour(_logger, "LoggingSubsystem::removeLogFile(): LED set to delete state for file removal operation",
                     "LoggingSubsystem::removeLogFile(): LED restored to previous state after file removal operation"));
    _fileDeletionMonitor->start(baseDir());
}

void LoggingSubsystem::stop() {
    _fileDeletionMonitor->stop();
    _fileDeletionMonitor->unregisterCallback();
}

// Called by the destructor and usable before it: the adapter, the observer and the registries are
// each tested or left empty, so a second call finds nothing left to undo. The ways in from outside
// are closed first, then the loggers are taken down.
void LoggingSubsystem::uninitialize() {
    if (_emDm) {
        tolk::remote::setEmDmLoggers(nullptr);
    }
    if (_shutdownObserved) {
        std::shared_ptr<zek::NotificationCenter> system;
        if (_config->getNotificationCenter(eMsgType::SYSTEM, system) == 0 && system) {
            system->removeObserver(KindObserver<LoggingSubsystem, SysShutdownReasonNotification>(*this, &LoggingSubsystem::onShutdown));
        }
        _shutdownObserved = false;
    }
    _fileDeletionMonitor->stop();
    _uninitialize();
    _emDm.reset();
}

void LoggingSubsystem::_uninitialize() {
    if (_logger.trace()) _logger.trace("LoggingSubsystem::_uninitialize()");
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Each logger stops writing, closes its file and is deinitialised, in that order, while all
    // the others still exist. The objects are destroyed only after this walk is complete.
    visitAllLoggers(
        [](LoggerBase& l) {
            l.suspendWriting();
            l.CloseLogFile(EntityCollectionIF::EntityClosed);
            l.deinitialize();
        },
        true);
    _zekLoggersInitialized = false;
    _internalLoggersInitialized = false;
    for (auto& slot : _zekLoggers) slot.reset();
    // Must go to 0 together with the slots, because the visitors use it to decide when they have
    // seen every logger.
    _numZekLoggers = 0;
    _internalLoggers.clear();
}

// ---- registry ----

int LoggingSubsystem::GetNumZekLoggers() const {
    {
        std::lock_guard<std::mutex> lock(s_testMutex);
        // A test count takes precedence, even when it is 0. The mutex is released before the real
        // count is read.
        if (s_testCount >= 0) return s_testCount;
    }
    return static_cast<int>(_numZekLoggers);
}

std::unique_ptr<ZekMessageLogger>& LoggingSubsystem::getZekLogger(const std::string& id) {
    // The ID indexes the table directly, so the table needs an element for NO_LOGGER as well.
    // createLogger leaves that one empty, and callers treat an empty slot as a missing logger.
    return _zekLoggers[ZekLoggerMsg::getIdFromString(id)];
}

const std::unique_ptr<ZekMessageLogger>& LoggingSubsystem::getZekLogger(const std::string& id) const {
    return _zekLoggers[ZekLoggerMsg::getIdFromString(id)];
}

// Calls fn for each filled slot in ID order. Pass lock as false only when the mutex is already
// held or the caller accepts running without it. The mutex is recursive, so taking it twice on one
// thread does not deadlock.
void LoggingSubsystem::visitZekLoggers(const ZekVisitor& fn, bool lock) {
    if (_logger.trace()) _logger.trace("LoggingSubsystem::visitZekLoggers()");
    std::unique_lock<std::recursive_mutex> guard(_mutex, std::defer_lock);
    if (lock) guard.lock();
    std::uint32_t visited = 0;
    for (auto& slot : _zekLoggers) {
        // Ends the walk once all loggers have been seen. With two loggers, in the first and third
        // slot, it stops before the fourth; empty slots are skipped and not counted.
        if (visited >= _numZekLoggers) break;
        if (!slot) continue;
        ++visited;
        if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::visitZekLoggers({})", slot->getLoggerName()));
        fn(*slot);
    }
}

// Like visitZekLoggers, but each logger is suspended around its own call. Only one is suspended by
// this walk at a time, so the others go on recording while it is being changed.
void LoggingSubsystem::visitZekLoggersWithSuspend(const ZekVisitor& fn, bool lock) {
    if (_logger.trace()) _logger.trace("LoggingSubsystem::visitZekLoggersWithSuspend()");
    std::unique_lock<std::recursive_mutex> guard(_mutex, std::defer_lock);
    if (lock) guard.lock();
    std::uint32_t visited = 0;
    for (auto& slot : _zekLoggers) {
        if (visited >= _numZekLoggers) break;
        if (!slot) continue;
        ++visited;
        if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::visitZekLoggersWithSuspend({})", slot->getLoggerName()));
        slot->_suspend();
        try {
            fn(*slot);
        } catch (...) {
            // Resumed before the exception goes on, so a failing step does not leave the logger
            // suspended. The loggers after it are not visited.
            slot->_resume();
            throw;
        }
        slot->_resume();
    }
}

bool LoggingSubsystem::visitZekLoggersIsAnyTrue(const std::function<unsigned(ZekMessageLogger&)>& fn, bool lock) {
    std::uint32_t visited = 0;
    for (auto& slot : _zekLoggers) {
        if (visited >= _numZekLoggers) break;
        std::unique_lock<std::recursive_mutex> guard(_mutex, std::defer_lock);
        // The lock is taken anew for each slot and released after it, so another thread can get in
        // between two loggers. The first logger with a nonzero answer ends the walk.
        if (lock) guard.lock();
        if (!slot) continue;
        ++visited;
        if (fn(*slot) != 0) {
            if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::visitZekLoggersIsAnyTrue(): yes, logger_{}", slot->getLoggerName()));
            return true;
        }
    }
    if (_logger.trace()) _logger.trace("LoggingSubsystem::visitZekLoggersIsAnyTrue(): no");
    return false;
}

void LoggingSubsystem::visitInternalLoggers(const LoggerVisitor& fn, bool lock) {
    if (_logger.trace()) _logger.trace("LoggingSubsystem::visitInternalLoggers()");
    std::unique_lock<std::recursive_mutex> guard(_mutex, std::defer_lock);
    if (lock) guard.lock();
    for (auto& logger : _internalLoggers) {
        if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::visitInternalLoggers({})", logger->getLoggerName()));
        fn(*logger);
    }
}

// Visits the internal loggers first and the ZEK loggers after them, both through their common base
// class. Taking down and stopping all logging rely on this one walk to reach both registries.
void LoggingSubsystem::visitAllLoggers(const LoggerVisitor& fn, bool lock) {
    if (_logger.trace()) _logger.trace("LoggingSubsystem::visitAllLoggers()");
    std::unique_lock<std::recursive_mutex> guard(_mutex, std::defer_lock);
    if (lock) guard.lock();
    for (auto& logger : _internalLoggers) {
        if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::visitAllLoggers({})", logger->getLoggerName()));
        fn(*logger);
    }
    std::uint32_t visited = 0;
    for (auto& slot : _zekLoggers) {
        if (visited >= _numZekLoggers) break;
        if (!slot) continue;
        ++visited;
        if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::visitAllLoggers({})", slot->getLoggerName()));
        fn(*slot);
    }
}

bool LoggingSubsystem::isThereZekLoggerActivity() {
    return visitZekLoggersIsAnyTrue([](ZekMessageLogger& l) { return l.messagesEnabled() ? 1u : 0u; }, false);
}

// Returns 1 if at least one ZEK logger is recording, 2 if none is but one was stopped by or is
// waiting on a full disk, and 0 otherwise. With one logger waiting and another recording the
// result is 1; with the waiting one alone it is 2. A logger that merely cannot make a file adds to
// neither.
int LoggingSubsystem::getZekLoggingStatus() {
    bool active = false;
    bool diskFull = false;
    visitZekLoggers(
        [&](ZekMessageLogger& l) {
            // A logger that waits for room on a full disk records nothing meanwhile, nor does one
            // that cannot make a file (its folder at its cap).
            const bool waiting = l.messagesEnabled() && l.waitingForSpace();
            active = active || (l.messagesEnabled() && !waiting && !l.cannotMakeFile());
            diskFull = diskFull || l.disabledDueToDiskFull() || waiting;
        },
        false);
    return active ? 1 : diskFull ? 2 : 0;
}

// ---- system events ----

void LoggingSubsystem::onShutdown(const Poco::AutoPtr<SysShutdownReasonNotification>& notification) {
    // A null notification counts as reason 0.
    const std::int32_t reason = notification ? notification->getReason() : 0;
    if (_logger.debug()) {
        _logger.debug(fmt::format("LoggingSubsystem::onShutdown({})", SysShutdownReasonNotification::reasonName(reason)));
    }
    // Written for every reason, so an ordinary shutdown also overwrites an older power-loss mark.
    // It is stored before the loggers are stopped, since stopping may take a while.
    // startZekLoggers reads it at the next start.
    _config->setBool("par.log.shutdown_due_to_power_loss", reason == SysShutdownReasonNotification::ReasonPowerLoss, true);
    StopAllLogging();
}

void LoggingSubsystem::StopAllLogging() {
    _logger.warning("LoggingSubsystem::StopAllLogging()");
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // One deadline for the whole stop; nothing enters a queue while the loggers write theirs, all
    // at the same time.
    const auto deadline = platform::clock().now() + LoggerBase::kStopWait;
    // Every intake is closed before the first logger is disabled, so no queue grows while another
    // is being emptied. The mutex is already held, hence lock is false here and below.
    visitAllLoggers([](LoggerBase& l) { l.closeIntake(); }, false);
    visitAllLoggers(
        [deadline](LoggerBase& l) {
            // The deadline is a point in time and not a span, so time spent on one logger is no
            // longer available to those after it and the waits do not add up.
            l.loggerEnable(LoggerBase::DISABLE, deadline);
            // What the logger reported as written is on the disk before the power goes or the
            // process ends; the file stays open and the logger disabled.
            l._suspend();
            l.emergencyStop();
            l._resume();
        },
        false);
}

void LoggingSubsystem::EmergencyStopAllLogging() {
    std::cout << "\nLoggingSubsystem::EmergencyStopAllLogging()\n";
    // Does nothing when neither kind of logger has been made. The flags are static, so this can be
    // asked without an object.
    if (!_internalLoggersInitialized.load() && !_zekLoggersInitialized.load()) return;
    if (LoggingSubsystem* self = s_instance.load()) self->StopAllLogging();
}

void LoggingSubsystem::onTimeSetCallback(std::chrono::nanoseconds jump) {
    if (_logger.trace()) _logger.trace("LoggingSubsystem::onTimeSetCallback()");
    const auto step = std::chrono::duration_cast<std::chrono::system_clock::duration>(jump);
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    // Both times move with the clock, so the time elapsed since them stays the same. If the last
    // check was at 10:00, it is 10:05 now and the clock jumps ahead one hour, the check becomes
    // 11:00 and the present 11:05: still five minutes.
    _lastInitTime += step;
    _lastCheckTime += step;
    if (_logger.debug()) {
        using utils::time::time_point;
        // Copies of the shifted times; the log line subtracts the jump again to show the old value
        // beside the new one.
        const time_point init(_lastInitTime), check(_lastCheckTime);
        _logger.debug(fmt::format(
            "LoggingSubsystem::onTimeSetCallback():\n\tTime adjustment of {} applied.\n\tLast init time: {}.\n\tLast check time: {}.",
            jumpText(jump), utils::time::formatTimeChange(init - jump, init, Poco::DateTimeFormat::SORTABLE_FORMAT),
            utils::time::formatTimeChange(check - jump, check, Poco::DateTimeFormat::SORTABLE_FORMAT)));
    }
}

// Writes a span with its largest unit first and leaves out the larger units that are not needed.
// For example, 3723.045 s becomes "1h 2m 3.045s", 65 s becomes "1m 5s" and 250 ms becomes "250ms".
std::string LoggingSubsystem::jumpText(std::chrono::nanoseconds d) {
    using namespace std::chrono;
    const auto h = duration_cast<hours>(d).count();
    const auto r = d % hours(1);
    const auto m = duration_cast<minutes>(r).count();
    const auto r2 = r % minutes(1);
    const auto s = duration_cast<seconds>(r2).count();
    const auto f = r2 % seconds(1);
    const auto ms = duration_cast<milliseconds>(f).count();
    std::string out;
    // Shared by the three longest forms. It prints what is left after whole hours, and adds three
    // decimals only when at least one full millisecond remains, so 3.0004 s ends as "3s".
    const auto minutesAndSeconds = [&] {
        out += fmt::format("{}m ", m);
        out += std::to_string(s);
        if (f >= milliseconds(1)) out += fmt::format(".{:03}", ms);
        out += "s";
    };
    // Days appear from 25 hours on: 90061 s gives "1d 1h 1m 1s", while exactly 24 hours still
    // reads "24h 0m 0s".
    if (d >= seconds(90000)) {
        out = fmt::format("{}d {}h ", h / 24, h % 24);
        minutesAndSeconds();
    } else if (d >= seconds(3600)) {
        out = fmt::format("{}h ", h);
        minutesAndSeconds();
    } else if (r >= seconds(60)) {
        minutesAndSeconds();
    } else if (r2 >= seconds(1)) {
        out += std::to_string(s);
        if (f >= milliseconds(1)) out += fmt::format(".{:03}", ms);
        out += "s";
    } else if (f >= milliseconds(1)) {
        out = fmt::format("{}ms", ms);
    }
    // Nothing was written for a span below one millisecond, which is reported as "0s".
    return out.empty() ? "0s" : out;
}

// ---- file limit and storage space ----

std::chrono::system_clock::time_point LoggingSubsystem::formatTime() const {
    // onTimeSetCallback changes the value under the same mutex, so a reader sees it either before
    // or after the whole shift.
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _lastInitTime;
}

std::chrono::system_clock::time_point LoggingSubsystem::lastCheckTime() const {
    std::lock_guard<std::recursive_mutex> lock(_mutex);
    return _lastCheckTime;
}

// Counts the files below the loggers' base folder, using its own stack of folders instead of
// recursion. The folders are read on every call and nothing is cached, so the cost grows with the
// number of files.
std::uint64_t LoggingSubsystem::getZEKLoggerFileCount(int maxDepth) const {
    if (_logger.trace()) _logger.trace("LoggingSubsystem::getZEKLoggerFileCount()");
    namespace fs = std::filesystem;
    std::uint64_t count = 0;
    const std::string base = baseDir();
    if (base.empty()) return 0;
    std::vector<std::pair<fs::path, int>> stack{{fs::path(base), 0}};
    try {
        while (!stack.empty()) {
            auto [dir, depth] = stack.back();
            stack.pop_back();
            // The base folder has depth 0. With a maxDepth of 10, folders of depth 0 to 9 are
            // read, which reaches files up to nine folders below the base.
            if (depth >= maxDepth) continue;
            for (const auto& entry : fs::directory_iterator(dir)) {
                std::error_code ec;
                fs::file_status status = entry.symlink_status(ec);
                // A link to a folder is not walked: it could lead back up or out of the storage.
                const bool link = !ec && status.type() == fs::file_type::symlink;
                if (ec || link || status.type() == fs::file_type::none || status.type() == fs::file_type::unknown) {
                    // Asks again, following the link this time. A link to a regular file is
                    // counted as a file, while a link to a folder is neither counted nor walked.
                    // An entry whose target cannot be examined is skipped.
                    status = entry.status(ec);
                    if (ec) continue;
                }
                if (fs::is_regular_file(status)) {
                    ++count;
                } else if (fs::is_directory(status) && !link) {
                    stack.emplace_back(entry.path(), depth + 1);
                }
            }
        }
    } catch (const std::exception&) {
        // A folder that cannot be opened or read ends the walk with an exception, and the count
        // reached so far is returned.
        _logger.error("Error reading directory");
    }
    return count;
}

std::uint64_t LoggingSubsystem::countToRemove() const {
    const std::uint64_t count = getZEKLoggerFileCount(10);
    const std::uint64_t cap = userFolderFileCap();
    // The values are unsigned, so the comparison comes before the subtraction to keep it from
    // wrapping. With a cap of 1000, 1003 files give 3 and 1000 files give 0.
    return count > cap ? count - cap : 0;
}

bool LoggingSubsystem::isMaxFilesCount() const {
    // Uses >= because the question is whether one more file would fit. At exactly the cap
    // countToRemove is 0, yet there is no room for a new file.
    return getZEKLoggerFileCount(10) >= userFolderFileCap();
}

bool LoggingSubsystem::removesOldFiles() const {
    bool removeOld = false;
    // A setting that cannot be read counts as yes. Only a setting that was read and is false turns
    // the removal off.
    return _config->getBool("par.log.rot.rmold", removeOld) != 0 || removeOld;
}

bool LoggingSubsystem::cannotCreateNewFile() {
    // Asked first because it is one look into the configuration, whereas isMaxFilesCount walks the
    // whole folder tree.
    if (removesOldFiles())
        return false;
    return isMaxFilesCount();
}

bool LoggingSubsystem::inUserFolder(const std::filesystem::path& folder) {
    const std::string base = baseDir();
    if (base.empty())
        return false;
    // The first comparison works on the text alone, after folding "." and ".." parts. It settles
    // the usual case without touching the disk.
    const std::string path = folder.lexically_normal().string();
    if (path == base || isBelowDirectory(path, base))
        return true;
    // The base folder is a link to the data partition's folder: a logger configured there by
    // that folder's own name writes into it all the same.
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists and only normalises the
    // rest, so a folder that has yet to be made can be compared too. If either path cannot be
    // resolved, the answer is no.
    const std::filesystem::path realBase = std::filesystem::weakly_canonical(base, ec);
    if (ec)
        return false;
    const std::filesystem::path realFolder = std::filesystem::weakly_canonical(folder, ec);
    if (ec)
        return false;
    return realFolder == realBase || isBelowDirectory(realFolder.string(), realBase.string());
}

// Works without a subsystem object, in which case it walks the tree itself and stops at the first
// error with the count so far.
std::size_t LoggingSubsystem::countLogFiles() {
    if (LoggingSubsystem* self = s_instance.load()) return self->getZEKLoggerFileCount(10);
    std::size_t count = 0;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(baseDir(), ec);
    for (const std::filesystem::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        // Entries directly in the base have depth 0 here. Not entering folders found at depth 9
        // gives the same reach as getZEKLoggerFileCount with a maxDepth of 10: files up to nine
        // folders below the base.
        if (it.depth() >= 9) it.disable_recursion_pending();
        std::error_code entryError;
        if (it->is_regular_file(entryError)) ++count;
    }
    return count;
}

// Shrinks the size limits of the internal loggers in proportion when together they exceed the file
// system they write to. It changes nothing when they fit, when no folder is known or when there
// are no internal loggers.
void LoggingSubsystem::analyzeAndAdjustInternalLoggersForAvailableDiskSpace() {
    if (_logger.trace()) _logger.trace("LoggingSubsystem::analyzeAndAdjustInternalLoggersForAvailableDiskSpace()");
    // Until the internal image is set up, the internal loggers' files live below the loggers' base.
    const std::string dir = !_internalLoggerBaseDir.empty() ? _internalLoggerBaseDir
                            : !_loggersBaseDir.empty()      ? _loggersBaseDir
                                                            : std::string();
    if (dir.empty() || _internalLoggers.empty()) return;
    std::uint64_t capacity = 0;
    try {
        std::filesystem::path probe = platform::rooted(dir);
        // The folder may not exist yet: its nearest existing parent holds it.
        while (!std::filesystem::exists(probe) && probe.has_parent_path() && probe != probe.parent_path()) {
            // Climbs one level at a time. The root is its own parent and a bare relative name has
            // none, so the loop ends in either case.
            probe = probe.parent_path();
        }
        // Takes the total size of the file system, not its free bytes, so files recorded earlier
        // do not reduce the limits.
        capacity = std::filesystem::space(probe).capacity;
    } catch (const std::exception& e) {
        const std::string text = fmt::format(
            "LoggingSubsystem::analyzeAndAdjustInternalLoggersForAvailableDiskSpace(): Could not get the free space from the "
            "directory({}): {}",
            dir, e.what());
        _logger.error(text);
        // createLoggers catches exceptions only around createLogger, so this one passes through it
        // and out of initialize, before the hooks are set and the internal loggers enabled.
        throw std::runtime_error(text);
    }
    std::uint64_t required = 0;
    visitInternalLoggers([&](LoggerBase& l) { required += l.totalSize(); }, false);
    if (capacity >= required) return;
    // Reached only when required is larger than capacity, so the divisor is not 0 and the factor
    // is below 1. With 8 GB required and 6 GB present it is 0.75, and a logger with a 4 GB limit
    // gets 3 GB.
    const double factor = static_cast<double>(capacity) / static_cast<double>(required);
    _logger.information(fmt::format(
        "LoggingSubsystem::analyzeAndAdjustInternalLoggersForAvailableDiskSpace(): Insufficient storage space. Required: {}, "
        "Capacity: {}. Adjusting AfrmTotalSize for each internal logger by a factor of {:.6f}.",
        required, capacity, factor));
    visitInternalLoggers(
        [&](LoggerBase& l) {
            const auto adjusted = static_cast<std::uint64_t>(static_cast<double>(l.totalSize()) * factor);
            _logger.information(fmt::format(
                "LoggingSubsystem::analyzeAndAdjustInternalLoggersForAvailableDiskSpace(): Logger: {}, OldAfrmTotalSize: {}, "
                "NewAfrmTotalSize: {}. This will take effect when the internal logger receives the next message.",
                l.getLoggerName(), l.totalSize(), adjusted));
            // Comes after the line that logs the old size, because totalSize is read there as the
            // value before the change.
            l.overrideMaximumLoggerCapacity(adjusted);
            _logger.information(fmt::format(
                "LoggingSubsystem::analyzeAndAdjustInternalLoggersForAvailableDiskSpace(): Adjusted Total maximum bytes for all "
                "internal loggers: {}",
                adjusted));
        },
        false);
}

// ---- control operations ----

template <typename R>
R LoggingSubsystem::visitZekLogger(const char* family, const std::string& id, bool lock, R missing,
                                   const std::function<R(ZekMessageLogger&)>& work) {
    // Common path of the operations on one ZEK logger: find it, suspend it, run the work, resume
    // it. The family only labels the log lines. A missing logger is logged and yields the caller's
    // own missing value, so each operation chooses its code.
    if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::visitZekLogger{}({})", family, id));
    std::unique_lock<std::recursive_mutex> guard(_mutex, std::defer_lock);
    if (lock) guard.lock();
    auto& slot = getZekLogger(id);
    if (!slot) {
        _logger.error(fmt::format("LoggingSubsystem::visitZekLogger{}({}) not found.", family, id));
        return missing;
    }
    slot->_suspend();
    try {
        R result = work(*slot);
        // Resumed after the result has been stored, so the logger is suspended for the whole of
        // the work.
        slot->_resume();
        return result;
    } catch (...) {
        // An exception from the work resumes the logger and goes on to the caller. Callers that
        // must return a code, such as AfrmSetRotCount, catch it themselves.
        slot->_resume();
        throw;
    }
}

// The change sequence: fresh parameters read from the store, one change, then applied.
int LoggingSubsystem::changeLogger(const char* family, const std::string& id, int missing,
                                   const std::function<int(ZekMessageLogger&, ZekLoggerParams&)>& step3, bool apply) {
    return visitZekLogger<int>(family, id, true, missing, [&](ZekMessageLogger& l) {
        ZekLoggerParams params(id, ZekLoggerParams::getAppConfigZekLoggerPath(id));
        params.readConfig();
        // The step may be empty, in which case the stored configuration is simply read again and
        // applied.
        const int changed = step3 ? step3(l, params) : 0;
        if (!apply) return changed;
        const int applied = l.UpdateZekConfig(params);
        // The update runs even when the step reported an error. The step's code then takes
        // precedence over the update's, so the first cause is the one returned.
        return changed != 0 ? changed : applied;
    });
}

int LoggingSubsystem::updateZekLoggersNow() {
    if (_logger.trace()) _logger.trace("LoggingSubsystem::updateZekLoggers(");
    int result = 0;
    visitZekLoggersWithSuspend(
        [&](ZekMessageLogger& l) {
            ZekLoggerParams params(l.getLoggerName(), ZekLoggerParams::getAppConfigZekLoggerPath(l.getLoggerName()));
            params.readConfig();
            const int r = l.UpdateZekConfig(params);
            // A failing logger does not stop the walk. The result is the last nonzero code, or 0
            // when all updates succeeded.
            if (r != 0) result = r;
        },
        true);
    if (_logger.trace()) _logger.trace("LoggingSubsystem::updateZekLoggers() exiting");
    return result;
}

int LoggingSubsystem::updateLoggersUsingMessageSetNow(const std::string& set) {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::updateLoggersWithMessageSet({})", set));
    int result = 0;
    visitZekLoggersWithSuspend(
        [&](ZekMessageLogger& l) {
            // Compares the set in force in the logger, before its parameters are read again. A
            // logger whose stored set was changed but not yet applied is still judged by the old
            // one.
            if (l.params().messageSet != set) return;
            ZekLoggerParams params(l.getLoggerName(), ZekLoggerParams::getAppConfigZekLoggerPath(l.getLoggerName()));
            params.readConfig();
            result = l.UpdateZekConfig(params);
        },
        true);
    return result;
}

int LoggingSubsystem::AfrmForceRotate() {
    if (_logger.trace()) _logger.trace("LoggingSubsystem::AfrmForceRotate()");
    visitZekLoggersWithSuspend([](ZekMessageLogger& l) { l.AfrmForceRotate(); }, true);
    return 0;
}

int LoggingSubsystem::PowerButtonStartLogging() {
    if (_logger.trace()) _logger.trace("LoggingSubsystem::PowerButtonStartLogging()");
    visitZekLoggersWithSuspend([](ZekMessageLogger& l) { l.PowerButtonStartLogging(); }, true);
    return 0;
}

int LoggingSubsystem::DisableMessages() {
    int result = 0;
    visitZekLoggersWithSuspend(
        [&](ZekMessageLogger& l) {
            // The try is inside the visit, so a logger that throws is logged and the next one is
            // still disabled.
            try {
                ZekLoggerParams params(l.getLoggerName(), ZekLoggerParams::getAppConfigZekLoggerPath(l.getLoggerName()));
                params.readConfig();
                // The codes are combined bit by bit, so the result is useful only as zero or
                // nonzero: codes 1 and 6 would give 7.
                result |= params.WriteEnable(false);
                result |= l.UpdateZekConfig(params);
                if (_logger.debug()) _logger.debug(fmt::format("LoggingSubsystem::DisableMessages() - disabling logger {}.", l.getLoggerName()));
            } catch (const std::exception&) {
                _logger.error(fmt::format("LoggingSubsystem::DisableMessages(): Error disabling messages for logger {}.", l.getLoggerName()));
                result = 1;
            }
        },
        true);
    return result;
}

unsigned LoggingSubsystem::AfrmGetTotalRemaingCount() {
    unsigned sum = 0;
    visitZekLoggersWithSuspend([&](ZekMessageLogger& l) { sum += static_cast<unsigned>(l.AfrmGetCountRemaining()); }, false);
    return sum;
}

int LoggingSubsystem::AfrmSetRotMode(bool on) {
    return setSwitchAndUpdate("AfrmSetRotMode", "par.log.rot.mode", on, 31);
}

int LoggingSubsystem::AfrmSetRmold(bool on) {
    return setSwitchAndUpdate("AfrmSetRmold", "par.log.rot.rmold", on, 7);
}

int LoggingSubsystem::setSwitchAndUpdate(const char* operation, const char* key, bool on, int failure) {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::{}({})", operation, on));
    // Stored first, because updateZekLoggersNow has each logger read its parameters from the
    // configuration again. If that update fails, the stored switch keeps its new value and the
    // operation's own failure code is returned.
    if (_config->setBool(key, on, true) != 0) {
        _logger.error(fmt::format("LoggingSubsystem::{}(): Error setting {} to {}", operation, key, on));
        return failure;
    }
    if (updateZekLoggersNow() != 0) {
        _logger.error(fmt::format("LoggingSubsystem::{}(): Error updating ZEK loggers", operation));
        return failure;
    }
    return 0;
}

int LoggingSubsystem::AfrmSetRotScPeriodSeconds(unsigned seconds) {
    // Both ends are accepted: 60 seconds and 86400 seconds, one minute to one day. Anything
    // outside is refused before the configuration is changed.
    if (seconds < 60 || seconds > 86400) {
        _logger.error(fmt::format("LoggingSubsystem::AfrmSetRotScPeriod(): Value {} is outside of valid range (60-86400)", seconds));
        return 1;
    }
    if (const int status = _config->setUInt("par.log.rot.sc.period", seconds, true); status != 0) {
        _logger.error(fmt::format("LoggingSubsystem::AfrmSetRotScPeriod(): Error setting par.log.rot.sc.period to {}", seconds));
        return status;
    }
    return updateZekLoggersNow();
}

int LoggingSubsystem::AfrmSetRotScCount(unsigned count) {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::AfrmSetRotScCount({})", count));
    if (_config->setUInt("par.log.rot.sc.count", count, true) != 0) {
        _logger.error(fmt::format("LoggingSubsystem::AfrmSetRotScCount(): Error setting par.log.rot.sc.count to {}", count));
        return 1;
    }
    int result = 0;
    visitZekLoggersWithSuspend(
        [&](ZekMessageLogger& l) {
            ZekLoggerParams params(l.getLoggerName(), ZekLoggerParams::getAppConfigZekLoggerPath(l.getLoggerName()));
            params.readConfig();
            // Besides the common value stored above, the count is written for each logger under
            // its own name. A failure is remembered, but the update still runs and the remaining
            // loggers are still visited.
            if (params.writeParLogNRotCount(l.getLoggerName(), static_cast<int>(count)) != 0) result = 1;
            if (l.UpdateZekConfig(params) != 0) {
                _logger.error(fmt::format("LoggingSubsystem::AfrmSetRotScCount(): Error updating logger config for {}", l.getLoggerName()));
                result = 1;
            }
        },
        true);
    return result;
}

int LoggingSubsystem::AfrmSetRotCount(const std::string& id, unsigned count) {
    try {
        const int r = changeLogger("Int", id, kNotFoundInt,
                                   [&](ZekMessageLogger&, ZekLoggerParams& p) {
                                       p.writeParLogNRotCount(id, static_cast<int>(count));
                                       return 0;
                                   },
                                   true);
        // Only a missing logger or an exception is reported to the caller; other codes from the
        // update are returned as 0.
        return r == kNotFoundInt ? r : 0;
    } catch (const std::exception&) {
        return 1;
    }
}

int LoggingSubsystem::AfrmSetScPeriodSeconds(const std::string& id, double seconds) {
    // Turns seconds into whole milliseconds by cutting off the fraction: 0.0509 s gives 50 and is
    // accepted, 0.25 s gives 250 and is not in the list.
    const double ms = std::trunc(seconds * 1000.0);
    // Negative values and NaN fail the comparison and become 0, which the list refuses. Large
    // values are capped before the cast, because converting a double beyond the range of unsigned
    // is undefined behaviour. For example, 5000000 s would be 5000000000 ms and becomes
    // 4294967295.
    const unsigned msecs = ms > 0 ? static_cast<unsigned>(std::min(ms, 4294967295.0)) : 0u;
    static const std::set<unsigned> accepted = {50, 100, 200, 500, 1000, 2000, 5000, 10000, 15000, 20000, 30000, 60000};
    if (accepted.count(msecs) == 0) return 7;
    int r = 1;
    try {
        r = visitZekLogger<int>("Int", id, true, kNotFoundInt, [&](ZekMessageLogger& l) {
            ZekLoggerParams params(id, ZekLoggerParams::getAppConfigZekLoggerPath(id));
            params.readConfig();
            const int written = params.writeMessageLoggerPeriodMseconds(msecs);
            return written != 0 ? written : l.UpdateZekConfig(params);
        });
    } catch (const std::exception&) {
        r = 1;
    }
    // A missing logger, a failed write and an exception all end in the same code 7, as does a
    // period that is not in the list.
    return r != 0 ? 7 : 0;
}

int LoggingSubsystem::AfrmSetQuotaSize(const std::string& id, unsigned megabytes) {
    // The largest size accepted is 65535 MB. A refused size leaves the logger's parameters
    // untouched.
    if (megabytes >= 65536) {
        _logger.error(fmt::format("LoggingSubsystem::AfrmSetQuotaSize({}): Invalid size '{}'.", id, megabytes));
        return 1;
    }
    try {
        return visitZekLogger<int>("Int", id, true, kNotFoundInt, [&](ZekMessageLogger& l) {
            ZekLoggerParams params(id, ZekLoggerParams::getAppConfigZekLoggerPath(id));
            params.readConfig();
            params.writeQuotaSizeMB(megabytes);
            return l.UpdateZekConfig(params);
        });
    } catch (const std::exception&) {
        return 1;
    }
}

int LoggingSubsystem::setImp(const std::string& id, bool on) {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::setImp({}, {})", id, on));
    return visitZekLogger<int>("TolkErrCodes", id, true, kNotAccessible, [&](ZekMessageLogger& l) {
        ZekLoggerParams params(id, ZekLoggerParams::getAppConfigZekLoggerPath(id));
        params.readConfig();
        params.writeImp(on);
        if (l.UpdateZekConfig(params) != 0) {
            _logger.error(fmt::format("LoggingSubsystem::setImp({}): Error setting imp to {}", id, on));
            return kNotAccessible;
        }
        return 0;
    });
}

int LoggingSubsystem::setPrefix(const std::string& id, const std::string& prefix) {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::setPrefix({}, {})", id, prefix));
    return visitZekLogger<int>("Int", id, false, kNotFoundInt, [&](ZekMessageLogger&) {
        ZekLoggerParams params(id, ZekLoggerParams::getAppConfigZekLoggerPath(id));
        params.readConfig();
        // No UpdateZekConfig follows here or in setPath, so these two calls give the running
        // logger no new parameters.
        params.writePrefix(prefix);
        return 0;
    });
}

int LoggingSubsystem::setPath(const std::string& id, const std::string& path) {
    return visitZekLogger<int>("TolkErrCodes", id, true, kNotAccessible, [&](ZekMessageLogger&) {
        ZekLoggerParams params(id, ZekLoggerParams::getAppConfigZekLoggerPath(id));
        params.readConfig();
        // A path that cannot be written gives 3, which differs from the code for a missing logger.
        return params.writePath(path) != 0 ? 3 : 0;
    });
}

int LoggingSubsystem::EnableMessages(const std::string& id) {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::EnableMessages({})", id));
    // Checked before the logger is looked up, so a refusal changes neither its parameters nor its
    // state, and the folder walk runs without holding the mutex.
    if (cannotCreateNewFile()) {
        if (_logger.trace()) _logger.trace("LoggingSubsystem::EnableMessages(logger): reached max files count");
        return kCantCreate;
    }
    try {
        const int r = visitZekLogger<int>("Int", id, true, kEnableFailed, [&](ZekMessageLogger& l) {
            ZekLoggerParams params(id, ZekLoggerParams::getAppConfigZekLoggerPath(id));
            params.readConfig();
            params.WriteEnable(true);
            l.UpdateZekConfig(params);
            // Here 0 means that the logger was found and no step threw.
            return 0;
        });
        if (r == 0 && _logger.debug()) _logger.debug(fmt::format("LoggingSubsystem::EnableMessages({})", id));
        return r;
    } catch (const std::exception&) {
        _logger.error(fmt::format("LoggingSubsystem::EnableMessages({}): Error enabling messages for logger.", id));
        return kEnableFailed;
    }
}

int LoggingSubsystem::EnableMessages(const std::string& id, unsigned periodMs, const std::string& set) {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::EnableMessages({}, {}, {})", id, periodMs, set));
    if (cannotCreateNewFile()) {
        if (_logger.trace()) _logger.trace("LoggingSubsystem::EnableMessages: reached max files count");
        return kCantCreate;
    }
    // An unknown message set is refused before any parameter is written, so the logger keeps its
    // previous set and period.
    if (!_config->has(fmt::format("msg.{}", set))) {
        _logger.error(fmt::format("LoggingSubsystem::EnableMessages({}, {}, {}): Invalid message set '{}'.", id, periodMs, set, set));
        return kEnableFailed;
    }
    try {
        const int r = visitZekLogger<int>("Int", id, true, kEnableFailed, [&](ZekMessageLogger& l) {
            ZekLoggerParams params(id, ZekLoggerParams::getAppConfigZekLoggerPath(id));
            params.readConfig();
            params.setMessageSet(set);
            params.setMsgLoggingPeriodMsecs(periodMs);
            params.WriteEnable(true);
            l.UpdateZekConfig(params);
            // Enabled after the update, so the new set and period have been handed to the logger
            // before it is switched on here.
            l.loggerEnable(LoggerBase::ENABLE);
            return 0;
        });
        if (r == 0 && _logger.debug()) {
            _logger.debug(fmt::format("LoggingSubsystem::EnableMessages({}, {}, {}): Enabled messages for logger '{}'.", id, periodMs, set, id));
        }
        return r;
    } catch (const std::exception&) {
        _logger.error(fmt::format("LoggingSubsystem::EnableMessages({}, {}, {}): Error enabling messages for logger.", id, periodMs, set));
        return kEnableFailed;
    }
}

int LoggingSubsystem::DisableMessages(const std::string& id) {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::DisableMessages({})", id));
    try {
        return visitZekLogger<int>("Int", id, true, kNotFoundInt, [&](ZekMessageLogger& l) {
            ZekLoggerParams params(id, ZekLoggerParams::getAppConfigZekLoggerPath(id));
            params.WriteEnable(false);
            // The logger is told to stop directly, without reading the configuration again or
            // going through UpdateZekConfig as the variant for all loggers does.
            l.TolkDisableMessages();
            if (_logger.debug()) _logger.debug(fmt::format("LoggingSubsystem::DisableMessages({}).", id));
            return 0;
        });
    } catch (const std::exception&) {
        _logger.error(fmt::format("LoggingSubsystem::DisableMessages({}): Error disabling messages.", id));
        return 1;
    }
}

int LoggingSubsystem::CreateLogFileNow(const std::string& id, const std::string& fileName) {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::CreateLogFile({}, {})", id, fileName));
    // The same test as for enabling: at the cap a new file is refused only if old files are not
    // removed to make room.
    if (cannotCreateNewFile()) {
        if (_logger.debug()) _logger.debug("Reached max files count amd rmold is off, return ERR_CREATE");
        return kCantCreate;
    }
    return visitZekLogger<int>("TolkErrCodes", id, true, kNotAccessible,
                               [&](ZekMessageLogger& l) { return l.CreateCustomLogFile(fileName); });
}

int LoggingSubsystem::updateZekLogger(const std::string& id) {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::updateZekLogger({})", id));
    int r = changeLogger("Int", id, kNotFoundInt, nullptr, true);
    // Reduces the result to three values: 0, 1 and kNotFoundInt. An update code of 11, for
    // instance, is returned as 1.
    if (r != 0 && r != kNotFoundInt) r = 1;
    if (r != 0) {
        _logger.error(fmt::format("LoggingSubsystem::updateZekLogger({}): Logger does not exist. Error reading config of the logger (error = {}).", id, r));
    }
    return r;
}

int LoggingSubsystem::updateZekLogger(const std::string& id, const std::shared_ptr<ZekLoggerParams>& params) {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::updateZekLogger({}, pLogParams)", id));
    // The caller's parameters are applied as they are, without reading the configuration. The
    // pointer must not be null, and here the update's own code is returned unchanged.
    const int r = visitZekLogger<int>("Int", id, true, kNotFoundInt, [&](ZekMessageLogger& l) { return l.UpdateZekConfig(*params); });
    if (r != 0) {
        _logger.error(fmt::format("LoggingSubsystem::updateZekLogger({}): Logger does not exist. Error reading config of the logger (error = {}).", id, r));
    }
    return r;
}

std::string LoggingSubsystem::currentFullLogFilePath(const std::string& id) {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::getCurrentFullLogFilePath({})", id));
    return visitZekLogger<std::string>("String", id, true, std::string(),
                                       [](ZekMessageLogger& l) { return l.getCurrentLogPathname(); });
}

std::string LoggingSubsystem::getCurrentMessageSet(const std::string& id) const {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::getCurrentMessageSet({})", id));
    // The lock keeps a change sequence from replacing the parameters while they are read.
    std::lock_guard<std::recursive_mutex> guard(_mutex);
    const auto& slot = getZekLogger(id);
    if (!slot) {
        _logger.error(fmt::format("LoggingSubsystem::getCurrentMessageSet({}): Logger does not exist. Error reading config of the logger '{}'.", id, id));
        return {};
    }
    return slot->params().messageSet;
}

int LoggingSubsystem::getMessageLoggingPeriodmSec(const std::string& id) {
    const int r = visitZekLogger<int>("Int", id, true, -1, [](ZekMessageLogger& l) {
        return static_cast<int>(l.params().getMsgLoggingPeriodMsecs());
    });
    if (r == -1) _logger.error(fmt::format("LoggingSubsystem::getMessageLoggingPeriodmSec({}): Logger not found.", id));
    return r;
}

std::size_t LoggingSubsystem::getZekLoggerFileCount(const std::string& id) {
    if (_logger.trace()) _logger.trace(fmt::format("LoggingSubsystem::getZekLoggerFileCount({})", id));
    return visitZekLogger<std::size_t>("SizeT", id, false, 0, [](ZekMessageLogger& l) { return l.fileCount(); });
}

LoggingSubsystem::ZekLoggerState LoggingSubsystem::zekLoggerState(const std::string& id) {
    return visitZekLogger<ZekLoggerState>("State", id, false, ZekLoggerState{}, [](ZekMessageLogger& l) {
        ZekLoggerState state;
        state.on = l.messagesEnabled();
        // "on" says that messages are enabled, "recording" that nothing keeps them from a file as
        // well. A logger waiting for room on a full disk is on but not recording. A missing logger
        // gives a default state.
        state.recording = state.on && !l.controllerSuspended() && !l.waitingForSpace() && !l.cannotMakeFile();
        return state;
    });
}

std::string LoggingSubsystem::getPrefix(const std::string& id) const {
    std::string prefix;
    // Read from the configuration, not from the logger, so this also works for an ID whose logger
    // was not created.
    if (_config->getString(fmt::format("par.log.{}.prefix", id), prefix) != 0) {
        _logger.error(fmt::format("LoggingSubsystem::getPrefix({}): Error getting prefix.", id));
        return {};
    }
    return prefix;
}

// ---- static entry points ----

int LoggingSubsystem::updateLoggersUsingMessageSet(const std::string& set) {
    LoggingSubsystem* self = s_instance.load();
    // Without a subsystem there is nothing to update, which counts as success here and in
    // updateZekLoggers.
    return self ? self->updateLoggersUsingMessageSetNow(set) : 0;
}

int LoggingSubsystem::updateZekLoggers() {
    LoggingSubsystem* self = s_instance.load();
    return self ? self->updateZekLoggersNow() : 0;
}

int LoggingSubsystem::CreateLogFile(const std::string& id, const std::string& name) {
    if (LoggingSubsystem* self = s_instance.load()) return self->CreateLogFileNow(id, name);
    bool removeOld = false;
    // Without a subsystem the cap is tested by the same rule as in cannotCreateNewFile: it refuses
    // only if the setting was read and is off. Below the cap the answer is that the logger cannot
    // be reached.
    if (ConfigUtil::getInstance().getBool("par.log.rot.rmold", removeOld) == 0 && !removeOld &&
        countLogFiles() >= userFolderFileCap()) {
        return kCantCreate;
    }
    return kNotAccessible;
}

std::string LoggingSubsystem::getCurrentFullLogFilePath(const std::string& id) {
    {
        std::lock_guard<std::mutex> lock(s_testMutex);
        if (s_testCount >= 0) {
            const char last = id.empty() ? '\0' : id.back();
            const int index = last - 'a';
            if (last < 'a' || index >= s_testCount) {
                DebugLogger::getInstance().getLogger("LoggingSubsystem").error(
                    fmt::format("LoggingSubsystem::visitZekLoggerString({}) not found.", id));
                return {};
            }
            return s_testActiveFile ? s_testActiveFile(index) : std::string();
        }
    }
    LoggingSubsystem* self = s_instance.load();
    return self ? self->currentFullLogFilePath(id) : std::string();
}

std::string LoggingSubsystem::getCurrentLogFileName(const std::string& id) {
    const std::string full = getCurrentFullLogFilePath(id);
    // Keeps the path from the logger's own folder on. For the ID "a", "/data/a/day1/x.log" becomes
    // "a/day1/x.log". If no folder has that name, only the file name is returned, and an empty
    // path stays empty.
    const auto match = full.find(fmt::format("/{}/", id));
    if (match != std::string::npos) return full.substr(match + 1);
    return std::filesystem::path(full).filename().string();
}

void LoggingSubsystem::setNotificationCacheForTesting(NotificationCacheSubsystem* cache) { s_cacheForTesting = cache; }

void LoggingSubsystem::setZekLoggersForTesting(int count, std::function<std::string(int)> activeFile) {
    std::lock_guard<std::mutex> lock(s_testMutex);
    s_testCount = count;
    s_testActiveFile = std::move(activeFile);
}

}  // namespace zeklog
