#pragma once

#include <string>
#include <string_view>

#include "notification/MsgNotification.h"

namespace zeklog {

// One receiver message (or epoch tick) on its way to the receiver-message logger it is for.
class ZekLoggerMsg : public MsgNotification {
  public:
    enum ZekLoggerId : int {
        LOGGER_A = 0,
        LOGGER_B = 1,
        NO_LOGGER = 2,
    };

    ZekLoggerMsg(util::notification::TYPE type, std::string message, Poco::Timestamp timestamp, ZekLoggerId id)
        : MsgNotification(type, std::move(message), timestamp), loggerId(id) {}

    // "logger_a", "logger_b", else "unknown" with a line on standard output.
    static std::string_view idToString(ZekLoggerId id);
    // Only the last character counts: "a" 0, "b" 1; 2 for an empty or any other text.
    static ZekLoggerId getIdFromString(const std::string& name);

    const ZekLoggerId loggerId;

  protected:
    ~ZekLoggerMsg() override = default;
};

}  // namespace zeklog
