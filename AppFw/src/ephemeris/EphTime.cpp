#include "ephemeris/EphTime.h"

#include <cmath>

namespace util {

Date::Date(int year, int month, int day) : year_(year), month_(month), day_(day) {
    // Gregorian calendar day number (valid after 15 October 1582).
    const int a = (14 - month) / 12;
    const int y = year + 4800 - a;
    const int m = month + 12 * a - 3;
    jd_ = day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

Date Date::fromJulianDay(int32_t jd) {
    const int a = jd + 32044;
    const int b = (4 * a + 3) / 146097;
    const int c = a - 146097 * b / 4;
    const int d = (4 * c + 3) / 1461;
    const int e = c - 1461 * d / 4;
    const int m = (5 * e + 2) / 153;
    const int day = e - (153 * m + 2) / 5 + 1;
    const int month = m + 3 - 12 * (m / 10);
    const int year = 100 * b + d - 4800 + m / 10;
    return Date(year, month, day);
}

Date Date::addDays(int n) const { return fromJulianDay(jd_ + n); }

Time Time::fromSecondOfDay(double s) {
    Time t;
    t.hours_ = static_cast<int32_t>(s / 3600.0);
    double rest = s - t.hours_ * 3600.0;
    t.minutes_ = static_cast<int32_t>(rest / 60.0);
    t.seconds_ = rest - t.minutes_ * 60.0;
    return t;
}

DateTime DateTime::addSeconds(double s) const {
    double total = time_.toSecondOfDay() + s;
    double days = std::floor(total / 86400.0);
    double rest = total - days * 86400.0;
    if (rest >= 86400.0) {
        rest -= 86400.0;
        days += 1.0;
    }
    return DateTime(date_.addDays(static_cast<int>(days)), Time::fromSecondOfDay(rest));
}

GpsWeekSecond GpsWeekSecond::since(const Date& origin, const DateTime& t) {
    const int days = origin.daysTo(t.date());
    return GpsWeekSecond(days / 7, (days % 7) * 86400.0 + t.time().toSecondOfDay());
}

GpsWeekSecond GpsWeekSecond::fromDateTime(const DateTime& t) { return since(Date(1980, 1, 6), t); }
GpsWeekSecond GpsWeekSecond::getGalileoTime(const DateTime& t) { return since(Date(1999, 8, 22), t); }
GpsWeekSecond GpsWeekSecond::getBeidouTime(const DateTime& t) { return since(Date(2006, 1, 1), t); }

DateTime GpsWeekSecond::toDateTime() const {
    const double days = std::floor(second_ / 86400.0);
    const Date d = Date(1980, 1, 6).addDays(7 * week_ + static_cast<int>(days));
    return DateTime(d, Time::fromSecondOfDay(second_ - days * 86400.0));
}

GpsWeekSecond GpsWeekSecond::addSeconds(double s) const {
    int w = week_;
    double sec = second_ + s;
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
    int dw = week_ % 1024 - other.week_ % 1024;
    if (dw > 512) {
        dw -= 1024;
    } else if (dw < -512) {
        dw += 1024;
    }
    return (second_ - other.second_) + 604800.0 * dw;
}

}  // namespace util
