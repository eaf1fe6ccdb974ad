#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/Logger.h>

#include "jobProgrammingSubsystem/ConfigVar.h"
#include "jobProgrammingSubsystem/JobDefinitions.h"
#include "jobProgrammingSubsystem/JobExecutionTimeMonitor.h"
#include "jobProgrammingSubsystem/JobTimes.h"
#include "tolkInterpreter/CommandSet.h"

// One of the sixteen programmed jobs: turns its definition into executions of one stored command
// text, counts them and keeps its two status keys.
class Job {
  public:
    Job(unsigned jobId, CommandSet& commandSet, JobExecutionTimeMonitor& monitor,
        ConfigNotificationDispatcher& dispatcher);
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // resume: at scheduler start, continue what the status keys say.
    void Enable(bool resume);
    int EnableAtStartJob();
    int Disable();
    void Restart();
    void resetToFactoryDefaults();

    // The monitor's callback for the execution registered with this sequence number.
    void onJobComplete(int sequenceNumber, bool suspended);

    bool isEnabled();
    unsigned id() const { return _jobId; }

    // Stored escapes (backslash-n and the like) resolved, ending in a line feed.
    static std::string unescapeCommands(const std::string& stored);

  private:
    // What one execution needs, copied under the lock and run after it is released.
    struct Execution {
        std::string commands;
        std::string port;
        bool suspended = false;
    };

    void startJob(bool immediately);
    bool prepareExecution(bool suspended, Execution& out);
    void executeTolkCommand(const Execution& execution);
    std::function<void(int, bool)> handler();

    Poco::Logger& _logger;
    [[maybe_unused]] ConfigNotificationDispatcher& _dispatcher;
    unsigned _jobId;
    std::int32_t _sequenceNumber = 0;
    bool _enabled = false;
    JobExecutionTimeMonitor& _monitor;
    TimeSpecification _timeSpecification;
    unsigned _commandNumber = 0;
    CommandSet& _commandSet;
    std::unique_ptr<JobProcessingDefinition> _jobProcessingDefinition;
    SessActiveN _active;
    ConfigVar<bool> _statActive;
    ConfigVar<unsigned> _statCount;
    std::recursive_mutex _lock;
};
