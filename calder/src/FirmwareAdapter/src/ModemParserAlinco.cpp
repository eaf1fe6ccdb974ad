/*
 * Turns one complete answer of this radio model into a ReceiverResponse. parseAnswer() trims the
 * text, lets alinco_answers classify it and passes it to the matching handler. The handlers hand
 * the parser's one m_response to the shared helpers together with the model name, and value
 * answers pass through parseData() first.
 */
#include "ModemParserAlinco.h"

#include "AlincoAnswers.h"
#include "utils/string_utils.h"

ModemParserAlinco::ModemParserAlinco() : m_response(std::make_shared<ReceiverResponse>()) {}

std::shared_ptr<ReceiverResponse> ModemParserAlinco::parseAnswer(const std::string& answer, const std::string& field) {
    const std::string trimmed = vccommon::trim_right(answer);
    zek::log::debug(ZEK_LOG_LOC, "Received: {} field={}", trimmed, field);
    switch (alinco_answers::classify(trimmed)) {
    case alinco_answers::Kind::error: return handleError(trimmed);
    case alinco_answers::Kind::value: return handleResponse(trimmed, field);
    // Whatever is classified as neither an error nor a value is treated as the acknowledgement of
    // a set command.
    default: return handleCorrectSet(trimmed);
    }
}

std::string ModemParserAlinco::parseData(const std::string& field, const std::string& answer) {
    std::string fixed;
    // When fixedField() reports true, its text replaces the radio's answer; otherwise the answer
    // passes through unchanged.
    if (alinco_answers::fixedField(field, "Alinco XE9030P", fixed)) {
        return fixed;
    }
    return answer;
}

std::shared_ptr<ReceiverResponse> ModemParserAlinco::handleResponse(const std::string& answer, const std::string& field) {
    return alinco_answers::value(m_response, parseData(field, answer), "Alinco XE9030P", ZEK_LOG_LOC);
}

std::shared_ptr<ReceiverResponse> ModemParserAlinco::handleCorrectSet(const std::string& answer) {
    return alinco_answers::accepted(m_response, answer, "Alinco XE9030P", ZEK_LOG_LOC);
}

std::shared_ptr<ReceiverResponse> ModemParserAlinco::handleError(const std::string& answer) {
    return alinco_answers::error(m_response, answer, "Alinco XE9030P", ZEK_LOG_LOC);
}
