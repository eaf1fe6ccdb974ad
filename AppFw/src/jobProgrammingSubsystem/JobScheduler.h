#pragma once

#include <memory>
#include <mutex>

#include "jobProgrammingSubsystem/JobTimes.h"
#include "tolkInterpreter/CommandSet.h"

// Tells the job parts that a configuration value changed; the scheduler's command set keeps it.
class ConfigNotificationDispatcher {};

struct SessStatTimeNext {
    static constexpr const char* kSessStartTimeNextPathStr = "par.sess.stat.time.next";
};
struct SessStatTimeDelta {
    static constexpr const char* kSessStartTimeNextPathStr = "par.sess.stat.time.delta";
};

// The programmed jobs. Until jobs are scheduled it keeps their command set and its factory reset.
class JobScheduler {
  public:
    JobScheduler();
    // The job command texts back to empty and both status times to "__d__h__m__s".
    void resetToFactoryDefaults();

  private:
    std::mutex _mutex;
    ConfigNotificationDispatcher _dispatcher;
    std::unique_ptr<CommandSet> _commands;
};
