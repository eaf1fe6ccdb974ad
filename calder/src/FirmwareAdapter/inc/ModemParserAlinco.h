// Answers of the Alinco XE9030P radio: "@01" an error, "@00" an accepted setting, anything else
// the value of a query; one reused answer record.
#pragma once

#include <memory>
#include <string>

#include "ReceiverResponse.h"

class ModemParserAlinco {
  public:
    ModemParserAlinco();

    std::shared_ptr<ReceiverResponse> parseAnswer(const std::string& answer, const std::string& field);
    std::string parseData(const std::string& field, const std::string& answer);
    std::shared_ptr<ReceiverResponse> handleResponse(const std::string& answer, const std::string& field);
    std::shared_ptr<ReceiverResponse> handleError(const std::string& answer);
    std::shared_ptr<ReceiverResponse> handleCorrectSet(const std::string& answer);

  private:
    std::shared_ptr<ReceiverResponse> m_response;
};
