#include "notificationCacheSubsystem/MsgNotificationManager.h"

#include <Poco/Exception.h>
#include <Poco/Logger.h>
#include <Poco/Util/Application.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"
#include "notificationCacheSubsystem/MsgReportWatchdog.h"
#include "notificationCacheSubsystem/NotificationCacheSubsystem.h"
#include "zekMessages/ZekMsgBuilders.h"

using util::notification::TYPE;
using util::notification::TypeUtils;

namespace {

// AV too: the automatic base sends one per averaged epoch and none once it is done.
bool isEventMessage(TYPE t) {
    using namespace util::notification;
    return t == RVS_BD || t == RVS_Bd || t == RVS_BE || t == RVS_EV || t == RVS_SD || t == RVS_wd || t == RVS_AV;
}

NotificationCacheSubsystem& applicationCache() {
    return Poco::Util::Application::instance().getSubsystem<NotificationCacheSubsystem>();
}

}  // namespace

MsgNotificationManager::MsgNotificationManager(std::string clientName, WriteFunction write,
                                               NotificationCacheSubsystem* cache)
    : MsgSubscriptionManager(std::move(clientName)),
      writeFunction(std::move(write)),
      managerLogger(DebugLogger::getInstance().getLogger("MsgNotificationManager")),
      notificationCache(cache ? cache : &applicationCache()),
      rtcm2Sequence(0) {
    if (managerLogger.trace())
        managerLogger.trace(fmt::format("[{}] MsgNotificationManager", getClientName()));
    auto observe = [this](eMsgType centre, Poco::AbstractObserver* observer) {
        Observed o{nullptr, std::unique_ptr<Poco::AbstractObserver>(observer)};
        if (config->getNotificationCenter(centre, o.centre) == 0)
            o.centre->addObserver(*o.observer);
        observers.push_back(std::move(o));
    };
    using Self = MsgNotificationManager;
    observe(eMsgType::ZEK,
            new KindObserver<Self, ZekNotification<181>>(*this, &Self::handleEpochIndicator));
    observe(eMsgType::NMEA,
            new KindObserver<Self, NmeaNotification<27>>(*this, &Self::handleEpochIndicator));
    observe(eMsgType::RTCMv2, new KindObserver<Self, RTCMv2::Notification>(
                                  *this, &Self::handleNotification<RTCMv2::Notification>));
    observe(eMsgType::RTCMv3, new KindObserver<Self, RTCMv3::Notification>(
                                  *this, &Self::handleNotification<RTCMv3::Notification>));
    observe(eMsgType::CMR, new KindObserver<Self, CMR::Notification>(
                               *this, &Self::handleNotification<CMR::Notification>));
    // Every receiver message is posted there and few are events: the rest are turned away
    // before the observer's lock.
    observe(eMsgType::ZEK, new KindObserver<Self, MsgNotification>(
                               *this, &Self::handleEventGeneratedNotifications,
                               [](const MsgNotification& n) { return isEventMessage(n.getType()); }));
}

MsgNotificationManager::~MsgNotificationManager() {
    if (managerLogger.trace())
        managerLogger.trace(fmt::format("[{}] ~MsgNotificationManager", getClientName()));
    for (auto& o : observers)
        if (o.centre)
            o.centre->removeObserver(*o.observer);
    std::lock_guard lock(mutex);
    lastReported.clear();
}

void MsgNotificationManager::subscribe(const MsgSubscription& s) {
    trace("subscribe");
    std::lock_guard lock(mutex);
    MsgSubscriptionManager::subscribe(s);
    // After the base has replaced any earlier element, which takes its attributes along.
    config->addInt(elementKey(std::get<msgsub::Type>(s)) + "[@original_count]", std::get<msgsub::Count>(s));
    if (std::get<msgsub::Flags>(s) & (msgsub::kReportCachedAtOnce | msgsub::kReportCachedAtOnceAlt))
        checkConditionsAndReport(subscriptions.back(), 0, true);
}

void MsgNotificationManager::unsubscribe(const MsgSubscription& s) {
    trace("unsubscribe");
    std::lock_guard lock(mutex);
    MsgSubscriptionManager::unsubscribe(s);
    lastReported.erase(std::get<msgsub::Type>(s));
}

void MsgNotificationManager::invalidate(long long time) {
    std::lock_guard lock(mutex);
    invalidateTime = time;
}

void MsgNotificationManager::invalidate() {
    std::lock_guard lock(mutex);
    auto list = getMessages();
    for (auto& c : list) {
        config->getInt(elementKey(std::get<msgsub::Type>(c)) + "[@original_count]",
                       std::get<msgsub::Count>(c));
        std::get<msgsub::Flags>(c) =
            static_cast<unsigned short>(std::get<msgsub::Flags>(c) & ~msgsub::kSwitchedOff);
    }
    unsubscribeAll();
    for (const auto& c : list)
        subscribe(c);
    syncWithMosaic();
}

void MsgNotificationManager::handleEpochIndicator(const Poco::AutoPtr<ZekNotification<181>>& n) {
    if (n.isNull())
        throw Poco::NullPointerException();
    writeFunction(new ZekMsgNotification(util::notification::NO_TYPE, std::string(), n->getTimestamp()));
    handleEpochIndicator(eMsgType::ZEK, Poco::AutoPtr<MsgNotification>(n));
}

void MsgNotificationManager::handleEpochIndicator(const Poco::AutoPtr<NmeaNotification<27>>& n) {
    handleEpochIndicator(eMsgType::NMEA, Poco::AutoPtr<MsgNotification>(n));
}

void MsgNotificationManager::handleEpochIndicator(eMsgType centre, const Poco::AutoPtr<MsgNotification>& n) {
    trace("handleEpochIndicator");
    std::lock_guard lock(mutex);
    if (n.isNull())
        throw Poco::NullPointerException();
    const long long t = n->getTimestamp().epochMicroseconds();
    const long long ms = t / 1000;
    if (invalidateTime != 0 && invalidateTime == t) {
        invalidate();
        invalidateTime = 0;
    }
    // By index: a write function may change the list under this (recursive) lock.
    for (std::size_t i = 0; i < subscriptions.size(); ++i) {
        MsgSubscription& s = subscriptions[i];
        if (TypeUtils::getNotificationCenterType(std::get<msgsub::Type>(s)) != centre)
            continue;
        const int interval = std::get<msgsub::Interval>(s);
        const int phase = std::get<msgsub::Phase>(s);
        const bool onChange = (std::get<msgsub::Flags>(s) & msgsub::kOnChange) && phase > 0;
        if (onChange && ms % phase == 0)
            checkConditionsAndReport(s, t, true);
        else if (interval == 0 || ms % interval == 0)
            checkConditionsAndReport(s, t, false);
    }
}

void MsgNotificationManager::checkConditionsAndReport(MsgSubscription& s, long long time, bool force) {
    if (std::get<msgsub::Flags>(s) & msgsub::kSwitchedOff)
        return;
    const TYPE type = std::get<msgsub::Type>(s);
    Poco::AutoPtr<MsgNotification> n = notificationCache->getNotification(type, time);
    if (n.isNull())
        return;
    if (std::get<msgsub::Flags>(s) & msgsub::kOnChange) {
        long long& last = lastReported[type];
        const long long stamp = n->getTimestamp().epochMicroseconds();
        if (!force && last >= stamp)
            return;
        last = stamp;
    }
    write(n, s);
    onMsgReported(s);
}

void MsgNotificationManager::handleEventGeneratedNotifications(const Poco::AutoPtr<MsgNotification>& n) {
    trace("handleEventGeneratedNotifications");
    if (n.isNull())
        throw Poco::NullPointerException();
    // Every receiver message comes here and few are events: those need no lock.
    if (!isEventMessage(n->getType()))
        return;
    std::lock_guard lock(mutex);
    for (std::size_t i = 0; i < subscriptions.size(); ++i)
        if (std::get<msgsub::Type>(subscriptions[i]) == n->getType())
            write(n, subscriptions[i]);
}

template <class T>
void MsgNotificationManager::handleNotification(const Poco::AutoPtr<T>& n) {
    trace("handleNotification");
    std::lock_guard lock(mutex);
    if (n.isNull())
        throw Poco::NullPointerException();
    const Poco::AutoPtr<MsgNotification> message(n);
    for (std::size_t i = 0; i < subscriptions.size(); ++i) {
        const MsgSubscription& s = subscriptions[i];
        if (std::get<msgsub::Type>(s) != n->getType())
            continue;
        // Frames go out as they come; the record only follows the interval.
        long long& last = lastReported[n->getType()];
        const long long stamp = n->getTimestamp().epochMicroseconds();
        if (stamp - last > static_cast<long long>(std::get<msgsub::Interval>(s)) * 900)
            last = stamp;
        write(message, s);
    }
}

template void MsgNotificationManager::handleNotification<CMR::Notification>(
    const Poco::AutoPtr<CMR::Notification>&);
template void MsgNotificationManager::handleNotification<RTCMv2::Notification>(
    const Poco::AutoPtr<RTCMv2::Notification>&);
template void MsgNotificationManager::handleNotification<RTCMv3::Notification>(
    const Poco::AutoPtr<RTCMv3::Notification>&);

void MsgNotificationManager::writeRtcm2(const Poco::AutoPtr<MsgNotification>& n) {
    const std::string& frame = n->getMessage();
    // Whole frames of 24-bit words only: a torn frame would shift every later word's parity.
    if (frame.size() < 6 || frame.size() % 3 != 0) {
        managerLogger.error(fmt::format("[{}] RTCM 2 frame of {} bytes dropped: not whole words",
                                        getClientName(), frame.size()));
        return;
    }
    std::string data = frame;
    data[4] = static_cast<char>((static_cast<unsigned char>(data[4]) & ~0x07u) | rtcm2Sequence);
    rtcm2Sequence = (rtcm2Sequence + 1) & 0x7;
    const unsigned words = static_cast<unsigned>(data.size() / 3);
    std::string encoded(5u * words, '\0');
    rtcm2Encoder.encodeWords(data.data(), encoded.data(), words);
    writeFunction(new MsgNotification(n->getType(), std::move(encoded), n->getTimestamp()));
}

void MsgNotificationManager::write(const Poco::AutoPtr<MsgNotification>& n, const MsgSubscription& s) {
    // Every message to the port asks; a failing dynamic_cast walks the class tree by name.
    if (notification::KindOf<RTCMv2::Notification>::cast(n.get()) != nullptr)
        return writeRtcm2(n);

    auto& watchdog = MsgReportWatchdog::instance();
    const auto token = watchdog.beginWrite(getClientName());
    struct EndMark {
        MsgReportWatchdog& w;
        std::uint64_t t;
        ~EndMark() { w.endWrite(t); }
    } endMark{watchdog, token};

    const int count = std::get<msgsub::Count>(s);
    if (count >= 0)
        return writeFunction(n);
    const std::string& text = n->getMessage();
    if (text.empty())
        return;
    TOLK::WrappingDataZekMsg wrapped(">>");
    wrapped.marker = static_cast<char>(~count & 0xFF);
    wrapped.data.assign(text.begin(), text.end() - 1);
    if (!wrapped.generateZekMessage())
        return;
    writeFunction(new MsgNotification(n->getType(), std::move(wrapped.zekMsg), n->getTimestamp()));
}
