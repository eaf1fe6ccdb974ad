#pragma once

// Calendar and GNSS week time used by the ephemeris stores, in the shape of the shared utility
// library's time values. Until that library carries them they are defined here; every file of this
// library includes this header instead of naming the definition's home.

namespace util {

class Time {
public:
    Time() = default;
    Time(int hours, int minutes, double seconds) : hours(hours), minutes(minutes), seconds(seconds) {}
    double toSecondOfDay() const { return 3600.0 * hours + 60.0 * minutes + seconds; }
    void fromSecondOfDay(double secondOfDay);
    void fromMSecondOfDay(int msOfDay) { fromSecondOfDay(msOfDay / 1000.0); }

    int hours = 0;
    int minutes = 0;
    double seconds = 0.0;
};

class Date {
public:
    Date() = default;
    Date(int year, int month, int day);
    Date addDays(int count) const;
    int daysTo(const Date& other) const { return other.julianDay - julianDay; }
    void fromJulianDayNumber(int jdn);

    int year = 0;
    int month = 0;
    int day = 0;
    int julianDay = 0;
};

class DateTime {
public:
    DateTime() = default;
    DateTime(const Date& d, const Time& t) : date(d), time(t) {}
    DateTime addSeconds(double count) const;

    Date date;
    Time time;
};

class GpsWeekSecond {
public:
    GpsWeekSecond() = default;
    GpsWeekSecond(int week, double second) : week(week), second(second) {}
    GpsWeekSecond addWeeks(int count) const { return GpsWeekSecond(week + count, second); }
    GpsWeekSecond addSeconds(double count) const;
    GpsWeekSecond module() const { return GpsWeekSecond(week % 1024, second); }
    // Seconds from other to this across the 1024-week roll-over.
    double operator-(const GpsWeekSecond& other) const;
    DateTime toDateTime() const;
    static GpsWeekSecond fromDateTime(const DateTime& dt);
    static GpsWeekSecond getBeidouTime(const DateTime& dt);
    static GpsWeekSecond getGalileoTime(const DateTime& dt);

    int week = 0;
    double second = 0.0;
};

}  // namespace util
