#pragma once

#include "framework/BrandelSubsystem.h"

class TCPClientConnectionSubsystem : public BrandelSubsystem {
public:
    TCPClientConnectionSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
