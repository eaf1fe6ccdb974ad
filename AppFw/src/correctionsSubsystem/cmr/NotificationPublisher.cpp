/*
 * Turns a CMR frame into a notification typed by its message type and posts it. The centre is
 * looked up once, at construction, so it must be registered before a publisher is made; without
 * one, frames are dropped quietly.
 */
#include "correctionsSubsystem/cmr/NotificationPublisher.h"

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "loggers/DebugLogger.h"

using util::notification::TYPE;

namespace CMR {

unsigned char checksum(const void* data, unsigned count) {
    const auto* p = static_cast<const unsigned char*>(data);
    unsigned sum = 0;
    for (unsigned i = 0; i < count; ++i)
        sum += p[i];
    return static_cast<unsigned char>(sum);
}

NotificationPublisher::NotificationPublisher()
    : _logger(DebugLogger::getInstance().getLogger("CMR_NotificationPublisher")) {
    ConfigUtil::getInstance().getNotificationCenter(eMsgType::CMR, _centre);
}

void NotificationPublisher::handleMessage(std::string frame) {
    if (frame.size() < 6)
        return;  // not a whole frame: the intake never passes one
    // The top three bits hold the type: 0x60 gives 3 and passes, 0x80 gives 4 and is refused. The
    // cast stops a signed char from turning negative.
    const unsigned messageType = static_cast<unsigned char>(frame[5]) >> 5;
    if (messageType > 3) {
        if (_logger.warning())
            _logger.warning(fmt::format("bad CMR type encountered: {}", messageType));
        return;
    }
    // Relies on the four CMR types having consecutive values from CMR_0.
    const auto type = static_cast<TYPE>(util::notification::CMR_0 + static_cast<int>(messageType));
    Poco::AutoPtr<Notification> notification(new Notification(type, std::move(frame), Poco::Timestamp()));
    if (_logger.information()) {
        const auto pn = util::notification::TypeUtils::toPrefixName(type);
        _logger.information(fmt::format("Posting {}_{}", pn.first, pn.second));
    }
    if (_centre)
        _centre->postNotification(notification);
}

}  // namespace CMR
