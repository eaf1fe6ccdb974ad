#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/AutoPtr.h>

#include "notification/MsgSubscription.h"

namespace Poco {
class Logger;
}
class MsgNotification;
class MsgNotificationManager;
class NotificationCacheSubsystem;

namespace zek::bluetooth {

// Time and position source of the long-range link: the receiver's own GPS time (each second) and
// geodetic position (every 5 s, or on change) as its messages report them. Read on the adapter's
// thread, written on the notifying threads.
class FarselTimePosObserver {
  public:
    static constexpr MsgSubscription kTimeSubscription{util::notification::RVS_GT, 1000, 0, 0, 0};
    static constexpr MsgSubscription kPositionSubscription{util::notification::RVS_PG, 5000, 0, 0,
                                                           msgsub::kOnChange};

    // Without a cache the application's is used, found at the first start.
    explicit FarselTimePosObserver(NotificationCacheSubsystem* cache = nullptr);
    ~FarselTimePosObserver();
    FarselTimePosObserver(const FarselTimePosObserver&) = delete;
    FarselTimePosObserver& operator=(const FarselTimePosObserver&) = delete;

    // Both idempotent.
    void start();
    void stop();
    bool isRunning() const;

    // Milliseconds of the GPS week of the last time message; 0 before the first.
    std::uint32_t getGpsTow() const;
    // The last position: radians, radians, metres; 0 before the first.
    double getLatitude() const;
    double getLongitude() const;
    double getHeight() const;

    // The write function of the observer's subscriptions.
    void onMessage(const Poco::AutoPtr<MsgNotification>& message);

  private:
    Poco::Logger& logger;
    NotificationCacheSubsystem* cache;
    mutable std::mutex mutex;
    std::unique_ptr<MsgNotificationManager> manager;
    bool running = false;
    std::atomic<std::uint32_t> gpsTow{0};
    mutable std::mutex positionMutex;
    double latitude = 0;
    double longitude = 0;
    double height = 0;
};

}  // namespace zek::bluetooth
