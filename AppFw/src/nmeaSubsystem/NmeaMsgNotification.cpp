/*
 * Reads talker, sentence kind, checksum and UTC time out of a sentence's text, mostly by fixed
 * character positions. Text that doesn't fit gives an empty string or a zero timestamp, which
 * callers must check for.
 */
#include "notification/NmeaMsgNotification.h"

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "loggers/DebugLogger.h"
#include "util/TimeConversion.h"

namespace {

// The text between `from` and the next comma (or the end).
std::string_view fieldAt(std::string_view text, std::size_t from) {
    // A start beyond the end would make substr throw.
    if (from > text.size())
        return {};
    const std::size_t end = text.find(',', from);
    return text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

// Decimal value of a run of digits; false when any character is not a digit.
bool digits(std::string_view s, unsigned& value) {
    // On failure the value may hold the digits read so far, so use it only after true. Overflow is
    // not checked; the callers here pass at most four digits.
    if (s.empty())
        return false;
    value = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return true;
}

}  // namespace

// "$GPGGA" gives "GGA"; "$PTNL,GGK" gives "GGK" from position 6. The flag is only ever set, never
// cleared, so the caller must start it at false.
std::string NmeaMsgNotification::getSentenceId(bool* otherTalker) const {
    const std::string& text = getMessage();
    const std::string_view head = std::string_view(text).substr(0, 3);
    if (head == "$GP")
        return text.substr(3, 3);
    if (head == "$PT" || head == "$PS")
        return text.size() > 6 ? text.substr(6, 3) : std::string();
    if (otherTalker != nullptr)
        *otherTalker = true;
    return {};
}

std::string NmeaMsgNotification::getTalkerId() const {
    const std::string& text = getMessage();
    return text.size() > 1 ? text.substr(1, 2) : std::string();
}

// XOR of the characters between the dollar sign and the asterisk, both left out: "$AB*" gives 41
// xor 42 hex, "03".
std::string NmeaMsgNotification::calculateChecksum(const std::string& text) {
    unsigned char cs = 0;
    if (text.size() >= 2) {
        for (std::size_t i = 1; i < text.size() && text[i] != '*'; ++i)
            cs ^= static_cast<unsigned char>(text[i]);
    }
    return fmt::format("{:02X}", cs);
}

Poco::Timestamp NmeaMsgNotification::getTimestampFromMessage() const {
    const std::string_view text = getMessage();
    const std::size_t p = text.find(',');
    if (p == std::string_view::npos)
        return Poco::Timestamp(0);

    // Field positions follow from a 9-character time field, not from the commas found.
    const std::string_view time = fieldAt(text, p + 1);
    // In "$GPZDA,123519.25,04,07,2002" the first comma is at 6, so the day starts at 17, the month
    // at 20 and the year at 23.
    const std::string_view day = fieldAt(text, p + 11);
    const std::string_view month = fieldAt(text, p + 14);
    const std::string_view year = fieldAt(text, p + 17);
    if (time.size() != 9 || day.size() != 2 || month.size() != 2)
        return Poco::Timestamp(0);

    unsigned hh, mm, ss, hundredths, d, m, y = 0;
    if (!digits(time.substr(0, 2), hh) || !digits(time.substr(2, 2), mm) || !digits(time.substr(4, 2), ss) ||
        !digits(time.substr(7, 2), hundredths) || !digits(day, d) || !digits(month, m))
        return Poco::Timestamp(0);
    // An unusable year does not reject the sentence; it is passed on as 0.
    if (year.size() != 4 || !digits(year, y))
        y = 0;
    // The two decimals are scaled to thousandths: ".25" is read as 25 and passed as 250.
    return TimeConversion::utcTimeToGpsPocoTimestamp(d, m, y, hh, mm, ss, hundredths * 10);
}
