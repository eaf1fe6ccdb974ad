#pragma once

#include <atomic>
#include <string>

#include "framework/BrandelSubsystem.h"

namespace zeklog {

// Data loggers of receiver messages, SBF, RTCM, CMR and IMU streams.
class LoggingSubsystem : public BrandelSubsystem {
public:
    LoggingSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;

    // Stops every data logger at once and closes its file; used on the way out of the process.
    static void EmergencyStopAllLogging();

    // Base folder of the data loggers' files.
    static std::string _zekLoggerBaseDir;

private:
    static std::atomic<bool> s_anyLoggerInitialised;
};

}  // namespace zeklog
