#include "systemStatusSubsystem/SystemStatusSubsystem.h"

SystemStatusSubsystem::SystemStatusSubsystem() = default;

const char* SystemStatusSubsystem::name() const { return "SystemStatusSubsystem"; }

void SystemStatusSubsystem::initialize(Poco::Util::Application&) {}

void SystemStatusSubsystem::uninitialize() {}
