// The driver of the Satel radios: UHF fields in "SL" commands, frequency-hopping fields in
// "modem/fh" commands, the escapes between data and command mode, the channel list and the
// address set.
#pragma once

#include "IModem.h"
#include "ModemParserSatel489.h"

class ModemSatel : public IModem {
  public:
    ModemSatel();
    ~ModemSatel() override;

    std::shared_ptr<ReceiverResponse> radioInfo(std::unique_ptr<RadioManager>& link, const std::string& command,
                                                const std::string& name) override;
    bool conSettings(std::unique_ptr<RadioManager>& link) override;
    bool disconSettings(std::unique_ptr<RadioManager>& link) override;
    bool reset(std::unique_ptr<RadioManager>& link) override;

    void flushPort(std::unique_ptr<RadioManager>& link);
    // The answer to the command and what comes 300 ms later.
    std::string slowReader(std::unique_ptr<RadioManager>& link, const std::string& command);
    // "number,tx,rx,spacing,power|" a channel, or "null"; empty when the radio fell silent.
    std::string getChannelsList(std::unique_ptr<RadioManager>& link);
    std::string setRxTx(std::unique_ptr<RadioManager>& link, const std::string& data, const std::string& name);
    std::string saveChannelAsDef(std::unique_ptr<RadioManager>& link, std::string command);

  private:
    std::vector<std::string> parseCurrentAddrs(std::unique_ptr<RadioManager>& link);

    std::unique_ptr<ModemParserSatel489> m_parser;
};
