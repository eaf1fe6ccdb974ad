#pragma once

#include "framework/BrandelSubsystem.h"

class NtripClientSubsystem : public BrandelSubsystem {
public:
    NtripClientSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
