#pragma once

#include "framework/BrandelSubsystem.h"

class SerialConnectionSubsystem : public BrandelSubsystem {
public:
    SerialConnectionSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
