#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <queue>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/NObserver.h>

#include "jobProgrammingSubsystem/JobTimes.h"
#include "jobProgrammingSubsystem/SessionStatus.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "util/EpochEndSubscription.h"
#include "util/deferredProcedureCall/DeferredProcedureCall.h"

// The jobs' timer: planned executions wait in time order and are handed to a worker thread at the
// first epoch end at or after their time.
class JobExecutionTimeMonitor {
  public:
    struct JobExecutionData {
        int jobId = 0;
        int sequenceNumber = 0;
        GpsTimePoint executionTime;
        std::function<void(int, bool)> handler;
    };
    // True when a comes later than b: the head is the earliest, the smallest job ID among equals.
    struct JobComparator {
        bool operator()(const JobExecutionData& a, const JobExecutionData& b) const {
            return a.executionTime > b.executionTime || (a.executionTime == b.executionTime && a.jobId > b.jobId);
        }
    };

    JobExecutionTimeMonitor();
    ~JobExecutionTimeMonitor();
    JobExecutionTimeMonitor(const JobExecutionTimeMonitor&) = delete;
    JobExecutionTimeMonitor& operator=(const JobExecutionTimeMonitor&) = delete;

    int initialize();
    void deinitialize();
    int registerJobExecution(int jobId, int sequenceNumber, const GpsTimePoint& executionTime,
                             std::function<void(int, bool)> handler);
    void unregisterJobExecution(int jobId);
    bool cancelAllJobs();
    int getSecondsUntilNextJobExecution();
    int reportParSessStatTimeNext();
    bool isInitialized() const;
    // -1 and "__d__h__m__s" twice, through the monitor's own values so their caches stay true.
    void resetStatusToFactoryDefaults();

    void handleTimeNotification(const Poco::AutoPtr<ZekNotification<181>>& notification);

    // Handed to every handler; the scheduler sets it with the mode.
    std::atomic<bool> suspended{false};

  private:
    void checkAndScheduleJobs(GpsTimePoint now);
    void executeJob(const JobExecutionData& data);
    void writeHeadJob();

    mutable std::recursive_mutex _mutex;
    bool _initialized = false;
    std::priority_queue<JobExecutionData, std::vector<JobExecutionData>, JobComparator> _queue;
    std::unique_ptr<DeferredProcedureCall<JobExecutionData>> _dpc;
    Poco::Logger& _logger;
    SessStatNextjob _statNextJob;
    SessStatTimeNext _statTimeNext;
    SessStatTimeDelta _statTimeDelta;
    EpochEndSubscription<JobExecutionTimeMonitor> _epochs;
};
