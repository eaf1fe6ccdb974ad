#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "jobProgrammingSubsystem/ConfigVar.h"
#include "jobProgrammingSubsystem/JobTimes.h"
#include "jobProgrammingSubsystem/SessionStatus.h"
#include "tolkInterpreter/CommandSet.h"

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
