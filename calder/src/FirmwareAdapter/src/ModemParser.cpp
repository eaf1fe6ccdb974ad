/*
 * Gathers the lines of a radio-modem answer and publishes them as one response when the closing OK
 * line comes. Each parseAnswer() call reads one line: one with "Error" is sent on at once by
 * handleError(), one with "OK" ends the answer, and the rest go through handleResponse() into
 * m_answer or, in terminal mode, into a JSON array. The ids from the tag, the gathered text and
 * m_terminalMode stay in members between calls, so lines must arrive in order. m_response is
 * filled before a signal is emitted, since the signal carries its current contents.
 */
#include "ModemParser.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <string>
#include <vector>

#include "constants.h"
#include "logger/log.h"

namespace cst = zek::calder::constants;

namespace {

// Pieces between runs of the separator; a leading or trailing separator gives an empty piece.
std::vector<std::string> splitRuns(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        // Skips the whole run of separators, so ",a,,b" split at ',' gives "", "a" and "b": the
        // double comma adds no empty piece.
        start = text.find_first_not_of(separator, at);
        if (start == std::string::npos) {
            pieces.emplace_back();
            return pieces;
        }
    }
}

// A whole decimal integer: an optional sign and digits, nothing else.
bool wholeNumber(const std::string& piece, int& out) {
    const char* begin = piece.data();
    const char* end = begin + piece.size();
    // from_chars takes a '-' but no '+', so the plus is stepped over here. "+5" reads as 5, while
    // "+-5" is refused because the minus would otherwise pass as the number's own sign.
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-') {
            return false;
        }
    }
    const auto [stop, ec] = std::from_chars(begin, end, out);
    // Three things must hold: there was text, the value fits an int, and nothing follows the
    // digits. "12a" stops before the end and is refused, as is a number too large for int.
    return begin != end && ec == std::errc() && stop == end;
}

void removeLast(std::string& text, const std::string& what) {
    const auto at = text.rfind(what);
    if (at != std::string::npos) {
        text.erase(at, what.size());
    }
}

}  // namespace

ModemParser::ModemParser() { m_terminalAnswers.SetArray(); }

ModemParser::~ModemParser() = default;

std::string ModemParser::parseData(const std::string&, const std::string&) {
    zek::log::warn(ZEK_LOG_LOC, "parseData default call");
    return {};
}

void ModemParser::sendStructure() {
    zek::log::trace(ZEK_LOG_LOC, "sendStructure: emitting signal");
    m_modemSignal(m_response->getResponse());
}

void ModemParser::sendTerminalStructure() {
    zek::log::trace(ZEK_LOG_LOC, "sendTerminalStructure: emitting signal");
    m_terminalSignal(m_response->getResponse());
}

// Sets both ids or neither: the numbers go into locals first, and any failure leaves -1 in both
// members. An empty tag gives one piece and so ends as -1 too.
void ModemParser::readIds(const std::string& tag) {
    const auto pieces = splitRuns(tag, cst::DELIMITER_NUM[0]);
    if (pieces.size() != 2) {
        zek::log::error(ZEK_LOG_LOC, "BF & CR parts cannot be evaluated");
        m_clientReqId = m_basicFieldId = -1;
        return;
    }
    int cr = 0;
    int bf = 0;
    if (!wholeNumber(pieces[0], cr) || !wholeNumber(pieces[1], bf)) {
        zek::log::error(ZEK_LOG_LOC, "Error: input string was not valid parts[0] (cr): {}", pieces[0]);
        m_clientReqId = m_basicFieldId = -1;
        return;
    }
    m_clientReqId = cr;
    m_basicFieldId = bf;
}

void ModemParser::addTerminalLine(const std::string& hex) {
    // CrtAllocator frees each value by itself, so the SetArray() after an answer gives the memory
    // back; a pool allocator would hold it for the document's lifetime.
    rapidjson::GenericValue<rapidjson::UTF8<>, rapidjson::CrtAllocator> v;
    // The overload with an allocator copies the text, which must outlive the caller's string, and
    // the explicit length keeps embedded zero bytes.
    v.SetString(hex.c_str(), static_cast<rapidjson::SizeType>(hex.size()), m_terminalAnswers.GetAllocator());
    m_terminalAnswers.PushBack(v, m_terminalAnswers.GetAllocator());
}

std::string ModemParser::terminalArrayText() const {
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> writer(out);
    m_terminalAnswers.Accept(writer);
    return {out.GetString(), out.GetSize()};
}

bool ModemParser::parseAnswer(std::istream& in) {
    std::string line;
    std::getline(in, line);
    zek::log::debug(ZEK_LOG_LOC, "Received: {}", line);
    // Tested before "OK", so a line holding both words counts as an error.
    if (line.find("Error") != std::string::npos) {
        handleError(line);
        return false;
    }
    if (line.find("OK") == std::string::npos) {
        handleResponse(line);
        return false;
    }
    if (line.find(cst::DELIMITER_PREAM) != std::string::npos) {
        if (line.find(cst::TERMINAL_IDENTIFIER) != std::string::npos) {
            // With the marker cut out, the piece between the delimiters is the bare id pair that
            // readIds() can parse.
            removeLast(line, cst::TERMINAL_IDENTIFIER);
            addTerminalLine(getModemResponse("OK", ""));
            m_terminalMode = true;
        }
        const auto pieces = splitRuns(line, cst::DELIMITER_PREAM[0]);
        readIds(pieces.size() > 1 ? pieces[1] : std::string());
    }
    // The mode may come from this OK line or from an earlier line of the same answer, through
    // handleResponse().
    if (m_terminalMode) {
        m_answer = terminalArrayText();
        m_terminalAnswers.SetArray();
        m_terminalMode = false;
        m_response->setType(ReceiverResponse::eAnswer);
        m_response->setResponse("RE", "0", m_clientReqId, m_basicFieldId, m_answer, "");
        sendTerminalStructure();
    } else {
        m_response->setType(ReceiverResponse::eAnswer);
        m_response->setResponse("RE", "0", m_clientReqId, m_basicFieldId, m_answer, "");
        sendStructure();
    }
    // Starts the next answer from nothing: one without a tag is sent with ids 0 and 0, not with
    // those of the answer before.
    m_clientReqId = 0;
    m_basicFieldId = 0;
    m_answer.clear();
    return false;
}

void ModemParser::handleResponse(const std::string& line) {
    const auto pieces = splitRuns(line, cst::DELIMITER_PREAM[0]);
    std::string body;
    std::string wrappedTag;
    // A tagged line splits into an empty piece, the tag and the body. With any other count, also
    // when the body holds a further delimiter, the line is kept whole and the ids stay as they
    // were.
    if (pieces.size() == 3 && !pieces[1].empty()) {
        std::string tag = pieces[1];
        body = pieces[2];
        zek::log::debug(ZEK_LOG_LOC, "preamble: sz={} data=\"{}\"", tag.size(), tag);
        const auto terminal = tag.find(cst::TERMINAL_IDENTIFIER);
        if (terminal != std::string::npos) {
            // Rebuilt before the tag is shortened, because the terminal's answer carries the full
            // tag while readIds() needs just what follows the marker.
            wrappedTag = cst::DELIMITER_PREAM + tag + cst::DELIMITER_PREAM;
            tag = tag.substr(terminal + std::string(cst::TERMINAL_IDENTIFIER).size());
            m_terminalMode = true;
        } else if (body.find('=') != std::string::npos) {
            const auto parts = splitRuns(body, '=');
            body = parts.size() > 1 ? parts[1] : std::string();
        }
        readIds(tag);
    } else {
        body = line;
    }
    zek::log::trace(ZEK_LOG_LOC, "l_INFO: {} len: {}", body, body.size());
    if (m_terminalMode) {
        addTerminalLine(getModemResponse(body, wrappedTag));
        return;
    }
    removeLast(body, cst::R_STRING);
    // Each line is closed with the separator, the last one included, so two lines A and B are
    // stored as A, separator, B, separator.
    m_answer += body + cst::MODEM_ESCAPE;
}

void ModemParser::handleError(const std::string& line) {
    const auto lastPct = line.rfind(cst::DELIMITER_PREAM);
    // The message is what follows the last delimiter; a line without one is the message as a
    // whole.
    const std::string text = lastPct == std::string::npos ? line : line.substr(lastPct + 1);
    int clientReqId = -1;
    int basicFieldId = -1;
    int tagLength = -1;
    std::string infoTag;
    std::string tagText = line;
    const bool terminal = line.find(cst::TERMINAL_IDENTIFIER) != std::string::npos;
    if (terminal) {
        infoTag = line.substr(0, lastPct == std::string::npos ? 0 : lastPct + 1);
        const std::string word = cst::TERMINAL_IDENTIFIER;
        std::string rest = line.substr(line.find(word) + word.size());
        // Removes further markers as well, so that getCRandBF() is given the text without them;
        // the delimiter lost in the cut is put back in front.
        for (auto at = rest.find(word); at != std::string::npos; at = rest.find(word)) {
            rest.erase(at, word.size());
        }
        tagText = cst::DELIMITER_PREAM + rest;
    }
    zek::log::info(ZEK_LOG_LOC, "l_response {}", tagText);
    const bool read = getCRandBF(tagText, clientReqId, basicFieldId, tagLength);
    m_response->setType(read ? ReceiverResponse::eError : ReceiverResponse::eErrorNoTag);
    if (terminal) {
        m_response->setResponse("ER", std::to_string(tagLength), clientReqId, basicFieldId,
                                getModemResponse(text, infoTag), "");
        sendTerminalStructure();
    } else {
        m_response->setResponse("ER", std::to_string(tagLength), clientReqId, basicFieldId, text, "");
        sendStructure();
    }
}
