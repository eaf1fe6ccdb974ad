#include "startupSteps/StartupSteps.h"

#include <iostream>
#include <memory>

#include <Poco/Exception.h>
#include <Poco/LogStream.h>

#include "config/ConfigUtil.h"
#include "leds/LedCollection.h"
#include "mcu/DeviceStatus.h"
#include "mosaicSubsystem/MosaicControllerIF.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"

namespace startup {
namespace {

// The controller passes its log stream; each line then goes out at its own level.
std::ostream& at(std::ostream& log, Poco::Message::Priority priority) {
    if (auto* stream = dynamic_cast<Poco::LogStream*>(&log)) {
        return stream->priority(priority);
    }
    return log;
}

}  // namespace

void restoreMcuConfig(ConfigUtil& config, std::ostream& log) {
    MCU::DeviceStatus& device = MCU::DeviceStatus::getDeviceStatus();

    double chargeCurrent = 0.0;
    if (config.getDouble("par.pwr.chdc", chargeCurrent) == 0) {
        const auto wanted = static_cast<float>(chargeCurrent);
        if (device.getChargeCurrent() != wanted && !device.setChargeCurrent(wanted)) {
            at(log, Poco::Message::PRIO_CRITICAL) << "Failed to configure MCU: Charge Current" << std::endl;
        }
    }

    std::string powerOnMode;
    if (config.getString("par.pwr.poweron", powerOnMode) == 0 && device.getPowerOnMode() != powerOnMode &&
        !device.setPowerOnMode(powerOnMode)) {
        at(log, Poco::Message::PRIO_CRITICAL) << "Failed to configure MCU: Power-on Mode" << std::endl;
    }

    bool uhfOn = false;
    if (config.getBool("par.uhf.enable", uhfOn) != 0) {
        at(log, Poco::Message::PRIO_CRITICAL) << "Failed to get UHF power state from the config XML" << std::endl;
        return;
    }
    // Only switching on: a radio that is on stays on here.
    if (!uhfOn) {
        return;
    }
    if (!leds::LedCollection::getLedCollection().rxtx.setPowerState(true)) {
        at(log, Poco::Message::PRIO_CRITICAL) << "Failed to set UHF radio power" << std::endl;
        return;
    }
    std::shared_ptr<zek::NotificationCenter> center;
    if (config.getNotificationCenter(eMsgType::SYSTEM, center) != 0 || !center) {
        at(log, Poco::Message::PRIO_ERROR) << "TolkInterpreter: SetParPwrUhf - Failed to get NotificationCenter!" << std::endl;
        return;
    }
    at(log, Poco::Message::PRIO_TRACE) << "TolkInterpreter: SetParPwrUhf - Powering on UHF." << std::endl;
    // The cellular subsystem checks the radios for intermodulation again.
    center->postNotification(new CellCheckNotification());
}

int sendMosaicCommand(MosaicControllerIF* module, const std::string& command,
                      std::vector<std::string>& replies, bool quiet) {
    try {
        if (module == nullptr) {
            throw std::runtime_error("no GNSS module controller");
        }
        std::vector<std::string> lines;
        const int result = module->sendMsg(command, lines, quiet);
        replies.insert(replies.end(), lines.begin(), lines.end());
        return result;
    } catch (const Poco::Exception& e) {
        std::cerr << e.displayText() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
    } catch (...) {
        std::cerr << "Unknown failure." << std::endl;
    }
    return 28;
}

void initParLock(ConfigUtil& config, MosaicControllerIF* module, std::ostream& log) {
    bool normal = false;
    std::string restore;
    if (config.getBool("extra.lock.all", normal) != 0) {
        normal = false;
    }
    if (config.getString("extra.lock.all_cmd", restore) != 0) {
        restore.clear();
    }
    // Tracking suspended before the restart must not stay suspended for good: the saved selection
    // is sent back to the module before the keys say "normal" again.
    if (!restore.empty()) {
        std::vector<std::string> replies;
        // Quiet, as the pair that suspended tracking was sent.
        const int result = sendMosaicCommand(module, restore, replies, true);
        if (!normal) {
            at(log, Poco::Message::PRIO_INFORMATION) << "Restored satellite tracking with \"" << restore << "\": result " << result << std::endl;
        }
    }
    config.setBool("extra.lock.all", true, true);
    config.setString("extra.lock.all_cmd", "", true);
}

}  // namespace startup
