#include "util/EpochUtil.h"

#include <algorithm>

#include <Poco/Exception.h>

using util::notification::TypeUtils;

EpochUtil& EpochUtil::getInstance() {
    static EpochUtil instance;
    return instance;
}

int EpochUtil::getNmeaMessageUpdateInterval(TYPE type) {
    switch (static_cast<std::uint32_t>(type)) {
        case 17:
        case 24:
            return 1000;
        case 25:
        case 26:
            return 0;
        default:
            return 1;
    }
}

int EpochUtil::getSbfMessageUpdateInterval(TYPE type) {
    const auto t = static_cast<std::uint32_t>(type);
    if ((t >= 286 && t <= 293) || (t >= 314 && t <= 324) || t == 329) {
        return 1;
    }
    if (t >= 330 && t <= 333) {
        return 1000;
    }
    return 0;
}

int EpochUtil::getRtcmMessageUpdateInterval(TYPE) {
    return 1;
}

int EpochUtil::getMessageUpdateInterval(TYPE type) {
    switch (TypeUtils::getNotificationCenterType(type)) {
        case eMsgType::NMEA:
            return getNmeaMessageUpdateInterval(type);
        case eMsgType::RTCMv3:
            return getRtcmMessageUpdateInterval(type);
        case eMsgType::SBF:
            return getSbfMessageUpdateInterval(type);
        default:
            return 0;
    }
}

int EpochUtil::getMessageActualInterval(TYPE type, int interval) {
    const int minimum = getMessageUpdateInterval(type);
    if (minimum == 0) {
        return 0;
    }
    return std::min(std::max(interval, minimum), 1000);
}

void EpochUtil::addMessageToEpoch(TYPE type, int interval) {
    std::lock_guard<std::mutex> lock(_lock);
    const int actual = getMessageActualInterval(type, interval);
    if (actual == 0) {
        return;
    }
    _outputs[TypeUtils::getNotificationCenterType(type)][actual].insert(type);
}

void EpochUtil::removeMessageFromEpoch(TYPE type, int interval) {
    std::lock_guard<std::mutex> lock(_lock);
    const int actual = getMessageActualInterval(type, interval);
    if (actual == 0) {
        return;
    }
    _outputs[TypeUtils::getNotificationCenterType(type)][actual].erase(type);
}

bool EpochUtil::isEndOfEpochMessage(TYPE type, long long time) {
    std::lock_guard<std::mutex> lock(_lock);
    const long long ms = time / 1000;
    auto& intervals = _outputs[TypeUtils::getNotificationCenterType(type)];
    std::uint32_t best = 0;
    for (const auto& [interval, types] : intervals) {
        if (!types.empty() && ms % interval == 0) {
            best = std::max<std::uint32_t>(best, *types.rbegin());
        }
    }
    return best != 0 && static_cast<std::uint32_t>(type) == best;
}

EpochUtil::TYPE EpochUtil::closingType(TYPE type, long long time, const std::set<TYPE>& absent) {
    std::lock_guard<std::mutex> lock(_lock);
    const long long ms = time / 1000;
    std::uint32_t best = 0;
    for (const auto& [interval, types] : _outputs[TypeUtils::getNotificationCenterType(type)]) {
        if (ms % interval != 0)
            continue;
        for (auto it = types.rbegin(); it != types.rend(); ++it) {
            if (absent.count(*it) == 0) {
                best = std::max<std::uint32_t>(best, *it);
                break;
            }
        }
    }
    return static_cast<TYPE>(best);
}

bool EpochUtil::isRegistered(TYPE type) {
    std::lock_guard<std::mutex> lock(_lock);
    for (const auto& [interval, types] : _outputs[TypeUtils::getNotificationCenterType(type)])
        if (types.count(type) != 0)
            return true;
    return false;
}

bool EpochUtil::isEndOfEpochMessage(const Poco::AutoPtr<MsgNotification>& notification) {
    if (notification.isNull()) {
        throw Poco::NullPointerException("EpochUtil: null notification");
    }
    return isEndOfEpochMessage(notification->getType(), notification->getTimestamp().epochMicroseconds());
}
