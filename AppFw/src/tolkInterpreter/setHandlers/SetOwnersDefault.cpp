// What the owners do in the running receiver: the MCU library, the operating-system actions
// and the module controller.
#include <Poco/Exception.h>
#include <Poco/Util/Application.h>

#include "config/ConfigUtil.h"
#include "imuSubsystem/ImuSubsystem.h"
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
#include "tolkInterpreter/setHandlers/SetCoordinates.h"
#include "tolkInterpreter/setHandlers/SetLeaves.h"
#include "tolkInterpreter/setHandlers/SetOwners.h"
#include "util/SystemClock.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"

namespace tolk::remote::set {

namespace {

// Looked up again on each call instead of being kept, so the answer follows whether the logging
// subsystem is running at that moment. Callers treat null as no subsystem.
zeklog::LoggingSubsystem* logging() { return zeklog::LoggingSubsystem::instance(); }

}  // namespace

// The data loggers are the logging subsystem's; without one running (tools, tests) the loggers
// answer as absent, and the rotation settings common to both are still kept in the store.
int SetOwners::createLogFile(const std::string& slot, const std::string& name) {
    // A static call, so no instance is needed here and the answer for a missing subsystem comes
    // from CreateLogFile itself.
    return zeklog::LoggingSubsystem::CreateLogFile(slot, name);
}

int SetOwners::setLogPrefix(const std::string& id, const std::string& prefix) {
    auto* l = logging();
    return l == nullptr ? 6 : l->setPrefix(id, prefix);
}

int SetOwners::setLogPath(const std::string& slot, const std::string& path) {
    auto* l = logging();
    return l == nullptr ? 27 : l->setPath(slot, path);
}

int SetOwners::setLogImp(const std::string& slot, bool on) {
    auto* l = logging();
    return l == nullptr ? 27 : l->setImp(slot, on);
}

int SetOwners::updateLogger(const std::string& slot) {
    auto* l = logging();
    return l == nullptr ? 27 : l->updateZekLogger(slot);
}

// The missing subsystem is reported before the number is judged, so a negative size answers 6
// without logging and 1 with it.
int SetOwners::setLogQuotaSize(const std::string& slot, int megabytes) {
    auto* l = logging();
    if (l == nullptr) return 6;
    // The sign has to be tested before the cast: -1 as unsigned would become 4294967295 megabytes.
    return megabytes < 0 ? 1 : l->AfrmSetQuotaSize(slot, static_cast<unsigned>(megabytes));
}

int SetOwners::setLogRotCount(const std::string& slot, int count) {
    auto* l = logging();
    if (l == nullptr) return 6;
    // Same guard as for the quota: a negative count must not reach the cast, where it would turn
    // into a huge one.
    return count < 0 ? 1 : l->AfrmSetRotCount(slot, static_cast<unsigned>(count));
}

int SetOwners::setLogScPeriodSeconds(const std::string& slot, double seconds) {
    auto* l = logging();
    return l == nullptr ? 7 : l->AfrmSetScPeriodSeconds(slot, seconds);
}

// With no loggers there is nothing to rotate, and that counts as success.
int SetOwners::forceRotate() {
    auto* l = logging();
    return l == nullptr ? 0 : l->AfrmForceRotate();
}

bool SetOwners::cannotCreateNewFile() {
    auto* l = logging();
    return l != nullptr && l->cannotCreateNewFile();
}

// Without the subsystem the setting goes straight to the store, so it is kept although no logger
// acts on it now. A refused write answers 31 here, while setRmold answers 7 for the same failure.
int SetOwners::setRotMode(bool on) {
    if (auto* l = logging()) return l->AfrmSetRotMode(on);
    return ConfigUtil::getInstance().setBool("par.log.rot.mode", on, true) == 0 ? 0 : 31;
}

int SetOwners::setRmold(bool on) {
    if (auto* l = logging()) return l->AfrmSetRmold(on);
    return ConfigUtil::getInstance().setBool("par.log.rot.rmold", on, true) == 0 ? 0 : 7;
}

// The two branches treat odd counts differently. With the subsystem a negative count becomes 0, so
// -5 is handed on as 0. Without it the count is offered to the store as it is, and if the store
// refuses it, 1 is written in its place; that branch answers 0 either way.
int SetOwners::setRotScCount(int count) {
    if (auto* l = logging()) return l->AfrmSetRotScCount(static_cast<unsigned>(count < 0 ? 0 : count));
    if (ConfigUtil::getInstance().setInt("par.log.rot.sc.count", count, true) != 0) {
        ConfigUtil::getInstance().setInt("par.log.rot.sc.count", 1, true);
    }
    return 0;
}

// The range, one minute to one day inclusive, is tested before the branches split, so 59 and 86401
// answer 1 with or without the subsystem. The test also keeps negative values away from the
// unsigned cast.
int SetOwners::setRotScPeriodSeconds(int seconds) {
    if (seconds < 60 || seconds > 86400) {
        return 1;
    }
    if (auto* l = logging()) return l->AfrmSetRotScPeriodSeconds(static_cast<unsigned>(seconds));
    return ConfigUtil::getInstance().setInt("par.log.rot.sc.period", seconds, true) == 0 ? 0 : 1;
}

bool SetOwners::mcuSetPowerOnMode(std::string& mode) {
    return MCU::DeviceStatus::getDeviceStatus().setPowerOnMode(mode);
}

bool SetOwners::mcuSetChargeCurrent(float milliamperes) {
    return MCU::DeviceStatus::getDeviceStatus().setChargeCurrent(milliamperes);
}

// Waking the batteries means switching their shipping mode off, hence the false.
bool SetOwners::mcuWakeBatteries() {
    return MCU::DeviceStatus::getDeviceStatus().setBatteryShippingMode(false, true);
}

// The radio's power hangs on the rxtx member of the LED collection, not on the MCU device status
// used by the calls above.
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

// Uses the same link as SendMosaicCommand and the same code, 4, when there is none.
int SetOwners::resetModule() {
    MosaicControllerIF* module = moduleInterface();
    return module == nullptr ? 4 : module->resetMosaic("none");
}

void SetOwners::refreshParameterMessage() {
    try {
        // The cache has no direct accessor here, so it is found by type among the application's
        // subsystems. The loop does not stop at a match; a second cache would be told as well.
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

// Null when the subsystem is not registered; each caller below decides what that means, from an
// error code to doing nothing.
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

void SetOwners::sentryUpdateParams() {
    if (auto* positioning = positioningSubsystem()) {
        positioning->sentryUpdateParams();
    }
}

void SetOwners::sentrySetDebug(bool on) {
    if (auto* positioning = positioningSubsystem()) {
        positioning->sentrySetDebug(on);
    }
}

// Without the subsystem error is set here; otherwise setPar receives the caller's error reference
// and reports through it.
std::string SetOwners::pppSetPar(bool base, const std::string& name, const tolk::type& value, int& error) {
    auto* positioning = positioningSubsystem();
    if (positioning == nullptr) {
        error = 3;
        return {};
    }
    // The seed is typed as {W84, latitude, longitude, height}, read as the other position leaves read it.
    ppp::setCoordinateReader([](const tolk::type& v, double& lat, double& lon, double& height, int& err) {
        return validateDatum(v, err) && convertAndValidateCoords(v, lat, lon, height, err);
    });
    ppp::IPppTolkControl* control =
        base ? positioning->getPppBaseTolkControl() : positioning->getPppRoverTolkControl();
    return control->setPar(name, value, error);
}

// There is no error to report through, so a missing subsystem passes silently, unlike in
// pppSetPar.
void SetOwners::pppSetMode(bool base, const std::string& mode) {
    if (auto* positioning = positioningSubsystem()) {
        ppp::IPppTolkControl* control =
            base ? positioning->getPppBaseTolkControl() : positioning->getPppRoverTolkControl();
        control->setPppMode(mode);
    }
}

// Asks the nbeam code directly and not the subsystem, so no null test is needed here.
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
        // Unlike the other nbeam calls, this one still has an effect without the subsystem: the
        // selection is stored through a static function, so it is not lost.
        PositioningCorrectionSubsystem::storeNbeamActiveId(id);
    }
}

void SetOwners::nbeamUpdateDeviationAngles(bool on) {
    if (auto* positioning = positioningSubsystem())
        positioning->updateNbeamDeviationAngles(on);
}

void SetOwners::nbeamUpdateParams() {
    if (auto* positioning = positioningSubsystem())
        positioning->updateNbeamParams();
}

// The null test must stay on the left: it both yields true for a missing subsystem and keeps the
// call from running on a null pointer. disableLpm relies on the same order.
bool SetOwners::enableLpm() {
    auto* lpm = tolk::registeredSubsystem<LowPowerModeSubsystem>();
    return lpm == nullptr || lpm->enableLpm();
}

bool SetOwners::disableLpm() {
    auto* lpm = tolk::registeredSubsystem<LowPowerModeSubsystem>();
    return lpm == nullptr || lpm->disableLpm();
}

void SetOwners::imuSetEnable(bool on) {
    if (auto* imu = tolk::registeredSubsystem<ImuSubsystem>()) {
        imu->setEnable(on);
    }
}

// The number is cast as it stands, so the caller must pass a value that ImuDriver::enumMode
// defines.
void SetOwners::imuSetMode(int mode) {
    if (auto* imu = tolk::registeredSubsystem<ImuSubsystem>()) {
        imu->setMode(static_cast<ImuDriver::enumMode>(mode));
    }
}

void SetOwners::sleep() {
    if (auto* sleeper = tolk::registeredSubsystem<SleepSubsystem>()) {
        sleeper->sleep();
    }
}

// The count is only wrapped in a duration, with no leap-second step, so a caller holding UTC has
// to convert it beforehand.
void SetOwners::sleepUntil(std::int64_t gpsSeconds) {
    if (auto* sleeper = tolk::registeredSubsystem<SleepSubsystem>()) {
        sleeper->sleepUntil(SleepSubsystem::WakeTime(std::chrono::seconds(gpsSeconds)));
    }
}

std::int64_t SetOwners::clockNow() {
    return zek::civil::systemClockNow();
}

// Reading and setting the clock go straight to zek::civil, so both work without any registered
// subsystem.
bool SetOwners::setClock(std::int64_t when) {
    return zek::civil::setSystemClock(when);
}

}  // namespace tolk::remote::set
