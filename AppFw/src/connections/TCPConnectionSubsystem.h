#pragma once

#include "framework/BrandelSubsystem.h"

class TCPConnectionSubsystem : public BrandelSubsystem {
public:
    TCPConnectionSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
