#pragma once

#include "framework/BrandelSubsystem.h"

class MosaicControllerIF;
namespace zeklog {
class LoggingSubsystem;
}

// Feeds corrections into the GNSS module.
class MosaicCorrectionsSubsystem : public BrandelSubsystem {
public:
    // Looks up the module controller and the logging subsystem, which must be registered already.
    MosaicCorrectionsSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;

private:
    MosaicControllerIF& _mosaicController;
    zeklog::LoggingSubsystem& _loggingSubsystem;
};
