#include "powerBtnMonitor/PowerButtonMonitorSubsystem.h"

PowerButtonMonitorSubsystem::PowerButtonMonitorSubsystem() = default;

const char* PowerButtonMonitorSubsystem::name() const { return "PowerButtonMonitorSubsystem"; }

void PowerButtonMonitorSubsystem::initialize(Poco::Util::Application&) {}

void PowerButtonMonitorSubsystem::uninitialize() {}
