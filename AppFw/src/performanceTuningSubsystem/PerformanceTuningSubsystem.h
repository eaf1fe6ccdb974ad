#pragma once

#include "framework/BrandelSubsystem.h"

class PerformanceTuningSubsystem : public BrandelSubsystem {
public:
    PerformanceTuningSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
