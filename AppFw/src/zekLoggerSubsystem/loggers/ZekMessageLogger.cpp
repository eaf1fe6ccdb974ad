/*
 * Writes receiver messages to log files for up to two loggers that share one queue and one thread.
 * Each logger's notification callback copies a message into a ZekLoggerMsg stamped with its logger
 * id, and receiveMessage() queues it if the byte bound admits it. The thread in run() looks the
 * logger up by that id and writes the record; records without a type are ticks, which also run
 * callbacks that have come due. Enabling and disabling subscribe and unsubscribe the message set,
 * while file and disk events decide whether logging goes on, stops or resumes at a rotation point.
 * A logger must leave the registry and wait for the record in hand before it is destroyed, and the
 * last one to leave stops the thread.
 */
#include "zekLoggerSubsystem/loggers/ZekMessageLogger.h"

#include <pthread.h>
#include <sched.h>

#include <filesystem>
#include <variant>

#include <fmt/format.h>
#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "platform/RootPath.h"
#include "tolkInterpreter/MessageItems.h"
#include "util/LogStretch.h"
#include "zekLoggerSubsystem/LogFileManager.h"
#include "zekLoggerSubsystem/LogFileNames.h"

namespace zeklog {

namespace {

// Defined ahead of the static members because _threadName is a reference to it. It also names the
// shared debug logger and the queue bound.
const std::string s_zekQueueThreadName = "ZekMessageLoggers";

const char* enableModeName(LoggerBase::LoggerEnableMode mode) {
    switch (mode) {
        case LoggerBase::FORCE_ENABLE: return "FORCE_ENABLE";
        case LoggerBase::ENABLE: return "ENABLE";
        case LoggerBase::DISABLE: return "DISABLE";
        case LoggerBase::DISABLE_DUE_TO_DISK_FULL: return "DISABLE_DUE_TO_DISK_FULL";
    }
    // Reached only by a value outside the enumeration. With no default label above, a compiler can
    // warn about a mode added later.
    return "UNKNOWN";
}

// The trace name of a queued record, by the kind of its TYPE.
std::string recordTraceName(const MsgNotification& msg) {
    using util::notification::TypeUtils;
    const auto name = TypeUtils::toPrefixName(msg.getType()).second;
    switch (TypeUtils::getNotificationCenterType(msg.getType())) {
        case eMsgType::ZEK: return fmt::format("ZEK_{}", name);
        case eMsgType::NMEA: return fmt::format("NMEA_{}:{}", name, msg.getMessage());
        case eMsgType::RTCMv3: return fmt::format("RTCM_{}", name);
        default: return fmt::format("UNKNOWN_{}", name);
    }
}

// Ends the queue thread; always taken by it, so none is left for a later thread.
class QueueStop : public Poco::Notification {};

const std::string kUserQueueLimitKey = "zek_loggers.user_queue_limit_kb";

// A record taken off the shared queue gives its room back; the stop marker took none.
void releaseRecord(const Poco::Notification* record) {
    // The size given back must equal the one receiveMessage() admitted, which is the length of the
    // message text. For a null record or a QueueStop the cast gives null and nothing is released.
    if (const auto* msg = dynamic_cast<const ZekLoggerMsg*>(record))
        ZekMessageLogger::queueBound().release(msg->getMessage().size());
}

// The queue above its warning depth, said once a stretch: a medium that cannot keep up would
// otherwise write a line for every message. `open` spares the posters the lock outside a stretch.
constexpr int kQueueWarning = 10000;
// The mutex guards the stretch. The flag is written under it too but read without it, as a hint
// whether a poster has to take the lock at all.
struct DeepQueue {
    std::mutex mutex;
    LogStretch stretch;
    std::atomic<bool> open{false};
};
DeepQueue& deepQueue() {
    static DeepQueue d;
    return d;
}

}  // namespace

Poco::NotificationQueue ZekMessageLogger::_messageQueue;
std::thread ZekMessageLogger::_thread;
std::atomic<bool> ZekMessageLogger::_threadRunning{false};
// A default id stands for no thread, so onQueueThread() is false for every caller while the queue
// thread is not running.
std::atomic<std::thread::id> ZekMessageLogger::_threadId{std::thread::id()};
const std::string& ZekMessageLogger::_threadName = s_zekQueueThreadName;
Poco::Logger* ZekMessageLogger::_pSDebugLogger = nullptr;
std::mutex ZekMessageLogger::_mutex;
// Indexed by logger id, with null for a free slot, and guarded by _mutex. An id of 2 or more has
// no slot, so its records are dropped in handleRecord().
std::vector<ZekMessageLogger*> ZekMessageLogger::_loggers(2, nullptr);
std::mutex ZekMessageLogger::_stateMutex;
std::condition_variable ZekMessageLogger::_stateCV;
std::mutex ZekMessageLogger::_gatherMutex;
std::condition_variable ZekMessageLogger::_gatherCV;
// One 20 Hz epoch: the thread wakes once an epoch instead of once a record, and a record waits
// at most about an epoch longer; the order of the records and ticks stays the queue's.
std::atomic<std::chrono::milliseconds> ZekMessageLogger::_gatherPause{std::chrono::milliseconds(50)};
std::atomic<int> ZekMessageLogger::_suspendedLoggerCount{0};
// This flag and _handlingRecord belong to _stateMutex, and changes that a waiter needs to see are
// announced on _stateCV.
bool ZekMessageLogger::_queueProcessingPaused = false;
bool ZekMessageLogger::_handlingRecord = false;

ZekMessageLogger::ZekMessageLogger(LoggerParams& params, NotificationCacheSubsystem* cache)
    : LoggerBase(params, "ZekMessageLogger_" + params.name),
      _notificationManager(
          "logger_" + params.name,
          [this](const Poco::AutoPtr<MsgNotification>& n) {
              if (!n) throw Poco::NullPointerException("ZekMessageLogger: null notification");
              receiveMessage(new ZekLoggerMsg(n->getType(), n->getMessage(), n->getTimestamp(), _loggerId));
          },
          cache),
      _termFeedback(&_notificationManager) {
    // Must come before the notification manager is initialized, because the callback above stamps
    // _loggerId on every record it queues.
    registerLogger(ZekLoggerMsg::getIdFromString(_params.name));
    _notificationManager.initialize(false);
    ConfigUtil::getInstance().termNames.addSpecialClient(_notificationManager.getClientName(), &_termFeedback);
    if (_logger.trace()) _logger.trace("ZekMessageLogger::ZekMessageLogger(logParams&)");
}

ZekMessageLogger::~ZekMessageLogger() {
    // First, while the members the callbacks use still exist. The cleanup at the end does nothing
    // if deinitialize() has already run it.
    withdrawCallbacks();
    // Nothing reaches a destroyed logger through the terminal registry.
    ConfigUtil::getInstance().termNames.removeClient(_notificationManager.getClientName(), &_termFeedback);
    cleanup();
}

// ---- the shared queue ----

QueueBound& ZekMessageLogger::queueBound() {
    // Built on first use with the default limit, in bytes. startQueueThread() may replace the
    // limit from the configuration before it starts the thread.
    static QueueBound bound(s_zekQueueThreadName, LoggerParams::kDefaultQueueLimitKb * 1024u,
                            "the disk does not keep up");
    return bound;
}

void ZekMessageLogger::receiveMessage(const Poco::AutoPtr<ZekLoggerMsg>& msg) {
    // Null until the first startQueueThread(), so every use below tests it.
    Poco::Logger* shared = _pSDebugLogger;
    if (shared && shared->trace() && msg) {
        shared->trace("ZekMessageLogger::receiveMessage(): " + recordTraceName(*msg));
    }
    // Ticks too: a tick left out is made up by the next, whose time is as late.
    const std::size_t bytes = msg ? msg->getMessage().size() : 0;
    // The room is taken before the record is queued and given back by releaseRecord() once it is
    // handled or discarded. A refused record is only counted, and must not be released.
    if (!queueBound().admit(bytes)) {
        queueBound().dropped(bytes, shared);
        return;
    }
    // The queue takes its own reference.
    _messageQueue.enqueueNotification(Poco::AutoPtr<Poco::Notification>(const_cast<ZekLoggerMsg*>(msg.get()), true));
    // Read after the enqueue, while other posters and the queue thread go on working, so it is a
    // momentary depth and may not include this record.
    const int size = _messageQueue.size();
    // Unbounded rather than dropping data; the depth is reported instead.
    DeepQueue& deep = deepQueue();
    // The usual way out, with no lock taken. At a depth of 10000 with no stretch open it returns
    // here; at 10001, or while a stretch is still open, it goes on.
    if (size <= kQueueWarning && !deep.open.load())
        return;
    std::uint64_t ended = 0;
    bool begins = false;
    {
        // Only the bookkeeping is done under the lock. The log lines are written after it, so a
        // slow log does not hold up other posters.
        std::lock_guard<std::mutex> lock(deep.mutex);
        if (size > kQueueWarning) {
            deep.open = true;
            begins = deep.stretch.occur();
        } else if ((ended = deep.stretch.end()) > 0) {
            // Closed by the first poster that finds the depth at 10000 or less while the stretch
            // is open, not by the queue thread. With no further posts the end of the stretch goes
            // unreported.
            deep.open = false;
        }
    }
    if (begins && shared && shared->warning()) {
        shared->warning(fmt::format("ZekMessageLogger({})::receiveMessage: message queue size: {}",
                                    ZekLoggerMsg::idToString(msg ? msg->loggerId : ZekLoggerMsg::NO_LOGGER), size));
    } else if (ended > 0 && shared && shared->notice()) {
        shared->notice(
            fmt::format("ZekMessageLogger::receiveMessage: message queue size back to {} after {} messages "
                        "above {}",
                        size, ended, kQueueWarning));
    }
}

void ZekMessageLogger::startQueueThread() {
    // Every logger calls this on initialization; the first one starts the thread and the others
    // share it.
    if (_threadRunning.load()) return;
    _pSDebugLogger = &DebugLogger::getInstance().getLogger(_threadName);
    ConfigUtil& config = ConfigUtil::getInstance();
    if (config.has(kUserQueueLimitKey)) {
        unsigned kb = 0;
        // The value is in units of 1024 bytes, so 2048 gives a bound of 2097152 bytes. One that
        // cannot be read leaves the present limit in force and is reported.
        if (config.getUInt(kUserQueueLimitKey, kb) == 0)
            queueBound().setLimit(static_cast<std::uint64_t>(kb) * 1024u);
        else
            _pSDebugLogger->error(fmt::format("ZekMessageLogger: bad {}, using {} bytes", kUserQueueLimitKey,
                                              queueBound().limit()));
    }
    // Set before the thread exists, because gatherPause() takes a false flag as a request to stop
    // and would return at once.
    _threadRunning.store(true);
    _thread = std::thread(&ZekMessageLogger::run);
    sched_param param{};
    int policy = 0;
    if (::pthread_getschedparam(_thread.native_handle(), &policy, &param) == 0) {
        // The lowest priority of whatever policy the thread inherited, so that writing logs yields
        // to other work where the policy has a range. If the policy cannot be read, the thread
        // keeps the priority it has.
        param.sched_priority = ::sched_get_priority_min(policy);
        ::pthread_setschedparam(_thread.native_handle(), policy, &param);
    }
}

// Lets _suspend(), unregisterLogger() and stopQueueThread() avoid waiting for the very thread they
// run on, as happens when a callback calls them.
bool ZekMessageLogger::onQueueThread() { return std::this_thread::get_id() == _threadId.load(); }

void ZekMessageLogger::run() {
    _threadId.store(std::this_thread::get_id());
    DebugLogger::setAndLogThreadName(_threadName, __FILE__, __LINE__);
    Poco::Logger& shared = *_pSDebugLogger;
    // Tells a queue just emptied from one that was idle. After three records it is 3, so the
    // thread pauses once and looks again; if the queue is still empty the count is 0 and the
    // thread blocks in the wait below.
    std::size_t handledSinceWait = 0;
    for (;;) {
        Poco::AutoPtr<Poco::Notification> record(_messageQueue.dequeueNotification());
        if (record.isNull()) {
            if (handledSinceWait > 0) {
                // While the thread waits out the pause it waits on no queue, so the records of
                // the next epoch are queued without waking it; it takes them all after it.
                handledSinceWait = 0;
                gatherPause();
                continue;
            }
            record = _messageQueue.waitDequeueNotification();
        }
        // Leaves before _handlingRecord is set, so nobody is left waiting for a record that would
        // never be finished.
        if (dynamic_cast<QueueStop*>(record.get()) != nullptr) break;
        ++handledSinceWait;
        {
            // A record taken before a pause is held until the pause ends.
            std::unique_lock<std::mutex> lock(_stateMutex);
            _stateCV.wait(lock, [] { return !_queueProcessingPaused; });
            // Set under the same lock that tested the pause. So _suspend() either sees this record
            // in hand and waits for it, or has paused the queue before the record is begun.
            _handlingRecord = true;
        }
        // An exception escaping the thread function would terminate the program. Caught here, it
        // costs one record and the loop goes on.
        try {
            handleRecord(record);
        } catch (const std::exception& e) {
            shared.error(fmt::format("ZekMessageLogger::run(): exception caught: {}", e.what()));
        }
        // Released after the write, so the bound also counts the record in hand. It happens after
        // an exception too, otherwise that room would be lost for good.
        releaseRecord(record.get());
        // Lets go of the record before the flag below says that nothing is in hand.
        record = nullptr;
        queueBound().settle(&shared);
        {
            std::lock_guard<std::mutex> lock(_stateMutex);
            _handlingRecord = false;
        }
        // Wakes callers of _suspend() and unregisterLogger(), which wait for _handlingRecord to
        // become false.
        _stateCV.notify_all();
    }
    // The system may reuse a thread id, and a later thread with the same one must not pass for the
    // queue thread.
    _threadId.store(std::thread::id());
}

void ZekMessageLogger::handleRecord(const Poco::AutoPtr<Poco::Notification>& record) {
    Poco::Logger& shared = *_pSDebugLogger;
    if (!record) {
        if (shared.debug()) shared.debug("ZekMessageLogger::run(): Requested to exit");
        return;
    }
    const auto* msg = dynamic_cast<const ZekLoggerMsg*>(record.get());
    if (!msg) {
        shared.critical("ZekMessageLogger::run(): received null ZekNotification");
        return;
    }
    ZekMessageLogger* logger = nullptr;
    {
        // Held for the lookup only. The pointer stays valid afterwards because unregisterLogger()
        // clears the slot and then waits until _handlingRecord is false, which it is not before
        // this method has returned.
        std::lock_guard<std::mutex> lock(_mutex);
        if (msg->loggerId >= 0 && static_cast<std::size_t>(msg->loggerId) < _loggers.size()) {
            logger = _loggers[static_cast<std::size_t>(msg->loggerId)];
        }
    }
    // A logger that left the registry after the record was queued: the record is dropped.
    if (!logger) return;
    // A record with a type is data and is written as it is. NO_TYPE marks a tick, which carries
    // the time to the steps below.
    if (msg->getType() != util::notification::NO_TYPE) {
        // Records still queued when dm switched the messages off and closed the file would open
        // a new file of their own after the close.
        if (logger->_closedByDisable.load()) return;
        logger->writeMessage(msg->getMessage());
        return;
    }
    const long long t = msg->getTimestamp().epochMicroseconds();
    if (shared.trace()) shared.trace(fmt::format("ZekMessageLogger::run() - received unknown message ts({})", t));
    // Stored before the callbacks run, so a callback that reads _lastEpochTime sees this tick and
    // not the one before.
    logger->_lastEpochTime.store(t);
    logger->runDueCallbacks(t);
    // The empty write checks the rotation point before the epoch's messages and flushes the file.
    logger->writeMessage(msg->getMessage());
}

void ZekMessageLogger::runDueCallbacks(long long tickMicros) {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> lock(_scheduleMutex);
        for (ScheduledCallback& slot : _scheduledCallbacks) {
            // A callback is due from its own time on: one set for 5000000 runs at a tick of
            // 5000000 or, if that tick was left out, at the next one received.
            if (slot.callback && tickMicros >= slot.time.epochMicroseconds()) {
                due.push_back(std::move(slot.callback));
                // A moved-from std::function is not guaranteed to be empty, and an empty callback
                // is what marks the slot as free. Freed before the callbacks run, the slot can be
                // taken again by one of them.
                slot.callback = nullptr;
                slot.time = Poco::Timestamp(Poco::Timestamp::TIMEVAL_MIN);
            }
        }
    }
    // No scheduler lock while a callback runs: callbacks reach the collection and the watcher.
    for (auto& callback : due) {
        callback();
        // Destroys what this callback captured before the next one runs.
        callback = nullptr;
    }
}

void ZekMessageLogger::gatherPause() {
    std::unique_lock<std::mutex> lock(_gatherMutex);
    // Ends after the pause or as soon as _threadRunning is false, so stopping need not wait the
    // pause out. New records do not end it.
    _gatherCV.wait_for(lock, _gatherPause.load(), [] { return !_threadRunning.load(); });
}

// Blocks while the queue is paused and then returns true; it has no false result.
bool ZekMessageLogger::shouldProcessQueue() {
    std::unique_lock<std::mutex> lock(_stateMutex);
    _stateCV.wait(lock, [] { return !_queueProcessingPaused; });
    return true;
}

void ZekMessageLogger::resumeQueueProcessing() {
    std::lock_guard<std::mutex> lock(_stateMutex);
    _resumeQueueProcessing();
}

// For callers that already hold _stateMutex, as _resume() does. The mutex is not recursive, so
// calling resumeQueueProcessing() from there would deadlock.
void ZekMessageLogger::_resumeQueueProcessing() {
    _queueProcessingPaused = false;
    _stateCV.notify_all();
}

void ZekMessageLogger::_suspend() {
    std::unique_lock<std::mutex> lock(_stateMutex);
    // Suspensions are counted over all loggers. The first takes the count from 0 to 1 and pauses
    // the shared queue, which also holds back the other logger's records; a second only raises the
    // count.
    if (_suspendedLoggerCount.fetch_add(1) == 0) _queueProcessingPaused = true;
    _suspended.store(true);
    // The caller may change settings and close files once the queue thread holds nothing: a
    // record or callback already in hand is finished first.
    if (!onQueueThread()) _stateCV.wait(lock, [] { return !_handlingRecord; });
}

void ZekMessageLogger::_resume() {
    std::lock_guard<std::mutex> lock(_stateMutex);
    // fetch_sub returns the count before the subtraction. With two suspensions the first call
    // reads 2 and the queue stays paused; the second reads 1 and lets it run.
    if (_suspendedLoggerCount.fetch_sub(1) == 1) {
        _suspended.store(false);
        _resumeQueueProcessing();
    }
}

void ZekMessageLogger::registerLogger(ZekLoggerMsg::ZekLoggerId id) {
    std::lock_guard<std::mutex> lock(_mutex);
    _loggerId = id;
    // A logger registered later under the same id takes over the slot, and the records of that id
    // from then on.
    if (id >= 0 && static_cast<std::size_t>(id) < _loggers.size()) _loggers[static_cast<std::size_t>(id)] = this;
}

bool ZekMessageLogger::unregisterLogger(ZekLoggerMsg::ZekLoggerId id) {
    bool othersLeft = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The slot may by now belong to another logger of the same id, which must stay registered.
        if (id >= 0 && static_cast<std::size_t>(id) < _loggers.size() && _loggers[static_cast<std::size_t>(id)] == this) {
            _loggers[static_cast<std::size_t>(id)] = nullptr;
        }
        for (ZekMessageLogger* logger : _loggers) othersLeft = othersLeft || logger != nullptr;
    }
    // A record of this logger that the queue thread holds is finished before the logger goes.
    if (!onQueueThread()) {
        // Comes after the slot is cleared: a record begun later no longer finds this logger, so
        // only the one in hand can still use it. _mutex is already released, since handleRecord()
        // needs it to finish.
        std::unique_lock<std::mutex> lock(_stateMutex);
        _stateCV.wait(lock, [] { return !_handlingRecord; });
    }
    return othersLeft;
}

void ZekMessageLogger::stopQueueThread() {
    // Set per logger, so that deinitialize() followed by the destructor leaves the registry only
    // once.
    if (_stopped) return;
    _stopped = true;
    // While another logger is registered the thread has to go on serving it, and only this
    // logger's slot is given up.
    if (unregisterLogger(_loggerId)) return;
    if (!_threadRunning.load()) return;
    // Cuts a gathering pause short. The loop in run() does not test this flag; it is the QueueStop
    // marker that ends it.
    _threadRunning.store(false);
    {
        // Taken, so that a thread between its test of the flag and its wait sees the wake-up.
        std::lock_guard<std::mutex> lock(_gatherMutex);
    }
    _gatherCV.notify_all();
    // One by one, so that the bound gets back the room of each; at most the bound's worth.
    while (Poco::AutoPtr<Poco::Notification> left{_messageQueue.dequeueNotification()})
        releaseRecord(left.get());
    // Comes after the discarded records have given back their room.
    queueBound().finish(_pSDebugLogger);
    // A marker, not a wake-up: a thread that has not reached its wait yet would miss a wake-up.
    _messageQueue.enqueueNotification(new QueueStop);
    // A thread held by a pause would never reach the marker, and the join below would not return.
    resumeQueueProcessing();
    if (_thread.joinable()) {
        // A thread cannot join itself. When the last logger goes from within a callback, the
        // thread is detached and ends on its own at the marker.
        if (onQueueThread()) {
            _thread.detach();
        } else {
            _thread.join();
        }
    }
}

int ZekMessageLogger::registerOnScheduleMessageEpochCallback(Poco::Timestamp when, std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(_scheduleMutex);
    for (ScheduledCallback& slot : _scheduledCallbacks) {
        // Takes the first free slot. With all of them in use the callback is discarded and 1
        // returned, so callers that depend on it have to check.
        if (!slot.callback) {
            slot.time = when;
            slot.callback = std::move(callback);
            return 0;
        }
    }
    return 1;
}

// ---- the logger ----

void ZekMessageLogger::onInitialize() {
    if (_logger.trace()) _logger.trace("ZekMessageLogger::onInitialize()");
    // The thread starts with the first logger to be initialized, not with its construction.
    startQueueThread();
}

void ZekMessageLogger::deinitialize() {
    if (_logger.trace()) _logger.trace("ZekMessageLogger::deinitialize()");
    cleanup();
}

void ZekMessageLogger::cleanup() {
    if (_stopped) return;
    // Disabling comes first, so the subscriptions are dropped while the logger is still registered
    // and the queue thread can still deliver its records.
    LoggerBase::loggerEnable(DISABLE);
    stopQueueThread();
}

int ZekMessageLogger::LoggerEnable(LoggerEnableMode mode) { return _loggerEnable(mode); }

int ZekMessageLogger::_loggerEnable(LoggerEnableMode mode) {
    if (_logger.debug()) _logger.debug(fmt::format("ZekMessageLogger::_loggerEnable(mode({}))", enableModeName(mode)));
    switch (mode) {
        case FORCE_ENABLE:
        case ENABLE:
            // ENABLE leaves existing subscriptions alone when messages are already on.
            // FORCE_ENABLE renews them in any case. An error from either step returns before any
            // flag below changes.
            if (mode == FORCE_ENABLE || !_messagesEnabled.load()) {
                if (const int r = unsubscribeFromMessages(); r != 0) return r;
                if (const int r = subscribeToMessages(); r != 0) return r;
            }
            _messagesEnabled.store(true);
            // From here handleRecord() writes this logger's records again, after
            // TolkDisableMessages() had it drop them.
            _closedByDisable.store(false);
            _disabledDueToDiskFull.store(false);
            _resourceController.resume();
            _resourceController.resumeWatch();
            return 0;
        case DISABLE:
        case DISABLE_DUE_TO_DISK_FULL: {
            // Remembers why logging stopped, and is set even if unsubscribing fails. A later plain
            // DISABLE clears it, and with it the condition for resuming once there is space.
            _disabledDueToDiskFull.store(mode == DISABLE_DUE_TO_DISK_FULL);
            const int r = unsubscribeFromMessages();
            // If unsubscribing fails the logger still counts as enabled, and the caller gets the
            // error code.
            if (r == 0) _messagesEnabled.store(false);
            return r;
        }
    }
    return 0;
}

int ZekMessageLogger::subscribeToMessages() {
    if (_logger.trace()) _logger.trace("ZekMessageLogger::subscribeToMessages()");
    // The period is stored in milliseconds and the subscription takes seconds, so 500 becomes 0.5.
    const tolk::raw_message_t item{"/msg/" + _params.messageSet,
                                   {tolk::type(static_cast<double>(_params.msgLoggingPeriodMsecs) / 1000.0), tolk::type(),
                                    tolk::type(), tolk::type()}};
    const tolk::utils::msgs_result_t resolved = tolk::utils::getMsgsFromRawMsg(item);
    const auto* subscriptions = std::get_if<std::vector<tolk::subscription_t>>(&resolved);
    // The message set could not be resolved. Code 1 is returned with nothing subscribed, while
    // code 4 below means the subscriptions were entered but the sync failed.
    if (!subscriptions) return 1;
    for (const auto& s : *subscriptions) _notificationManager.subscribe(s);
    if (_notificationManager.syncWithMosaic() != 0) {
        _logger.error("ZekMessageLogger::subscribeToMessages(): Mosaic message enable failed");
        return 4;
    }
    return 0;
}

int ZekMessageLogger::unsubscribeFromMessages() {
    if (_logger.trace()) _logger.trace("ZekMessageLogger::unsubscribeFromMessages()");
    // Changes the manager's own list; the sync that follows is what can fail.
    _notificationManager.unsubscribeAll();
    if (_notificationManager.syncWithMosaic() != 0) {
        _logger.error("ZekMessageLogger::unsubscribeFromMessages(): Mosaic message disable failed");
        return 4;
    }
    return 0;
}

int ZekMessageLogger::onUpdateFilter() {
    if (_logger.trace()) _logger.trace("ZekMessageLogger::onUpdateFilter()");
    // A disabled logger needs nothing now, since subscribeToMessages() reads _params afresh at the
    // next enable.
    if (!_messagesEnabled.load()) return 0;
    if (const int r = unsubscribeFromMessages(); r != 0) return r;
    return subscribeToMessages();
}

// Dividing the rotation point's count by 1000 gives microseconds, the unit in which
// AfrmForceRotate() also calls invalidate().
void ZekMessageLogger::onFileOpened(const std::shared_ptr<EntityIF>& file) {
    // The counted messages start again with the first epoch of the following file.
    _notificationManager.invalidate(file->getRotationPoint().time_since_epoch().count() / 1000);
}

// Queues afterReached for the rotation point calculated from the present time. It runs on the
// queue thread, at the first tick that has reached that point, so without ticks nothing resumes.
// The three texts are runtime format strings and must fit their arguments: the first takes the
// name and two times, the others the name alone.
void ZekMessageLogger::scheduleResume(const char* schedulingLine, const char* reachedLine, const char* refusalLine,
                                      std::function<void()> afterReached) {
    const EngineTime now = engineNow();
    const EngineTime rp = calculateRotationPoint(now, _params.afrmPeriodSeconds);
    if (_logger.debug()) {
        _logger.debug(fmt::format(fmt::runtime(schedulingLine), _params.name, calendarText(rp), calendarText(now)));
    }
    const Poco::Timestamp when(std::chrono::duration_cast<std::chrono::microseconds>(rp.time_since_epoch()).count());
    // Formatted now and copied into the callback, which then does not depend on the format string
    // or on the name staying the same.
    const std::string reached = fmt::format(fmt::runtime(reachedLine), _params.name);
    const int refused = registerOnScheduleMessageEpochCallback(when, [this, reached, afterReached = std::move(afterReached)] {
        if (_logger.debug()) _logger.debug(reached);
        afterReached();
    });
    // All slots were taken, so nothing will resume logging at this point; the warning is the only
    // trace of it.
    if (refused != 0) _logger.warning(fmt::format(fmt::runtime(refusalLine), _params.name));
}

// Tells the collection whether to go on after a file was closed. Continue is returned only in
// rotation mode while the rotation count has not just run out; every other way out is Suspend.
EntityCollectionIF::OnFileClosedReturnCode ZekMessageLogger::onFileClosed(EntityCollectionIF::OnFileClosedStatus status) {
    if (_logger.debug()) {
        _logger.debug(fmt::format("ZekMessageLogger::onFileClosed(): closeStatus: {}",
                                  status == EntityCollectionIF::EntityClosedSuspended ? "EntityClosedSuspended"
                                                                                      : "EntityClosed"));
    }
    switch (status) {
        case EntityCollectionIF::EntityClosedSuspended:
            LoggerBase::loggerEnable(DISABLE);
            return EntityCollectionIF::Suspend;
        case EntityCollectionIF::EntityClosed: {
            if (!_params.afrmRotMode) return EntityCollectionIF::Suspend;
            bool reachedZero = false;
            {
                std::lock_guard<std::mutex> lock(_rotCountMutex);
                // A count of 2 becomes 1 and logging continues; 1 becomes 0 and logging stops. A
                // count that is 0 beforehand is left alone, reachedZero stays false, and rotation
                // goes on without a limit.
                if (_logRotCount > 0) {
                    --_logRotCount;
                    reachedZero = _logRotCount == 0;
                    // The configuration is kept in step with the counter under the same lock, so
                    // two closes cannot store their counts in the wrong order.
                    ConfigUtil::getInstance().setInt(fmt::format("par.log.{}.rot.remaining_count", _params.name),
                                                     _logRotCount, true);
                }
                if (_logger.debug()) {
                    _logger.debug(fmt::format("ZekMessageLogger::onFileClosed(): Logger({}) _logRotCount is now: {}",
                                              _params.name, _logRotCount));
                }
            }
            if (!reachedZero) return EntityCollectionIF::Continue;
            if (_logger.debug()) {
                _logger.debug(fmt::format(
                    "ZekMessageLogger::onFileClosed(): Logger({}) AFRM Rotation Count transitioned to 0. Stopping logging.",
                    _params.name));
            }
            // Called after _rotCountMutex is released, so the disabling does not run under the
            // counter's lock.
            LoggerBase::loggerEnable(DISABLE);
            return EntityCollectionIF::Suspend;
        }
        case EntityCollectionIF::EntityClosedDueToFileDeletion:
            if (_params.imp && _params.afrmRotMode) {
                scheduleResume(
                    "ZekMessageLogger::onFileClosed(EntityClosedDueToFileDeletion): Logger({}) scheduling logging to resume "
                    "at rotationPoint_gps: {}, now: {}",
                    "ZekMessageLogger::onFileClosed(SpaceMadeAvailable): Logger({}) rotationPoint reached.",
                    "ZekMessageLogger::onFileClosed(): Logger({}) Too many callbacks already scheduled. Ignoring.",
                    [this] { LoggerBase::loggerEnable(FORCE_ENABLE); });
                // The callback scheduled above undoes both steps: FORCE_ENABLE subscribes again
                // and resumes the resource controller.
                LoggerBase::loggerEnable(DISABLE);
                _resourceController.suspend();
            }
            return EntityCollectionIF::Suspend;
    }
    _logger.error(fmt::format("ZekMessageLogger::onFileClosed(): Logger({}) Unknown closeStatus", _params.name));
    return EntityCollectionIF::Suspend;
}

void ZekMessageLogger::onCollectionStatusChanged(EntityCollectionIF::OnStatus status) {
    if (_logger.debug()) {
        _logger.debug(fmt::format("ZekMessageLogger(logger_{})::onCollectionStatusChanged({}):", _params.name,
                                  EntityCollectionIF::statusName(status)));
    }
    switch (status) {
        case EntityCollectionIF::MaxCapacityReachedSuspended:
        case EntityCollectionIF::MaxTimespanReachedSuspended:
            LoggerBase::loggerEnable(DISABLE);
            break;
        case EntityCollectionIF::DiskFullSuspended:
            // The separate mode sets _disabledDueToDiskFull, without which SpaceMadeAvailable
            // below would not schedule a resume.
            LoggerBase::loggerEnable(DISABLE_DUE_TO_DISK_FULL);
            break;
        case EntityCollectionIF::SpaceMadeAvailable:
            // A logger that was stopped for another reason, such as its capacity or a user's
            // request, does not start again just because space was freed.
            if (_params.imp && _params.afrmRotMode && !_params.afrmRemoveOld && _disabledDueToDiskFull.load()) {
                scheduleResume(
                    "ZekMessageLogger::onCollectionStatusChanged(SpaceMadeAvailable): Logger({}) scheduling logging to "
                    "resume at rotationPoint_gps: {}, now: {}",
                    "ZekMessageLogger::onCollectionStatusChanged(SpaceMadeAvailable): Logger({}) rotationPoint reached.",
                    "ZekMessageLogger::onCollectionStatusChanged(): Logger({}) Too many callbacks already scheduled. "
                    "Ignoring.",
                    [this] { LoggerBase::loggerEnable(FORCE_ENABLE); });
            }
            break;
    }
}

void ZekMessageLogger::scheduleFutureRotation() {
    // Does nothing unless a full disk stopped the logger. Unlike the SpaceMadeAvailable case, it
    // does not look at afrmRemoveOld.
    if (!(_params.imp && _params.afrmRotMode && _disabledDueToDiskFull.load())) return;
    scheduleResume(
        "ZekMessageLogger::scheduleFutureRotation(): Logger({}) scheduling logging to resume at rotationPoint_gps: {}, "
        "now: {}",
        "ZekMessageLogger::scheduleFutureRotation(): Logger({}) rotationPoint.",
        "ZekMessageLogger::scheduleFutureRotation(): Logger({}) Too many callbacks already scheduled. Ignoring.",
        [this] { LoggerBase::loggerEnable(FORCE_ENABLE); });
}

int ZekMessageLogger::TolkDisableMessages() {
    // Messages are already off, so there is just a file to close; the write parameter stays as it
    // is and no resume is scheduled.
    if (!_messagesEnabled.load()) {
        CloseLogFile(EntityCollectionIF::EntityClosed);
        return 0;
    }
    _params.WriteEnable(false);
    _loggerEnable(DISABLE);
    // Between the unsubscribing and the close. Set after the close, it would let a record still in
    // the queue open a new file in the gap.
    _closedByDisable.store(true);
    CloseLogFile(EntityCollectionIF::EntityClosed);
    if (_params.imp && _params.afrmRotMode) {
        scheduleResume(
            "ZekMessageLogger::TolkDisableMessages(): Logger({}) scheduling logging to resume at rotationPoint_gps: {}, "
            "now: {}",
            "ZekMessageLogger::TolkDisableMessages(): Logger({}) at rotationPoint. Checking if it should be re-enabled.",
            "ZekMessageLogger::TolkDisableMessages(): Logger({}) Too many callbacks already scheduled. Ignoring.",
            [this] {
                // Tested again because the parameters may have changed since scheduling. ENABLE
                // rather than FORCE_ENABLE leaves the subscriptions alone if the logger was
                // switched on in the meantime.
                if (_params.imp && _params.afrmRotMode) _loggerEnable(ENABLE);
            });
    }
    return 0;
}

void ZekMessageLogger::AfrmForceRotate() {
    if (!(_params.afrmRotMode && _params.imp)) {
        if (_logger.debug()) {
            _logger.debug(fmt::format("ZekMessageLogger::AfrmForceRotate(): Logger({}) IMP is not enabled. Ignoring the request.",
                                      _params.name));
        }
        return;
    }
    // With logging off there is no file to rotate, so the request starts logging instead.
    if (!_messagesEnabled.load()) {
        if (_logger.debug()) {
            _logger.debug(fmt::format("ZekMessageLogger::AfrmForceRotate(): Logger({}) IMP is enabled. Enabling the logger.",
                                      _params.name));
        }
        _params.WriteEnable(true);
        _loggerEnable(ENABLE);
        return;
    }
    // One second after the latest tick, in microseconds: a last tick at 10000000 gives 11000000.
    // The close thus happens on the queue thread between epochs, not in the middle of one.
    const long long t = _lastEpochTime.load() + 1000000;
    int count = 0;
    {
        std::lock_guard<std::mutex> lock(_rotCountMutex);
        // Copied under the lock and used after it, so invalidate() is not called with the counter
        // locked.
        count = _logRotCount;
    }
    // With a count of 1 this close uses up the last rotation and logging stops, so no following
    // file needs the counted messages from its start. A count of 0 sets no limit and does need
    // them.
    if (_params.afrmRotMode && count != 1) {
        if (_logger.debug()) _logger.debug(fmt::format("ZekMessageLogger::AfrmForceRotate() - calling invalidate({})", t));
        _notificationManager.invalidate(t);
    }
    registerOnScheduleMessageEpochCallback(Poco::Timestamp(t), [this] {
        if (_logger.debug()) _logger.debug("ZekMessageLogger::AfrmForceRotate[callback](): Closing the log file.");
        CloseLogFile(EntityCollectionIF::EntityClosed);
    });
}

void ZekMessageLogger::PowerButtonStartLogging() {
    // Only imp is required here; unlike AfrmForceRotate(), a logger without rotation mode is
    // started as well.
    if (!_params.imp) {
        if (_logger.debug()) {
            _logger.debug(fmt::format(
                "ZekMessageLogger::PowerButtonStartLogging(): Logger({}) IMP is not enabled. Ignoring the request.",
                _params.name));
        }
        return;
    }
    if (_messagesEnabled.load()) return;
    if (_logger.debug()) {
        _logger.debug(fmt::format("ZekMessageLogger::PowerButtonStartLogging(): Logger({}) IMP is enabled. Enabling the logger.",
                                  _params.name));
    }
    _params.WriteEnable(true);
    _loggerEnable(ENABLE);
}

void ZekMessageLogger::startLoggingAgain() {
    // Has no condition on imp or the rotation mode, so it starts any logger whose messages are
    // off.
    if (_messagesEnabled.load())
        return;
    _params.WriteEnable(true);
    _loggerEnable(ENABLE);
}

int ZekMessageLogger::AfrmGetCountRemaining() {
    // 0 is returned when imp is off, and also when no limit is set, so a caller cannot tell the
    // two apart by the value.
    if (!_params.imp) return 0;
    std::lock_guard<std::mutex> lock(_rotCountMutex);
    return _logRotCount > 0 ? _logRotCount : 0;
}

// Creates a log file at once, under the given name or, if that is empty, under a generated one.
// Returns 0 on success, 8 for a bad name or too long a path, 12 if the file exists and 14 for
// other failures. Exceptions derived from std::exception are turned into these codes.
int ZekMessageLogger::CreateCustomLogFile(const std::string& name) {
    try {
        const std::string directory = resolveLogDirectory(_params.directoryName);
        std::string path;
        if (name.empty()) {
            path = LogFileManager::createFilename(engineNow(), _params);
        } else {
            // The log path comes from TOLK: literal, an absolute one a board path, and below the directory.
            std::string logPath = _params.loggerPath;
            if (!logPath.empty() && logPath.front() == '/') logPath = platform::rooted(logPath);
            // Joining with an absolute path replaces the directory altogether, and normalizing
            // resolves the dots in the text without touching the disk. With /data/logs as
            // directory, ../x becomes /data/x and is refused below.
            const std::string joined = (std::filesystem::path(directory) / logPath).lexically_normal().string();
            // An empty log path joins to /data/logs/, whose final slash would make it differ from
            // the directory in the next test. Cut off, the two are equal.
            const std::string folder = joined.size() > 1 && joined.back() == '/' ? joined.substr(0, joined.size() - 1) : joined;
            // Tested on the normalized path, because a path such as a/../../x starts inside the
            // directory and ends outside it.
            if (folder != directory && !isBelowDirectory(folder, directory)) {
                throw BadFileNameException("ZekMessageLogger::CreateCustomLogFile(): The log path leaves the logger directory.");
            }
            path = createCustomFilename(name, folder);
        }
        // The collection takes names below the logger's directory.
        const std::string relative = std::filesystem::path(path).lexically_relative(directory).string();
        // For /data/logs/a/run1 below /data/logs the collection gets a/run1. A refusal by the
        // collection gives the same code as a creation error.
        return _resourceController.createEntity(relative) ? 0 : 14;
    } catch (const FileAlreadyExistsException&) {
        _logger.error(fmt::format("ZekMessageLogger::CreateCustomLogFile({}): File already exists.", name));
        return 12;
    } catch (const ErrorCreatingFileException&) {
        _logger.error(fmt::format("ZekMessageLogger::CreateCustomLogFile({}): Error creating the custom log file.", name));
        return 14;
    } catch (const LogFilePathTooLongException&) {
        _logger.error(fmt::format("ZekMessageLogger::CreateCustomLogFile({}): Log file path too long.", name));
        return 8;
    } catch (const BadFileNameException&) {
        _logger.error(fmt::format("ZekMessageLogger::CreateCustomLogFile({}): Bad file name.", name));
        return 8;
    } catch (const std::exception&) {
        _logger.error(
            fmt::format("ZekMessageLogger::CreateCustomLogFile({}): Exception while creating the custom log file.", name));
        return 14;
    }
}

void ZekMessageLogger::systemClockUpdate(std::chrono::nanoseconds adjustment) {
    // Passed straight on: the resource controller is told of the clock step, while callbacks
    // already scheduled keep their times.
    _resourceController.systemClockUpdate(adjustment);
}

}  // namespace zeklog
