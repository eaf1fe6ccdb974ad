/*
 * Translates the answers of a radio modem that speaks two dialects into one reused
 * ReceiverResponse. parseAnswerUHF() relies on the name of the field that was asked for, and
 * parseData() cuts the value out accordingly. parseAnswerFH() gets its parameter from the answer
 * itself: handleResponseFh() looks for a key of FH_PARAMS in the first line and runs that key's
 * converter. The converters turn display texts into codes through small tables built on first use.
 * Every handler returns the same m_response object, so the next answer overwrites what an earlier
 * caller still holds.
 */
#include "ModemParserSatel489.h"

#include <utility>
#include <vector>

#include "constants.h"
#include "logger/log.h"
#include "utils/string_utils.h"

namespace {

// Finds a display text anywhere in the line and returns the code of the first match, so the order
// of the table decides when one text lies inside another. No match gives an empty string.
std::string scan(const std::string& line, const std::vector<std::pair<std::string, std::string>>& table) {
    for (const auto& [display, code] : table) {
        if (line.find(display) != std::string::npos) {
            return code;
        }
    }
    return {};
}

// Unlike scan(), this needs the whole value to equal a key, so the caller has to cut it out of the
// line first, as convertResp() does.
std::string lookUp(const std::string& value, const std::map<std::string, std::string>& table) {
    const auto it = table.find(value);
    return it == table.end() ? std::string() : it->second;
}

// Scans walk the maps in key order; a vector keeps that order and the protocol list's own.
const std::vector<std::pair<std::string, std::string>>& fhType() {
    static const std::vector<std::pair<std::string, std::string>> t = {
        {"OFF", "0"}, {"Receiver", "1"}, {"Repeater", "3"}, {"Transmitter", "2"}};
    return t;
}
const std::vector<std::pair<std::string, std::string>>& fhProtocol() {
    // "Wendal" lies inside "Wendal Plus": the longer first.
    static const std::vector<std::pair<std::string, std::string>> t = {{"Wendal Plus", "1"}, {"Wendal", "0"}};
    return t;
}
const std::vector<std::pair<std::string, std::string>>& fhLocation() {
    static const std::vector<std::pair<std::string, std::string>> t = {
        {"Australia", "1"}, {"New Zealand", "2"}, {"USA/Canada", "0"}};
    return t;
}
const std::vector<std::pair<std::string, std::string>>& fhPower() {
    static const std::vector<std::pair<std::string, std::string>> t = {{"1W", "0"}, {"250mW", "1"}};
    return t;
}
// Not interchangeable with fhExtrlink(): "9600" is code "0" here and "3" there.
const std::map<std::string, std::string>& fhRlink() {
    static const std::map<std::string, std::string> t = {
        {"9600", "0"}, {"12000", "1"}, {"17000", "2"}, {"24000", "3"}, {"51000", "4"}};
    return t;
}
const std::map<std::string, std::string>& fhExtrlink() {
    static const std::map<std::string, std::string> t = {
        {"3600", "0"}, {"4800", "1"}, {"6600", "2"}, {"9600", "3"}, {"19200", "4"}};
    return t;
}

// Serves three purposes: its keys tell parseData() which fields are address fields, its values are
// positions in the comma-separated answer, and its size is the number of addresses expected.
const std::map<std::string, int>& rxTxIndex() {
    static const std::map<std::string, int> t = {{"rx1", 0}, {"rx2", 1}, {"tx1", 2}, {"tx2", 3}};
    return t;
}

std::string parseCallsign(const std::string& answer) {
    const auto pieces = vccommon::tokenize_path(answer, ",");
    // Expects three pieces. A first piece of "0" gives an empty callsign whatever the third one
    // holds: "1,x,ABC" gives "ABC" and "0,x,ABC" gives nothing.
    if (pieces.size() != 3) {
        zek::log::warn(ZEK_LOG_LOC, "SATELTR489 empty CALLSIGN resp ={}", answer);
        return {};
    }
    return pieces[0] == "0" ? std::string() : pieces[2];
}

std::string parseRx1Rx2Tx1Tx2(const std::string& field, const std::string& answer) {
    const auto pieces = vccommon::tokenize_path(answer, ",");
    if (pieces.size() != rxTxIndex().size()) {
        zek::log::warn(ZEK_LOG_LOC, "SATELTR489 incorrect RX TX addresses resp ={}", answer);
        return answer;
    }
    // For "10,11,12,13" and the field "tx1" the index is 2 and the result "12". at() throws on an
    // unknown field, so callers check the field against rxTxIndex() first, as parseData() does.
    return pieces[static_cast<std::size_t>(rxTxIndex().at(field))];
}

}  // namespace

// Takes the value of a "name = value" line; anything that does not split into exactly two pieces
// yields an empty string.
std::string convertResp(const std::string& text) {
    const auto pieces = vccommon::tokenize_path(text, "=");
    return pieces.size() == 2 ? vccommon::trim(pieces[1]) : std::string();
}

// The order of the keys matters, because handleResponseFh() takes the first key that occurs in the
// line. "extrlink" sorts before "rlink", which it contains, and so gets its own table. "netid" is
// found first in a "repnetid" line too, which does no harm as long as both use the same converter.
const std::map<std::string, std::function<std::string(const std::string&)>> FH_PARAMS = {
    {"base", convertResp},
    {"extrlink", [](const std::string& l) { return lookUp(convertResp(l), fhExtrlink()); }},
    {"hotlock", convertResp},
    {"location", [](const std::string& l) { return scan(l, fhLocation()); }},
    {"netid", convertResp},
    {"power", [](const std::string& l) { return scan(l, fhPower()); }},
    {"protocol", [](const std::string& l) { return scan(l, fhProtocol()); }},
    {"repnetid", convertResp},
    {"rlink", [](const std::string& l) { return lookUp(convertResp(l), fhRlink()); }},
    {"type", [](const std::string& l) { return scan(l, fhType()); }},
};

ModemParserSatel489::ModemParserSatel489() : m_response(std::make_shared<ReceiverResponse>()) {}

std::shared_ptr<ReceiverResponse> ModemParserSatel489::parseAnswerUHF(const std::string& answer,
                                                                      const std::string& field) {
    zek::log::debug(ZEK_LOG_LOC, "SATELTR489 UHF parser input data={} field={}", answer, field);
    // This dialect is recognised by "ERROR" in capitals and by "OK" anywhere in the text, while
    // parseAnswerFH() looks for "Error" and wants the whole trimmed answer to be "OK".
    if (answer.find("ERROR") != std::string::npos) {
        return handleError(answer);
    }
    if (answer.find("OK") != std::string::npos) {
        return handleCorrectSet(answer);
    }
    return handleResponse(answer, field);
}

std::shared_ptr<ReceiverResponse> ModemParserSatel489::parseAnswerFH(const std::string& answer,
                                                                     const std::string& field) {
    zek::log::debug(ZEK_LOG_LOC, "SATELTR489 FH parser input data={} field={}", answer, field);
    if (answer.find("Error") != std::string::npos) {
        return handleError(answer);
    }
    std::string trimmed = vccommon::trim_right(answer);
    // Compared as a whole, so a parameter line that merely contains these letters still goes to
    // handleResponseFh().
    if (trimmed == "OK") {
        return handleCorrectSet(answer);
    }
    return handleResponseFh(trimmed);
}

// Sets the type and the command id; the text of the error goes to the log, not into the response.
std::shared_ptr<ReceiverResponse> ModemParserSatel489::handleError(const std::string& answer) {
    m_response->setType(ReceiverResponse::eError);
    m_response->setCmdId("ER");
    zek::log::debug(ZEK_LOG_LOC, "SATELTR489 response {}", answer);
    return m_response;
}

// An accepted command has no value to report, so the data is set empty, which also removes the
// value of the answer before.
std::shared_ptr<ReceiverResponse> ModemParserSatel489::handleCorrectSet(const std::string& answer) {
    m_response->setType(ReceiverResponse::eAnswer);
    m_response->setResponse("RE", "", 0, 0, "", "");
    zek::log::debug(ZEK_LOG_LOC, "SATELTR489 response {}", answer);
    return m_response;
}

std::shared_ptr<ReceiverResponse> ModemParserSatel489::handleResponse(const std::string& answer,
                                                                      const std::string& field) {
    m_response->setType(ReceiverResponse::eAnswer);
    const std::string value = parseData(field, vccommon::trim_right(answer));
    m_response->setResponse("RE", "", 0, 0, value, "");
    zek::log::debug(ZEK_LOG_LOC, "SATELTR489 response {}", value);
    return m_response;
}

// Works on the first line and ignores the rest. The parameter is a non-const reference: the
// caller's text is replaced by that line.
std::shared_ptr<ReceiverResponse> ModemParserSatel489::handleResponseFh(std::string& answer) {
    const auto lines = vccommon::tokenize_path(answer, zek::calder::constants::LF_END_STRING);
    if (lines.empty()) {
        m_response->setType(ReceiverResponse::eError);
        m_response->setCmdId("ER");
        return m_response;
    }
    answer = vccommon::trim_right(lines.front());
    for (const auto& [key, convert] : FH_PARAMS) {
        if (answer.find(key) != std::string::npos) {
            m_response->setType(ReceiverResponse::eAnswer);
            m_response->setResponse("RE", "", 0, 0, convert(answer), "");
            return m_response;
        }
    }
    // A line of no known parameter is no answer: an error, not the previous answer again.
    zek::log::debug(ZEK_LOG_LOC, "SATELTR489 response of no parameter {}", answer);
    m_response->setType(ReceiverResponse::eError);
    m_response->setCmdId("ER");
    return m_response;
}

// The field name picks the rule, and a field without one returns the answer unchanged. The same
// happens when a split yields no piece, since those branches then fall through to the end.
std::string ModemParserSatel489::parseData(const std::string& field, const std::string& answer) {
    if (field == "Manufacturer") {
        return "SATEL";
    }
    if (field == "brate" || field == "protocol") {
        const auto pieces = vccommon::tokenize_path(answer, ",");
        if (!pieces.empty()) {
            return pieces.front();
        }
    } else if (field == "callsign") {
        return parseCallsign(answer);
    } else if (field == "threshold" || field == "txdelay" || field == "power") {
        // Keeps the number and leaves the unit off: "500 mW" becomes "500".
        const auto pieces = vccommon::tokenize_path(answer, " ");
        if (!pieces.empty()) {
            return pieces.front();
        }
    } else if (rxTxIndex().count(field) != 0) {
        return parseRx1Rx2Tx1Tx2(field, answer);
    } else if (field == "repeater") {
        // The comparison is with the letter O, not the digit: "O" gives "0", and any other answer
        // gives "1".
        return answer == "O" ? "0" : "1";
    }
    return answer;
}
