/*
 * Declares a subsystem with a default constructor, a name and two lifecycle overrides.
 */
#pragma once

#include "framework/BrandelSubsystem.h"

class UDPDiscoverySubsystem : public BrandelSubsystem {
public:
    UDPDiscoverySubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
};
