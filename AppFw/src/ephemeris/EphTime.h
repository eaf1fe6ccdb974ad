#pragma once

// Calendar and GNSS week time used by the ephemeris stores. Until the shared utility library carries
// util::Date, util::Time, util::DateTime and util::GpsWeekSecond, they are defined here; every file of
// this library includes this header instead of naming the definition's home.

#include <cstdint>

namespace util {

class Date {
public:
    Date() : Date(1980, 1, 6) {}
    Date(int year, int month, int day);

    int year() const { return year_; }
    int month() const { return month_; }
    int day() const { return day_; }
    int32_t julianDay() const { return jd_; }

    Date addDays(int n) const;
    // Julian day number of other minus that of this date.
    int daysTo(const Date& other) const { return other.jd_ - jd_; }

    bool operator==(const Date& o) const { return jd_ == o.jd_; }

private:
    static Date fromJulianDay(int32_t jd);

    int32_t year_;
    int32_t month_;
    int32_t day_;
    int32_t jd_;
};

class Time {
public:
    Time() = default;
    Time(int hours, int minutes, int seconds) : hours_(hours), minutes_(minutes), seconds_(seconds) {}

    static Time fromSecondOfDay(double s);
    static Time fromMSecondOfDay(int milliseconds) { return fromSecondOfDay(milliseconds / 1000.0); }
    double toSecondOfDay() const { return hours_ * 3600.0 + minutes_ * 60.0 + seconds_; }

    int hours() const { return hours_; }
    int minutes() const { return minutes_; }
    double seconds() const { return seconds_; }

private:
    int32_t hours_ = 0;
    int32_t minutes_ = 0;
    double seconds_ = 0.0;
};

class DateTime {
public:
    DateTime() = default;
    DateTime(const Date& d, const Time& t) : date_(d), time_(t) {}

    const Date& date() const { return date_; }
    const Time& time() const { return time_; }
    DateTime addSeconds(double s) const;

private:
    Date date_;
    Time time_;
};

class GpsWeekSecond {
public:
    GpsWeekSecond() = default;
    GpsWeekSecond(int week, double second) : week_(week), second_(second) {}

    static GpsWeekSecond fromDateTime(const DateTime& t);
    static GpsWeekSecond getGalileoTime(const DateTime& t);
    static GpsWeekSecond getBeidouTime(const DateTime& t);

    DateTime toDateTime() const;
    GpsWeekSecond addWeeks(int n) const { return GpsWeekSecond(week_ + n, second_); }
    GpsWeekSecond addSeconds(double s) const;
    GpsWeekSecond module() const { return GpsWeekSecond(week_ % 1024, second_); }

    int week() const { return week_; }
    double second() const { return second_; }

    // Seconds from other to this; weeks compare modulo 1024 so a counter roll-over does not matter.
    double operator-(const GpsWeekSecond& other) const;

private:
    static GpsWeekSecond since(const Date& origin, const DateTime& t);

    int32_t week_ = 0;
    double second_ = 0.0;
};

}  // namespace util
