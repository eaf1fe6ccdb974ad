#include "connections/SerialConnectionSubsystem.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "connections/ModemConnectionController.h"
#include "connections/UsbHostSerialConnectionController.h"
#include "connections/UsbSerialConnectionController.h"
#include "loggers/DebugLogger.h"

const char* const SerialConnectionSubsystem::NAME = "SerialConnectionSubsystem";

namespace {

// The settings whose change reopens ports; a longer key below one of them counts as well.
const std::vector<std::string>& watchedKeys() {
    static const std::vector<std::string> keys = {
        "par.dev.usb.a.addr",    "par.dev.usbh.a.addr",   "par.dev.usbh.a.rate",  "par.dev.usbh.a.bits",
        "par.dev.usbh.a.rtscts", "par.dev.usbh.a.parity", "par.dev.usbh.a.stops", "par.dev.modem.a.addr"};
    return keys;
}

template <class Port>
std::unique_ptr<SerialConnectionController> make(const std::string& term) {
    return std::make_unique<Port>(term);
}

}  // namespace

SerialConnectionSubsystem::SerialConnectionSubsystem()
    : logger(DebugLogger::getInstance().getLogger("SerialConnectionSubsystem")),
      configLogger(DebugLogger::getInstance().getLogger("ConfigUtil")) {}

SerialConnectionSubsystem::~SerialConnectionSubsystem() {
    if (systemCentre && reinitObserver) {
        systemCentre->removeObserver(*reinitObserver);
    }
    ports.clear();
}

const char* SerialConnectionSubsystem::name() const { return NAME; }

void SerialConnectionSubsystem::initialize(Poco::Util::Application&) {
    setup();
}

std::string SerialConnectionSubsystem::readConfig(const std::string& kind, const std::string& letter) {
    std::string value;
    if (ConfigUtil::getInstance().getString(fmt::format("par.dev.{}.{}.addr", kind, letter), value) != 0) {
        value.clear();
    }
    return value;
}

void SerialConnectionSubsystem::addPort(const std::string& kind, const std::string& letter,
                                        std::unique_ptr<SerialConnectionController> (*makePort)(const std::string&)) {
    const std::string term = kind + "_" + letter;
    try {
        ports[{kind, letter}] = makePort(term);
    } catch (const std::exception& e) {
        // One port that cannot be made must not keep the others (or the program) down.
        logger.error(fmt::format("({}) serial port not set up: {}", term, e.what()));
    }
}

void SerialConnectionSubsystem::addModem() {
    std::string radio;
    if (ConfigUtil::getInstance().getString("product_toml.peripheral.radio", radio) != 0) {
        radio.clear();
    }
    std::transform(radio.begin(), radio.end(), radio.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (radio == "none") {
        configLogger.error("No UHF modem is configured");
        return;
    }
    try {
        if (radio == "alinco") {
            ports[{"modem", "a"}] = std::make_unique<AlincoModem>("AlincoModemConnectionController", "modem_a");
        } else {
            ports[{"modem", "a"}] = std::make_unique<SatelModem>("SatelModemConnectionController", "modem_a");
        }
    } catch (const std::exception& e) {
        logger.error(fmt::format("(modem_a) radio modem port not set up: {}", e.what()));
    }
}

void SerialConnectionSubsystem::setup() {
    for (const char* letter : {"a", "b", "c", "d"}) {
        addPort("ser", letter, make<SerialConnectionController>);
    }
    addPort("usb", "a", make<UsbSerialConnectionController>);
    addPort("usbh", "a", make<UsbHostSerialConnectionController>);
    if (!reinitObserver &&
        ConfigUtil::getInstance().getNotificationCenter(eMsgType::SYSTEM, systemCentre) == 0 && systemCentre) {
        reinitObserver = std::make_unique<Poco::NObserver<SerialConnectionSubsystem, SysReinitNotification>>(
            *this, &SerialConnectionSubsystem::reInit);
        systemCentre->addObserver(*reinitObserver);
    }
    addModem();
    for (auto& [key, port] : ports) {
        const bool restore = key.first == "modem" || key.first.rfind("usb", 0) == 0;
        try {
            port->setPortName(readConfig(key.first, key.second));
            port->initialize(restore);
            port->open();
            port->start();
        } catch (const std::exception& e) {
            logger.error(fmt::format("({}_{}) serial port not opened: {}", key.first, key.second, e.what()));
        }
    }
}

void SerialConnectionSubsystem::reInit(const Poco::AutoPtr<SysReinitNotification>& notification) {
    const std::string& key = notification->getKey();
    if (!key.empty() && std::none_of(watchedKeys().begin(), watchedKeys().end(),
                                     [&](const std::string& w) { return key.rfind(w, 0) == 0; })) {
        return;
    }
    if (logger.debug()) {
        logger.debug("reInit: " + key);
    }
    for (auto& [id, port] : ports) {
        try {
            const bool changed = port->setPortName(readConfig(id.first, id.second));
            if (changed || id.first == "usbh") {
                port->close();
                port->open();
            }
        } catch (const std::exception& e) {
            logger.error(fmt::format("({}_{}) serial port not reopened: {}", id.first, id.second, e.what()));
        }
    }
}

SerialConnectionController* SerialConnectionSubsystem::port(const std::string& kind, const std::string& letter) {
    auto it = ports.find({kind, letter});
    return it == ports.end() ? nullptr : it->second.get();
}

void SerialConnectionSubsystem::uninitialize() {
    for (auto& entry : ports) {
        entry.second->close();
    }
}
