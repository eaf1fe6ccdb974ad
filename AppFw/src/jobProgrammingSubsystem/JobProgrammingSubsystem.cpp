#include "jobProgrammingSubsystem/JobProgrammingSubsystem.h"

#include "loggers/DebugLogger.h"

JobProgrammingSubsystem::JobProgrammingSubsystem()
    : _logger(DebugLogger::getInstance().getLogger("JobProgramming")),
      _timeChangeNotifier(std::make_unique<TimeChangeNotifier>([this](std::chrono::nanoseconds) { onTimeSet(); })),
      _sleepClient(this, &JobProgrammingSubsystem::onSleepRequest) {}

JobProgrammingSubsystem::~JobProgrammingSubsystem() {
    // Its epoch observer must go before the scheduler it starts.
    _timeChangeNotifier.reset();
}

const char* JobProgrammingSubsystem::name() const { return "JobProgramming"; }

void JobProgrammingSubsystem::initialize(Poco::Util::Application&) {}

void JobProgrammingSubsystem::start() {
    _startCalled = true;
    if (_systemTimeValid || _timeChangeNotifier->isSystemTimeSet()) {
        _scheduler.initialize();
    } else {
        _logger.information("JobProgrammingSubsystem::start() - jobs wait for a valid system time");
    }
}

void JobProgrammingSubsystem::onTimeSet() {
    _systemTimeValid = true;
    if (_startCalled) {
        _scheduler.initialize();
    }
}

void JobProgrammingSubsystem::uninitialize() {
    _sleepClient.unregister();
    _scheduler.deinitialize();
}

std::optional<unsigned> JobProgrammingSubsystem::onSleepRequest() {
    const int seconds = _scheduler.monitor().getSecondsUntilNextJobExecution();
    if (seconds < 0) {
        return std::nullopt;
    }
    return static_cast<unsigned>(seconds);
}
