// Answers of the Satel radios: UHF "SL" answers and frequency-hopping lines become one reused
// answer record (type 0 "RE", or type 1 "ER"). No answer text makes it throw.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ReceiverResponse.h"

// The frequency-hopping parameter words, each with the converter of its displayed value to a code.
extern const std::map<std::string, std::function<std::string(const std::string&)>> FH_PARAMS;

// The text behind the one "=", trimmed; empty without exactly one "=".
std::string convertResp(const std::string& text);

class ModemParserSatel489 {
  public:
    ModemParserSatel489();

    std::shared_ptr<ReceiverResponse> parseAnswerUHF(const std::string& answer, const std::string& field);
    std::shared_ptr<ReceiverResponse> parseAnswerFH(const std::string& answer, const std::string& field);

    std::shared_ptr<ReceiverResponse> handleResponse(const std::string& answer, const std::string& field);
    std::shared_ptr<ReceiverResponse> handleResponseFh(std::string& answer);
    std::shared_ptr<ReceiverResponse> handleCorrectSet(const std::string& answer);
    std::shared_ptr<ReceiverResponse> handleError(const std::string& answer);
    std::string parseData(const std::string& field, const std::string& answer);

  private:
    std::shared_ptr<ReceiverResponse> m_response;
};
