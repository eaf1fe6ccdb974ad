#include "ModemParserAlinco.h"

#include "logger/log.h"
#include "utils/string_utils.h"

ModemParserAlinco::ModemParserAlinco() : m_response(std::make_shared<ReceiverResponse>()) {}

std::shared_ptr<ReceiverResponse> ModemParserAlinco::parseAnswer(const std::string& answer, const std::string& field) {
    const std::string trimmed = vccommon::trim_right(answer);
    zek::log::debug(ZEK_LOG_LOC, "Received: {} field={}", trimmed, field);
    if (trimmed.find("@01") != std::string::npos) {
        return handleError(trimmed);
    }
    if (trimmed.find("@00") == std::string::npos) {
        return handleResponse(trimmed, field);
    }
    return handleCorrectSet(trimmed);
}

std::string ModemParserAlinco::parseData(const std::string& field, const std::string& answer) {
    if (field == "Manufacturer") {
        return "Velcor";
    }
    if (field == "Model") {
        return "Alinco XE9030P";
    }
    return answer;
}

std::shared_ptr<ReceiverResponse> ModemParserAlinco::handleResponse(const std::string& answer, const std::string& field) {
    m_response->setType(ReceiverResponse::eAnswer);
    const std::string value = parseData(field, answer);
    m_response->setResponse("RE", "", 0, 0, value, "");
    zek::log::debug(ZEK_LOG_LOC, "Alinco XE9030P response {}", value);
    return m_response;
}

std::shared_ptr<ReceiverResponse> ModemParserAlinco::handleCorrectSet(const std::string& answer) {
    m_response->setType(ReceiverResponse::eAnswer);
    m_response->setResponse("RE", "", 0, 0, "", "");
    zek::log::debug(ZEK_LOG_LOC, "Alinco XE9030P response {}", answer);
    return m_response;
}

std::shared_ptr<ReceiverResponse> ModemParserAlinco::handleError(const std::string& answer) {
    m_response->setType(ReceiverResponse::eError);
    m_response->setCmdId("ER");
    zek::log::debug(ZEK_LOG_LOC, "Alinco XE9030P response {}", answer);
    return m_response;
}
