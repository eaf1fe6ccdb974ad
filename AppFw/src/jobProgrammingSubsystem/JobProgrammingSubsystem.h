#pragma once

#include <optional>

#include "framework/BrandelSubsystem.h"

// Programmed jobs; the one client that tells the sleep subsystem when to wake up.
class JobProgrammingSubsystem : public BrandelSubsystem {
public:
    // Registers its sleep client with the SleepSubsystem, which must be registered already.
    JobProgrammingSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;

    // Seconds until the next job, none when nothing is queued.
    std::optional<unsigned> onSleepRequest();

private:
    int _sleepClientId = -1;
};
