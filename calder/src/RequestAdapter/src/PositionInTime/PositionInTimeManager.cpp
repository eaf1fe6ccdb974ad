#include "PositionInTime/PositionInTimeManager.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "AdvancedBasicMessage/PositionBasicMessages.h"
#include "AdvancedMessageTemplates/PositionProperty.h"
#include "IFirmwareAdapter.h"
#include "JSONRequest.h"
#include "MessageManager.h"
#include "UserManagement.h"
#include "logger/log.h"
#include "platform/BoundedJson.h"

using position_in_time::Data;

namespace {

const std::string kPitNotSatisfied = "Cannot satisfy the request";
const std::string kPitReturnError = "Position in time return error";
const std::string kPitPositionUrl = "/status/message/position";

std::string pitText(const TValue& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return {buffer.GetString(), buffer.GetSize()};
}

void pitRefuse(const std::shared_ptr<ClientRequest>& request, const std::string& key) {
    request->setErrorVector(calder_errors::eBadRequest, kPitNotSatisfied, "Invalid permission for: " + key);
}

bool pitOutOfRange(const std::shared_ptr<ClientRequest>& request, const std::string& key) {
    request->setErrorVector(calder_errors::eBadRequest, kPitReturnError, "value out of range: " + key);
    return false;
}

void pitSucceed(const std::shared_ptr<ClientRequest>& request) {
    request->setErrorVector(calder_errors::eOk, "Success", "");
}

bool pitComplete(const std::shared_ptr<ClientRequest>& request, bool ok) {
    request->onComplete();
    return ok;
}

std::uint16_t pitMethod(const std::shared_ptr<ClientRequest>& request) {
    const auto json = request->getJson();
    return json ? json->request() : 0;
}

std::string pitBody(const std::shared_ptr<ClientRequest>& request) {
    const auto json = request->getJson();
    return json ? json->body() : std::string();
}

// The body's top-level value; null when it does not parse.
const TValue* pitParse(TDocument& document, const std::string& body) {
    platform::parseJson(document, body);
    return document.HasParseError() ? nullptr : &document;
}

}  // namespace

namespace position_in_time {

Data::Data() : m_positions(std::make_shared<Ring>(kDefaultCapacity)) {}

void Data::onNewReceiverGeoPosition(const almanac_data::Position::_GEO& position) {
    if (!position.valid) {
        zek::log::error(ZEK_LOG_LOC, "!!!!!!!!!!!!!!!!! Invalid data has arrived");
        return;
    }
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    {
        std::lock_guard<std::mutex> guard(m_dataMutex);
        // A ring of capacity 0 keeps nothing.
        if (m_positions->capacity().capacity() > 0) {
            m_positions->push_back(Value{static_cast<std::int64_t>(now), position});
        }
    }
    zek::log::error(ZEK_LOG_LOC, "@@@@@@@@@@@@@@@@@ NEW POSITION: LAT: {} LON: {}", position.lat, position.lon);
}

}  // namespace position_in_time

PositionInTimeManager::PositionInTimeManager(TemplateManager& templates, IFirmwareAdapter* link,
                                             CMessageManager* messages)
    : m_messageManager(messages), m_templateManager(templates), m_tolkManager(link) {}

PositionInTimeManager::~PositionInTimeManager() {
    std::lock_guard<std::mutex> guard(m_userDataMutex);
    m_userData.clear();
}

std::shared_ptr<Data> PositionInTimeManager::getUserDataPtr(const std::string& sessionId) {
    std::lock_guard<std::mutex> guard(m_userDataMutex);
    auto it = m_userData.find(sessionId);
    if (it == m_userData.end()) {
        // A store lives as long as its session: those of ended sessions go before a new one is
        // made, so the stores are never more than the live sessions (and the one without).
        const auto users = UserManagement::instance();
        for (auto old = m_userData.begin(); old != m_userData.end();) {
            if (!old->first.empty() && !users->isUserActive(old->first)) {
                old = m_userData.erase(old);
            } else {
                ++old;
            }
        }
        it = m_userData.emplace(sessionId, std::make_shared<Data>()).first;
    }
    return it->second;
}

std::size_t PositionInTimeManager::storeCount() {
    std::lock_guard<std::mutex> guard(m_userDataMutex);
    return m_userData.size();
}

bool PositionInTimeManager::handleSetting(std::shared_ptr<ClientRequest>& request, const std::string& key,
                                          std::string (*read)(const Data&), Setter set) {
    const auto data = getUserDataPtr(request->getUserInfo().sessionId);
    switch (pitMethod(request)) {
    case Permission::eptGet: {
        std::lock_guard<std::mutex> guard(data->m_dataMutex);
        request->setResult(read(*data));
        return pitComplete(request, true);
    }
    case Permission::eptPost: {
        TDocument document;
        const bool ok = (this->*set)(pitParse(document, pitBody(request)), data, request);
        if (ok) pitSucceed(request);
        return pitComplete(request, ok);
    }
    default:
        pitRefuse(request, key);
        return pitComplete(request, false);
    }
}

bool PositionInTimeManager::handleEnable(std::shared_ptr<ClientRequest>& request) {
    return handleSetting(
        request, "enable", [](const Data& d) { return std::string(d.m_enabled ? "true" : "false"); },
        &PositionInTimeManager::setEnable);
}

bool PositionInTimeManager::handlePeriod(std::shared_ptr<ClientRequest>& request) {
    return handleSetting(
        request, "period", [](const Data& d) { return std::to_string(d.m_periodMs); }, &PositionInTimeManager::setPeriod);
}

bool PositionInTimeManager::handleCacheSize(std::shared_ptr<ClientRequest>& request) {
    return handleSetting(
        request, "cacheSize",
        [](const Data& d) { return std::to_string(static_cast<std::int32_t>(d.m_positions->capacity().capacity())); },
        &PositionInTimeManager::setCacheSize);
}

bool PositionInTimeManager::handleCache(std::shared_ptr<ClientRequest>& request) {
    const auto data = getUserDataPtr(request->getUserInfo().sessionId);
    switch (pitMethod(request)) {
    case Permission::eptGet: {
        std::lock_guard<std::mutex> guard(data->m_dataMutex);
        request->setResult(renderRange(*data->m_positions, 0, data->m_positions->size()));
        return pitComplete(request, true);
    }
    case Permission::eptDelete: {
        {
            std::lock_guard<std::mutex> guard(data->m_dataMutex);
            data->m_positions->clear();
        }
        pitSucceed(request);
        return pitComplete(request, true);
    }
    default:
        pitRefuse(request, "cache");
        return pitComplete(request, false);
    }
}

bool PositionInTimeManager::handleStream(std::shared_ptr<ClientRequest>& request) {
    const auto data = getUserDataPtr(request->getUserInfo().sessionId);
    if (pitMethod(request) != Permission::eptGet) {
        pitRefuse(request, "cache");
        return pitComplete(request, false);
    }
    std::lock_guard<std::mutex> guard(data->m_dataMutex);
    const auto& ring = *data->m_positions;
    request->setResult(ring.empty() ? "[]" : renderRange(ring, ring.size() - 1, 1));
    return pitComplete(request, true);
}

bool PositionInTimeManager::handlePositionInTime(std::shared_ptr<ClientRequest>& request) {
    const auto data = getUserDataPtr(request->getUserInfo().sessionId);
    if (pitMethod(request) != Permission::eptGet) {
        const bool ok = applyObject(data, request);
        if (ok) pitSucceed(request);
        return pitComplete(request, ok);
    }
    TDocument document;
    document.SetObject();
    auto& allocator = document.GetAllocator();
    {
        std::lock_guard<std::mutex> guard(data->m_dataMutex);
        document.AddMember("enable", data->m_enabled, allocator);
        document.AddMember("period", data->m_periodMs, allocator);
        document.AddMember("cacheSize", static_cast<std::int32_t>(data->m_positions->capacity().capacity()), allocator);
        TValue cache(rapidjson::kArrayType);
        for (const auto& value : *data->m_positions) {
            TValue one;
            getValueRapidJson(value, document, one);
            cache.PushBack(one, allocator);
        }
        document.AddMember("cache", cache, allocator);
    }
    request->setResult(pitText(document));
    return pitComplete(request, true);
}

bool PositionInTimeManager::handleCachePagination(std::shared_ptr<ClientRequest>& request, int page, int pageSize) {
    const auto data = getUserDataPtr(request->getUserInfo().sessionId);
    // Page and size count from 1; 0 would divide by zero.
    if (page < 1 || pageSize < 1) {
        request->setErrorVector(calder_errors::eBadRequest, kPitNotSatisfied, "Invalid parameters");
        return pitComplete(request, false);
    }
    TDocument document;
    {
        std::lock_guard<std::mutex> guard(data->m_dataMutex);
        getStreamPagination(*data->m_positions, document, page, pageSize);
    }
    request->setResult(pitText(document));
    return pitComplete(request, true);
}

void PositionInTimeManager::getStreamPagination(const Data::Ring& ring, TDocument& document, int page,
                                                int pageSize) {
    document.SetArray();
    const std::size_t stored = ring.size();
    if (stored == 0) {
        return;
    }
    const auto size = static_cast<std::size_t>(pageSize);
    // The newest index of the page; the unfilled page answers the newest positions.
    std::size_t newest = stored - 1;
    std::size_t count = std::min(size, stored);
    if (stored / size >= static_cast<std::size_t>(page)) {
        newest = stored - 1 - (static_cast<std::size_t>(page) - 1) * size;
        count = size;
    } else {
        zek::log::trace(ZEK_LOG_LOC, "page required is not filled in cache");
    }
    auto& allocator = document.GetAllocator();
    for (std::size_t i = 0; i < count; ++i) {
        TValue one;
        getValueRapidJson(ring[newest - i], document, one);
        document.PushBack(one, allocator);
    }
}

std::string PositionInTimeManager::renderRange(const Data::Ring& ring, std::size_t first, std::size_t count) {
    TDocument document;
    document.SetArray();
    auto& allocator = document.GetAllocator();
    for (std::size_t i = 0; i < count; ++i) {
        TValue one;
        getValueRapidJson(ring[first + i], document, one);
        document.PushBack(one, allocator);
    }
    return pitText(document);
}

void PositionInTimeManager::getValueRapidJson(const Data::Value& value, TDocument& document, TValue& out) {
    auto& allocator = document.GetAllocator();
    out.SetObject();
    out.AddMember("time", static_cast<std::int64_t>(value.time), allocator);
    TValue latitude;
    TValue longitude;
    position_property_funcs::radiansToDegreesJSON(document, latitude, value.position.lat, true);
    position_property_funcs::radiansToDegreesJSON(document, longitude, value.position.lon, false);
    out.AddMember("latitude", latitude, allocator);
    out.AddMember("longitude", longitude, allocator);
    out.AddMember("height", position_message_funcs::roundNumberOfDecimals(value.position.alt, 4), allocator);
    const std::string type = almanac_data::solutionTypeToString(value.position.solType);
    out.AddMember("solutionType", TValue(type.c_str(), allocator), allocator);
    zek::log::info(ZEK_LOG_LOC, "{}", pitText(out));
}

bool PositionInTimeManager::setEnable(const TValue* value, const std::shared_ptr<Data>& data,
                                      const std::shared_ptr<ClientRequest>& request) {
    if (value == nullptr || !value->IsBool()) {
        return pitOutOfRange(request, "enable");
    }
    const bool enable = value->GetBool();
    {
        std::lock_guard<std::mutex> guard(data->m_dataMutex);
        if (data->m_enabled == enable) {
            return true;
        }
        data->m_enabled = enable;
    }
    // Without the lock: the message manager may run parts of the request on this thread.
    if (enable ? startCollecting(data, request) : stopCollecting(data, request)) {
        return true;
    }
    request->setErrorVector(calder_errors::eBadRequest, kPitReturnError,
                            enable ? "Failed to start position collecting" : "Failed to stop position collecting");
    return false;
}

bool PositionInTimeManager::setPeriod(const TValue* value, const std::shared_ptr<Data>& data,
                                      const std::shared_ptr<ClientRequest>& request) {
    if (value == nullptr || !value->IsInt()) {
        return pitOutOfRange(request, "period");
    }
    std::lock_guard<std::mutex> guard(data->m_dataMutex);
    data->m_periodMs = value->GetInt();
    return true;
}

bool PositionInTimeManager::setCacheSize(const TValue* value, const std::shared_ptr<Data>& data,
                                         const std::shared_ptr<ClientRequest>& request) {
    if (value == nullptr || !value->IsInt() || value->GetInt() < 0 || value->GetInt() > Data::kMaxCapacity) {
        return pitOutOfRange(request, "cacheSize");
    }
    std::lock_guard<std::mutex> guard(data->m_dataMutex);
    // Drops the oldest positions when the ring holds more than the new capacity.
    data->m_positions->rset_capacity(static_cast<Data::Ring::size_type>(value->GetInt()));
    return true;
}

bool PositionInTimeManager::applyObject(const std::shared_ptr<Data>& data,
                                        const std::shared_ptr<ClientRequest>& request) {
    TDocument document;
    const TValue* body = pitParse(document, pitBody(request));
    if (body == nullptr || !body->IsObject()) {
        request->setErrorVector(calder_errors::eBadRequest, kPitNotSatisfied, "Invalid parameters");
        return false;
    }
    const auto method = pitMethod(request);
    bool ok = true;
    for (auto member = body->MemberBegin(); member != body->MemberEnd(); ++member) {
        const std::string name(member->name.GetString(), member->name.GetStringLength());
        bool result = false;
        if (name == "enable" || name == "period" || name == "cacheSize") {
            if (method != Permission::eptPost) {
                pitRefuse(request, name);
            } else if (name == "enable") {
                result = setEnable(&member->value, data, request);
            } else if (name == "period") {
                result = setPeriod(&member->value, data, request);
            } else {
                result = setCacheSize(&member->value, data, request);
            }
        } else if (name == "cache") {
            if (method == Permission::eptDelete) {
                std::lock_guard<std::mutex> guard(data->m_dataMutex);
                data->m_positions->clear();
                result = true;
            } else {
                pitRefuse(request, name);
            }
        } else {
            request->setErrorVector(calder_errors::eBadRequest, kPitNotSatisfied, "Invalid key for: " + name);
        }
        ok = ok && result;
    }
    return ok;
}

bool PositionInTimeManager::startCollecting(const std::shared_ptr<Data>& data,
                                            const std::shared_ptr<ClientRequest>& request) {
    std::int32_t periodMs = Data::kDefaultPeriodMs;
    {
        std::lock_guard<std::mutex> guard(data->m_dataMutex);
        periodMs = data->m_periodMs;
    }
    std::string body;
    try {
        body = fmt::format("{{\"period\" : {}}}", periodMs / 1000);
    } catch (const std::exception&) {
        zek::log::error(ZEK_LOG_LOC, "Failed to build the request body for collecting status data");
        return false;
    }
    return sendInternalRequest(body, data, request);
}

bool PositionInTimeManager::stopCollecting(const std::shared_ptr<Data>& data,
                                           const std::shared_ptr<ClientRequest>& request) {
    return sendInternalRequest("{\"count\" : 0}", data, request);
}

bool PositionInTimeManager::sendInternalRequest(const std::string& body, const std::shared_ptr<Data>& data,
                                                const std::shared_ptr<ClientRequest>& request) {
    try {
        zek::log::info(ZEK_LOG_LOC, "Preparing a GET request to obtain the command message");
        auto json = std::make_shared<JSONRequest>(kPitPositionUrl, "GET", body);
        if (!json->isInitialized()) {
            zek::log::error(ZEK_LOG_LOC, "Cannot initialize an instance of JSONRequest");
            return false;
        }
        if (m_messageManager == nullptr || m_tolkManager == nullptr) {
            zek::log::error(ZEK_LOG_LOC, "No message manager to collect positions");
            return false;
        }
        const UserInfo& user = request->getUserInfo();
        auto interface = std::make_shared<PositionInTimeReceiverInterface>(UserInfo(user.user, user.sessionId));
        auto internal = std::make_shared<ClientRequest>(json, interface);
        internal->setIOService(m_tolkManager->getIOService());
        std::weak_ptr<Data> store = data;
        TGeoPositionSlot handler([store](const almanac_data::Position::_GEO& position) {
            if (const auto strong = store.lock()) {
                strong->onNewReceiverGeoPosition(position);
            }
        });
        internal->setTemplate(PositionInTimeTemplate::constructTemplate(user.user, handler));
        // A refused request starts no collection: the enable answer says so.
        return m_messageManager->addClientRequest(internal);
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {}", e.what(), __LINE__);
        return false;
    }
}
