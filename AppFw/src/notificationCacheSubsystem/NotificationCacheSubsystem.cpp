/*
 * Stores the newest notification of a type so that a later caller can fetch it, and builds three
 * log-head messages itself. initialize builds those first and then observes the ZEK and NMEA
 * centres, whose posts arrive in handleNotification. That method drops events, puts DT and dt into
 * two rings and the rest into one slot per type; getNotification makes the same choice when
 * reading. One non-recursive mutex guards slots and rings, so nothing that holds it may call back
 * into these methods. uninitialize detaches the observer before it lets go of the centres.
 */
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "zekMessages/ZekMsgBuilders.h"

#ifndef BRANDEL_SOURCE_REVISION
// Used when the build does not define the macro; PM then reports this text as rcv/ver/hash/main.
#define BRANDEL_SOURCE_REVISION "0000000000000000000000000000000000000000"
#endif
#ifndef BRANDEL_VERSION
#define BRANDEL_VERSION "unknown"
#endif

using util::notification::TYPE;

namespace {

// These two types differ in case alone and have separate rings, so a DT lookup cannot return a dt
// message.
constexpr TYPE kDT = util::notification::RVS_DT;
constexpr TYPE kdt = util::notification::RVS_dt;

// Events: a late reader must never get an old one.
bool isUncached(TYPE t) {
    using namespace util::notification;
    switch (t) {
        case NO_TYPE:
        case RVS_BD:
        case RVS_Bd:
        case RVS_BE:
        case RVS_EV:
        case RVS_SD:
        case RVS_wd:
        case RVS_AV:
            return true;
        default:
            return false;
    }
}

// The status of getString is dropped, so a key that cannot be read is not reported here and does
// not stop the PM message from being built.
std::string configValue(ConfigUtil& config, const std::string& key) {
    std::string value;
    config.getString(key, value);
    return value;
}

}  // namespace

// After ten pushes head is back at 0, and the eleventh overwrites entry 0. So head marks the
// oldest entry once the ring is full, and the next empty slot before that.
void NotificationCacheSubsystem::Ring::push(const Entry& n) {
    entries[head] = n;  // replaces (and releases) the oldest
    head = (head + 1) % kTimeTaggedDepth;
}

NotificationCacheSubsystem::NotificationCacheSubsystem()
    : _logger(DebugLogger::getInstance().getLogger("NotificationCache")),
      _observer(*this, &NotificationCacheSubsystem::handleNotification) {}

// The destructor is protected in the header, so owners hold the object in a Poco::AutoPtr and it
// ends with its last reference.
NotificationCacheSubsystem::~NotificationCacheSubsystem() = default;

const char* NotificationCacheSubsystem::name() const {
    return "NotificationCache";
}

void NotificationCacheSubsystem::initialize(Poco::Util::Application&) {
    _logger.information("initialize");
    // Runs before the observer is added, so RV, MF and PM are in place before the first post from
    // a centre arrives.
    generateStaticNotifications();
    auto& config = ConfigUtil::getInstance();
    if (config.getNotificationCenter(eMsgType::ZEK, _zekCenter) == 0)
        _zekCenter->addObserver(_observer);
    // The two centres are independent: if one is not available, the other is still observed.
    if (config.getNotificationCenter(eMsgType::NMEA, _nmeaCenter) == 0)
        _nmeaCenter->addObserver(_observer);
}

void NotificationCacheSubsystem::uninitialize() {
    _logger.information("uninitialize");
    // The null checks cover a centre that initialize did not get, and also a second call after the
    // resets below.
    if (_zekCenter)
        _zekCenter->removeObserver(_observer);
    if (_nmeaCenter)
        _nmeaCenter->removeObserver(_observer);
    _zekCenter.reset();
    _nmeaCenter.reset();
}

void NotificationCacheSubsystem::handleNotification(const Poco::AutoPtr<MsgNotification>& notification) {
    if (_logger.trace())
        _logger.trace("handleNotification");
    // Posts and lookups may come from different threads. The guard also frees the mutex when the
    // null check below throws.
    std::lock_guard lock(_mutex);
    if (notification.isNull())
        throw Poco::NullPointerException();
    const TYPE type = notification->getType();
    if (isUncached(type))
        return;
    if (type == kDT)
        return _dt.push(notification);
    // The rings take each message as it comes, without the text comparison below, because a lookup
    // needs the entry of one exact time stamp.
    if (type == kdt)
        return _dtLower.push(notification);

    // Known types index the array directly. For others the map's operator[] creates an empty entry
    // on first use, and the reference to it stays valid for the assignment below.
    Entry& slot = type <= util::notification::kLastType ? _byType[type] : _cache[type];
    // An unchanged text keeps the older notification with its first time stamp.
    if (slot.isNull() || slot->getMessage() != notification->getMessage())
        slot = notification;
}

NotificationCacheSubsystem::Entry NotificationCacheSubsystem::findTimeTagged(const Ring& ring,
                                                                             long long key) const {
    // Every lookup of a ring that is not full yet meets its empty slots: while DT or dt is
    // subscribed without a tilt sensor that is every epoch, so it is said once a stretch.
    bool empty = false;
    Entry found;
    // Starts at the oldest entry, so of two with the same time stamp the older is returned. In a
    // ring with three pushes head is 3: slots 3 to 9 are empty and come first, then 0 to 2 are
    // compared.
    for (std::size_t i = 0; i < kTimeTaggedDepth && found.isNull(); ++i) {
        const Entry& e = ring.entries[(ring.head + i) % kTimeTaggedDepth];
        if (e.isNull())
            empty = true;
        else if (e->getTimestamp().epochMicroseconds() == key)
            found = e;
    }
    if (empty) {
        // The warning depends on occur(), so a run of lookups in a ring that is still filling does
        // not write one line per lookup.
        if (ring.emptySlots.occur())
            _logger.warning("Null DT/dt message occurred");
    } else if (const auto lookups = ring.emptySlots.end(); lookups > 0) {
        _logger.warning(fmt::format("Null DT/dt message occurred in {} lookups; the ring is full now", lookups));
    }
    // Null when no entry has exactly this time stamp; there is no search for the nearest one.
    return found;
}

Poco::AutoPtr<MsgNotification> NotificationCacheSubsystem::getNotification(TYPE type, long long key) const {
    if (_logger.trace())
        _logger.trace("getNotification");
    std::lock_guard lock(_mutex);
    if (type == kDT)
        return findTimeTagged(_dt, key);
    if (type == kdt)
        return findTimeTagged(_dtLower, key);
    if (type <= util::notification::kLastType)
        return _byType[type];
    // find is used because operator[] would insert an empty entry for a type that was merely asked
    // for.
    auto it = _cache.find(type);
    return it == _cache.end() ? Entry() : it->second;
}

// Readers get null until the next post of this type. The same text is then stored again with its
// new time stamp, because the slot is empty. The DT and dt rings are not touched.
void NotificationCacheSubsystem::invalidateNotification(TYPE type) {
    std::lock_guard lock(_mutex);
    if (type <= util::notification::kLastType)
        _byType[type] = nullptr;
    else
        _cache.erase(type);
}

void NotificationCacheSubsystem::generateStaticNotifications() {
    _logger.debug("generateStaticNotifications");
    TOLK::RVFileIdZekMsg rv;
    std::string model;
    // An unreadable model is logged and the RV message is still made with the builder's own text;
    // so it is for a model without "Telmar" in its name.
    if (ConfigUtil::getInstance().getString("par.rcv.model", model) != 0)
        _logger.error("Error getting receiver model from config file");
    else if (model.find("Telmar") != std::string::npos)
        rv.text = " RVS Telmar Receiver Log File";
    rv.generateZekMessage();
    // The temporary AutoPtr takes over the new object's first reference and the cache adds its
    // own, so nothing is deleted by hand.
    handleNotification(new ZekNotification<194>(std::move(rv.zekMsg), Poco::Timestamp()));
    handleNotification(new ZekNotification<200>("MF009RV010008F\n", Poco::Timestamp()));
    generatePmNotification();
}

void NotificationCacheSubsystem::generatePmNotification() {
    _logger.debug("generatePmNotification");
    auto& config = ConfigUtil::getInstance();
    const auto quoted = [](const std::string& v) { return "\"" + v + "\""; };
    // Doubled braces are literal ones in fmt. With inputs 1, 2, 3 and receiver values 4, 5, 6 the
    // result is {ant={1,2,3,{4,5,6}}}.
    const std::string antenna =
        fmt::format("{{ant={{{},{},{},{{{},{},{}}}}}}}", configValue(config, "par.ant.inp"),
                    configValue(config, "par.ant.curinp"), configValue(config, "par.ant.dc"),
                    configValue(config, "par.ant.rcv.inp"), configValue(config, "par.ant.rcv.curinp"),
                    configValue(config, "par.ant.rcv.dc"));
    // The order here is the order in the log head. Text values are quoted; the current base
    // antenna and the antenna group go out bare.
    const std::pair<const char*, std::string> items[] = {
        {"rcv/ver/hash/main", quoted(BRANDEL_SOURCE_REVISION)},
        {"rcv/ver/main", quoted(BRANDEL_VERSION)},
        {"rcv/ver/board", quoted(configValue(config, "par.rcv.ver.board"))},
        {"rcv/sn", quoted(configValue(config, "par.rcv.sn"))},
        {"rcv/id", quoted(configValue(config, "par.rcv.id"))},
        {"rcv/vendor", quoted(configValue(config, "par.rcv.vendor"))},
        {"par/rover/base/ant/cur", configValue(config, "par.rover.base.ant.cur")},
        {"ref/ant/id", quoted(configValue(config, "par.ref.ant.id"))},
        {"/par", antenna},
    };

    std::string frames;
    TOLK::PMZekMsg pm;
    for (std::size_t i = 0; i < std::size(items); ++i) {
        // A comma follows each item but the last: serial number S123 gives the body
        // rcv/sn="S123",@ while the /par item ends in @ alone.
        const bool last = i + 1 == std::size(items);
        pm.reset();
        pm.setBody(fmt::format("{}={}{}@", items[i].first, items[i].second, last ? "" : ","));
        // An item whose message cannot be generated is left out and the others still go into the
        // text.
        if (pm.generateZekMessage())
            frames += pm.zekMsg;
    }
    // The frames are cached as one notification, so a reader gets the whole set in one lookup. A
    // rebuild with the same text keeps the earlier time stamp.
    handleNotification(new ZekNotification<213>(std::move(frames), Poco::Timestamp()));
}
