#include "bluetoothSubsystem/FarselTimePosObserver.h"

#include <cmath>
#include <cstring>

#include <Poco/Exception.h>
#include <Poco/Logger.h>

#include "loggers/DebugLogger.h"
#include "notification/MsgNotification.h"
#include "notificationCacheSubsystem/MsgNotificationManager.h"

namespace zek::bluetooth {

namespace {

constexpr const char* kClientName = "FarselTimePosObserver";
// Id and three length digits come before the body of a receiver message.
constexpr std::size_t kBody = 5;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;

std::uint64_t readLe(const std::string& text, std::size_t offset, unsigned bytes) {
    std::uint64_t value = 0;
    for (unsigned i = bytes; i-- > 0;) {
        value = (value << 8) | static_cast<unsigned char>(text[offset + i]);
    }
    return value;
}

double readDouble(const std::string& text, std::size_t offset) {
    const std::uint64_t bits = readLe(text, offset, 8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

FarselTimePosObserver::FarselTimePosObserver(NotificationCacheSubsystem* cache)
    : logger(DebugLogger::getInstance().getLogger("BluetoothSubsystem")), cache(cache) {}

FarselTimePosObserver::~FarselTimePosObserver() {
    stop();
}

void FarselTimePosObserver::start() {
    std::lock_guard<std::mutex> g(mutex);
    if (running) {
        return;
    }
    try {
        if (!manager) {
            manager = std::make_unique<MsgNotificationManager>(
                kClientName, [this](const Poco::AutoPtr<MsgNotification>& m) { onMessage(m); }, cache);
        }
        manager->subscribe(kTimeSubscription);
        manager->subscribe(kPositionSubscription);
        if (manager->syncWithMosaic() != 0) {
            logger.warning("FarselTimePosObserver: the GNSS module did not take the time and position output");
        }
        running = true;
    } catch (const Poco::Exception& e) {
        logger.error("FarselTimePosObserver: cannot subscribe: " + e.displayText());
    } catch (const std::exception& e) {
        logger.error(std::string("FarselTimePosObserver: cannot subscribe: ") + e.what());
    }
}

void FarselTimePosObserver::stop() {
    std::lock_guard<std::mutex> g(mutex);
    if (!running) {
        return;
    }
    running = false;
    try {
        manager->unsubscribe(kTimeSubscription);
        manager->unsubscribe(kPositionSubscription);
        manager->syncWithMosaic();
    } catch (const Poco::Exception& e) {
        logger.error("FarselTimePosObserver: cannot unsubscribe: " + e.displayText());
    } catch (const std::exception& e) {
        logger.error(std::string("FarselTimePosObserver: cannot unsubscribe: ") + e.what());
    }
}

bool FarselTimePosObserver::isRunning() const {
    std::lock_guard<std::mutex> g(mutex);
    return running;
}

std::uint32_t FarselTimePosObserver::getGpsTow() const {
    return gpsTow.load(std::memory_order_relaxed);
}

double FarselTimePosObserver::getLatitude() const {
    std::lock_guard<std::mutex> g(positionMutex);
    return latitude;
}

double FarselTimePosObserver::getLongitude() const {
    std::lock_guard<std::mutex> g(positionMutex);
    return longitude;
}

double FarselTimePosObserver::getHeight() const {
    std::lock_guard<std::mutex> g(positionMutex);
    return height;
}

void FarselTimePosObserver::onMessage(const Poco::AutoPtr<MsgNotification>& message) {
    if (message.isNull()) {
        return;
    }
    const std::string& text = message->getMessage();
    switch (message->getType()) {
        case util::notification::RVS_GT: {
            // Time of week (ms, u32) and week (u16).
            if (text.size() < kBody + 6) {
                return;
            }
            const auto tow = static_cast<std::uint32_t>(readLe(text, kBody, 4));
            // A module without time sends its "do not use" value: keep the last good time.
            if (tow >= 604800000u) {
                return;
            }
            gpsTow.store(tow, std::memory_order_relaxed);
            return;
        }
        case util::notification::RVS_PG: {
            // Latitude, longitude (radians) and height (m), doubles.
            if (text.size() < kBody + 24) {
                return;
            }
            const double lat = readDouble(text, kBody);
            const double lon = readDouble(text, kBody + 8);
            const double h = readDouble(text, kBody + 16);
            // No fix gives "do not use" values: they would be published as the base's position.
            if (!std::isfinite(lat) || !std::isfinite(lon) || !std::isfinite(h) || std::fabs(lat) > kHalfPi ||
                std::fabs(lon) > kPi) {
                return;
            }
            std::lock_guard<std::mutex> g(positionMutex);
            latitude = lat;
            longitude = lon;
            height = h;
            return;
        }
        default:
            return;
    }
}

}  // namespace zek::bluetooth
