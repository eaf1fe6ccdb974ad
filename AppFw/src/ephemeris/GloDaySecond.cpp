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
    return DateTime(gloOrigin().addDays(day_ - 1), Time::fromSecondOfDay(seconds_));
}

GloDaySecond GloDaySecond::addSeconds(double s) const {
    int d = day_;
    double sec = seconds_ + s;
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
    int a = day_ % 1461 - other.day_ % 1461;
    if (a > 730) {
        a -= 1461;
    } else if (a < -730) {
        a += 1461;
    }
    return (seconds_ - other.seconds_) + a * 86400.0;
}

}  // namespace util
