#pragma once

#include "framework/BrandelSubsystem.h"

class NtripServerSubsystem : public BrandelSubsystem {
public:
    NtripServerSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
