#pragma once

#include "framework/BrandelSubsystem.h"

class NtripCasterSubsystem : public BrandelSubsystem {
public:
    NtripCasterSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
