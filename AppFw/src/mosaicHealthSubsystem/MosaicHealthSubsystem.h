#pragma once

#include "framework/BrandelSubsystem.h"

// Polls the GNSS module's health.
class MosaicHealthSubsystem : public BrandelSubsystem {
public:
    MosaicHealthSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    // Ends the polling thread when it runs; this is how the module reset stops this subsystem.
    void uninitialize() override;
};
