#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <Poco/AutoPtr.h>
#include <Poco/Mutex.h>

#include "notification/KindObserver.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"

// Tells its owner once the system clock has been set forward to GNSS time after power-up. Until a
// marker file records that, it listens to the epoch-end receiver messages and compares how far the
// clock moved with how much uptime passed.
class TimeChangeNotifier {
  public:
    using Callback = std::function<void(std::chrono::nanoseconds)>;
    // The clock and the uptime the watcher compares; tests replace them.
    struct Sources {
        std::function<std::chrono::system_clock::time_point()> now;
        std::function<std::uint64_t()> uptimeSeconds;
    };

    static const char* const TIME_FILE_PATH;

    explicit TimeChangeNotifier(Callback callback);
    TimeChangeNotifier(Callback callback, Sources sources);
    ~TimeChangeNotifier();
    TimeChangeNotifier(const TimeChangeNotifier&) = delete;
    TimeChangeNotifier& operator=(const TimeChangeNotifier&) = delete;

    // False (and listening) while the clock has not been seen set since the marker was written.
    bool isSystemTimeSet();
    static bool shouldMonitorTimeUpdates();
    std::shared_ptr<zek::NotificationCenter> getNotificationCenter();
    void subscribe();
    void unsubscribe();
    void handleTimeNotification(const Poco::AutoPtr<ZekNotification<181>>& notification);
    bool subscribed() const { return _subscribed; }

  private:
    Callback _callback;
    Sources _sources;
    Poco::Mutex _lock;
    bool _subscribed = false;
    std::chrono::system_clock::time_point _startTime;
    std::uint64_t _startUptime = 0;
    KindObserver<TimeChangeNotifier, ZekNotification<181>> _observer;
};
