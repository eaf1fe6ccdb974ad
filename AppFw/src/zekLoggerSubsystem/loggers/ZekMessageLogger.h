#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Timestamp.h>

#include "notificationCacheSubsystem/MsgNotificationManager.h"
#include "tolkInterpreter/TermFeedbackIF.h"
#include "util/QueueBound.h"
#include "zekLoggerSubsystem/ZekLoggerMsg.h"
#include "zekLoggerSubsystem/ZekLoggerParams.h"
#include "zekLoggerSubsystem/loggers/LoggerBase.h"
#include "zekLoggerSubsystem/loggers/ZekMessageLoggerConfig.h"

class NotificationCacheSubsystem;

namespace zeklog {

// Logs the receiver messages of a TOLK message set into rotating files. Delivered messages go
// onto one queue shared by all such loggers, written on one thread that also runs each logger's
// two callbacks scheduled for an epoch tick.
class ZekMessageLogger : public LoggerBase {
  public:
    enum LoggerTransition : int {
        TransitionToEnable = 0,
        TransitionToDisable = 1,
        NoTransition = 2,
    };

    struct ScheduledCallback {
        Poco::Timestamp time{0};
        std::function<void()> callback;
    };

    // The logger as a terminal: commands see its name and its messages and can change nothing.
    class TermFeedbackImpl : public TermFeedbackIF {
      public:
        explicit TermFeedbackImpl(MsgNotificationManager* manager) : _manager(manager) {}
        void initialize(bool) override {}
        void subscribe(const subscription_t&) override {}
        void unsubscribe(const subscription_t&) override {}
        void unsubscribeAll() override {}
        int syncWithMosaic() override { return 0; }
        const std::string& getTerm() const override { return _manager->getClientName(); }
        void writeInto(const std::string&) override {}
        std::vector<subscription_t> getMessages() override { return _manager->getMessages(); }
        void processInto(const std::string&) override {}

      private:
        MsgNotificationManager* _manager;
    };

    // Without a cache the application's notification cache serves the subscriptions.
    explicit ZekMessageLogger(LoggerParams& params, NotificationCacheSubsystem* cache = nullptr);
    ~ZekMessageLogger() override;

    void _suspend() override;
    void _resume() override;
    void deinitialize() override;
    void cleanup();
    void onCollectionStatusChanged(EntityCollectionIF::OnStatus status) override;
    int LoggerEnable(LoggerEnableMode mode) override;
    void onInitialize() override;
    EntityCollectionIF::OnFileClosedReturnCode onFileClosed(EntityCollectionIF::OnFileClosedStatus status) override;
    void onFileOpened(const std::shared_ptr<EntityIF>& file) override;

    int _loggerEnable(LoggerEnableMode mode);
    int subscribeToMessages();
    int unsubscribeFromMessages();
    int onUpdateFilter();
    void scheduleFutureRotation();
    int TolkDisableMessages();
    void AfrmForceRotate();
    void PowerButtonStartLogging();
    // Switched on again as em would, after a clear of the folders stopped it.
    void startLoggingAgain();
    int AfrmGetCountRemaining();
    int CreateCustomLogFile(const std::string& name);
    void systemClockUpdate(std::chrono::nanoseconds adjustment);

    // Reconfiguration, called with the logger suspended: takes the changed settings, enables or
    // disables the logger when they say so and updates the limits. 0 or the failing step's code.
    int UpdateZekConfig(const ZekLoggerParams& newParams);
    ConfigDiff createConfigDiff(const LoggerParams& current, const LoggerParams& proposed) const;
    int applyConfigDiff(const ConfigDiff& diff, LoggerParams& params);
    void updateRotationCount(const ConfigDiff& diff, LoggerParams& params);
    bool evaluateLoggerEnableConditions(const ConfigDiff& diff, const LoggerParams& params,
                                        const LoggerParams& proposed) const;
    bool evaluateLoggerDisableConditions(const ConfigDiff& diff, const LoggerParams& params,
                                         const LoggerParams& proposed) const;
    int handleLoggingStateTransition(LoggerTransition transition, const ConfigDiff& diff);
    static std::string toString(LoggerTransition transition);
    static std::string toString(std::chrono::duration<std::int32_t> span);

    // The shared queue.
    static void receiveMessage(const Poco::AutoPtr<ZekLoggerMsg>& msg);
    static void run();
    static bool shouldProcessQueue();
    static void resumeQueueProcessing();
    static void _resumeQueueProcessing();
    static std::size_t queueSize() { return static_cast<std::size_t>(_messageQueue.size()); }
    // The shared queue's bound in bytes (zek_loggers.user_queue_limit_kb, read when the queue
    // thread starts) and what it holds.
    static QueueBound& queueBound();
    static std::size_t queuedBytes() { return queueBound().held(); }
    static bool queueThreadRunning() { return _threadRunning.load(); }
    static void setGatherPauseForTesting(std::chrono::milliseconds pause) { _gatherPause = pause; }
    void registerLogger(ZekLoggerMsg::ZekLoggerId id);
    bool unregisterLogger(ZekLoggerMsg::ZekLoggerId id);
    int registerOnScheduleMessageEpochCallback(Poco::Timestamp when, std::function<void()> callback);

    bool messagesEnabled() const { return _messagesEnabled.load(); }
    bool disabledDueToDiskFull() const { return _disabledDueToDiskFull.load(); }
    ZekLoggerMsg::ZekLoggerId loggerId() const { return _loggerId; }

  protected:
    static void startQueueThread();
    void stopQueueThread();
    static bool onQueueThread();
    // Handles one record taken off the queue (the steps after the pause).
    static void handleRecord(const Poco::AutoPtr<Poco::Notification>& record);
    void runDueCallbacks(long long tickMicros);
    // Registers a resume of logging at the next rotation point with the operation's lines.
    void scheduleResume(const char* schedulingLine, const char* reachedLine, const char* refusalLine,
                        std::function<void()> afterReached);

    static Poco::NotificationQueue _messageQueue;
    static std::thread _thread;
    static std::atomic<bool> _threadRunning;
    static std::atomic<std::thread::id> _threadId;
    static const std::string& _threadName;
    static Poco::Logger* _pSDebugLogger;
    static std::mutex _mutex;
    static std::vector<ZekMessageLogger*> _loggers;
    static std::mutex _stateMutex;
    static std::condition_variable _stateCV;
    // The queue thread's pause between two runs of records; a stop cuts it short.
    static std::mutex _gatherMutex;
    static std::condition_variable _gatherCV;
    static std::atomic<std::chrono::milliseconds> _gatherPause;
    static void gatherPause();
    static std::atomic<int> _suspendedLoggerCount;
    static bool _queueProcessingPaused;
    // The queue thread is handling a record or its callbacks (under _stateMutex).
    static bool _handlingRecord;

    std::atomic<long long> _lastEpochTime{0};
    std::mutex _scheduleMutex;
    std::array<ScheduledCallback, 2> _scheduledCallbacks;
    std::atomic<bool> _messagesEnabled{false};
    // Set by dm until the messages are enabled again: records queued before it are dropped.
    std::atomic<bool> _closedByDisable{false};
    std::atomic<bool> _disabledDueToDiskFull{false};
    MsgNotificationManager _notificationManager;
    std::mutex _rotCountMutex;
    int _logRotCount = -1;
    TermFeedbackImpl _termFeedback;
    ZekLoggerMsg::ZekLoggerId _loggerId = ZekLoggerMsg::NO_LOGGER;
    bool _stopped = false;
};

}  // namespace zeklog
