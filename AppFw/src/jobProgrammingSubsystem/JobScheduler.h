#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/NObserver.h>

#include "jobProgrammingSubsystem/ConfigVar.h"
#include "jobProgrammingSubsystem/Job.h"
#include "jobProgrammingSubsystem/JobExecutionTimeMonitor.h"
#include "jobProgrammingSubsystem/JobTimes.h"
#include "jobProgrammingSubsystem/SessionMode.h"
#include "jobProgrammingSubsystem/SessionStatus.h"
#include "notification/SysNotification.h"
#include "tolkInterpreter/CommandSet.h"

// A write of "on" asks every job to restart; the scheduler writes it back to "off".
class SessRestart : public WriteOnlyConfigVar<bool> {
  public:
    static constexpr std::string_view kSessRestartPath = "par.sess.restart";
    SessRestart() : WriteOnlyConfigVar<bool>(std::string(kSessRestartPath)) {}
};

struct SessActiveArray {
    static const std::array<std::string_view, 16> kPaths;
    // Throws std::out_of_range above 15.
    static std::string_view getConfigPath(unsigned index);
};

// The sixteen programmed jobs, following the scheduler mode, their switches and the restart
// request under /par/sess.
class JobScheduler {
  public:
    static constexpr unsigned kJobCount = 16;

    JobScheduler();
    ~JobScheduler();
    JobScheduler(const JobScheduler&) = delete;
    JobScheduler& operator=(const JobScheduler&) = delete;

    void initialize();
    void deinitialize();
    void reInit(const Poco::AutoPtr<SysReinitNotification>& notification);
    void onMode(SchedulerMode mode);
    void onActive(unsigned index, bool active);
    void onRestart();
    // Every job-programming key to its default; the running state is left alone.
    void resetToFactoryDefaults();

    JobExecutionTimeMonitor& monitor() { return _monitor; }
    SchedulerMode mode() const { return _sessMode; }

  private:
    void createJobs();
    void registerHandlers();
    void enable(bool atStart);
    void disable();
    void disableLocked();
    void applyMode(bool atStart);

    Poco::Logger& _logger;
    CommandSet _commandSet;
    std::array<std::unique_ptr<Job>, kJobCount> _jobs;
    ConfigNotificationDispatcher _dispatcher;
    SessMode _sessMode;
    JobExecutionTimeMonitor _monitor;
    bool _initialized = false;
    // Jobs and handlers are made once: the dispatcher keeps handlers pointing into the jobs.
    bool _jobsCreated = false;
    std::mutex _lock;
    Poco::NObserver<JobScheduler, SysReinitNotification> _reinitObserver;
};
