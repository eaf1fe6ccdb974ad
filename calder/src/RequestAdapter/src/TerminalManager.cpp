#include "TerminalManager.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "IParser.h"
#include "ParameterManager.h"
#include "common.h"
#include "logger/log.h"

namespace {
const std::string kNoSatisfy = "Cannot satisfy the request";
std::atomic<int> s_modemSwitchWaitMs{1000};

bool hasCommand(const TerminalClientRequest& request, const char* command) {
    for (const auto& c : request.getCommands()) {
        if (c == command) return true;
    }
    return false;
}

// A finished terminal request is answered once: "Timeout" while still pending, else "Success".
template <class Request>
void answerFinished(Request& request) {
    request.decrementCounter();
    const auto status = request.getStatus();
    if (status == BasicClientRequest::ecrsPending) {
        if (!request.sendResponse(calder_errors::eRequestTimeout, "Timeout", "")) {
            zek::log::warn(ZEK_LOG_LOC, "Could not send timeout response, did the connection die?");
        }
    } else if (status == BasicClientRequest::ecrsCompleted) {
        if (!request.sendResponse(calder_errors::eOk, "Success", "")) {
            zek::log::warn(ZEK_LOG_LOC, "Could not send any response, did the connection die?");
        }
    } else {
        zek::log::error(ZEK_LOG_LOC, "Unhandled ClientRequest status: {}", static_cast<int>(status));
    }
}

}  // namespace

CTerminalManager::CTerminalManager(TemplateManager& templates, IFirmwareAdapter* link) : IRequestManager(templates) {
    setManager(link);
}

CTerminalManager::~CTerminalManager() = default;

std::size_t CTerminalManager::terminalCount() const {
    std::shared_lock<std::shared_mutex> guard(m_mutex);
    return m_terminalRequests.size();
}

void CTerminalManager::connectCallback() {
    if (m_tolkManager == nullptr) return;
    if (IParser* signals = m_tolkManager->getSignals()) {
        m_replyConnection = signals->m_terminalSignal.connect(
            [this](ReceiverResponse::Response reply) { onNewTolkResponse(std::move(reply)); });
    }
}

bool CTerminalManager::addClientRequest(std::shared_ptr<TerminalClientRequest> request) {
    if (!m_initialized || !request) {
        zek::log::error(ZEK_LOG_LOC, "ClientRequest is null or TerminalManager not initialized!");
        if (request) {
            request->setErrorVector(calder_errors::eInternalError, kNoSatisfy, "Cannot start nullptr request!");
        }
        return false;
    }
    if (request->getTerminalCommand().empty()) {
        // A body that names no command line is the client's mistake, not ours.
        zek::log::warn(ZEK_LOG_LOC, "Terminal request without a command");
        request->setErrorVector(calder_errors::eBadRequest, kNoSatisfy, "Invalid parameters");
    } else {
        request->setUid(generateUID());
        request->m_finishSignal.connect(
            [this](int uid, BasicClientRequest::ENotificationReason) { onRequestFinished(uid); });
        request->setPeriod(15.0f);
        if (loadClientRequest(request)) {
            return true;
        }
    }
    request->sendResponse(calder_errors::eOk, "", "");
    return false;
}

CStandardTerminalManager::CStandardTerminalManager(TemplateManager& templates, IFirmwareAdapter* link)
    : CTerminalManager(templates, link) {}

void CStandardTerminalManager::setModemSwitchWaitMs(int ms) { s_modemSwitchWaitMs = ms; }

bool CStandardTerminalManager::loadClientRequest(std::shared_ptr<TerminalClientRequest> request) {
    if (!request) {
        zek::log::error(ZEK_LOG_LOC, "Cannot start nullptr request!");
        return false;
    }
    const int uid = request->getUid();
    {
        std::unique_lock<std::shared_mutex> guard(m_mutex);
        if (m_terminalRequests.count(uid) != 0) {
            zek::log::error(ZEK_LOG_LOC, "{} {}", "Request already pending",
                            zek::maskTolkSecrets(request->getTerminalCommand()));
            request->setErrorVector(calder_errors::eInternalError, kNoSatisfy, "Request already pending");
            return false;
        }
        m_terminalRequests[uid] = request;
    }
    if (!request->startTimer(0)) {
        {
            std::unique_lock<std::shared_mutex> guard(m_mutex);
            m_terminalRequests.erase(uid);
        }
        zek::log::error(ZEK_LOG_LOC, "Error starting timeout timer");
        request->setErrorVector(calder_errors::eInternalError, kNoSatisfy, "Error starting timeout timer");
        return false;
    }
    zek::log::debug(ZEK_LOG_LOC, "Name: {}, period: {}, count: {}", zek::maskTolkSecrets(request->getTerminalCommand()),
                    request->getPeriod(), request->getCount());
    const std::string text = request->getTOLK(nullptr, 0, "", true);
    if (text.find("+++++") != std::string::npos) {
        // The managers listen to the link's forwarded signals, so they hear the new parser too.
        m_tolkManager->installModemParser();
        std::this_thread::sleep_for(std::chrono::milliseconds(s_modemSwitchWaitMs.load()));
    }
    const int status = m_tolkManager->pushRequest(text, true);
    if (status == 4) {
        return true;
    }
    {
        std::unique_lock<std::shared_mutex> guard(m_mutex);
        m_terminalRequests.erase(uid);
    }
    const std::string why = CParameterManager::linkStatusText(status);
    zek::log::warn(ZEK_LOG_LOC, "{}", why);
    request->setErrorVector(calder_errors::eGatewayTimeout, kNoSatisfy, why);
    request->setErrorVector(calder_errors::eInternalError, kNoSatisfy, why);
    return false;
}

void CStandardTerminalManager::onNewTolkResponse(ReceiverResponse::Response reply) {
    zek::log::trace(ZEK_LOG_LOC, "Structure arrived size={} : {}", reply.sgsLenght, reply.text());
    std::shared_lock<std::shared_mutex> guard(m_mutex);
    const auto it = m_terminalRequests.find(reply.sgsClientReqId);
    if (it == m_terminalRequests.end() || !it->second) {
        zek::log::warn(ZEK_LOG_LOC, "Client request not found: {} : {}", reply.sgsLenght, reply.text());
        return;
    }
    try {
        if (it->second->updateBasicField(reply)) {
            zek::log::info(ZEK_LOG_LOC, "ato sent, switch parser");
        }
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "[Ex] {} : terminal reply to request {}", e.what(), reply.sgsClientReqId);
    }
}

void CStandardTerminalManager::onRequestFinished(int uid) {
    std::shared_ptr<TerminalClientRequest> request;
    {
        std::shared_lock<std::shared_mutex> guard(m_mutex);
        const auto it = m_terminalRequests.find(uid);
        if (it == m_terminalRequests.end()) {
            zek::log::warn(ZEK_LOG_LOC, "Cannot find request with uid: {}", uid);
            return;
        }
        request = it->second;
        zek::log::debug(ZEK_LOG_LOC, "Deleting request with uid: {}", uid);
        answerFinished(*request);
    }
    {
        std::unique_lock<std::shared_mutex> guard(m_mutex);
        m_terminalRequests.erase(uid);
    }
    // The radio session that "ato" ended is over: the link reads TOLK again.
    if (hasCommand(*request, "ato")) {
        m_tolkManager->restoreTolkParser();
    }
    if (request->getCount() != 0) {
        zek::log::debug(ZEK_LOG_LOC, "Re-scheduling request");
        loadClientRequest(request);
    } else {
        zek::log::debug(ZEK_LOG_LOC, "Not re-scheduling request");
    }
}

CExclusiveTerminalManager::CExclusiveTerminalManager(TemplateManager& templates, IFirmwareAdapter* link)
    : CTerminalManager(templates, link) {}

void CExclusiveTerminalManager::setError(std::shared_ptr<TerminalClientRequest> request, const std::string& text) {
    zek::log::error(ZEK_LOG_LOC, "{}", text);
    request->setErrorVector(calder_errors::eInternalError, kNoSatisfy, text);
    m_terminalRequests.erase(request->getUid());
}

bool CExclusiveTerminalManager::loadClientRequest(std::shared_ptr<TerminalClientRequest> request) {
    std::unique_lock<std::shared_mutex> guard(m_mutex);
    if (!request) return false;
    const int uid = request->getUid();
    if (m_terminalRequests.count(uid) != 0) {
        setError(request, "Request already pending");
        return false;
    }
    if (m_tolkManager == nullptr) {
        setError(request, "Exclusive terminal not connected");
        return false;
    }
    m_terminalRequests[uid] = request;
    if (!request->startTimer(0)) {
        setError(request, "Error starting timeout timer");
        return false;
    }
    zek::log::debug(ZEK_LOG_LOC, "Name: {}, period: {}, count: {}", request->getTerminalCommand(),
                    request->getPeriod(), request->getCount());
    std::vector<std::string> commands;
    const std::string text = request->getTerminalCommand();
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (piece.size() % 2 != 0) {
            setError(request, "Odd number of hexadecimal digits: " + piece);
            return false;
        }
        std::string bytes;
        for (std::size_t i = 0; i < piece.size(); i += 2) {
            const auto digit = [](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                return -1;
            };
            const int high = digit(piece[i]);
            const int low = digit(piece[i + 1]);
            if (high < 0 || low < 0) {
                setError(request, "Not a hexadecimal digit in: " + piece);
                return false;
            }
            bytes.push_back(static_cast<char>(high * 16 + low));
        }
        if (!bytes.empty()) {
            zek::log::debug(ZEK_LOG_LOC, "Unhexed command: {}", bytes);
            commands.push_back(bytes);
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    for (const auto& command : commands) {
        const int status = m_tolkManager->pushRequest(command, true);
        if (status != 4) {
            setError(request, CParameterManager::linkStatusText(status));
            return false;
        }
    }
    return true;
}

void CExclusiveTerminalManager::onNewTolkResponse(ReceiverResponse::Response reply) {
    std::unique_lock<std::shared_mutex> guard(m_mutex);
    if (m_terminalRequests.empty()) return;
    auto newest = std::prev(m_terminalRequests.end());
    newest->second->makeResponse(reply);
    finishLocked(newest->first);
}

void CExclusiveTerminalManager::onRequestFinished(int uid) {
    std::unique_lock<std::shared_mutex> guard(m_mutex);
    finishLocked(uid);
}

void CExclusiveTerminalManager::finishLocked(int uid) {
    const auto it = m_terminalRequests.find(uid);
    if (it == m_terminalRequests.end()) {
        zek::log::warn(ZEK_LOG_LOC, "Cannot find request with uid: {}", uid);
        return;
    }
    auto request = it->second;
    zek::log::debug(ZEK_LOG_LOC, "Deleting request with uid: {}", uid);
    answerFinished(*request);
    if (m_terminalRequests.size() > 1) {
        m_terminalRequests.erase(m_terminalRequests.begin());
    }
}

void CExclusiveTerminalManager::setManager(IFirmwareAdapter* link) {
    std::unique_lock<std::shared_mutex> guard(m_mutex);
    if (link == nullptr) {
        m_replyConnection.disconnect();
        m_terminalRequests.clear();
    }
    IRequestManager::setManager(link);
}

void CExclusiveTerminalManager::abortAllRequest() {
    std::unique_lock<std::shared_mutex> guard(m_mutex);
    m_terminalRequests.clear();
}
