#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <Poco/Notification.h>
#include <Poco/Timestamp.h>

#include "notification/NotificationType.h"

// One message travelling between components: its kind, the exact bytes to write to a port or
// file, and the time it belongs to. Built once, never changed after posting.
class MsgNotification : public Poco::Notification {
  public:
    MsgNotification(util::notification::TYPE type, std::string message, Poco::Timestamp timestamp)
        : _type(type), _message(std::move(message)), _timestamp(timestamp) {}

    // Retyping: takes over the other's text (leaving it empty) and copies its kind and time.
    explicit MsgNotification(MsgNotification& other)
        : _type(other._type), _message(std::move(other._message)), _timestamp(other._timestamp) {
        other._message.clear();
    }

    util::notification::TYPE getType() const { return _type; }
    const std::string& getMessage() const { return _message; }
    const Poco::Timestamp& getTimestamp() const { return _timestamp; }

    // For a poster that keeps its notifications: new text and time in place, keeping the text's
    // buffer, but only while nobody else holds this one (false otherwise, nothing changed), so
    // what a receiver holds never changes under it.
    bool reuse(std::string_view message, const Poco::Timestamp& timestamp) {
        if (referenceCount() != 1)
            return false;
        _message.assign(message.data(), message.size());
        _timestamp = timestamp;
        return true;
    }
    // The same for a poster that fills a buffer of its own: the bytes of `message` are swapped
    // in, and `message` is left with this notification's old buffer to fill again.
    bool reuse(util::notification::TYPE type, std::string& message, const Poco::Timestamp& timestamp) {
        if (referenceCount() != 1)
            return false;
        _type = type;
        _message.swap(message);
        _timestamp = timestamp;
        return true;
    }

  protected:
    ~MsgNotification() override = default;
    // For the poster only, before posting.
    void setType(util::notification::TYPE type) { _type = type; }
    void replaceMessage(std::string message) { _message = std::move(message); }
    void swapMessage(std::string& message) { _message.swap(message); }
    void replaceTimestamp(const Poco::Timestamp& timestamp) { _timestamp = timestamp; }

  private:
    util::notification::TYPE _type;
    std::string _message;
    Poco::Timestamp _timestamp;
};

class ZekMsgNotification : public MsgNotification {
  public:
    ZekMsgNotification(util::notification::TYPE type, std::string message, Poco::Timestamp timestamp)
        : MsgNotification(type, std::move(message), timestamp) {}

  protected:
    ~ZekMsgNotification() override = default;
};

namespace util::notification {

// Receiver-message kinds that have a notification class of their own.
constexpr bool hasZekNotificationClass(std::uint32_t n) {
    if (n < 153 || n > 284)
        return false;
    switch (n) {
        case 163:
        case 164:
        case 165:
        case 190:
        case 191:
        case 199:
        case 227:
        case 232:
        case 264:
        case 266:
        case 267:
            return false;
        default:
            return true;
    }
}

}  // namespace util::notification

// The receiver message of kind N; observers can register for exactly this class.
template <std::uint32_t N>
class ZekNotification : public ZekMsgNotification {
    static_assert(util::notification::hasZekNotificationClass(N), "no receiver-message class for this TYPE");

  public:
    static constexpr util::notification::TYPE kType = static_cast<util::notification::TYPE>(N);

    ZekNotification(std::string message, Poco::Timestamp timestamp)
        : ZekMsgNotification(kType, std::move(message), timestamp) {}

  protected:
    ~ZekNotification() override = default;
};
