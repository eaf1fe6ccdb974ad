#pragma once

#include <memory>
#include <string>

#include "notification/CorrectionNotifications.h"
#include "notification/NotificationCenter.h"
#include "notification/NotificationType.h"

namespace Poco {
class Logger;
}

namespace CMR {

// The frame checksum: the sum of the bytes modulo 256.
unsigned char checksum(const void* data, unsigned count);

// Relays each checked CMR frame from the module unchanged on the CMR centre, typed by its
// message type.
class NotificationPublisher {
  public:
    NotificationPublisher();

    // The whole frame: STX, status, type, length, data, checksum, ETX.
    void handleMessage(std::string frame);

  private:
    Poco::Logger& _logger;
    std::shared_ptr<zek::NotificationCenter> _centre;
};

}  // namespace CMR
