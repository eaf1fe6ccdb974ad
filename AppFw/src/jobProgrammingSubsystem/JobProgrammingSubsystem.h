#pragma once

#include <memory>
#include <optional>

#include <Poco/Logger.h>

#include "framework/BrandelSubsystem.h"
#include "jobProgrammingSubsystem/JobScheduler.h"
#include "sleepSubsystem/SleepSubsystem.h"
#include "tolkInterpreter/InitCommand.h"
#include "util/TimeChangeNotifier.h"

// Programmed jobs; the one client that tells the sleep subsystem when to wake up. The scheduler
// starts once the program has started and the system time is known.
class JobProgrammingSubsystem : public BrandelSubsystem, public tolk::remote::JobFactoryResetIF {
public:
    // Registers its sleep client with the SleepSubsystem, which must be registered already.
    JobProgrammingSubsystem();
    ~JobProgrammingSubsystem() override;
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    void start() override;

    // Seconds until the next job, none when nothing is queued or the next one is already due.
    std::optional<unsigned> onSleepRequest();

    JobScheduler& scheduler() { return _scheduler; }
    void resetJobsToFactoryDefaults() override { _scheduler.resetToFactoryDefaults(); }

private:
    void onTimeSet();

    Poco::Logger& _logger;
    JobScheduler _scheduler;
    std::unique_ptr<TimeChangeNotifier> _timeChangeNotifier;
    bool _systemTimeValid = false;
    bool _startCalled = false;
    SleepClient _sleepClient;
};
