#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/NObserver.h>

#include "connections/SerialConnectionController.h"
#include "framework/BrandelSubsystem.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"

// Owns the ports on serial-type devices: the radio modem "modem_a", the serial lines "ser_a" to
// "ser_d", the USB device port "usb_a" and the USB host port "usbh_a"; opens each on its
// configured device and reopens them when their settings change.
class SerialConnectionSubsystem : public BrandelSubsystem {
public:
    static const char* const NAME;

    SerialConnectionSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;

    // Creates, configures, opens and starts the ports.
    void setup();
    void reInit(const Poco::AutoPtr<SysReinitNotification>& notification);
    // "par.dev.<kind>.<letter>.addr", empty when missing.
    static std::string readConfig(const std::string& kind, const std::string& letter);
    SerialConnectionController* port(const std::string& kind, const std::string& letter);

protected:
    ~SerialConnectionSubsystem() override;

private:
    void addPort(const std::string& kind, const std::string& letter,
                 std::unique_ptr<SerialConnectionController> (*make)(const std::string& term));
    void addModem();

    // Ordered by (kind, letter): the order of every pass over the ports.
    std::map<std::pair<std::string, std::string>, std::unique_ptr<SerialConnectionController>> ports;
    Poco::Logger& logger;
    Poco::Logger& configLogger;
    std::shared_ptr<zek::NotificationCenter> systemCentre;
    std::unique_ptr<Poco::NObserver<SerialConnectionSubsystem, SysReinitNotification>> reinitObserver;
};
