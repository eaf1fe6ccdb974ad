#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>

#include "connections/SerialConnectionController.h"
#include "framework/BrandelSubsystem.h"

// Owns the serial-line ports "ser_a" to "ser_d" and opens each on its configured device.
class SerialConnectionSubsystem : public BrandelSubsystem {
public:
    SerialConnectionSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;

    // Creates, configures, opens and starts the ports.
    void setup();
    // "par.dev.<kind>.<letter>.addr", empty when missing.
    static std::string readConfig(const std::string& kind, const std::string& letter);
    SerialConnectionController* port(const std::string& kind, const std::string& letter);

protected:
    ~SerialConnectionSubsystem() override;

private:
    std::map<std::pair<std::string, std::string>, std::unique_ptr<SerialConnectionController>> ports;
    Poco::Logger& logger;
};
