#include "ParameterManager.h"

#include <algorithm>
#include <mutex>

#include "IParser.h"
#include "RequestTexts.h"
#include "StretchLog.h"
#include "TemplateManager/TemplateManager.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"

namespace {
using request_texts::kRefused;

void replaceEvery(std::string& text, const std::string& what, const std::string& with) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}
bool isUnknownKey(const std::string& name) { return name.rfind("Invalid key for: ", 0) == 0; }
}  // namespace

CParameterManager::CParameterManager(TemplateManager& templates, IFirmwareAdapter* link) : IRequestManager(templates) {
    setManager(link);
}

CParameterManager::~CParameterManager() = default;

void CParameterManager::connectCallback() {
    if (m_tolkManager == nullptr) return;
    if (IParser* parser = m_tolkManager->getSignals()) {
        m_replyConnection = parser->m_replySignal.connect(
            [this](ReceiverResponse::Response reply) { onNewTolkResponse(std::move(reply)); });
    }
}

const char* CParameterManager::linkStatusText(int status) {
    switch (status) {
    case 0: return "Receiver offline";
    case 2: return "Starting Login to TOLK";
    case 3: return "Logged on TOLK";
    case 7: return "Started Modem connection steps";
    case 8: return "Failed Modem connection steps";
    case 9: return "Modem is not ready";
    case 12: return "Connection to Modem Failed, restoring value";
    case 13: return "Closed connection to TOLK";
    case 14: return "TOLK password incorrect";
    case 15: return "Write to TOLK error";
    default: return "TOLK connection error";
    }
}

bool CParameterManager::addClientRequest(std::shared_ptr<ClientRequest> request) {
    if (refuseUnready(request, "ParameterManager")) {
        return false;
    }
    std::string noted;
    calder_errors::EErrorType code = calder_errors::eOk;
    auto json = request->getJson();
    if (!json) {
        noted = "Attempt to add a client request with null JSON request";
        code = calder_errors::eInternalError;
        zek::log::error(ZEK_LOG_LOC, "{}", noted);
    } else {
        float period = 15.0f;
        int count = -1;
        const bool periodic = decodeGetPayload(*json, period, count);
        if (count == 0) {
            finishPeriodicRequest(request);
            return true;
        }
        std::string url = request->getUrl(false);
        if (const auto q = url.find('?'); q != std::string::npos) {
            url.erase(q);
        }
        auto found = m_templateManager.getTemplate(url, request->getUserInfo().sessionId);
        if (!found) {
            // Guests ask without a session: what they cause is said once a stretch.
            noted = "Invalid URL requested";
            code = calder_errors::eBadRequest;
            CALDER_STRETCH_LOG(warn_l, "{}", noted);
        } else {
            request->setTemplate(found);
            if (period < 0.1f) {
                noted = "Invalid period";
                code = calder_errors::eBadRequest;
                CALDER_STRETCH_LOG(warn_l, "{}", noted);
            } else {
                request->setUid(generateUID());
                request->m_finishSignal.connect([this](int uid, BasicClientRequest::ENotificationReason reason) {
                    onRequestFinished(uid, reason);
                });
                request->setPeriod(period);
                if (periodic) {
                    request->enablePeriodic();
                    request->setCount(count);
                }
                zek::log::debug(ZEK_LOG_LOC, "Name: {}, period: {}, count: {}", url, period, count);
                if (loadClientRequest(request)) {
                    return true;
                }
            }
        }
    }
    if (!noted.empty()) {
        request->setErrorVector(code, kRefused, noted);
    }
    request->sendResponse(calder_errors::eOk, "", "");
    return false;
}

bool CParameterManager::loadClientRequest(std::shared_ptr<ClientRequest> request) {
    if (!request) {
        zek::log::error(ZEK_LOG_LOC, "Cannot start nullptr request!");
        return false;
    }
    bool result = false;
    std::string noted;
    calder_errors::EErrorType code = calder_errors::eOk;
    const auto finish = [&] {
        if (!result && !noted.empty()) {
            request->setErrorVector(code, kRefused, noted);
        }
        return result;
    };
    // A request answered with its records at once is no longer pending: its timer would answer
    // it a second time.
    const auto unregister = [&] {
        {
            std::unique_lock<std::shared_mutex> guard(m_mutex);
            auto it = m_clientRequests.find(request->getUid());
            if (it != m_clientRequests.end() && it->second == request) {
                m_clientRequests.erase(it);
            }
        }
        request->stopTimer();
    };
    std::string bounded;
    {
        std::unique_lock<std::shared_mutex> guard(m_mutex);
        if (m_clientRequests.count(request->getUid()) != 0) {
            noted = "Request already pending";
            code = calder_errors::eInternalError;
            zek::log::error(ZEK_LOG_LOC, "{}", noted);
        } else if (request->getPeriodicStatus()) {
            bounded = periodicRefusal(request->getUserInfo().sessionId);
        }
        if (noted.empty() && bounded.empty()) {
            m_clientRequests[request->getUid()] = request;
        }
    }
    if (!bounded.empty()) {
        noted = bounded;
        code = calder_errors::eConflict;
        CALDER_STRETCH_LOG(warn_l, "{}", noted);
        return finish();
    }
    if (!request->startTimer(0)) {
        noted = "Error starting timeout timer";
        code = calder_errors::eInternalError;
        zek::log::error(ZEK_LOG_LOC, "{}", noted);
        unregister();
        return finish();
    }
    result = true;
    std::string query;
    const std::string& url = request->getUrl(false);
    auto json = request->getJson();
    if (json && json->request() == Permission::eptGet) {
        if (const auto q = url.find('?'); q != std::string::npos) {
            query = url.substr(q + 1);
            if (const auto eq = query.find('='); eq != std::string::npos) {
                query.erase(0, eq + 1);
            }
            replaceEvery(query, "%20", " ");
            replaceEvery(query, "%22", "");
        }
    }
    BasicClientRequest::GetAllBOFailure failure = BasicClientRequest::gabfNone;
    std::vector<std::string> rejected;
    const auto entries =
        request->getAllBasicObjects(failure, static_cast<unsigned short>(request->getUserGroup()), rejected, true);
    switch (failure) {
    case BasicClientRequest::gabfImport: {
        // As below: the unknown keys of an import are one record with their count.
        const std::size_t unknown = static_cast<std::size_t>(
            std::count_if(rejected.begin(), rejected.end(), [](const std::string& name) { return isUnknownKey(name); }));
        bool told = false;
        for (const auto& name : rejected) {
            std::string details = name;
            if (isUnknownKey(name)) {
                if (told) continue;
                told = true;
                if (unknown > 1) details += " and " + std::to_string(unknown - 1) + " more unknown keys";
            }
            request->setErrorVector(calder_errors::ePartialContent, "Partial content", details);
            zek::log::warn(ZEK_LOG_LOC, "{}", details);
        }
        break;
    }
    case BasicClientRequest::gabfUnusedMembers:
    case BasicClientRequest::gabfRejected: {
        // Keys the template lacks are one refusal with their count, in the place of the first: a
        // body of many unknown keys makes neither as many records nor as many log lines.
        const std::size_t unknown = static_cast<std::size_t>(
            std::count_if(rejected.begin(), rejected.end(), [](const std::string& name) { return isUnknownKey(name); }));
        bool told = false;
        for (const auto& name : rejected) {
            if (isUnknownKey(name)) {
                if (told) continue;
                told = true;
                const std::string details =
                    unknown == 1 ? name : name + " and " + std::to_string(unknown - 1) + " more unknown keys";
                request->setErrorVector(calder_errors::eBadRequest, kRefused, details);
                CALDER_STRETCH_LOG(warn_l, "{}", details);
                continue;
            }
            const bool permission = name.find("Invalid permission for: ") != std::string::npos;
            request->setErrorVector(permission ? calder_errors::eMethodNotAllowed : calder_errors::eBadRequest,
                                    kRefused, name);
            CALDER_STRETCH_LOG(warn_l, "{}", name);
        }
    }
        result = false;
        unregister();
        return finish();
    case BasicClientRequest::gabfTooLarge:
        // A session can make one at will: said once a stretch.
        CALDER_STRETCH_LOG(warn_l, "Reply too large: {}", url);
        request->setErrorVector(calder_errors::ePayloadTooLarge, kRefused, Template::tooLargeDetails());
        result = false;
        unregister();
        return finish();
    case BasicClientRequest::gabfNothing:
        noted = "Invalid parameters";
        code = calder_errors::eBadRequest;
        CALDER_STRETCH_LOG(warn_l, "{}", noted);
        result = false;
        unregister();
        return finish();
    default:
        break;
    }
    zek::log::debug(ZEK_LOG_LOC, "Name: {}, period: {}, count: {}, bfs map size: {}", url, request->getPeriod(),
                    request->getCount(), entries.size());
    if (entries.empty()) {
        request->onComplete();
        return finish();
    }
    // Only a line that could not be sent ends the request here, the others' replies still due:
    // a reply that came in meanwhile (its record "Success" among the records) is no such line,
    // and the request ends when the last reply has come.
    bool unsent = false;
    for (const auto& [key, data] : entries) {
        std::string errorText;
        const std::string line = request->getTOLK(data.basicObject, key, data.value, errorText, query, true);
        errorText += ": " + data.propertyName;
        if (!line.empty()) {
            const int status = m_tolkManager->pushRequest(line, true);
            if (status == 4 || status == 17) {
                continue;
            }
            const std::string text = linkStatusText(status);
            zek::log::error(ZEK_LOG_LOC, "{}", text);
            request->setErrorVector(calder_errors::eGatewayTimeout, kRefused, text);
            unsent = true;
            break;
        }
        const bool access = errorText.find("Read only parameter") != std::string::npos ||
                            errorText.find("Write only parameter") != std::string::npos;
        request->setErrorVector(access ? calder_errors::eMethodNotAllowed : calder_errors::eBadRequest,
                                kRefused, errorText);
        unsent = true;
    }
    if (url.find("export/template") == std::string::npos && unsent) {
        request->onComplete();
    }
    return finish();
}

void CParameterManager::onNewTolkResponse(ReceiverResponse::Response reply) {
    // Every reply of the receiver passes here (an export brings eleven): no warning.
    zek::log::debug(ZEK_LOG_LOC, "Structure arrived {} : {}", reply.sgsLenght, zek::maskTolkSecrets(reply.text()));
    std::shared_lock<std::shared_mutex> guard(m_mutex);
    auto it = m_clientRequests.find(reply.sgsClientReqId);
    if (it == m_clientRequests.end() || !it->second) {
        zek::log::warn(ZEK_LOG_LOC, "Client request not found {} : {}", reply.sgsLenght,
                       zek::maskTolkSecrets(reply.text()));
        return;
    }
    // A throwing reply handler must not end the link's thread.
    try {
        it->second->updateBasicField(reply);
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "[Ex] {} : reply to request {}", e.what(), reply.sgsClientReqId);
    }
}

void CParameterManager::onRequestFinished(int uid, BasicClientRequest::ENotificationReason reason) {
    std::shared_ptr<ClientRequest> request;
    {
        std::shared_lock<std::shared_mutex> guard(m_mutex);
        auto it = m_clientRequests.find(uid);
        if (it == m_clientRequests.end()) {
            zek::log::warn(ZEK_LOG_LOC, "Cannot find request with uid: {}", uid);
            return;
        }
        request = it->second;
    }
    if (!request) return;
    const auto erase = [&] {
        std::unique_lock<std::shared_mutex> guard(m_mutex);
        auto it = m_clientRequests.find(uid);
        if (it != m_clientRequests.end() && it->second == request) {
            m_clientRequests.erase(it);
        }
    };
    if (reason == BasicClientRequest::enrCompleted) {
        doSend(request);
        if (request->getCount() == 0) {
            erase();
        }
        return;
    }
    erase();
    if (request->getStatus() != BasicClientRequest::ecrsCompleted) {
        // A write that never heard back from the receiver is no success.
        auto json = request->getJson();
        if (json && json->request() != Permission::eptGet) {
            request->recordWriteTimeouts();
        }
        doSend(request);
    }
    if (request->getCount() != 0) {
        zek::log::debug(ZEK_LOG_LOC, "Re-scheduling request: {}", request->getUrl(false));
        loadClientRequest(request);
    } else {
        zek::log::debug(ZEK_LOG_LOC, "Not re-scheduling request: {}", request->getUrl(false));
    }
}

bool CParameterManager::doSend(std::shared_ptr<ClientRequest> request) {
    request->decrementCounter();
    if (request->sendResponse(calder_errors::eOk, "", "")) {
        return true;
    }
    auto json = request->getJson();
    zek::log::debug(ZEK_LOG_LOC,
                    "Could not send parameter response, did the connection die? Stopping request {} with url {}",
                    json ? zek::maskSecrets(json->body()) : std::string(), request->getUrl(false));
    request->stopClientRequest();
    return false;
}
