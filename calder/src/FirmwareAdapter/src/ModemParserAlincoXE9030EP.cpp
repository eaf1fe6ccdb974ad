#include "ModemParserAlincoXE9030EP.h"

#include "AlincoAnswers.h"
#include "utils/string_utils.h"

ModemParserAlincoXE9030EP::ModemParserAlincoXE9030EP() : m_response(std::make_shared<ReceiverResponse>()) {}

std::shared_ptr<ReceiverResponse> ModemParserAlincoXE9030EP::parseAnswer(const std::string& answer, const std::string& field) {
    const std::string trimmed = vccommon::trim_right(answer);
    zek::log::debug(ZEK_LOG_LOC, "Received: {} field={}", trimmed, field);
    switch (alinco_answers::classify(trimmed)) {
    case alinco_answers::Kind::error: return handleError(trimmed);
    case alinco_answers::Kind::value: return handleResponse(trimmed, field);
    default: return handleCorrectSet(trimmed);
    }
}

std::string ModemParserAlincoXE9030EP::parseData(const std::string& field, const std::string& answer) {
    std::string fixed;
    if (alinco_answers::fixedField(field, "Alinco XE9030EP", fixed)) {
        return fixed;
    }
    // The XE9030EP reports its channel with an "E" in front.
    if (field == "channel" && !answer.empty() && answer.front() == 'E') {
        return answer.substr(1);
    }
    return answer;
}

std::shared_ptr<ReceiverResponse> ModemParserAlincoXE9030EP::handleResponse(const std::string& answer, const std::string& field) {
    return alinco_answers::value(m_response, parseData(field, answer), "Alinco XE9030EP", ZEK_LOG_LOC);
}

std::shared_ptr<ReceiverResponse> ModemParserAlincoXE9030EP::handleCorrectSet(const std::string& answer) {
    return alinco_answers::accepted(m_response, answer, "Alinco XE9030EP", ZEK_LOG_LOC);
}

std::shared_ptr<ReceiverResponse> ModemParserAlincoXE9030EP::handleError(const std::string& answer) {
    return alinco_answers::error(m_response, answer, "Alinco XE9030EP", ZEK_LOG_LOC);
}
