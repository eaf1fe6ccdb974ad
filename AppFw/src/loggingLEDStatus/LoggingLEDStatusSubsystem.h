#pragma once

#include "framework/BrandelSubsystem.h"

class LoggingLEDStatusSubsystem : public BrandelSubsystem {
public:
    LoggingLEDStatusSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
