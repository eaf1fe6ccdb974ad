/*
 * Prints the system clock's UTC date and time of day under /par/time/utc. The leaves are bound to
 * print functions rather than to fixed text, so the clock is read when a leaf prints. Reading the
 * clock is kept apart from formatting: TimeOfDayText and DateText turn a given instant into text
 * without touching the clock.
 */
#include <chrono>

#include "util/CivilTime.h"
#include <ctime>

#include <fmt/format.h>

#include "tolkInterpreter/PrintTreeRoot.h"

namespace tolk::remote::print {

TPBParTime::TPBParTime() : TolkPathBase("/par/time", false) {
    _children = UserOrderedMap{{Key("utc"), &getSubnode<TPBParTimeUTC>}};
}

TPBParTimeUTC::TPBParTimeUTC() : TolkPathBase("/par/time/utc", false) {
    _children = UserOrderedMap{
        {Key("date"), DirectPrint("/par/time/utc/date", &PrintParTimeUtcDate)},
        {Key("clock"), DirectPrint("/par/time/utc/clock", &PrintParTimeUtcClock)},
    };
}

std::string TimeOfDayText(std::int64_t nanoseconds) {
    const std::tm utc = zek::civil::utcFromSeconds(zek::civil::floorDiv(nanoseconds, 1000000000));
    // The formatted time takes eight characters and a terminator, which fits in 16.
    char hms[16] = {};
    std::strftime(hms, sizeof hms, "%H:%M:%S", &utc);
    // Milliseconds are truncated, not rounded: 1999999999 ns prints 00:00:01.999.
    return fmt::format("{}.{:03d}", hms, (nanoseconds / 1000000) % 1000);
}

std::string DateText(std::int64_t seconds) {
    const std::tm utc = zek::civil::utcFromSeconds(seconds);
    // std::tm counts years from 1900 and months from 0.
    const int year = utc.tm_year + 1900;
    const int month = utc.tm_mon + 1;
    // A clock that was never set reads an earlier date than any this product can have seen.
    if (year < 2023 || (year == 2023 && month < 6)) {
        return " ";
    }
    return fmt::format("{:d}-{:02d}-{:02d}", year, month, utc.tm_mday);
}

std::string TimeFromSystemTime() {
    return TimeOfDayText(std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count());
}

std::string DateFromSystemTime() { return DateText(std::time(nullptr)); }

int PrintParTimeUtcClock(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = TimeFromSystemTime();
    return 0;
}

int PrintParTimeUtcDate(const std::string&, TermFeedbackIF&, const TolkVerboseState&, std::string& out) {
    out = DateFromSystemTime();
    return 0;
}

}  // namespace tolk::remote::print
