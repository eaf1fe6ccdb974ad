#pragma once

#include "framework/BrandelSubsystem.h"

class LowPowerModeSubsystem : public BrandelSubsystem {
public:
    LowPowerModeSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
