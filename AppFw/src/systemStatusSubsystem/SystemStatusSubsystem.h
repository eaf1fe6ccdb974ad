#pragma once

#include "framework/BrandelSubsystem.h"

class SystemStatusSubsystem : public BrandelSubsystem {
public:
    SystemStatusSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
