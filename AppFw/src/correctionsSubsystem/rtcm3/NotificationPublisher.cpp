#include "correctionsSubsystem/rtcm3/NotificationPublisher.h"

#include <mutex>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Timestamp.h>
#include <fmt/format.h>

#include "baseStation/BaseUtil.h"
#include "config/ConfigUtil.h"
#include "correctionsSubsystem/rtcm3/RTCMMessage1033Modifier.h"
#include "loggers/DebugLogger.h"

#ifndef BRANDEL_VERSION
#define BRANDEL_VERSION "unknown"
#endif

using util::notification::TYPE;

namespace RTCMv3 {

namespace {

// Runs of message numbers that map onto consecutive TYPEs.
struct Run {
    unsigned first, last;
    int type;
};
constexpr Run kRuns[] = {
    {1001, 1013, 66}, {1015, 1017, 79}, {1019, 1020, 82}, {1021, 1027, 84}, {1029, 1029, 91},
    {1033, 1033, 92}, {1037, 1039, 93}, {1042, 1042, 96}, {1044, 1046, 97}, {1071, 1077, 100},
    {1081, 1087, 107}, {1091, 1097, 114}, {1101, 1107, 121}, {1111, 1117, 128}, {1121, 1127, 135},
    {1131, 1137, 142}, {1230, 1230, 149},
};

// The receiver texts of rebuilt 1033 frames, read from the configuration once per process.
struct ReceiverTexts {
    std::string serialNumber = "N/A";
    std::string receiverType = "ZEK STELLAN_QUOR";
};

const ReceiverTexts& receiverTexts() {
    static ReceiverTexts texts;
    static std::once_flag once;
    std::call_once(once, [] {
        auto& config = ConfigUtil::getInstance();
        std::string value;
        if (config.has("product_toml.receiver.serial_number") &&
            config.getString("product_toml.receiver.serial_number", value) == 0) {
            texts.serialNumber = value;
        }
        value.clear();
        if (config.has("par.rcv.model") && config.getString("par.rcv.model", value) == 0 && value == "ORK TELMAR") {
            texts.receiverType = value;
        }
    });
    return texts;
}

std::string prefixedName(TYPE type) {
    const auto pn = util::notification::TypeUtils::toPrefixName(type);
    return fmt::format("{}_{}", pn.first, pn.second);
}

}  // namespace

NotificationPublisher::NotificationPublisher(BlockCheck isBlocked, BaseRole isBase)
    : _logger(DebugLogger::getInstance().getLogger("RTCMv3_NotificationPublisher")),
      _isBlocked(std::move(isBlocked)),
      _isBase(isBase ? std::move(isBase) : BaseRole([] { return BaseUtil::getInstance().IsBase(); })) {
    ConfigUtil::getInstance().getNotificationCenter(eMsgType::RTCMv3, _centre);
}

TYPE NotificationPublisher::typeOf(unsigned messageNumber) {
    for (const auto& r : kRuns) {
        if (messageNumber >= r.first && messageNumber <= r.last) {
            return static_cast<TYPE>(r.type + static_cast<int>(messageNumber - r.first));
        }
    }
    return static_cast<TYPE>(0);
}

const char* NotificationPublisher::firmwareVersion() { return BRANDEL_VERSION; }

Poco::AutoPtr<Notification> NotificationPublisher::notificationOf(TYPE type, std::string& frame,
                                                                  const Poco::Timestamp& stamp) {
    for (auto& kept : _kept)
        if (!kept.isNull() && kept->reuse(type, frame, stamp))
            return kept;
    auto& slot = _kept[_nextKept];
    _nextKept = (_nextKept + 1) % _kept.size();
    slot = new Notification(type, std::move(frame), stamp);
    return slot;
}

void NotificationPublisher::takeMessage(std::string& frame) {
    const Poco::Timestamp now;
    if (frame.size() < 5) {
        return;  // no message number: the intake never passes such a frame
    }
    const unsigned number = static_cast<unsigned char>(frame[3]) << 4 | static_cast<unsigned char>(frame[4]) >> 4;
    const TYPE type = typeOf(number);
    if (type == static_cast<TYPE>(0)) {
        const std::uint64_t bit = std::uint64_t{1} << (number % 64);
        const bool first = (_unknownLogged[number / 64].fetch_or(bit) & bit) == 0;
        if (first && _logger.error()) {
            _logger.error(fmt::format("Encountered unknown RTCMv3 message id: {} (told once)", number));
        }
        return;
    }
    if (type == util::notification::RTCM3_1033) {
        const auto& texts = receiverTexts();
        RTCMMessage1033Modifier modifier(frame);
        // Never rebuilt from bytes beyond the payload.
        if (!modifier.valid()) {
            if (_logger.error()) {
                _logger.error("Dropped RTCMv3 1033 whose descriptor counters run past its payload");
            }
            return;
        }
        frame = modifier.buildZekVersion(texts.receiverType, firmwareVersion(), texts.serialNumber);
    }

    Poco::AutoPtr<Notification> notification = notificationOf(type, frame, now);
    if (_isBase() && _isBlocked && _isBlocked(*notification)) {
        if (_logger.information()) {
            _logger.information(fmt::format("Blocked RTCMv3 {}", prefixedName(type)));
        }
        return;
    }
    if (_logger.information()) {
        _logger.information(fmt::format("Publishing RTCMv3 {}", prefixedName(type)));
    }
    if (_centre) {
        _centre->postNotification(notification);
    }
}

}  // namespace RTCMv3
