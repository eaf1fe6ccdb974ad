#pragma once

#include "framework/BrandelSubsystem.h"

class WlanSubsystem : public BrandelSubsystem {
public:
    WlanSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
