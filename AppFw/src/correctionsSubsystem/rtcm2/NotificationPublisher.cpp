/*
 * Wraps the decoded bytes of one RTCM 2 frame in a typed notification and posts it. The message
 * type is read from the header bytes and mapped through a table; a type not in the table is logged
 * and dropped.
 */
#include "correctionsSubsystem/rtcm2/NotificationPublisher.h"

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"

using util::notification::TYPE;

namespace RTCMv2 {

namespace {

// The position in this table is the offset from `RTCM_1`, so its order must match the enum: type
// 19 has index 6 and gives `RTCM_1` + 6.
constexpr unsigned kTypes[] = {1, 3, 9, 16, 17, 18, 19, 20, 21, 22, 23, 24, 31, 32};

}  // namespace

NotificationPublisher::NotificationPublisher()
    : _logger(DebugLogger::getInstance().getLogger("RTCMv2_NotificationPublisher")) {
    ConfigUtil::getInstance().getNotificationCenter(eMsgType::RTCMv2, _centre);
}

TYPE NotificationPublisher::typeOf(unsigned messageType) {
    for (unsigned i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i) {
        if (kTypes[i] == messageType)
            return static_cast<TYPE>(util::notification::RTCM_1 + static_cast<int>(i));
    }
    return static_cast<TYPE>(0);
}

void NotificationPublisher::handleMessage(std::string data) {
    if (data.size() < 6)
        return;  // not two header words: the intake never passes such data
    const unsigned messageType = static_cast<unsigned char>(data[1]) >> 2;
    const TYPE type = typeOf(messageType);
    if (type == static_cast<TYPE>(0)) {
        if (_logger.warning())
            _logger.warning(fmt::format("bad type encountered: {}", messageType));
        return;
    }
    const Poco::Timestamp now;
    // Must be read before `data` is moved away. The top five bits are the count of data words, so
    // 0x28 gives 5.
    const unsigned words = static_cast<unsigned char>(data[5]) >> 3;
    Poco::AutoPtr<Notification> notification(new Notification(type, std::move(data), now));
    if (_logger.information()) {
        const auto pn = util::notification::TypeUtils::toPrefixName(type);
        _logger.information(fmt::format("Posting {}_{}, size = {}", pn.first, pn.second, words));
    }
    if (_centre)
        _centre->postNotification(notification);
}

}  // namespace RTCMv2
