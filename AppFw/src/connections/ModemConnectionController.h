#pragma once

#include <string>

#include "connections/SerialConnectionController.h"

// The UHF radio modem port "modem_a". Until the radio modem drivers exist it is a plain serial
// line on the modem's device: no rate controller and no modem configuration.
class ModemConnectionControllerBase : public SerialConnectionController {
  public:
    ModemConnectionControllerBase(const std::string& loggerName, std::string terminalName);
    ~ModemConnectionControllerBase() override;
};

class SatelModem : public ModemConnectionControllerBase {
  public:
    SatelModem(const std::string& loggerName, std::string terminalName);
};

class AlincoModem : public ModemConnectionControllerBase {
  public:
    AlincoModem(const std::string& loggerName, std::string terminalName);
};
