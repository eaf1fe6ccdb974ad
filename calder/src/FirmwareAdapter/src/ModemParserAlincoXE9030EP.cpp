/*
 * Reads the answers of a second radio model by the same path: trim, classify, then one handler
 * that fills the shared m_response through alinco_answers. What differs from its sibling is the
 * model name given to the helpers and the channel value, which parseData() brings into plain
 * number form.
 */
#include "ModemParserAlincoXE9030EP.h"

#include <algorithm>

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
    // The XE9030EP reports its channel with an "E" in front, and with two digits once it was set
    // ("E05"): a number has no leading zero.
    if (field == "channel" && !answer.empty() && answer.front() == 'E') {
        std::string digits = answer.substr(1);
        if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string::npos) {
            // Strips leading zeros but keeps the last digit: "E05" gives "05" and then "5". For
            // "E00" no other digit is found, so the limit of size minus one applies and "0"
            // remains.
            digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
        }
        // A lone "E" yields an empty string, and text that is not all digits, such as "EA1", loses
        // just its "E". A channel without the "E" is returned as it came.
        return digits;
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
