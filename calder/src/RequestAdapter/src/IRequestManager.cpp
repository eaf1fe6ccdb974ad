/*
 * Keeps the client requests of one manager in a map by uid and gives derived managers the shared
 * work on it: numbering, subscription limits, aborting, stopping and payload decoding. m_mutex
 * guards the map and the reservations. Methods called from outside lock it themselves, while
 * periodicRefusal, releasePeriodic and searchClientRequest take no lock and rely on the caller's.
 * setManager must be given an adapter before refuseUnready lets requests pass.
 */
#include "IRequestManager.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include <cjson/cJSON.h>
#include <rapidjson/document.h>

#include "StretchLog.h"
#include "common.h"
#include "logger/log.h"
#include "platform/BoundedJson.h"

namespace {

// A value of a client's body, as far as a log line shows it.
std::string shown(const std::string& value) {
    constexpr std::size_t kShown = 32;
    return value.size() <= kShown ? value : value.substr(0, kShown) + "...";
}

// One counter for the whole process, so uids do not repeat between managers until it wraps.
std::shared_mutex s_uidLock;
int s_uidCounter = 1;

// Checks the entire text before conversion, since strtof would read "10abc" as 10. "-2.5e3"
// passes, but not with integerOnly; "1." and ".5" fail.
bool isJsonNumber(const std::string& text, bool integerOnly) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const std::size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == digits) return false;
    if (integerOnly) return i == text.size();
    if (i < text.size() && text[i] == '.') {
        ++i;
        const std::size_t fraction = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        if (i == fraction) return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        const std::size_t exponent = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        if (i == exponent) return false;
    }
    return i == text.size();
}

}  // namespace

IRequestManager::IRequestManager(TemplateManager& templates) : m_templateManager(templates) {}

IRequestManager::~IRequestManager() = default;

int IRequestManager::generateUID() {
    std::unique_lock<std::shared_mutex> guard(s_uidLock);
    // Wraps as a 32-bit counter. Neither -1 (no request) nor 0 is handed out: a reply tagged with
    // uid 0 and field 0 is the link's own, so a request's first field there would lose its reply.
    int value = s_uidCounter;
    while (value == -1 || value == 0) {
        value = static_cast<int>(static_cast<unsigned>(value) + 1u);
    }
    // The unsigned step avoids signed overflow: 2147483647 is followed by -2147483648. A counter
    // at -1 hands out 1 and stores 2.
    s_uidCounter = static_cast<int>(static_cast<unsigned>(value) + 1u);
    return value;
}

void IRequestManager::setNextUid(int value) {
    std::unique_lock<std::shared_mutex> guard(s_uidLock);
    s_uidCounter = value;
}

void IRequestManager::setManager(IFirmwareAdapter* adapter) {
    m_tolkManager = adapter;
    if (m_tolkManager != nullptr) {
        connectCallback();
    }
    m_initialized = m_tolkManager != nullptr;
}

std::size_t IRequestManager::pendingCount() const {
    std::shared_lock<std::shared_mutex> guard(m_mutex);
    return m_clientRequests.size();
}

// The caller must hold m_mutex. Places count twice over: reservations not yet released plus
// periodic requests in the map. The session's limit is tested first, so its message wins when both
// are reached.
std::string IRequestManager::periodicRefusal(const std::string& session) const {
    std::size_t total = m_periodicReservedCount;
    const auto reserved = m_periodicReserved.find(session);
    std::size_t own = reserved == m_periodicReserved.end() ? 0 : reserved->second;
    for (const auto& [uid, entry] : m_clientRequests) {
        if (!entry || !entry->getPeriodicStatus())
            continue;
        ++total;
        if (entry->getUserInfo().sessionId == session)
            ++own;
    }
    if (own >= kMaxSessionPeriodic) {
        return "Too many subscriptions: at most " + std::to_string(kMaxSessionPeriodic) + " per session";
    }
    if (total >= kMaxPeriodic) {
        return "Subscriptions full: at most " + std::to_string(kMaxPeriodic) + " in all";
    }
    return {};
}

// Check and count happen under one lock, so two callers cannot both take the last place. Release
// the reservation once the request is in the map or has failed, or it keeps using up a place.
bool IRequestManager::reservePeriodic(const std::string& session, std::string& refusal) {
    std::unique_lock<std::shared_mutex> guard(m_mutex);
    refusal = periodicRefusal(session);
    if (!refusal.empty())
        return false;
    ++m_periodicReserved[session];
    ++m_periodicReservedCount;
    return true;
}

// The caller must hold m_mutex exclusively. A session without a reservation changes nothing, which
// keeps the total from falling below zero.
void IRequestManager::releasePeriodic(const std::string& session) {
    const auto it = m_periodicReserved.find(session);
    if (it == m_periodicReserved.end())
        return;
    --m_periodicReservedCount;
    if (--it->second == 0)
        m_periodicReserved.erase(it);
}

// Matching entries stay in the map with their count set to 0; the caller must hold m_mutex.
bool IRequestManager::searchClientRequest(std::shared_ptr<ClientRequest> request) {
    bool matched = false;
    for (auto& [uid, entry] : m_clientRequests) {
        if (entry && entry->getUserInfo().sessionId == request->getUserInfo().sessionId &&
            entry->getUrl(false) == request->getUrl(false) && entry->getConnectionId() == request->getConnectionId()) {
            entry->setCount(0);
            matched = true;
        }
    }
    return matched;
}

void IRequestManager::abort(const std::string& sessionId) {
    std::unique_lock<std::shared_mutex> guard(m_mutex);
    for (auto it = m_clientRequests.begin(); it != m_clientRequests.end();) {
        // A copy of the shared pointer, so the request survives the erase and postAbort can still
        // use it. Both hooks run with m_mutex held and must not lock it again.
        auto request = it->second;
        if (request && request->getUserInfo().sessionId == sessionId) {
            preAbort(request);
            it = m_clientRequests.erase(it);
            postAbort(request);
        } else {
            ++it;
        }
    }
}

void IRequestManager::finishPeriodicRequest(std::shared_ptr<ClientRequest> request) {
    std::unique_lock<std::shared_mutex> guard(m_mutex);
    for (auto it = m_clientRequests.begin(); it != m_clientRequests.end();) {
        const auto& entry = it->second;
        if (entry && entry->getUserInfo().sessionId == request->getUserInfo().sessionId &&
            entry->getConnectionId() == request->getConnectionId() && entry->getUrl(false) == request->getUrl(false) &&
            entry->getPeriodicStatus()) {
            it = m_clientRequests.erase(it);
        } else {
            ++it;
        }
    }
}

// Interface and timer are dropped explicitly because another holder of the shared pointer can keep
// a request alive after the map is cleared.
void IRequestManager::stopIRequestManager() {
    std::unique_lock<std::shared_mutex> guard(m_mutex);
    for (auto& [uid, request] : m_clientRequests) {
        if (!request) continue;
        request->stopClientRequest();
        request->setInterface(nullptr);
        request->stopTimer();
        request->deleteTimer();
    }
    m_clientRequests.clear();
}

// For another method, or an empty or invalid body, period and count keep the caller's values.
bool IRequestManager::decodeGetPayload(const JSONRequest& json, float& period, int& count) {
    const std::string body = json.body();
    return json.request() == Permission::eptGet && !body.empty() && validateJson(body, false) &&
           decodePayload(period, count, body);
}

bool IRequestManager::refuseUnready(const std::shared_ptr<ClientRequest>& request, const char* managerName) {
    if (m_initialized && request) {
        return false;
    }
    zek::log::error(ZEK_LOG_LOC, "ClientRequest is null or {} not initialized!", managerName);
    if (request) {
        request->setErrorVector(calder_errors::eInternalError, "Cannot satisfy the request",
                                "Cannot start nullptr request!");
    }
    return true;
}

// The result speaks for period alone: {"period": 10, "count": 1} gives 10, 1 and true, while
// {"count": 1} sets count and returns false. Missing fields leave their variable unchanged. An
// unusable period becomes 15 and returns false; an unusable count becomes -1.
bool IRequestManager::decodePayload(float& period, int& count, const std::string& payload) {
    cJSON* root = zek::parseCJson(payload);
    if (root == nullptr) {
        return false;
    }
    bool result = false;
    if (const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, "period")) {
        const std::string text = zek::cJSON_Compact(item);
        // strtof sets errno on a range error but does not clear it, so an old value would spoil
        // the test.
        errno = 0;
        char* end = nullptr;
        const float value = isJsonNumber(text, false) ? std::strtof(text.c_str(), &end) : 0.0f;
        if (isJsonNumber(text, false) && errno == 0) {
            period = value;
            result = true;
        } else {
            period = 15.0f;
            CALDER_STRETCH_LOG(error_l, "{}: '{}' to float, return {}",
                               errno != 0 ? std::strerror(errno) : "invalid argument", shown(text), 15);
        }
    }
    if (const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, "count")) {
        const std::string text = zek::cJSON_Compact(item);
        errno = 0;
        char* end = nullptr;
        const long long value = isJsonNumber(text, true) ? std::strtoll(text.c_str(), &end, 10) : 0;
        // 3000000000 fits long long but not int, so the range is checked before the cast.
        if (isJsonNumber(text, true) && errno == 0 && value >= std::numeric_limits<int>::min() &&
            value <= std::numeric_limits<int>::max()) {
            count = static_cast<int>(value);
        } else {
            count = -1;
            CALDER_STRETCH_LOG(error_l, "{}: '{}' to int, return {}",
                               isJsonNumber(text, true) ? "out of range" : "invalid argument", shown(text),
                               -1);
        }
    }
    cJSON_Delete(root);
    zek::log::trace(ZEK_LOG_LOC, "Decoded: {} {}", period, count);
    return result;
}

// delay is 0 unless the body has a numeric one; IsInt is needed because rapidjson does not treat 2
// as a double. The return value still concerns period only.
bool IRequestManager::decodePayload(float& period, int& count, double& delay, const std::string& payload) {
    rapidjson::Document document;
    platform::parseJson(document, payload);
    delay = 0;
    if (!document.HasParseError() && document.IsObject()) {
        const auto member = document.FindMember("delay");
        if (member != document.MemberEnd() && (member->value.IsDouble() || member->value.IsInt())) {
            delay = member->value.GetDouble();
        }
    }
    return decodePayload(period, count, payload);
}
