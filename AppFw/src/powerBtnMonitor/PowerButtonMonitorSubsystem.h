#pragma once

#include "framework/BrandelSubsystem.h"

class PowerButtonMonitorSubsystem : public BrandelSubsystem {
public:
    PowerButtonMonitorSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
