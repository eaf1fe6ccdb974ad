#include "ModemSatel.h"

#include <array>
#include <chrono>
#include <climits>
#include <map>

#include <fmt/format.h>

#include "CModemManager.h"
#include "ModemLink.h"
#include "ModemUtils.h"
#include "constants.h"
#include "logger/log.h"
#include "utils/string_utils.h"

namespace cst = zek::calder::constants;
using namespace std::chrono_literals;

namespace {

constexpr auto escapePiecePause = 100ms;
constexpr auto slowReadPause = 300ms;
constexpr auto resetSettleTime = 3s;

const std::array<std::string, 5>& commandModeEscape() {
    static const std::array<std::string, 5> pieces{cst::TOLK_PLUS, cst::TOLK_PLUS, cst::TOLK_PLUS, cst::TOLK_PLUS,
                                                   cst::EOC_STRING};
    return pieces;
}

const std::array<std::string, 4>& dataModeEscape() {
    static const std::array<std::string, 4> pieces{cst::STRING_DASH, cst::STRING_DASH, cst::STRING_DASH,
                                                   cst::EOC_STRING};
    return pieces;
}

const std::map<std::string, int>& addressPositions() {
    static const std::map<std::string, int> positions{{"rx1", 0}, {"rx2", 1}, {"tx1", 2}, {"tx2", 3}};
    return positions;
}

bool frequencyHopping(const std::string& field) {
    static const std::array<const char*, 11> names{"type",   "fhprotocol", "fhrlink",    "fhextrlink",
                                                   "fhlocation", "fhbase", "fhpower",    "fhnetid",
                                                   "fhrepnetid", "fhhotlock", "fhsavepower"};
    for (const char* n : names) {
        if (field.find(n) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// An optional "-" and at least one digit, up to the first other character; false outside int.
bool leadingInt(const std::string& text, int& out) {
    std::size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) {
        i = 1;
    }
    if (i >= text.size() || text[i] < '0' || text[i] > '9') {
        return false;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) {
            return false;
        }
    }
    value = negative ? -value : value;
    if (value > INT_MAX || value < INT_MIN) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

bool numeric(const std::string& part) {
    return part.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

ModemSatel::ModemSatel() : m_parser(std::make_unique<ModemParserSatel489>()) {}

ModemSatel::~ModemSatel() = default;

void ModemSatel::flushPort(std::unique_ptr<RadioManager>& link) { modem::flushPort(link, ZEK_LOG_LOC); }

bool ModemSatel::conSettings(std::unique_ptr<RadioManager>& link) {
    if (!link) {
        zek::log::error(ZEK_LOG_LOC, "Bad connection with radio modem");
        return false;
    }
    for (const auto& piece : commandModeEscape()) {
        modem::writeRaw(*link, piece);
        modem::pause(escapePiecePause);
    }
    modem::writeRaw(*link, std::string("SL+++") + cst::EOC_STRING);
    flushPort(link);
    const std::string reply = link->connection->writeModemWithResponse(std::string("SL%Z=3") + cst::EOC_STRING);
    if (reply.find("OK") != std::string::npos) {
        zek::log::info(ZEK_LOG_LOC, "SATEL was switch to config mode");
        return true;
    }
    zek::log::error(ZEK_LOG_LOC, "Failed set SL mode for SATEL after daisy chain resp={}", reply);
    return false;
}

bool ModemSatel::disconSettings(std::unique_ptr<RadioManager>& link) {
    if (!link) {
        zek::log::error(ZEK_LOG_LOC, "Bad connection with radio modem");
        return false;
    }
    modem::writeRaw(*link, std::string("SL++O") + cst::CRLF_END_STRING);
    for (const auto& piece : dataModeEscape()) {
        modem::writeRaw(*link, piece);
        modem::pause(escapePiecePause);
    }
    modem::writeRaw(*link, std::string("ATO") + cst::EOC_STRING);
    zek::log::info(ZEK_LOG_LOC, "Switched SATEL to data mode");
    return true;
}

bool ModemSatel::reset(std::unique_ptr<RadioManager>& link) {
    if (!link) {
        zek::log::error(ZEK_LOG_LOC, "Bad connection with radio modem");
        return false;
    }
    link->connection->writeModemWithResponse(std::string("SL*R>") + cst::EOC_STRING);
    modem::pause(resetSettleTime);
    return conSettings(link);
}

std::string ModemSatel::slowReader(std::unique_ptr<RadioManager>& link, const std::string& command) {
    if (!link) {
        zek::log::error(ZEK_LOG_LOC, "Bad connection with radio modem");
        return {};
    }
    const std::string reply = link->connection->writeModemWithResponse(command);
    modem::pause(slowReadPause);
    const std::string more = link->connection->readModem();
    zek::log::debug(ZEK_LOG_LOC, "TRY reread get data = {}", more);
    return reply + more;
}

std::string ModemSatel::getChannelsList(std::unique_ptr<RadioManager>& link) {
    if (!link) {
        zek::log::error(ZEK_LOG_LOC, "Bad connection with radio modem");
        return "null";
    }
    const std::string countReply =
        link->connection->writeModemWithResponse(std::string("SL$C?") + cst::EOC_STRING);
    // Silence is the radio's failure, not a radio without channels.
    if (countReply.empty()) {
        return {};
    }
    const std::string countText = vccommon::trim_right(countReply);
    zek::log::debug(ZEK_LOG_LOC, "Num of radio channels = {}", countText);
    int count = 0;
    if (!leadingInt(countText, count)) {
        zek::log::error(ZEK_LOG_LOC, "Incorrect number of channels = {}", countText);
        return "null";
    }
    // Each channel costs a pause and an exchange: a radio that reports more than any fitted model
    // holds would keep the worker, and every radio request behind it, for hours.
    const int bound = static_cast<int>(maxRadioChannels());
    if (count > bound) {
        zek::log::warn(ZEK_LOG_LOC, "The radio reports {} channels; the first {} are read", count, bound);
        count = bound;
    }
    std::string list;
    for (int i = 0; i < count; ++i) {
        flushPort(link);
        const std::string line = slowReader(link, fmt::format("SL$L?{}", i) + cst::EOC_STRING);
        zek::log::debug(ZEK_LOG_LOC, "Channel {} info = {}", i, line);
        // A radio that fell silent would hold the worker a time-out for every channel left.
        if (line.empty()) {
            return {};
        }
        std::vector<std::string> values;
        for (auto& part : vccommon::tokenize_path(vccommon::trim_right(line), ", ")) {
            if (numeric(part)) {
                values.push_back(std::move(part));
            }
        }
        if (values.size() >= 5) {
            list += fmt::format("{},{},{},{},{}{}", values[0], values[1], values[2], values[3],
                                values[4] == "1" ? std::string("1000") : values[4], cst::MODEM_ESCAPE);
        }
    }
    zek::log::debug(ZEK_LOG_LOC, "Channel response = {}", list);
    return list.empty() ? "null" : list;
}

std::vector<std::string> ModemSatel::parseCurrentAddrs(std::unique_ptr<RadioManager>& link) {
    const std::string reply = link->writeToModem(radio::satelAllAddresses, radio::get);
    zek::log::debug(ZEK_LOG_LOC, "TRY PARSE DATA={}", reply);
    return vccommon::tokenize_path(vccommon::trim_right(reply), ",");
}

std::string ModemSatel::setRxTx(std::unique_ptr<RadioManager>& link, const std::string& data,
                                const std::string& name) {
    if (!link) {
        zek::log::error(ZEK_LOG_LOC, "Bad connection with radio modem");
        return {};
    }
    auto parts = parseCurrentAddrs(link);
    if (parts.size() == 4) {
        std::string value;
        const auto fields = vccommon::tokenize_path(vccommon::trim_right(data), ",");
        if (!fields.empty()) {
            const auto pieces = vccommon::tokenize_path(fields.front(), "=");
            if (pieces.size() == 2) {
                value = pieces[1];
            }
        }
        const auto at = addressPositions().find(name);
        if (at != addressPositions().end()) {
            parts[static_cast<std::size_t>(at->second)] = value;
            const std::string command =
                link->radioData->generateCmd(radio::satelAllAddresses, radio::set, parts[0], parts[1], parts[2],
                                             parts[3]) +
                cst::EOC_STRING;
            // The other addresses come from the radio's own reply: text that would end the bridge
            // or start a new line never goes back out.
            if (!CModemManager::safeRadioCommand(command)) {
                zek::log::warn(ZEK_LOG_LOC, "Radio address command refused for {}", name);
                return {};
            }
            return link->connection->writeModemWithResponse(command);
        }
        zek::log::error(ZEK_LOG_LOC, "Incorrect addr for modem = {} {}", name, value);
    }
    zek::log::error(ZEK_LOG_LOC, "Incorrect current addrs count = {}", parts.size());
    const std::string empty;
    const std::string command =
        link->radioData->generateCmd(radio::satelAllAddresses, radio::set, empty, empty, empty, empty) +
        cst::EOC_STRING;
    return link->connection->writeModemWithResponse(command);
}

std::string ModemSatel::saveChannelAsDef(std::unique_ptr<RadioManager>& link, std::string command) {
    if (!link) {
        zek::log::error(ZEK_LOG_LOC, "Bad connection with radio modem");
        return {};
    }
    const std::string first = link->connection->writeModemWithResponse(command + cst::EOC_STRING);
    if (first.find("OK") == std::string::npos) {
        zek::log::error(ZEK_LOG_LOC, "Can not set channel resp={}", first);
    }
    vccommon::replace_all(command, "F", "D");
    return link->connection->writeModemWithResponse(command + cst::EOC_STRING);
}

std::shared_ptr<ReceiverResponse> ModemSatel::radioInfo(std::unique_ptr<RadioManager>& link,
                                                        const std::string& command, const std::string& name) {
    if (!link) {
        zek::log::error(ZEK_LOG_LOC, "Bad connection to modem");
        return m_parser->handleError("");
    }
    flushPort(link);
    std::string field;
    if (!modem::lastField(name, field)) {
        zek::log::error(ZEK_LOG_LOC, "No field in the name of a radio setting: '{}'", name);
        return m_parser->handleError("");
    }
    if (frequencyHopping(field)) {
        const std::string reply = link->connection->writeModemWithResponse(command);
        const std::string more = link->connection->readModem();
        if (reply.empty() && more.empty()) {
            zek::log::warn(ZEK_LOG_LOC, "No answer of the radio for {}", field);
            return nullptr;
        }
        return m_parser->parseAnswerFH(reply + more, field);
    }
    std::string answer;
    if (name == "channels") {
        answer = getChannelsList(link);
    } else if (command.find("SL#A=") != std::string::npos && addressPositions().count(name) != 0) {
        answer = setRxTx(link, command, name);
    } else if (command.find("SL$F=") != std::string::npos) {
        answer = saveChannelAsDef(link, command);
    } else {
        answer = slowReader(link, command);
        zek::log::debug(ZEK_LOG_LOC, "Cmd={} for get from modem {} = {}", command, field, answer);
    }
    // Silence within the reply time-out is the radio's failure, not an empty value.
    if (answer.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "No answer of the radio for {}", field);
        return nullptr;
    }
    link->writeToModem(radio::satelSaveSettings, radio::set);
    return m_parser->parseAnswerUHF(answer, field);
}
