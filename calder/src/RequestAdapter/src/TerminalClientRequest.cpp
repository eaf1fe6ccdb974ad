#include "TerminalClientRequest.h"

#include <cstdint>

#include <fmt/format.h>
#include <rapidjson/document.h>

#include "common.h"
#include "constants.h"
#include "logger/log.h"
#include "platform/BoundedJson.h"

namespace {

void removeEvery(std::string& text, char c) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        if (ch != c) out.push_back(ch);
    }
    text.swap(out);
}

std::vector<std::string> splitKeepingEmpty(const std::string& text, char at) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto next = text.find(at, start);
        pieces.push_back(text.substr(start, next == std::string::npos ? std::string::npos : next - start));
        if (next == std::string::npos) break;
        start = next + 1;
    }
    return pieces;
}

}  // namespace

TerminalClientRequest::TerminalClientRequest(std::shared_ptr<JSONRequest> request,
                                             std::shared_ptr<IReceiveInterface> interface)
    : BasicClientRequest(std::move(interface)),
      m_request(static_cast<Permission::EPermissionType>(request ? request->request() : 0)) {}

std::string TerminalClientRequest::getTOLK(std::shared_ptr<TBasicObject>, int, const std::string&, bool) { return {}; }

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
    if (!text.empty()) value = rotate(value);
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
    std::string body = request ? request->body() : std::string();
    if (body.find(';') == std::string::npos) {
        rapidjson::Document document;
        platform::parseJson(document, body);
        if (!document.HasParseError()) {
            if (document.IsString()) {
                takeCommand(std::string(document.GetString(), document.GetStringLength()));
            } else if (document.IsArray()) {
                for (const auto& element : document.GetArray()) {
                    if (element.IsString()) {
                        takeCommand(std::string(element.GetString(), element.GetStringLength()));
                    }
                }
            }
        }
    } else {
        removeEvery(body, '[');
        removeEvery(body, ']');
        removeEvery(body, '"');
        for (auto piece : splitKeepingEmpty(body, ';')) {
            removeEvery(piece, ' ');
            if (piece.empty()) continue;
            const std::string text = "[\"" + piece + "\"]";
            rapidjson::Document document;
            platform::parseJson(document, text);
            if (document.HasParseError() || !document.IsArray()) continue;
            for (const auto& element : document.GetArray()) {
                if (element.IsString()) {
                    takeCommand(std::string(element.GetString(), element.GetStringLength()));
                }
            }
        }
    }
    m_pendingReplies = static_cast<int>(m_commands.size());
    m_terminalResult = "[";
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
            std::string line;
            if (command.find('%') == std::string::npos) {
                line = "%" + ownTag + command;
            } else {
                const auto pieces = splitKeepingEmpty(command, '%');
                const std::string& identifier = pieces[pieces.size() - 2];
                const std::string& rest = pieces.back();
                line = "%" + identifier + (command.find("%%") != std::string::npos ? "X" : "") + ownTag + rest;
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
    --m_pendingReplies;
    std::string text = reply.text();
    if (const auto open = text.find('['); open != std::string::npos) text.erase(open, 1);
    if (const auto close = text.find(']'); close != std::string::npos) text.erase(close, 1);
    m_terminalResult += reply.sgsId == "ER" ? "\"" + text + "\"" : text;
    if (m_pendingReplies != 0) {
        m_terminalResult += ",";
    } else {
        m_terminalResult += "]";
        std::lock_guard<std::recursive_mutex> guard(m_responseMutex);
        setResult(m_terminalResult);
        m_terminalResult.clear();
        deleteTimer();
        setStatus(ecrsCompleted);
        notifyFinish(enrCompleted);
    }
    for (const auto& command : m_commands) {
        if (command == "ato") return true;
    }
    return false;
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
