/*
 * Turns a byte stream that arrives in arbitrary chunks into framed items and passes each one on as
 * a reply, message, configuration or terminal response. Input collects in m_pending, parsePending
 * cuts complete frames from it, and handleItem picks the handler by the frame's two-character id.
 * The handlers fill the one shared m_response and then emit it through a signal, so type and
 * content must be set before each send. Some replies span several frames and are held between
 * calls in m_join, m_terminalLines or m_sourceTable until their last frame arrives.
 */
#include "TOLKParser.h"

#include <cstdlib>
#include <iterator>

#include "logger/log.h"

namespace {

// The tag of a reply body: the text between its first two "%" (body starts with "%"); the
// position after the closing "%" in `after`.
bool splitTag(const std::string& body, std::string& tag, std::size_t& after) {
    if (body.empty() || body.front() != '%') {
        return false;
    }
    const auto close = body.find('%', 1);
    if (close == std::string::npos) {
        return false;
    }
    tag = body.substr(1, close - 1);
    after = close + 1;
    return true;
}

// Keeps empty parts, so the result has one element more than there are separators: "7_3_1" gives
// three parts, "a__b" gives "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

// Reads exactly three hex digits in either case, so a length lies between 0 and 4095. "01F" goes
// 0, 1, then 1 * 16 + 15 = 31. On failure `length` keeps its former value.
bool hexLength(const std::string& digits, std::size_t& length) {
    if (digits.size() != 3) {
        return false;
    }
    std::size_t value = 0;
    for (const char c : digits) {
        int d = 0;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return false;
        value = value * 16 + static_cast<std::size_t>(d);
    }
    length = value;
    return true;
}

}  // namespace

// Forgets a half-received frame and an unfinished joined reply without delivering either.
void TOLKParser::reset() {
    m_pending.clear();
    m_join = {};
}

// The stream buffer iterators skip no white space, which matters because the frame lengths count
// every byte. The extra parentheses around the first argument keep the line from being read as a
// function declaration.
bool TOLKParser::parseAnswer(std::istream& input) {
    std::string chunk((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    return parseText(chunk);
}

bool TOLKParser::parseText(const std::string& text) {
    m_pending += text;
    // In exclusive mode there is no framing: everything pending, including bytes left over from an
    // earlier call, goes out at once as terminal text.
    if (m_exclusive) {
        if (m_pending.empty()) {
            return false;
        }
        m_response->setType(ReceiverResponse::eAnswer);
        m_response->setResponse("", "", -1, -1, m_pending, "");
        m_pending.clear();
        sendTerminalStructure();
        return true;
    }
    return parsePending();
}

// Handles every complete frame in m_pending and leaves an incomplete one for the next call. `pos`
// moves only past finished input and the erase happens once at the end, so a frame that is cut
// short is read again from its first byte. The result says that an item was handled, not that a
// signal was sent: a handler may hold its item back.
bool TOLKParser::parsePending() {
    bool delivered = false;
    std::size_t pos = 0;
    while (pos < m_pending.size()) {
        // Line ends between items carry nothing.
        if (m_pending[pos] == '\r' || m_pending[pos] == '\n') {
            ++pos;
            continue;
        }
        // A header is five bytes, the id (2) and the length digits (3). With fewer, nothing can be
        // decided yet.
        if (m_pending.size() - pos < 5) {
            break;
        }
        const std::string id = m_pending.substr(pos, 2);
        const std::string digits = m_pending.substr(pos + 2, 3);
        std::size_t length = 0;
        // Without a valid length the end of the frame is unknown, so reading resumes after the
        // next line feed.
        if (!hexLength(digits, length)) {
            const auto lf = m_pending.find('\n', pos);
            if (lf == std::string::npos) {
                // Wait for the line end, but never without bound.
                if (m_pending.size() - pos > kMaxPending) {
                    zek::log::error(ZEK_LOG_LOC, "Ivalid buffer length conversion: {} {}", id, digits);
                    pos = m_pending.size();
                }
                break;
            }
            zek::log::error(ZEK_LOG_LOC, "Ivalid buffer length conversion: {} {}", id, digits);
            pos = lf + 1;
            continue;
        }
        // For example, a frame at position 0 with the digits "01F" has its body in bytes 5 to 35,
        // and bodyEnd is 36.
        const std::size_t bodyEnd = pos + 5 + length;
        if (bodyEnd > m_pending.size()) {
            break;
        }
        // The frame's own line end follows the body, whatever its last byte is (a checksum byte
        // may be a line feed).
        const auto lf = m_pending.find('\n', bodyEnd);
        if (lf == std::string::npos) {
            // Up to two bytes without a line feed may still be the beginning of a line end, so the
            // frame waits for more input.
            if (m_pending.size() - bodyEnd > 2) {
                // Something other than a line end follows: the body stands as it is.
                zek::log::warn(ZEK_LOG_LOC, "No line end after item {}", id);
            } else {
                break;
            }
        }
        const std::string body = m_pending.substr(pos + 5, length);
        pos = lf == std::string::npos ? bodyEnd : lf + 1;
        handleItem(id, digits, body);
        delivered = true;
    }
    m_pending.erase(0, pos);
    return delivered;
}

// Takes the id by value because four symbol ids are replaced by letter pairs here; the handlers
// see only the replaced form.
void TOLKParser::handleItem(std::string id, const std::string& length, const std::string& body) {
    if (id == "~~") id = "RT";
    else if (id == "||") id = "EE";
    else if (id == "::") id = "ET";
    else if (id == "==") id = "EV";

    const bool reply = id == "RE" || id == "ER";
    // A reply the receiver cut over several frames ends at the next reply of any other kind or
    // tag; messages that arrive between its frames do not end it.
    if (reply && m_join.active && !(id == "RE" && continuesJoin(body))) {
        finishJoin();
    }
    // Tested before the plain reply kinds, so RE and ER frames with one of these words anywhere in
    // the body both go to handleConfig.
    if (reply && (body.find("%CONFIG") != std::string::npos || body.find("TECHDUMP") != std::string::npos)) {
        handleConfig(id, length, body);
    } else if (id == "RE") {
        handleResponse(id, length, body);
    } else if (id == "ER") {
        handleError(id, length, body);
    } else {
        handleMessage(id, length, body);
    }
}

void TOLKParser::handleConfig(const std::string& id, const std::string& length, const std::string& body) {
    std::string tag;
    std::size_t after = 0;
    int uid = -1;
    std::string info;
    if (splitTag(body, tag, after)) {
        // "CONFIGFSINIT_12": the info is the tag without its number.
        const auto digits = tag.find_last_not_of("0123456789");
        info = tag.substr(0, digits == std::string::npos ? 0 : digits + 1);
        const std::string number = tag.substr(info.size());
        // Nine digits at most keep the number within a 32-bit int; a missing or longer number
        // gives -1.
        uid = number.empty() || number.size() > 9 ? -1 : std::atoi(number.c_str());
    } else {
        after = 0;
    }
    m_response->setType(id == "RE" ? ReceiverResponse::eAnswer : ReceiverResponse::eError);
    m_response->setResponse(id, length, uid, -1, body.substr(after), info);
    sendConfigStructure();
}

// The order of the cases matters: terminal tags are recognised first, then three-part source table
// tags, and what remains is an ordinary reply that may need joining.
void TOLKParser::handleResponse(const std::string& id, const std::string& length, const std::string& body) {
    std::string tag;
    std::size_t after = 0;
    if (!splitTag(body, tag, after)) {
        zek::log::debug(ZEK_LOG_LOC, "Reply without a request tag: {}", body.substr(0, 80));
        return;
    }
    const std::string text = body.substr(after);
    int uid = -1;
    int field = -1;
    int tagLength = 0;
    // The request's own tag is the last "TERMINAL": a client's identifier in front of it may
    // hold the same letters.
    const auto terminal = tag.rfind("TERMINAL");
    const bool isEnd = terminal != std::string::npos && tag.compare(terminal, 11, "TERMINALEND") == 0;
    if (isEnd) {
        getCRandBF("%" + tag.substr(terminal + 11) + "%", uid, field, tagLength);
        // The collected lines become one bracketed list: the lines a and b give ["a","b"], and no
        // lines give []. Clearing m_terminalLines afterwards lets the next terminal reply start
        // empty.
        std::string list = "[";
        for (std::size_t i = 0; i < m_terminalLines.size(); ++i) {
            list += (i != 0 ? ",\"" : "\"") + m_terminalLines[i] + "\"";
        }
        list += "]";
        m_terminalLines.clear();
        m_response->setType(ReceiverResponse::eAnswer);
        m_response->setResponse("RE", length, uid, field, list, "");
        sendTerminalStructure();
        return;
    }
    if (terminal != std::string::npos) {
        // Terminal output is only gathered here; the frame tagged TERMINALEND sends it.
        m_terminalLines.push_back(getTOLKResponse(id, text, "%" + tag.substr(0, terminal) + "%"));
        return;
    }
    const auto parts = splitAt(tag, '_');
    if (parts.size() == 3) {
        zek::log::debug(ZEK_LOG_LOC, "Receiving Ntrip Source Data");
        if (handleSourceTable(text)) {
            // Only the first two parts identify the request: the tag "7_3_1" is looked up as
            // "%7_3%".
            getCRandBF("%" + parts[0] + "_" + parts[1] + "%", uid, field, tagLength);
            m_response->setType(ReceiverResponse::eAnswer);
            m_response->setResponse("RE", length, uid, field, m_sourceTable, "");
            m_sourceTable.clear();
            sendStructure();
        }
        return;
    }
    if (!getCRandBF("%" + tag + "%", uid, field, tagLength)) {
        return;
    }
    // The blanks after a frame's tag are its indentation (or the blank before a single value).
    const auto start = text.find_first_not_of(" \t");
    const std::string piece = start == std::string::npos ? std::string() : text.substr(start);
    // The first frame fixes the tag, length and ids of the joined reply; later frames add only
    // text. The delivered length is therefore the first frame's, not that of the joined text.
    if (!m_join.active) {
        m_join = {true, false, tag, length, uid, field, {}};
    }
    // A reply that grew too long stays active but dropped, so its remaining frames are swallowed
    // instead of starting a new reply in the middle.
    if (!m_join.dropped) {
        if (m_join.text.size() + piece.size() > kMaxJoinedReply) {
            zek::log::error(ZEK_LOG_LOC, "Reply of request {} longer than {} bytes dropped", uid,
                            kMaxJoinedReply);
            m_join.dropped = true;
            m_join.text.clear();
        } else {
            m_join.text += piece;
        }
    }
    // The receiver cuts a long body only after a "," or a "{": such a frame has a follower.
    if (!piece.empty() && (piece.back() == ',' || piece.back() == '{')) {
        return;
    }
    finishJoin();
}

bool TOLKParser::continuesJoin(const std::string& body) const {
    std::string tag;
    std::size_t after = 0;
    return splitTag(body, tag, after) && tag == m_join.tag;
}

// Also runs from handleItem when another reply interrupts the join, and then delivers what has
// arrived so far. m_join is emptied before the delivery, so code called from there finds no join
// in progress.
void TOLKParser::finishJoin() {
    Join join = std::move(m_join);
    m_join = {};
    if (join.dropped) {
        return;
    }
    m_response->setType(ReceiverResponse::eAnswer);
    m_response->setResponse("RE", join.length, join.uid, join.field, parseData(join.tag, join.text), "");
    deliverReply();
}

void TOLKParser::handleError(const std::string& id, const std::string& length, const std::string& body) {
    std::string tag;
    std::size_t after = 0;
    int uid = -1;
    int field = -1;
    int tagLength = 0;
    if (!splitTag(body, tag, after)) {
        m_response->setType(ReceiverResponse::eErrorNoTag);
        m_response->setResponse("ER", length, -1, -1, body, "");
        sendStructure();
        return;
    }
    const std::string text = body.substr(after);
    if (const auto terminal = tag.rfind("TERMINAL"); terminal != std::string::npos) {
        const bool isEnd = tag.compare(terminal, 11, "TERMINALEND") == 0;
        // The ids follow the word TERMINALEND (11 characters) or TERMINAL (8): "TERMINALEND12_3"
        // leaves "12_3". Unlike terminal output, a terminal error is sent at once.
        getCRandBF("%" + tag.substr(terminal + (isEnd ? 11 : 8)) + "%", uid, field, tagLength);
        m_response->setType(ReceiverResponse::eError);
        m_response->setResponse("ER", length, uid, field, getTOLKResponse(id, text, "%" + tag.substr(0, terminal) + "%"),
                                "");
        sendTerminalStructure();
        return;
    }
    if (!getCRandBF("%" + tag + "%", uid, field, tagLength)) {
        m_response->setType(ReceiverResponse::eErrorNoTag);
        m_response->setResponse("ER", length, -1, -1, text, "");
        sendStructure();
        return;
    }
    m_response->setType(ReceiverResponse::eError);
    m_response->setResponse("ER", length, uid, field, text, "");
    deliverReply();
}

// A reply whose two ids both equal kLinkRequestId goes to the linkReply callback and never to the
// reply signal, even when no callback is set.
void TOLKParser::deliverReply() {
    const auto response = m_response->getResponse();
    if (response.sgsClientReqId == kLinkRequestId && response.sgsBasicFieldId == kLinkRequestId) {
        if (linkReply) {
            linkReply(response);
        }
        return;
    }
    sendStructure();
}

void TOLKParser::handleMessage(const std::string& id, const std::string& length, const std::string& body) {
    if (body.empty()) {
        zek::log::warn(ZEK_LOG_LOC, "Empty message received, id: {}", id);
        return;
    }
    m_response->setType(ReceiverResponse::eAnswer);
    m_response->setResponse("rvs/" + id, length, -1, -1, body, "");
    sendMsgStructure();
}

// Collects the table over several frames and returns true only at the empty frame that ends it.
// Texts containing "STR" are appended with a "?" after each, so "STR;a" and "STR;b" become
// "STR;a?STR;b?"; other texts are ignored.
bool TOLKParser::handleSourceTable(const std::string& text) {
    if (text.find("STR") != std::string::npos) {
        m_sourceTable += text + "?";
        return false;
    }
    if (text.empty()) {
        zek::log::trace(ZEK_LOG_LOC, "NTrip source table received");
        return true;
    }
    return false;
}

std::string TOLKParser::parseData(const std::string& /*tag*/, const std::string& text) { return text; }

void TOLKParser::sendStructure() { m_replySignal(m_response->getResponse()); }
void TOLKParser::sendMsgStructure() { m_messageSignal(m_response->getResponse()); }
void TOLKParser::sendConfigStructure() { m_configSignal(m_response->getResponse()); }
void TOLKParser::sendTerminalStructure() { m_terminalSignal(m_response->getResponse()); }
