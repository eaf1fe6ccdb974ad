#include "connections/SerialConnectionSubsystem.h"

#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"

SerialConnectionSubsystem::SerialConnectionSubsystem()
    : logger(DebugLogger::getInstance().getLogger("SerialConnectionSubsystem")) {}

SerialConnectionSubsystem::~SerialConnectionSubsystem() {
    ports.clear();
}

const char* SerialConnectionSubsystem::name() const { return "SerialConnectionSubsystem"; }

void SerialConnectionSubsystem::initialize(Poco::Util::Application&) {
    setup();
}

std::string SerialConnectionSubsystem::readConfig(const std::string& kind, const std::string& letter) {
    std::string value;
    ConfigUtil::getInstance().getString(fmt::format("par.dev.{}.{}.addr", kind, letter), value);
    return value;
}

void SerialConnectionSubsystem::setup() {
    for (const char* letter : {"a", "b", "c", "d"}) {
        const std::string term = std::string("ser_") + letter;
        try {
            auto controller = std::make_unique<SerialConnectionController>(term);
            controller->setPortName(readConfig("ser", letter));
            controller->initialize(false);
            controller->open();
            controller->start();
            ports[{"ser", letter}] = std::move(controller);
        } catch (const std::exception& e) {
            // One port that cannot be set up must not keep the others (or the program) down.
            logger.error(fmt::format("({}) serial port not set up: {}", term, e.what()));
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
