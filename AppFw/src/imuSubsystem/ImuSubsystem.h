#pragma once

#include <mutex>
#include <string>

#include "framework/BrandelSubsystem.h"
#include "imuSubsystem/ImuSensorReader.h"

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
    // A copy of one moment of a stream's statistics (1: the inclinometer, else the IMU).
    ImuSensorReader::ImuDebugInfo getIMUDebugInfo(ImuSensorReader::ImuDataSource source) const;
    // The sensor reader's update of a stream's statistics, whole.
    void setIMUDebugInfo(ImuSensorReader::ImuDataSource source, const ImuSensorReader::ImuDebugInfo& info);

private:
    bool _enabled = false;
    mutable std::mutex _infoMutex;
    IMUInfo _info;  // nothing reports it yet: no IMU controller runs
    // As constructed until a sensor reader runs here.
    ImuSensorReader::ImuDebugInfo _imuDebug;
    ImuSensorReader::ImuDebugInfo _inclDebug;
};
