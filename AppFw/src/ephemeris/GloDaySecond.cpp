/*
 * Converts GLONASS day-and-second times to and from calendar time and carries seconds over into
 * the day count.
 */
#include "ephemeris/GloDaySecond.h"

namespace util {

namespace {
const Date& gloOrigin() {
    static const Date origin(1996, 1, 1);
    return origin;
}
}  // namespace

GloDaySecond GloDaySecond::fromDateTime(const DateTime& t) {
    return GloDaySecond(gloOrigin().daysTo(t.date()) + 1, t.time().toSecondOfDay());
}

DateTime GloDaySecond::toDateTime() const {
    Time t;
    t.fromSecondOfDay(seconds);
    return DateTime(gloOrigin().addDays(day - 1), t);
}

GloDaySecond GloDaySecond::addSeconds(double s) const {
    int d = day;
    double sec = seconds + s;
    while (sec >= 86400.0) {
        sec -= 86400.0;
        ++d;
    }
    while (sec < 0.0) {
        sec += 86400.0;
        --d;
    }
    return GloDaySecond(d, sec);
}

double GloDaySecond::operator-(const GloDaySecond& other) const {
    int a = day % 1461 - other.day % 1461;
    // Takes the shorter way round the 1461-day interval: day 1 minus day 1460 starts as -1459 and
    // becomes 2 days, so the result stays correct for times up to 730 days apart.
    if (a > 730) {
        a -= 1461;
    } else if (a < -730) {
        a += 1461;
    }
    return (seconds - other.seconds) + a * 86400.0;
}

}  // namespace util
