#pragma once

#include "framework/BrandelSubsystem.h"

class RegionRestrictionsSubsystem : public BrandelSubsystem {
public:
    RegionRestrictionsSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
