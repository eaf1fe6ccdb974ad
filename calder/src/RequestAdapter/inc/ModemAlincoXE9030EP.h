// The driver of the Alinco XE9030EP radio: its mode and reset commands come from its table.
#pragma once

#include "IModem.h"
#include "ModemParserAlincoXE9030EP.h"

class ModemAlincoXE9030EP : public IModem {
  public:
    ModemAlincoXE9030EP();
    ~ModemAlincoXE9030EP() override;

    std::shared_ptr<ReceiverResponse> radioInfo(std::unique_ptr<RadioManager>& link, const std::string& command,
                                                const std::string& name) override;
    bool conSettings(std::unique_ptr<RadioManager>& link) override;
    bool disconSettings(std::unique_ptr<RadioManager>& link) override;
    bool reset(std::unique_ptr<RadioManager>& link) override;
    void flushPort(std::unique_ptr<RadioManager>& link);

  private:
    std::unique_ptr<ModemParserAlincoXE9030EP> m_parser;
};
