#include "performanceTuningSubsystem/PerformanceTuningSubsystem.h"

PerformanceTuningSubsystem::PerformanceTuningSubsystem() = default;

const char* PerformanceTuningSubsystem::name() const { return "PerformanceTuningSubsystem"; }

void PerformanceTuningSubsystem::initialize(Poco::Util::Application&) {}

void PerformanceTuningSubsystem::uninitialize() {}
