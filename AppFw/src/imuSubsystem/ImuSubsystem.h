#pragma once

#include "framework/BrandelSubsystem.h"

// The IMU driver and the tilt solution.
class ImuSubsystem : public BrandelSubsystem {
public:
    ImuSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    // Stops the IMU and switches the module's IMU data stream off.
    void stop() override;

private:
    bool _enabled = false;
};
