// What the owners do in the running receiver: the MCU library, the operating-system actions
// and the module controller.
#include <sys/time.h>

#include <Poco/Exception.h>
#include <Poco/Util/Application.h>

#include "config/ConfigUtil.h"
#include "leds/LedCollection.h"
#include "mcu/DeviceStatus.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "osActions/OsActions.h"
#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"
#include "positioningCorrectionSubsystem/nbeam/NbeamPositions.h"
#include "sleepSubsystem/SleepSubsystem.h"
#include "lowPowerModeSubsystem/LowPowerModeSubsystem.h"
#include "tolkInterpreter/RegisteredSubsystem.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"
#include "tolkInterpreter/setHandlers/SetOwners.h"

namespace tolk::remote::set {

bool SetOwners::mcuSetPowerOnMode(std::string& mode) {
    return MCU::DeviceStatus::getDeviceStatus().setPowerOnMode(mode);
}

bool SetOwners::mcuSetChargeCurrent(float milliamperes) {
    return MCU::DeviceStatus::getDeviceStatus().setChargeCurrent(milliamperes);
}

bool SetOwners::mcuWakeBatteries() {
    return MCU::DeviceStatus::getDeviceStatus().setBatteryShippingMode(false, true);
}

bool SetOwners::uhfPower(bool on) {
    return leds::LedCollection::getLedCollection().rxtx.setPowerState(on);
}

void SetOwners::powerOff() {
    zek::os::performSystemShutdown();
}

void SetOwners::shippingMode() {
    zek::os::performShippingModeActivation();
}

void SetOwners::reboot() {
    zek::os::performSystemReboot(true);
}

int SetOwners::resetModule() {
    MosaicControllerIF* module = moduleInterface();
    return module == nullptr ? 4 : module->resetMosaic("none");
}

void SetOwners::refreshParameterMessage() {
    try {
        for (auto& subsystem : Poco::Util::Application::instance().subsystems()) {
            if (auto* cache = dynamic_cast<NotificationCacheSubsystem*>(subsystem.get())) {
                cache->generatePmNotification();
            }
        }
    } catch (const Poco::Exception&) {
        // No application (tools and tests): nobody to tell.
    }
}

namespace {

PositioningCorrectionSubsystem* positioningSubsystem() {
    return tolk::registeredSubsystem<PositioningCorrectionSubsystem>();
}

}  // namespace

LBAND::LBandReceiver* SetOwners::lbandReceiver() {
    auto* positioning = positioningSubsystem();
    return positioning == nullptr ? nullptr : positioning->getLBandReceiver();
}

LBAND::IVeriposConfigInterface* SetOwners::veriposConfig() {
    auto* positioning = positioningSubsystem();
    return positioning == nullptr ? nullptr : positioning->getVeriposService()->getConfigInterface();
}

unsigned SetOwners::nbeamAid() { return nbeam::getAid(); }

void SetOwners::nbeamUpdateMode() {
    if (auto* positioning = positioningSubsystem()) {
        positioning->updateNbeamMode();
    }
}

void SetOwners::nbeamUpdateActiveId(unsigned id) {
    if (auto* positioning = positioningSubsystem()) {
        positioning->updateNbeamActiveId(id);
    } else {
        PositioningCorrectionSubsystem::storeNbeamActiveId(id);
    }
}

bool SetOwners::enableLpm() {
    auto* lpm = tolk::registeredSubsystem<LowPowerModeSubsystem>();
    return lpm == nullptr || lpm->enableLpm();
}

bool SetOwners::disableLpm() {
    auto* lpm = tolk::registeredSubsystem<LowPowerModeSubsystem>();
    return lpm == nullptr || lpm->disableLpm();
}

void SetOwners::sleep() {
    if (auto* sleeper = tolk::registeredSubsystem<SleepSubsystem>()) {
        sleeper->sleep();
    }
}

void SetOwners::sleepUntil(std::int64_t gpsSeconds) {
    if (auto* sleeper = tolk::registeredSubsystem<SleepSubsystem>()) {
        sleeper->sleepUntil(SleepSubsystem::WakeTime(std::chrono::seconds(gpsSeconds)));
    }
}

bool SetOwners::setClock(std::time_t when) {
    timeval tv{};
    tv.tv_sec = when;
    return settimeofday(&tv, nullptr) == 0;
}

}  // namespace tolk::remote::set
