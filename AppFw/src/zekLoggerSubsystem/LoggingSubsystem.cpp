#include "zekLoggerSubsystem/LoggingSubsystem.h"

#include <iostream>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"

namespace zeklog {

std::string LoggingSubsystem::_zekLoggerBaseDir;
std::atomic<bool> LoggingSubsystem::s_anyLoggerInitialised{false};

LoggingSubsystem::LoggingSubsystem() {
    std::string base;
    if (ConfigUtil::getInstance().getString("zek_loggers.zek_log_directory_base_path", base) == 0) {
        _zekLoggerBaseDir = base;
    } else {
        DebugLogger::getInstance().getLogger("ZekLoggingSubsystem").error(
            "LoggingSubsystem::LoggingSubsystem() cannot read zek_loggers.zek_log_directory_base_path");
    }
}

const char* LoggingSubsystem::name() const { return "ZekLoggingSubsystem"; }

void LoggingSubsystem::initialize(Poco::Util::Application&) {}

void LoggingSubsystem::uninitialize() {}

void LoggingSubsystem::EmergencyStopAllLogging() {
    std::cout << "\nLoggingSubsystem::EmergencyStopAllLogging()\n";
    if (!s_anyLoggerInitialised.load()) {
        return;
    }
}

}  // namespace zeklog
