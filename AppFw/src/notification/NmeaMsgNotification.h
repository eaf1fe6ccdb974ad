#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <Poco/Timestamp.h>

#include "notification/MsgNotification.h"

// One NMEA sentence as read from the module: untyped (TYPE 0) until the publisher retypes it.
// The parsing operations are implemented with the NMEA subsystem.
class NmeaMsgNotification : public MsgNotification {
  public:
    NmeaMsgNotification(std::string sentence, Poco::Timestamp timestamp)
        : MsgNotification(util::notification::NO_TYPE, std::move(sentence), timestamp) {}

    // Three-letter identifier of talker GP and of the PT/PS proprietary addresses; empty for any
    // other sentence, and then `otherTalker`, when given, is set.
    std::string getSentenceId(bool* otherTalker = nullptr) const;
    std::string getTalkerId() const;
    // The UTC instant of a ZDA sentence on the GPS time scale; the zero time stamp when a field
    // has the wrong length or holds no number.
    Poco::Timestamp getTimestampFromMessage() const;
    // XOR of the bytes after the first one up to the first '*', as two upper-case hex digits.
    static std::string calculateChecksum(const std::string& text);

    // For the publisher, before posting.
    void setText(std::string text) { replaceMessage(std::move(text)); }
    // The same with a buffer of the publisher's own, which gets this one's old text back.
    void swapText(std::string& text) { swapMessage(text); }
    void setTimestamp(const Poco::Timestamp& timestamp) { replaceTimestamp(timestamp); }

  protected:
    // Retyping: takes the other's text over.
    explicit NmeaMsgNotification(NmeaMsgNotification& other) : MsgNotification(other) {}
    ~NmeaMsgNotification() override = default;
    using MsgNotification::setType;
};

// The NMEA sentence of kind N; NmeaNotification<27> is the epoch marker.
template <std::uint32_t N>
class NmeaNotification : public NmeaMsgNotification {
    static_assert(N >= 1 && N <= 47, "not an NMEA TYPE");

  public:
    static constexpr util::notification::TYPE kType = static_cast<util::notification::TYPE>(N);

    // Takes the sentence over from an untyped record, which is left with an empty text.
    explicit NmeaNotification(NmeaMsgNotification& untyped) : NmeaMsgNotification(untyped) { setType(kType); }
    // Keeps TYPE 0 (used for the epoch marker).
    NmeaNotification(std::string sentence, Poco::Timestamp timestamp)
        : NmeaMsgNotification(std::move(sentence), timestamp) {}

  protected:
    ~NmeaNotification() override = default;
};
