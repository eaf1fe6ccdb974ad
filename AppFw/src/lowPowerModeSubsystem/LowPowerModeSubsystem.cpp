#include "lowPowerModeSubsystem/LowPowerModeSubsystem.h"

LowPowerModeSubsystem::LowPowerModeSubsystem() = default;

const char* LowPowerModeSubsystem::name() const { return "LowPowerModeSubsystem"; }

void LowPowerModeSubsystem::initialize(Poco::Util::Application&) {}

void LowPowerModeSubsystem::uninitialize() {}
