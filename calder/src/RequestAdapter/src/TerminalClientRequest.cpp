#include "TerminalClientRequest.h"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "RequestTexts.h"
#include "TolkLineCheck.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"
#include "platform/BoundedJson.h"

namespace {

void removeEvery(std::string& text, char c) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch != c)
            out.push_back(ch);
    }
    text.swap(out);
}

// A command for an answer or a log line: control bytes written out, secrets masked.
std::string shownCommand(const std::string& command) {
    std::string out;
    for (unsigned char c : command.substr(0, 200)) {
        if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02X}", c);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out = zek::maskTolkSecrets(out);
    return command.size() > 200 ? out + "..." : out;
}

std::string jsonOfValue(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return shownCommand(std::string(buffer.GetString(), buffer.GetSize()));
}

}  // namespace

std::string TerminalClientRequest::splitCommands(const std::string& text,
                                                 std::vector<std::string>& commands) {
    commands.clear();
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return "Control character in a command: " + shownCommand(text);
    }
    // Each line sent holds one command as the receiver's reader sees it, so that each gets its
    // own reply and no other command runs.
    for (auto& piece : zek::calder::tolk::splitCommands(text)) {
        if (!zek::calder::tolk::isSingleCommand(piece)) {
            commands.clear();
            return "Not one command (an open quote, \"#\", \"&&\" or \"||\"): " + shownCommand(piece);
        }
        commands.push_back(std::move(piece));
    }
    return {};
}

std::string TerminalClientRequest::verbOf(const std::string& command) {
    std::size_t at = command.find_first_not_of(" \t");
    while (at != std::string::npos && command[at] == '%') {
        const auto close = command.find('%', at + 1);
        at = close == std::string::npos ? close : command.find_first_not_of(" \t", close + 1);
    }
    if (at == std::string::npos)
        return {};
    const auto end = command.find_first_of(",;:{}\"%@&#'| \t", at);
    return command.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TerminalClientRequest::TerminalClientRequest(std::shared_ptr<JSONRequest> request,
                                             std::shared_ptr<IReceiveInterface> interface)
    : BasicClientRequest(std::move(interface)),
      m_request(static_cast<Permission::EPermissionType>(request ? request->request() : 0)) {}

std::string TerminalClientRequest::getTOLK(std::shared_ptr<TBasicObject>, int, const std::string&, bool) {
    return {};
}

std::string TerminalClientRequest::getResult() const {
    std::lock_guard<std::recursive_mutex> guard(m_responseMutex);
    return m_result;
}

std::string TerminalClientRequest::checksum(const std::string& text) {
    std::uint8_t value = 0;
    const auto rotate = [](std::uint8_t v) { return static_cast<std::uint8_t>((v << 2) | (v >> 6)); };
    for (unsigned char c : text) {
        value = static_cast<std::uint8_t>(rotate(value) ^ c);
    }
    if (!text.empty())
        value = rotate(value);
    return fmt::format("{:X}", value);
}

bool TerminalClientRequest::sendResponse(const calder_errors::EErrorType& code, const std::string& message,
                                         const std::string& details) {
    auto interface = getInterface();
    if (!interface) {
        zek::log::error(ZEK_LOG_LOC, "m_interface is null");
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(m_responseMutex);
    const std::string result = getResult();
    if (!result.empty()) {
        return interface->send(result, "/api/v2/receiver/terminal", m_request);
    }
    zek::log::warn(ZEK_LOG_LOC, "Result is empty: {}", zek::maskTolkSecrets(m_terminalCommand));
    ErrorStructVector errors;
    {
        std::lock_guard<std::recursive_mutex> held(m_errorMutex);
        errors.swap(m_errorVector);
    }
    if (errors.empty() && code != calder_errors::eOk) {
        errors.push_back({code, message, details});
    }
    // A failure goes with its HTTP status, not as a success that carries the error list.
    if (!errors.empty()) {
        return interface->sendError(errors, "/api/v2/receiver/terminal");
    }
    return interface->send(errors.getErrorList(), "/api/v2/receiver/terminal", m_request);
}

StandardTerminalClientRequest::StandardTerminalClientRequest(std::shared_ptr<JSONRequest> request,
                                                             std::shared_ptr<IReceiveInterface> interface)
    : TerminalClientRequest(request, std::move(interface)) {
    const std::string body = request ? request->body() : std::string();
    rapidjson::Document document;
    platform::parseJson(document, body);
    if (!document.HasParseError() && document.IsString()) {
        takeText(std::string(document.GetString(), document.GetStringLength()), false);
    } else if (!document.HasParseError() && document.IsArray()) {
        for (const auto& element : document.GetArray()) {
            if (!element.IsString()) {
                refuse("Not a command text: " + jsonOfValue(element));
                break;
            }
            if (!takeText(std::string(element.GetString(), element.GetStringLength()), false))
                break;
        }
    } else if (!document.HasParseError()) {
        refuse("Not a command text or a list of them: " + jsonOfValue(document));
    } else {
        // Command lines apart from JSON: taken only as a list joined by ';', in brackets or not.
        const auto first = body.find_first_not_of(" \t\r\n");
        std::string text = first == std::string::npos
                               ? std::string()
                               : body.substr(first, body.find_last_not_of(" \t\r\n") + 1 - first);
        if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
            text = text.substr(1, text.size() - 2);
        }
        takeText(text, true);
    }
    if (m_refusal.empty() && m_commands.empty()) {
        refuse("No command in the request");
    }
    if (!m_refusal.empty()) {
        m_commands.clear();
        m_terminalCommand.clear();
    }
    m_pendingReplies = static_cast<int>(m_commands.size());
    m_terminalResult = "[";
}

bool StandardTerminalClientRequest::takeText(const std::string& text, bool joinedOnly) {
    std::vector<std::string> pieces;
    if (const auto why = splitCommands(text, pieces); !why.empty()) {
        refuse(why);
        return false;
    }
    if (joinedOnly && pieces.size() < 2) {
        refuse("Neither JSON nor commands joined by ';': " + shownCommand(text));
        return false;
    }
    for (const auto& piece : pieces) {
        if (piece.find_first_not_of(' ') == std::string::npos)
            continue;
        takeCommand(piece);
    }
    return true;
}

void StandardTerminalClientRequest::refuse(const std::string& why) {
    if (m_refusal.empty())
        m_refusal = why;
}

void StandardTerminalClientRequest::takeCommand(const std::string& command) {
    m_commands.push_back(command);
    m_terminalCommand += command + "\r\n";
}

std::string StandardTerminalClientRequest::getTOLK(std::shared_ptr<TBasicObject>, int, const std::string&,
                                                   bool tagged) {
    using namespace zek::calder::constants;
    const std::string uid = std::to_string(m_uid);
    const std::string ownTag = std::string(TERMINAL_IDENTIFIER) + uid + "_0%";
    std::string result;
    for (const auto& command : m_commands) {
        if (tagged) {
            bool checksumOk = false;
            if (const auto at = command.rfind('@'); at != std::string::npos) {
                checksumOk = command.substr(at + 1) == checksum(command.substr(0, at + 1));
            }
            // Only a leading "%...%" is the client's tag: a '%' further on is the command's own.
            std::string line = "%" + ownTag + command;
            if (const auto at = command.find_first_not_of(' ');
                at != std::string::npos && command[at] == '%') {
                if (const auto close = command.find('%', at + 1); close != std::string::npos) {
                    const std::string identifier = command.substr(at + 1, close - at - 1);
                    line = "%" + identifier + (identifier.empty() ? "X" : "") + ownTag +
                           command.substr(close + 1);
                }
            }
            if (checksumOk) {
                if (const auto at = line.rfind('@'); at != std::string::npos) {
                    line.erase(at);
                }
                line += "@";
                line += checksum(line) + "\r\n";
            }
            result += line;
        } else {
            result += command;
        }
        result += "\r\n";
        result += fmt::format("{}{}{}{}0{}{}", DELIMITER_PREAM, TERMINAL_END_IDENTIFIER, uid, DELIMITER_NUM,
                              DELIMITER_PREAM, EOC_STRING);
    }
    m_terminalCommand = result;
    zek::log::debug(ZEK_LOG_LOC, "Returning command: {}", zek::maskTolkSecrets(result));
    return result;
}

bool StandardTerminalClientRequest::updateBasicField(ReceiverResponse::Response& reply) {
    const bool ato = std::find(m_commands.begin(), m_commands.end(), "ato") != m_commands.end();
    if (m_pendingReplies <= 0)
        return ato;
    // An error reply comes at once, and its command's end marker after it: each command's frames
    // (hexadecimal) make one reply, closed by its end marker.
    if (reply.sgsId == "ER") {
        m_reply += reply.text();
        return ato;
    }
    rapidjson::Document lines;
    platform::parseJson(lines, reply.text());
    if (!lines.HasParseError() && lines.IsArray()) {
        for (const auto& line : lines.GetArray()) {
            if (line.IsString())
                m_reply.append(line.GetString(), line.GetStringLength());
        }
    }
    if (m_terminalResult.size() > 1)
        m_terminalResult += ",";
    m_terminalResult += request_texts::jsonString(m_reply);
    m_reply.clear();
    if (--m_pendingReplies == 0) {
        m_terminalResult += "]";
        std::lock_guard<std::recursive_mutex> guard(m_responseMutex);
        setResult(m_terminalResult);
        m_terminalResult.clear();
        deleteTimer();
        setStatus(ecrsCompleted);
        notifyFinish(enrCompleted);
    }
    return ato;
}

ExclusiveTerminalClientRequest::ExclusiveTerminalClientRequest(std::shared_ptr<JSONRequest> request,
                                                               std::shared_ptr<IReceiveInterface> interface)
    : TerminalClientRequest(request, std::move(interface)) {
    m_terminalCommand = request ? request->body() : std::string();
    removeEvery(m_terminalCommand, '[');
    removeEvery(m_terminalCommand, ']');
    removeEvery(m_terminalCommand, '"');
}

void ExclusiveTerminalClientRequest::makeResponse(ReceiverResponse::Response reply) {
    std::lock_guard<std::recursive_mutex> guard(m_responseMutex);
    std::string hex;
    hex.reserve(reply.data.size() * 2);
    for (char c : reply.data) {
        hex += fmt::format("{:02X}", static_cast<unsigned char>(c));
    }
    setResult("\"" + hex + "\"");
    deleteTimer();
    setStatus(ecrsCompleted);
}
