#pragma once

#include <memory>
#include <optional>

#include "framework/BrandelSubsystem.h"
#include "jobProgrammingSubsystem/JobScheduler.h"
#include "tolkInterpreter/InitCommand.h"

// Programmed jobs; the one client that tells the sleep subsystem when to wake up.
class JobProgrammingSubsystem : public BrandelSubsystem, public tolk::remote::JobFactoryResetIF {
public:
    // Registers its sleep client with the SleepSubsystem, which must be registered already.
    JobProgrammingSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;

    // Seconds until the next job, none when nothing is queued.
    std::optional<unsigned> onSleepRequest();

    JobScheduler& scheduler() { return *_scheduler; }
    void resetJobsToFactoryDefaults() override { _scheduler->resetToFactoryDefaults(); }

private:
    int _sleepClientId = -1;
    std::unique_ptr<JobScheduler> _scheduler = std::make_unique<JobScheduler>();
};
