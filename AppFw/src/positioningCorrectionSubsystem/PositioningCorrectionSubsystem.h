#pragma once

#include "framework/BrandelSubsystem.h"

class PositioningCorrectionSubsystem : public BrandelSubsystem {
public:
    PositioningCorrectionSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
