// The base of every object the web API addresses (receiver settings, radio settings, messages)
// and of their parameters: name, read and Alt kinds, value cache with its time-out, output
// period, reply countdown, client list and access rights.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <rapidjson/document.h>

#include "CountingAllocator.h"
#include "Permission.h"

struct cJSON;

using TDocument =
    rapidjson::GenericDocument<rapidjson::UTF8<char>, CountingAllocator, rapidjson::CrtAllocator>;
using TValue = rapidjson::GenericValue<rapidjson::UTF8<char>, CountingAllocator>;

// The receiver's settings stamp (a file whose time Brandel moves, before it answers, with every
// command that may change a setting), as calder last saw it. A receiver setting cached before the
// stamp last moved is read again, so a change on any terminal reaches the web's next read without
// one more read on the link.
class ReceiverChanges {
  public:
    static ReceiverChanges& instance();
    // Empty: no stamp (a receiver on another host): the time-outs alone bound the cache.
    void setPath(std::string path);
    // Looks at the stamp: the epoch, one further when the stamp moved since the last look.
    std::uint64_t observe();
    std::uint64_t epoch() const { return m_epoch.load(std::memory_order_acquire); }

  private:
    std::mutex m_mutex;
    std::string m_path;
    std::string m_seen;
    std::atomic<std::uint64_t> m_epoch{1};
};

class TBasicParam {
  public:
    TBasicParam() = default;
    virtual ~TBasicParam() = default;

    virtual void getRapidJsonValue(TDocument& doc, TValue& value, const std::string& replyText);
    virtual void getRapidJsonValue(TDocument& doc, TValue& value, cJSON* item);
    virtual std::string get_receiver_model() const { return {}; }
    virtual bool toTOLK(const std::string& in, std::string& out);
    virtual void dump() {}
    virtual bool getMerge() { return false; }
    virtual void setMerge(bool) {}

    void setName(const std::string& name) { m_name = name; }
    std::string getName() const { return m_name; }
    const std::string& name() const { return m_name; }
    void addParameter(std::shared_ptr<TBasicParam> p) { m_children.push_back(std::move(p)); }
    std::vector<std::shared_ptr<TBasicParam>> getParameters() const { return m_children; }
    // The children without a copy, for the renderers' hot paths.
    const std::vector<std::shared_ptr<TBasicParam>>& children() const { return m_children; }

  private:
    std::string m_name;
    std::vector<std::shared_ptr<TBasicParam>> m_children;
};

class TBasicObject {
  public:
    // The values are fixed: callers pass them as numbers.
    enum ECommandType {
        ectNone = 0,
        ectCreate = 1,
        ectDm = 2,
        ectEm = 3,
        ectEvent = 4,
        ectInit = 7,
        ectList = 8,
        ectOut = 9,
        ectPrint = 10,
        ectRemove = 12,
        ectSet = 13,
        ectLset = 14
    };

    TBasicObject();
    TBasicObject(const TBasicObject&) = default;
    TBasicObject& operator=(const TBasicObject&) = default;
    virtual ~TBasicObject() = default;

    virtual void setValue(const std::string& value);
    virtual std::string getValue() { return m_value; }
    virtual void setFriendlyName(const std::string&) {}
    virtual std::string getFriendlyName() { return {}; }
    virtual void setExportByDefault(const std::string&) {}
    virtual std::string getExportByDefault() { return {}; }
    virtual void setImportByDefault(const std::string&) {}
    virtual std::string getImportByDefault() { return {}; }
    virtual void setReadOnly(const std::string&) {}
    virtual std::string getReadOnly() { return {}; }
    virtual void setWriteOnly(const std::string&) {}
    virtual std::string getWriteOnly() { return {}; }
    virtual std::string getTOLKCommand() { return {}; }
    virtual std::vector<std::string> getTOLKString(ECommandType command, const std::string& objectName,
                                                   const std::string& value, const std::string& requestBody,
                                                   std::string& replyTag, std::string& errorText, std::string instance,
                                                   const std::string& portPath, const std::string& sessionId) = 0;
    // The receiver has taken a write of this object with value: what the object keeps of it is
    // kept now, never before. False when it cannot be kept (errorText says why).
    virtual bool takeWritten(const std::string& /*value*/, std::string& /*errorText*/) { return true; }
    virtual void dump() {}
    virtual bool isMergeable() { return false; }
    // Valid from a stored value until invalidated or, with a time-out, until older than it; "-1"
    // (no time-out) is for values calder itself holds.
    virtual bool isCacheValid();
    virtual void setTimeout(const std::string& text);
    virtual bool setTimeout(const float& seconds);
    virtual bool updateTimeout(const float& seconds);
    virtual void getRapidJsonValue(TDocument& doc, TValue& value);
    virtual void getRapidJsonValue(TDocument& doc, TValue& value, int position);

    void setName(const std::string& name) { m_name = name; }
    std::string getName() const { return m_name; }
    bool getSupported() const { return m_supported; }
    void setSupported(bool supported);
    float getPeriod() const { return m_period; }
    bool setPeriod(float period);
    bool setPeriod(const std::string& text);
    void setPredefinedPeriod(float period) { m_predefinedPeriod = period; }
    bool setPredefinedPeriod(const std::string& text);
    float getPredefinedPeriod() const { return m_predefinedPeriod; }
    ECommandType getRequest() const { return m_request; }
    void setRequest(const std::string& text);
    int getAlt() const { return m_alt; }
    void setAlt(const std::string& text);
    void setHidden(bool hidden) { m_hidden = hidden; }
    bool isHidden() const { return m_hidden; }
    void setRcvEnabled(bool enabled) { m_rcvEnabled = enabled; }
    bool isRcvEnabled() const { return m_rcvEnabled; }
    std::vector<std::shared_ptr<TBasicParam>> getParameters() const { return m_parameters; }
    const std::vector<std::shared_ptr<TBasicParam>>& parameters() const { return m_parameters; }
    std::shared_ptr<Permission> getPermission() const { return m_permission; }
    void setPermission(std::shared_ptr<Permission> permission) { m_permission = std::move(permission); }
    // Merges a one-child parameter into the one already held under its name.
    bool addParameter(std::shared_ptr<TBasicParam> p);
    int decrementResponseCounter() { return --m_responseCounter; }
    int getResponseCounter() const { return m_responseCounter; }

    void validateCache();
    void invalidateCache();
    // The value just stored was read under this epoch of the receiver's settings (a read that
    // started before a change may answer after it).
    void readUnder(std::uint64_t epoch) { m_readEpoch = epoch; }
    // A value the receiver holds: a move of the receiver's settings stamp makes it stale.
    void setFollowsReceiver(bool follows) { m_followsReceiver = follows; }
    // Milliseconds; -1 without a time-out.
    long long getTimeoutMs() const;

    void addClientId(int id);
    bool isClientPresent(int id);
    void deleteClientID(int id);
    void printClientList();
    std::vector<int> getClientList() const { return m_clientList; }
    bool isClientListEmpty() const { return m_clientList.empty(); }

  protected:
    std::vector<std::shared_ptr<TBasicParam>> m_parameters;
    std::string m_name;
    std::string m_value;
    bool m_supported = true;
    float m_period = 0.1F;
    float m_predefinedPeriod = 1.0F;
    std::shared_ptr<Permission> m_permission;
    int m_responseCounter = 0;
    std::vector<int> m_clientList;
    ECommandType m_request = ectPrint;
    int m_alt = -1;
    boost::posix_time::time_duration m_timeout;
    boost::posix_time::ptime m_cacheStamp;
    bool m_hidden = false;
    bool m_rcvEnabled = true;
    boost::posix_time::ptime m_invalidStamp;
    bool m_followsReceiver = false;
    std::uint64_t m_readEpoch = 0;
};

namespace zek::calder::convert {
// Whole-text conversions of the definition files' numbers; false on anything else.
bool toInt(const std::string& text, int& out, std::string* why = nullptr);
bool toFloat(const std::string& text, float& out, std::string* why = nullptr);
// Milliseconds of a period in seconds, refused when not whole.
bool wholeMillis(float x, long long& out);
}  // namespace zek::calder::convert
