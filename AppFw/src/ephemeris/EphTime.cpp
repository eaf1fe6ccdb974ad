/*
 * Converts between calendar dates, seconds of day and week-plus-second GNSS times. Date arithmetic
 * goes through the Julian day number: a date becomes that integer, days are added to it, and the
 * calendar fields are rebuilt from the result. The GPS, Galileo and BeiDou conversions differ just
 * in the origin date from which they count weeks; none of them applies leap seconds.
 */
#include "ephemeris/EphTime.h"

#include <cmath>

namespace util {

void Time::fromSecondOfDay(double s) {
    hours = static_cast<int>(s / 3600.0);
    const double rest = s - hours * 3600.0;
    minutes = static_cast<int>(rest / 60.0);
    seconds = rest - minutes * 60.0;
}

Date::Date(int y, int m, int d) : year(y), month(m), day(d) {
    // Gregorian calendar day number (valid after 15 October 1582).
    const int a = (14 - m) / 12;
    // January and February count as months 10 and 11 of the year before, so a leap day ends the
    // counted year. For 6 January 1980, yy is 6779 and mm is 10, which gives day 2444245.
    const int yy = y + 4800 - a;
    const int mm = m + 12 * a - 3;
    julianDay = d + (153 * mm + 2) / 5 + 365 * yy + yy / 4 - yy / 100 + yy / 400 - 32045;
}

void Date::fromJulianDayNumber(int jd) {
    const int a = jd + 32044;
    const int b = (4 * a + 3) / 146097;
    const int c = a - 146097 * b / 4;
    const int d = (4 * c + 3) / 1461;
    const int e = c - 1461 * d / 4;
    const int m = (5 * e + 2) / 153;
    day = e - (153 * m + 2) / 5 + 1;
    month = m + 3 - 12 * (m / 10);
    year = 100 * b + d - 4800 + m / 10;
    julianDay = jd;
}

Date Date::addDays(int n) const {
    Date out;
    out.fromJulianDayNumber(julianDay + n);
    return out;
}

DateTime DateTime::addSeconds(double s) const {
    const double total = time.toSecondOfDay() + s;
    double days = std::floor(total / 86400.0);
    double rest = total - days * 86400.0;
    // A tiny negative total such as -1e-12 floors to day -1, and its rest rounds up to exactly
    // 86400.0; this folds it back to second 0 of day 0.
    if (rest >= 86400.0) {
        rest -= 86400.0;
        days += 1.0;
    }
    Time t;
    t.fromSecondOfDay(rest);
    return DateTime(date.addDays(static_cast<int>(days)), t);
}

namespace {
GpsWeekSecond since(const Date& origin, const DateTime& t) {
    const int days = origin.daysTo(t.date);
    return GpsWeekSecond(days / 7, (days % 7) * 86400.0 + t.time.toSecondOfDay());
}
}  // namespace

GpsWeekSecond GpsWeekSecond::fromDateTime(const DateTime& t) { return since(Date(1980, 1, 6), t); }
GpsWeekSecond GpsWeekSecond::getGalileoTime(const DateTime& t) { return since(Date(1999, 8, 22), t); }
GpsWeekSecond GpsWeekSecond::getBeidouTime(const DateTime& t) { return since(Date(2006, 1, 1), t); }

DateTime GpsWeekSecond::toDateTime() const {
    const double days = std::floor(second / 86400.0);
    Time t;
    t.fromSecondOfDay(second - days * 86400.0);
    return DateTime(Date(1980, 1, 6).addDays(7 * week + static_cast<int>(days)), t);
}

GpsWeekSecond GpsWeekSecond::addSeconds(double s) const {
    int w = week;
    double sec = second + s;
    while (sec >= 604800.0) {
        sec -= 604800.0;
        ++w;
    }
    while (sec < 0.0) {
        sec += 604800.0;
        --w;
    }
    return GpsWeekSecond(w, sec);
}

double GpsWeekSecond::operator-(const GpsWeekSecond& other) const {
    // Weeks compare modulo 1024: (0, 10) minus (1023, 604790) has dw -1023, which becomes 1 and
    // gives 20 s.
    int dw = week % 1024 - other.week % 1024;
    if (dw > 512) {
        dw -= 1024;
    } else if (dw < -512) {
        dw += 1024;
    }
    return (second - other.second) + 604800.0 * dw;
}

}  // namespace util
