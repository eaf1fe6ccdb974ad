#pragma once

#include <mutex>
#include <string>

#include "framework/BrandelSubsystem.h"

// The IMU driver and the tilt solution.
class ImuSubsystem : public BrandelSubsystem {
public:
    // The IMU's identity as its controller reports it.
    struct IMUInfo {
        std::string serialNumber = "undefined";
        std::string firmwareVersion = "undefined";
        std::string hardwareVersion = "undefined";
    };

    ImuSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    // Stops the IMU and switches the module's IMU data stream off.
    void stop() override;
    IMUInfo getIMUInfo() const;

private:
    bool _enabled = false;
    mutable std::mutex _infoMutex;
    IMUInfo _info;  // nothing reports it yet: no IMU controller runs
};
