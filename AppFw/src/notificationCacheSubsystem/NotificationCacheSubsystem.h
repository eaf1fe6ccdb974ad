#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>

#include <Poco/AutoPtr.h>

#include "framework/BrandelSubsystem.h"
#include "notification/KindObserver.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "notification/NotificationType.h"
#include "util/LogStretch.h"

namespace Poco {
class Logger;
}

// Keeps the newest message of every kind for clients and writers that ask later, the last ten
// of the time-tagged DT and dt messages, and the log-head messages RV, MF and PM that exist only
// here.
class NotificationCacheSubsystem : public BrandelSubsystem {
  public:
    static constexpr std::size_t kTimeTaggedDepth = 10;

    NotificationCacheSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;

    void handleNotification(const Poco::AutoPtr<MsgNotification>& notification);
    // A new reference to the cached message, or null. `key` selects DT and dt by time stamp.
    Poco::AutoPtr<MsgNotification> getNotification(util::notification::TYPE type, long long key) const;
    void invalidateNotification(util::notification::TYPE type);

    // Rebuilds PM from the configuration.
    void generatePmNotification();
    void generateStaticNotifications();

  protected:
    ~NotificationCacheSubsystem() override;

  private:
    using Entry = Poco::AutoPtr<MsgNotification>;
    using TimeTagged = std::array<Entry, kTimeTaggedDepth>;  // ring, oldest at _head

    struct Ring {
        TimeTagged entries;
        std::size_t head = 0;
        // Lookups that met empty slots (no tilt message yet), said once a stretch; under _mutex.
        mutable LogStretch emptySlots;
        void push(const Entry& n);
    };

    Entry findTimeTagged(const Ring& ring, long long key) const;

    Poco::Logger& _logger;
    mutable std::mutex _mutex;
    // By TYPE: every receiver message the converters post is looked up here.
    std::array<Entry, util::notification::kLastType + 1> _byType;
    std::map<util::notification::TYPE, Entry> _cache;  // TYPEs beyond the known ones
    Ring _dt;       // "DT"
    Ring _dtLower;  // "dt"
    KindObserver<NotificationCacheSubsystem, MsgNotification> _observer;
    std::shared_ptr<zek::NotificationCenter> _zekCenter;
    std::shared_ptr<zek::NotificationCenter> _nmeaCenter;
};
