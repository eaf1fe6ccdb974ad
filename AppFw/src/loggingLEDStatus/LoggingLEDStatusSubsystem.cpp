#include "loggingLEDStatus/LoggingLEDStatusSubsystem.h"

LoggingLEDStatusSubsystem::LoggingLEDStatusSubsystem() = default;

const char* LoggingLEDStatusSubsystem::name() const { return "LoggingLEDStatusSubsystem"; }

void LoggingLEDStatusSubsystem::initialize(Poco::Util::Application&) {}

void LoggingLEDStatusSubsystem::uninitialize() {}
