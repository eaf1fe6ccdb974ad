#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Timestamp.h>

#include "correctionsSubsystem/rtcm3/Checksum.h"
#include "notification/CorrectionNotifications.h"
#include "notification/NotificationCenter.h"
#include "notification/NotificationType.h"

namespace Poco {
class Logger;
}

namespace RTCMv3 {

// Turns each checked RTCM 3 frame from the module into a typed notification on the RTCM 3 centre,
// with message 1033 rewritten to name this receiver.
class NotificationPublisher {
  public:
    // The positioning subsystem's base-integrity check; consulted only when the receiver is a base.
    using BlockCheck = std::function<bool(const Notification&)>;
    using BaseRole = std::function<bool()>;

    // Constructs without a running application: an empty check blocks nothing, an empty role asks
    // BaseUtil.
    explicit NotificationPublisher(BlockCheck isBlocked = {}, BaseRole isBase = {});

    // The whole frame (header, payload, CRC), already checked by the caller.
    void handleMessage(std::string frame) { takeMessage(frame); }
    // The same, taking the frame's bytes: `frame` is left holding a buffer to fill again.
    void takeMessage(std::string& frame);

    // The notification TYPE of a message number; 0 for numbers that have none.
    static util::notification::TYPE typeOf(unsigned messageNumber);

    // The firmware text that rebuilt 1033 frames carry: the build's own version.
    static const char* firmwareVersion();

  private:
    Poco::Logger& _logger;
    std::shared_ptr<zek::NotificationCenter> _centre;
    BlockCheck _isBlocked;
    BaseRole _isBase;
    // The message numbers without a type already logged, a bit each: a stream that carries one
    // (a proprietary 4094 every few seconds) is told once, not at every frame.
    std::array<std::atomic<std::uint64_t>, 4096 / 64> _unknownLogged{};
    // Notifications posted before, taken again once every observer has let go of them.
    // Enough for what the terminals' writers and the RTCM logger hold over a few epochs.
    std::array<Poco::AutoPtr<Notification>, 64> _kept;
    std::size_t _nextKept = 0;
    Poco::AutoPtr<Notification> notificationOf(util::notification::TYPE type, std::string& frame,
                                               const Poco::Timestamp& stamp);
};

}  // namespace RTCMv3
