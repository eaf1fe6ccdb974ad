// The receiver link's reply parser while a terminal talks to the radio through Brandel: it
// gathers the tagged lines of one answer up to a line with "OK" and emits it on m_modemSignal,
// or, for a terminal's lines, as a JSON array of hexadecimal lines on m_terminalSignal; a line
// with "Error" is emitted at once.
#pragma once

#include <rapidjson/document.h>

#include "IParser.h"

class ModemParser : public IParser {
  public:
    ModemParser();
    ~ModemParser() override;

    bool parseAnswer(std::istream& in) override;
    std::string parseData(const std::string& a, const std::string& b) override;
    void sendStructure() override;
    void sendTerminalStructure() override;

    void handleResponse(const std::string& line);
    void handleError(const std::string& line);

  private:
    using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::CrtAllocator>;

    void readIds(const std::string& tag);
    void addTerminalLine(const std::string& hex);
    std::string terminalArrayText() const;

    int m_clientReqId = 0;
    int m_basicFieldId = 0;
    bool m_terminalMode = false;
    Document m_terminalAnswers;
};
