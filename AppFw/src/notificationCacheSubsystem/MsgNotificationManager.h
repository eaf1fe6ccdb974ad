#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>

#include "notification/CorrectionNotifications.h"
#include "notification/KindObserver.h"
#include "notification/MsgNotification.h"
#include "notification/NmeaMsgNotification.h"
#include "notification/NotificationCenter.h"
#include "notificationCacheSubsystem/MsgSubscriptionManager.h"
#include "notificationCacheSubsystem/RTCMv2Encoder.h"

class NotificationCacheSubsystem;

// The writer of one client's subscribed messages: receiver messages and NMEA sentences epoch by
// epoch from the notification cache, event messages and correction frames as they are posted.
// The write function gets exactly the bytes to write; at every receiver-message epoch end it
// first gets an epoch marker (TYPE 0, empty text, the epoch's time stamp).
class MsgNotificationManager : public MsgSubscriptionManager {
  public:
    using WriteFunction = std::function<void(const Poco::AutoPtr<MsgNotification>&)>;

    // Without a cache, the application's is used (NotFoundException when there is none).
    MsgNotificationManager(std::string clientName, WriteFunction writeFunction,
                           NotificationCacheSubsystem* cache = nullptr);
    ~MsgNotificationManager() override;

    void subscribe(const MsgSubscription& s) override;
    void unsubscribe(const MsgSubscription& s) override;

    // Restarts the counted messages at the epoch whose time stamp (microseconds) is `time`.
    void invalidate(long long time);
    void invalidate();

    void write(const Poco::AutoPtr<MsgNotification>& n, const MsgSubscription& s);
    // The client's own write function, without the subscription machinery.
    const WriteFunction& writer() const { return writeFunction; }
    void checkConditionsAndReport(MsgSubscription& s, long long time, bool force);

    void handleEpochIndicator(eMsgType centre, const Poco::AutoPtr<MsgNotification>& n);
    void handleEpochIndicator(const Poco::AutoPtr<ZekNotification<181>>& n);
    void handleEpochIndicator(const Poco::AutoPtr<NmeaNotification<27>>& n);
    void handleEventGeneratedNotifications(const Poco::AutoPtr<MsgNotification>& n);
    template <class T>
    void handleNotification(const Poco::AutoPtr<T>& n);

  private:
    void writeRtcm2(const Poco::AutoPtr<MsgNotification>& n);

  public:
    // What a post on one of the writers' centres is to them, told once per post for every writer.
    enum class Posted { Nothing, ZekEpoch, Event, NmeaEpoch, Rtcm2, Rtcm3, Cmr };
    // Called by the centre's shared writer observer, in the order the writers were made.
    void onPosted(Posted what, Poco::Notification* n);
    class Hub;
    struct HubMember;
    using Classify = Posted (*)(Poco::Notification*);

  private:
    void join(eMsgType centre, Classify classify);

    WriteFunction writeFunction;
    Poco::Logger& managerLogger;
    long long invalidateTime = 0;
    NotificationCacheSubsystem* notificationCache;
    std::map<util::notification::TYPE, long long> lastReported;
    RTCMv2::Encoder rtcm2Encoder;
    unsigned rtcm2Sequence : 3;
    // Epoch-end markers for the writer, each taken again once the writer has let go of it.
    std::array<Poco::AutoPtr<ZekMsgNotification>, 4> epochMarkers;
    std::size_t nextEpochMarker = 0;
    Poco::AutoPtr<ZekMsgNotification> epochMarker(const Poco::Timestamp& stamp);

    // This writer's places in the writers' observers of its centres.
    struct Joined {
        std::shared_ptr<Hub> hub;
        std::shared_ptr<HubMember> member;
    };
    std::vector<Joined> joined;
};
