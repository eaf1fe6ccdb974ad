#include "jobProgrammingSubsystem/JobProgrammingSubsystem.h"

#include "sleepSubsystem/SleepSubsystem.h"

JobProgrammingSubsystem::JobProgrammingSubsystem() {
    auto& sleep = Poco::Util::Application::instance().getSubsystem<SleepSubsystem>();
    _sleepClientId = sleep.registerSleepClient([this] { return onSleepRequest(); });
}

const char* JobProgrammingSubsystem::name() const { return "JobProgrammingSubsystem"; }

void JobProgrammingSubsystem::initialize(Poco::Util::Application&) {}

void JobProgrammingSubsystem::uninitialize() {
    if (_sleepClientId >= 0) {
        Poco::Util::Application::instance().getSubsystem<SleepSubsystem>().unregisterSleepClient(_sleepClientId);
        _sleepClientId = -1;
    }
}

std::optional<unsigned> JobProgrammingSubsystem::onSleepRequest() { return std::nullopt; }
