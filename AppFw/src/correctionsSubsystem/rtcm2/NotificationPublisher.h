#pragma once

#include <memory>
#include <string>

#include "notification/CorrectionNotifications.h"
#include "notification/NotificationCenter.h"
#include "notification/NotificationType.h"

namespace Poco {
class Logger;
}

namespace RTCMv2 {

// Posts the decoded data bytes of each RTCM 2 frame from the module on the RTCM 2 centre, typed
// by the frame's message type.
class NotificationPublisher {
  public:
    NotificationPublisher();

    // 6 bytes of the two header words, then 3 bytes per data word.
    void handleMessage(std::string data);

    // The notification TYPE of a message type; 0 for types that have none.
    static util::notification::TYPE typeOf(unsigned messageType);

  private:
    Poco::Logger& _logger;
    std::shared_ptr<zek::NotificationCenter> _centre;
};

}  // namespace RTCMv2
