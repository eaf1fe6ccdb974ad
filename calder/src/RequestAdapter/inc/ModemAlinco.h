// The driver of the Alinco XE9030P radio: "++++" switches between data and command mode.
#pragma once

#include "IModem.h"
#include "ModemParserAlinco.h"

class ModemAlinco : public IModem {
  public:
    ModemAlinco();
    ~ModemAlinco() override;

    std::shared_ptr<ReceiverResponse> radioInfo(std::unique_ptr<RadioManager>& link, const std::string& command,
                                                const std::string& name) override;
    bool conSettings(std::unique_ptr<RadioManager>& link) override;
    bool disconSettings(std::unique_ptr<RadioManager>& link) override;
    bool reset(std::unique_ptr<RadioManager>& link) override;
    void flushPort(std::unique_ptr<RadioManager>& link);

  private:
    std::unique_ptr<ModemParserAlinco> m_parser;
};
