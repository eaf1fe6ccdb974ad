/*
 * Answers reads of receiver messages, once or periodically. addClientRequest checks the body, sets
 * period and count and finds the template; loadClientRequest then sends the polls, starts the
 * timer and stores the request in m_clientRequests. Messages from the link reach the stored
 * requests through onNewTolkResponse. A completed cycle or an expired timer leads to
 * onRequestFinished, which answers, starts the next cycle or removes the request. The map is
 * shared between these paths under m_mutex.
 */
#include "MessageManager.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "IParser.h"
#include "ParameterManager.h"
#include "StretchLog.h"
#include "TBasicObject.h"
#include "TemplateManager/TemplateManager.h"
#include "common.h"
#include "logger/log.h"

namespace {
const std::string kNotSatisfied = "Cannot satisfy the request";
}  // namespace

CMessageManager::CMessageManager(TemplateManager& templates, IFirmwareAdapter* link) : IRequestManager(templates) {
    setManager(link);
}

CMessageManager::~CMessageManager() = default;

// Does nothing until both the link and its parser exist, so it has to run after they are set up;
// without the connection no message reaches a request.
void CMessageManager::connectCallback() {
    if (m_tolkManager == nullptr) return;
    if (IParser* signals = m_tolkManager->getSignals()) {
        m_messageConnection = signals->m_messageSignal.connect(
            [this](ReceiverResponse::Response message) { onNewTolkResponse(std::move(message)); });
    }
}

// True means that the request was stored, or that a count of 0 ended a periodic read. On false
// nothing was kept, and unless the request was null or the manager not ready, a reply has been
// sent.
bool CMessageManager::addClientRequest(std::shared_ptr<ClientRequest> request) {
    if (!m_initialized || !request) {
        zek::log::error(ZEK_LOG_LOC, "Client Request null or MessageManager not initialized!");
        return false;
    }
    auto json = request->getJson();
    if (json && json->request() == Permission::eptDelete) {
        request->sendResponse(calder_errors::eOk, "", "");
        return false;
    }
    // The reason travels in the error vector, so the response itself is sent with eOk. It returns
    // false for the caller to pass straight on.
    const auto refuse = [&](calder_errors::EErrorType code, const std::string& detail) {
        zek::log::warn(ZEK_LOG_LOC, "{}", detail);
        request->setErrorVector(code, kNotSatisfied, detail);
        request->sendResponse(calder_errors::eOk, "", "");
        return false;
    };
    request->setUid(generateUID());
    request->m_finishSignal.connect(
        [this](int uid, BasicClientRequest::ENotificationReason reason) { onRequestFinished(uid, reason); });
    if (!json) {
        return refuse(calder_errors::eInternalError, "Attempt to add a client request with null JSON request");
    }
    const std::string body = json->body();
    if (body.empty() || !validateJson(body, false)) {
        return refuse(calder_errors::eBadRequest, "Body empty");
    }
    // The default period sits exactly on the lowest one accepted below, and the count of -1 stays
    // apart from 0, which ends a running read.
    float period = 0.1f;
    int count = -1;
    double delay = 0;
    // Periodic only when the body gives a period, over HTTP and WebSocket alike: any other read
    // answers once and ends.
    const bool periodic = decodePayload(period, count, delay, body);
    if (count == 0) {
        finishPeriodicRequest(request);
        return true;
    }
    // Written as a negated comparison so that NaN is refused too; 0.05 is refused and 0.1 passes.
    if (!(period >= 0.1f)) {
        return refuse(calder_errors::eBadRequest, "Invalid period");
    }
    request->setPeriod(period);
    if (periodic) {
        request->setCount(count);
        request->enablePeriodic();
    } else {
        // Two cycles, the second silent: as over HTTP, it takes in what its poll brings for the
        // next read, which would otherwise find the messages not yet come.
        request->setCount(2);
    }
    const std::string url = json->url(false);
    zek::log::debug(ZEK_LOG_LOC, "Name: {}, period: {}, count: {}", url, period, count);
    if (!request->getTemplate()) {
        const std::string session = request->getUserInfo().sessionId;
        // Tried as given first, then without the leading slash, so "/name" also finds a template
        // stored as "name".
        auto found = m_templateManager.getMessageTemplate(url, session);
        if (!found && !url.empty() && url[0] == '/') {
            found = m_templateManager.getMessageTemplate(url.substr(1), session);
        }
        if (!found) {
            return refuse(calder_errors::eBadRequest, "Invalid URL requested");
        }
        request->setTemplate(found);
    }
    if (loadClientRequest(request, delay)) {
        return true;
    }
    request->sendResponse(calder_errors::eOk, "", "");
    return false;
}

// Stores the request and returns true, or returns false and leaves the reply to the caller. A
// periodic read holds a reserved place for its session from the first step until it is stored.
bool CMessageManager::loadClientRequest(std::shared_ptr<ClientRequest> request, double delay) {
    // The place is held before any poll reaches the link, so a refused request sends none. Only
    // periodic reads take one: a read that answers once is bounded by its time-out.
    const std::string session = request->getUserInfo().sessionId;
    const bool periodic = request->getPeriodicStatus();
    std::string refusal;
    if (periodic && !reservePeriodic(session, refusal)) {
        CALDER_STRETCH_LOG(warn_l, "{}", refusal);
        request->setErrorVector(calder_errors::eConflict, kNotSatisfied, refusal);
        return false;
    }
    // Gives the reserved place back on every early return and on an exception. stored starts as
    // true for a read that reserved nothing. The destructor locks m_mutex, so it must not do its
    // work while this thread already holds that lock.
    struct Place {
        CMessageManager& manager;
        const std::string& session;
        bool stored = false;
        ~Place() {
            if (stored)
                return;
            std::unique_lock<std::shared_mutex> guard(manager.m_mutex);
            manager.releasePeriodic(session);
        }
    } place{*this, session, !periodic};
    BasicClientRequest::GetAllBOFailure failure = BasicClientRequest::gabfNone;
    std::vector<std::string> rejected;
    const auto objects =
        request->getAllBasicObjects(failure, static_cast<unsigned short>(request->getUserGroup()), rejected, false);
    if (failure == BasicClientRequest::gabfNothing) {
        zek::log::warn(ZEK_LOG_LOC, "Invalid parameters");
        request->setErrorVector(calder_errors::eBadRequest, kNotSatisfied, "Invalid parameters");
        return false;
    }
    if (failure == BasicClientRequest::gabfTooLarge) {
        CALDER_STRETCH_LOG(warn_l, "Reply too large: {}", request->getUrl(false));
        request->setErrorVector(calder_errors::ePayloadTooLarge, kNotSatisfied, Template::tooLargeDetails());
        return false;
    }
    if (failure != BasicClientRequest::gabfNone) {
        for (const auto& text : rejected) {
            // The wording of the text decides the code, so this phrase must stay the same as the
            // one used where the texts are made.
            const bool permission = text.find("Invalid permission for: ") != std::string::npos;
            request->setErrorVector(permission ? calder_errors::eMethodNotAllowed : calder_errors::eBadRequest,
                                    kNotSatisfied, text);
            zek::log::warn(ZEK_LOG_LOC, "{}", text);
        }
        return false;
    }
    for (const auto& [key, data] : objects) {
        if (!data.basicObject) continue;
        const float period = request->getPeriod();
        zek::log::trace(ZEK_LOG_LOC, "Setting period {} to item {} [{}]", period, data.basicObject->getName(), key);
        data.basicObject->setPeriod(period);
        if (data.basicObject->getName().find("rvs") != std::string::npos) {
            data.basicObject->setTimeout(period);
        } else {
            data.basicObject->updateTimeout(period);
        }
    }
    // In effect a test for no delay that tolerates rounding. With a delay no poll goes out here;
    // polls are then sent by onRequestFinished when a timer starts a cycle.
    if (delay < 2 * std::numeric_limits<double>::epsilon()) {
        enableMessages(objects, request);
    }
    const int status = m_tolkManager->getStatus();
    if (status != 4 && status != 17) {
        const std::string text = CParameterManager::linkStatusText(status);
        zek::log::warn(ZEK_LOG_LOC, "{}", text);
        request->setErrorVector(calder_errors::eGatewayTimeout, kNotSatisfied, text);
        return false;
    }
    // This blocks the calling thread, but m_mutex is free, so messages for other requests are
    // still handled.
    std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptPauseMs));
    if (!request->startTimer(delay > std::numeric_limits<double>::epsilon() ? delay : 0)) {
        zek::log::error(ZEK_LOG_LOC, "Error starting timeout timer");
        request->setErrorVector(calder_errors::eInternalError, kNotSatisfied, "Error starting timeout timer");
        return false;
    }
    // The reservation is swapped for the stored request under one lock, so nobody who takes
    // m_mutex sees both or neither. stored is set before emplace, or a throw there would release
    // the place twice.
    std::unique_lock<std::shared_mutex> guard(m_mutex);
    if (periodic)
        releasePeriodic(session);
    place.stored = true;
    m_clientRequests.emplace(request->getUid(), request);
    return true;
}

// Sends the poll lines of each object; one object may yield several. tag and errorText are only
// filled because the call needs them, so an object that yields no line simply sends no poll.
void CMessageManager::enableMessages(const std::map<int, BasicClientRequest::SClientRequestData>& objects,
                                     std::shared_ptr<ClientRequest>) {
    for (const auto& [key, data] : objects) {
        if (!data.basicObject) continue;
        std::string tag;
        std::string errorText;
        const auto lines = data.basicObject->getTOLKString(TBasicObject::ectOut, data.basicObject->getName(), "", "",
                                                           tag, errorText, "", "", "");
        for (const auto& line : lines) {
            m_tolkManager->pushRequest(line, true);
        }
    }
}

void CMessageManager::onNewTolkResponse(ReceiverResponse::Response message) {
    zek::log::trace(ZEK_LOG_LOC, "Structure incoming - type: {}, info: {}", message.sgsId, message.sgsLenght);
    // A shared lock is enough, as the map is only walked; it keeps requests from being added or
    // erased meanwhile.
    std::shared_lock<std::shared_mutex> guard(m_mutex);
    bool checksumDropped = false;
    for (const auto& [uid, request] : m_clientRequests) {
        if (!request) continue;
        // A decoder that throws costs this request its message, not the link's thread.
        try {
            if (!request->updateBasicMessage(message, checksumDropped)) {
                zek::log::debug(ZEK_LOG_LOC, "ClientRequest is null or failed to update message {} with {} info",
                                request->getUrl(false), message.sgsId);
            }
        } catch (const std::exception& e) {
            zek::log::error(ZEK_LOG_LOC, "[Ex] {} : message {} for {}", e.what(), message.sgsId, request->getUrl(false));
        }
    }
}

// Runs for a completed cycle and again for the timer that follows it. For a single read with count
// 2, completion lowers it to 1 and answers, the timer starts the second cycle, and the end of that
// one lowers it to 0, sends nothing and removes the request.
void CMessageManager::onRequestFinished(int uid, BasicClientRequest::ENotificationReason reason) {
    zek::log::trace(ZEK_LOG_LOC, "Request finished: {}", uid);
    std::shared_ptr<ClientRequest> request;
    {
        std::shared_lock<std::shared_mutex> guard(m_mutex);
        const auto it = m_clientRequests.find(uid);
        if (it == m_clientRequests.end() || !it->second) {
            zek::log::warn(ZEK_LOG_LOC, "Request not found uid: {} reason: {}", uid, static_cast<int>(reason));
            return;
        }
        request = it->second;
    }
    zek::log::debug(ZEK_LOG_LOC, "Deleting request with uid: {} reason: {}", uid, static_cast<int>(reason));
    const bool completed = request->getStatus() == BasicClientRequest::ecrsCompleted;
    const bool timer = reason == BasicClientRequest::enrTimerExpired;
    if (!completed || !timer) {
        // The count is of answers: the timer that follows a completed cycle answers nothing.
        request->decrementCounter();
        const bool silent = !request->getPeriodicStatus() && request->getCount() == 0;
        if (!silent && !request->sendResponse(calder_errors::eOk, "", "")) {
            zek::log::warn(ZEK_LOG_LOC, "Could not send pending response, did the connection die?");
            // A connection that no longer takes replies ends the read here, whatever count was
            // left, so polling stops.
            request->setCount(0);
        }
    }
    if (request->getCount() == 0) {
        zek::log::debug(ZEK_LOG_LOC, "ClientRequest stop: {}", request->getUrl(false));
        std::unique_lock<std::shared_mutex> guard(m_mutex);
        m_clientRequests.erase(uid);
        return;
    }
    if (!timer) {
        return;  // kept until its timer starts the next cycle
    }
    BasicClientRequest::GetAllBOFailure failure = BasicClientRequest::gabfNone;
    std::vector<std::string> rejected;
    const auto objects =
        request->getAllBasicObjects(failure, static_cast<unsigned short>(request->getUserGroup()), rejected, false);
    enableMessages(objects, request);
    // Back to pending before the timer starts; if it stayed completed, an expiry without a reply
    // would be taken for the timer after an answer and nothing would be sent.
    request->setStatus(BasicClientRequest::ecrsPending);
    request->startTimer(0);
    zek::log::debug(ZEK_LOG_LOC, "ClientRequest respawn: {}", request->getUrl(false));
}
