#include "imuSubsystem/ImuSubsystem.h"

#include <string>
#include <vector>

#include "config/ConfigUtil.h"
#include "mosaicSubsystem/MosaicControllerIF.h"

ImuSubsystem::ImuSubsystem() {
    bool enabled = false;
    if (ConfigUtil::getInstance().getBool("imu_config.enabled", enabled) == 0) {
        _enabled = enabled;
    }
}

const char* ImuSubsystem::name() const { return "ImuSubsystem"; }

void ImuSubsystem::initialize(Poco::Util::Application&) {}

void ImuSubsystem::uninitialize() {}

void ImuSubsystem::stop() {
    auto& mosaic = Poco::Util::Application::instance().getSubsystem<MosaicControllerIF>();
    std::vector<std::string> replies;
    mosaic.sendMsg("setDataInOut,IPS5,", replies, false);
    mosaic.sendMsg("setSBFOutput,Stream10,IPS5,none,off", replies, false);
}

ImuSubsystem::IMUInfo ImuSubsystem::getIMUInfo() const {
    std::lock_guard<std::mutex> lock(_infoMutex);
    return _info;
}

ImuSensorReader::ImuDebugInfo ImuSubsystem::getIMUDebugInfo(ImuSensorReader::ImuDataSource source) const {
    std::lock_guard<std::mutex> lock(_infoMutex);
    return source == ImuSensorReader::Inclinometer ? _inclDebug : _imuDebug;
}

void ImuSubsystem::setIMUDebugInfo(ImuSensorReader::ImuDataSource source, const ImuSensorReader::ImuDebugInfo& info) {
    std::lock_guard<std::mutex> lock(_infoMutex);
    (source == ImuSensorReader::Inclinometer ? _inclDebug : _imuDebug) = info;
}
