#pragma once

#include "framework/BrandelSubsystem.h"

class IpSubsystem : public BrandelSubsystem {
public:
    IpSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
