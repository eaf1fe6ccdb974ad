// Position in time: per login session, the receiver's geodetic positions over time in a bounded
// ring, collected through the message manager, and the endpoints' handlers that serve the ring and
// its three settings (collection on or off, period, capacity).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <boost/circular_buffer.hpp>

#include "AdvancedMessageTemplates/almanac_data.h"
#include "ClientRequest.h"
#include "IReceiveInterface.h"
#include "TBasicObject.h"

class CMessageManager;
class IFirmwareAdapter;
class TemplateManager;

namespace position_in_time {

// The store of one session.
class Data {
  public:
    struct Value {
        std::int64_t time = 0;  // seconds since 1970 when the position arrived
        almanac_data::Position::_GEO position;
    };
    using Ring = boost::circular_buffer_space_optimized<Value>;

    static constexpr std::int32_t kDefaultPeriodMs = 1000;
    static constexpr std::uint32_t kDefaultCapacity = 3600;
    // A day of positions at one a second; larger capacities are refused.
    static constexpr std::int64_t kMaxCapacity = 86400;

    Data();
    void onNewReceiverGeoPosition(const almanac_data::Position::_GEO& position);

    bool m_enabled = false;
    std::int32_t m_periodMs = kDefaultPeriodMs;
    std::shared_ptr<Ring> m_positions;
    std::mutex m_dataMutex;
};

}  // namespace position_in_time

// The client of the internal collection requests: nobody reads their answers.
class PositionInTimeReceiverInterface : public IReceiveInterface {
  public:
    explicit PositionInTimeReceiverInterface(const UserInfo& info) : IReceiveInterface(info) {}
    bool send(const std::string&, const std::string&, Permission::EPermissionType) override { return true; }
    bool sendError(const ErrorStructVector&, const std::string&) override { return true; }
    using IReceiveInterface::send;
};

class PositionInTimeManager {
  public:
    PositionInTimeManager(TemplateManager& templates, IFirmwareAdapter* link, CMessageManager* messages);
    ~PositionInTimeManager();
    PositionInTimeManager(const PositionInTimeManager&) = delete;
    PositionInTimeManager& operator=(const PositionInTimeManager&) = delete;

    // Each sets the request's result or error records, completes it, and says whether every step
    // succeeded.
    bool handlePositionInTime(std::shared_ptr<ClientRequest>& request);
    bool handleEnable(std::shared_ptr<ClientRequest>& request);
    bool handlePeriod(std::shared_ptr<ClientRequest>& request);
    bool handleCacheSize(std::shared_ptr<ClientRequest>& request);
    bool handleCache(std::shared_ptr<ClientRequest>& request);
    bool handleStream(std::shared_ptr<ClientRequest>& request);
    // Page 1 holds the newest pageSize positions, newest first.
    bool handleCachePagination(std::shared_ptr<ClientRequest>& request, int page, int pageSize);

    // The session's store, made on its first use.
    std::shared_ptr<position_in_time::Data> getUserDataPtr(const std::string& sessionId);
    std::size_t storeCount();

  private:
    bool startCollecting(const std::shared_ptr<position_in_time::Data>& data,
                         const std::shared_ptr<ClientRequest>& request);
    bool stopCollecting(const std::shared_ptr<position_in_time::Data>& data,
                        const std::shared_ptr<ClientRequest>& request);
    bool sendInternalRequest(const std::string& body, const std::shared_ptr<position_in_time::Data>& data,
                             const std::shared_ptr<ClientRequest>& request);

    using Setter = bool (PositionInTimeManager::*)(const TValue*, const std::shared_ptr<position_in_time::Data>&,
                                                   const std::shared_ptr<ClientRequest>&);
    // GET reads the setting, POST sets it from the body, other methods are refused.
    bool handleSetting(std::shared_ptr<ClientRequest>& request, const std::string& key,
                       std::string (*read)(const position_in_time::Data&), Setter set);
    bool setEnable(const TValue* value, const std::shared_ptr<position_in_time::Data>& data,
                   const std::shared_ptr<ClientRequest>& request);
    bool setPeriod(const TValue* value, const std::shared_ptr<position_in_time::Data>& data,
                   const std::shared_ptr<ClientRequest>& request);
    bool setCacheSize(const TValue* value, const std::shared_ptr<position_in_time::Data>& data,
                      const std::shared_ptr<ClientRequest>& request);
    bool applyObject(const std::shared_ptr<position_in_time::Data>& data,
                     const std::shared_ptr<ClientRequest>& request);

    void getValueRapidJson(const position_in_time::Data::Value& value, TDocument& document, TValue& out);
    // count positions of the ring from index first on, oldest first, as a JSON array text.
    std::string renderRange(const position_in_time::Data::Ring& ring, std::size_t first, std::size_t count);
    void getStreamPagination(const position_in_time::Data::Ring& ring, TDocument& document, int page, int pageSize);

    CMessageManager* m_messageManager;
    [[maybe_unused]] TemplateManager& m_templateManager;
    IFirmwareAdapter* m_tolkManager;
    std::map<std::string, std::shared_ptr<position_in_time::Data>> m_userData;
    std::mutex m_userDataMutex;
};
