#include "util/TimeChangeNotifier.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Logger.h>
#include <Poco/Path.h>

#include "config/ConfigUtil.h"
#include "platform/DurableFile.h"
#include "platform/Folder.h"
#include "platform/RootPath.h"
#include "util/TimeConversion.h"

namespace {

constexpr std::int64_t kMinJumpNs = 1999999999;

std::string markerPath() {
    return platform::resolve(TimeChangeNotifier::TIME_FILE_PATH);
}

TimeChangeNotifier::Sources systemSources() {
    return {[] { return std::chrono::system_clock::now(); },
            [] { return ConfigUtil::getInstance().uptime(); }};
}

}  // namespace

const char* const TimeChangeNotifier::TIME_FILE_PATH = "~/config/.lastboottime";

TimeChangeNotifier::TimeChangeNotifier(Callback callback)
    : TimeChangeNotifier(std::move(callback), systemSources()) {}

TimeChangeNotifier::TimeChangeNotifier(Callback callback, Sources sources)
    : _callback(std::move(callback)),
      _sources(std::move(sources)),
      _startTime(_sources.now()),
      _startUptime(_sources.uptimeSeconds()),
      _observer(*this, &TimeChangeNotifier::handleTimeNotification) {}

TimeChangeNotifier::~TimeChangeNotifier() {
    try {
        Poco::Mutex::ScopedLock lock(_lock);
        unsubscribe();
    } catch (...) {
    }
}

bool TimeChangeNotifier::shouldMonitorTimeUpdates() {
    try {
        Poco::File marker(markerPath());
        if (!marker.exists()) {
            return true;
        }
        return Poco::Timestamp() < marker.getLastModified();
    } catch (...) {
        return true;
    }
}

bool TimeChangeNotifier::isSystemTimeSet() {
    Poco::Mutex::ScopedLock lock(_lock);
    if (shouldMonitorTimeUpdates()) {
        subscribe();
        return false;
    }
    return true;
}

std::shared_ptr<zek::NotificationCenter> TimeChangeNotifier::getNotificationCenter() {
    std::shared_ptr<zek::NotificationCenter> center;
    if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::ZEK, center) != 0) {
        return nullptr;
    }
    return center;
}

void TimeChangeNotifier::subscribe() {
    if (_subscribed) {
        return;
    }
    if (auto center = getNotificationCenter()) {
        center->addObserver(_observer);
        _subscribed = true;
    }
}

void TimeChangeNotifier::unsubscribe() {
    if (!_subscribed) {
        return;
    }
    if (auto center = getNotificationCenter()) {
        center->removeObserver(_observer);
        _subscribed = false;
    }
}

void TimeChangeNotifier::handleTimeNotification(const Poco::AutoPtr<ZekNotification<181>>& notification) {
    if (notification.isNull()) {
        throw Poco::NullPointerException("TimeChangeNotifier: null notification");
    }
    std::chrono::nanoseconds jump{0};
    {
        Poco::Mutex::ScopedLock lock(_lock);
        if (!getNotificationCenter()) {
            return;
        }
        const std::chrono::nanoseconds epoch(
            static_cast<std::int64_t>(notification->getTimestamp().epochMicroseconds()) * 1000);
        const auto leap = std::chrono::seconds(TimeConversion::_leap_S.load());
        if (_sources.now().time_since_epoch() + leap < epoch) {
            return;  // the clock has not caught up with GNSS time yet
        }
        const auto now = _sources.now();
        const auto uptime = static_cast<std::int64_t>(_sources.uptimeSeconds() - _startUptime);
        jump = std::chrono::duration_cast<std::chrono::nanoseconds>(
            now - (_startTime + std::chrono::seconds(uptime)));
        if (jump.count() <= kMinJumpNs) {
            return;
        }
        try {
            const std::string path = markerPath();
            const platform::MadeFolder folder = platform::makeFolder(platform::folderOf(path), 0755);
            if (!folder.line.empty()) {
                Poco::Logger::get("TimeChangeNotifier").warning(folder.line);
            }
            // Made afresh: a FIFO or a link at the name is set aside, never waited on or followed.
            platform::ReplaceOptions options;
            options.side = path + ".new";
            options.mode = 0644;
            if (!platform::replaceFile(path, "", options).done) {
                return;
            }
        } catch (...) {
            return;
        }
        unsubscribe();
    }
    // Called outside the lock: the owner may call back into the watcher.
    if (_callback) {
        _callback(jump);
    }
}
