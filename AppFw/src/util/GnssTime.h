#pragma once

// Calendar and satellite time values. No leap seconds are applied anywhere here: week 0,
// second 0 is midnight of the system's epoch date and every day has 86 400 seconds.
namespace util {

class Time {
  public:
    Time() = default;
    Time(int hours, int minutes, double seconds) : _hours(hours), _minutes(minutes), _seconds(seconds) {}
    void setHMS(int h, int m, double s) {
        _hours = h;
        _minutes = m;
        _seconds = s;
    }
    int hours() const { return _hours; }
    int minutes() const { return _minutes; }
    double seconds() const { return _seconds; }
    double toSecondOfDay() const { return 3600.0 * _hours + 60.0 * _minutes + _seconds; }
    void fromSecondOfDay(double secondOfDay);
    void fromMSecondOfDay(int msOfDay);
    // Wrapped into the same day; a non-finite count leaves the time unchanged.
    Time addSeconds(double count) const;
    double secondsTo(const Time& other) const { return other.toSecondOfDay() - toSecondOfDay(); }
    bool operator==(const Time& o) const {
        return _hours == o._hours && _minutes == o._minutes && _seconds == o._seconds;
    }
    bool operator<(const Time& o) const { return toSecondOfDay() < o.toSecondOfDay(); }
    static bool isValid(int h, int m, double s) {
        return h >= 0 && h < 24 && m >= 0 && m < 60 && s >= 0 && s < 60;
    }

  private:
    int _hours = 0;
    int _minutes = 0;
    double _seconds = 0.0;
};

class Date {
  public:
    Date() = default;
    Date(int year, int month, int day) { setDate(year, month, day); }
    void setDate(int y, int m, int d);
    // 1 Monday ... 7 Sunday.
    int year() const { return _year; }
    int month() const { return _month; }
    int day() const { return _day; }
    int julianDay() const { return _julianDay; }
    int dayOfWeek() const { return _julianDay % 7 + 1; }
    int dayOfYear() const;
    Date addDays(int count) const;
    int daysTo(const Date& other) const { return other._julianDay - _julianDay; }
    void fromJulianDayNumber(int jdn);
    static bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
    static int daysInMonth(int year, int month);
    static bool isValid(int year, int month, int day);
    // Julian calendar before 1582-10-15, Gregorian from then; 0 for the skipped days.
    static int julianDayNumber(int year, int month, int day);

  private:
    int _year = 0;
    int _month = 0;
    int _day = 0;
    int _julianDay = 0;
};

class DateTime {
  public:
    DateTime() = default;
    DateTime(const Date& d, const Time& t) : _date(d), _time(t) {}
    const Date& date() const { return _date; }
    const Time& time() const { return _time; }
    // Seconds since Monday 00:00 of the calendar week.
    double secondOfWeek() const { return (_date.julianDay() % 7) * 86400.0 + _time.toSecondOfDay(); }
    void setSecondOfWeek(double secondOfWeek);
    DateTime addDays(int count) const { return DateTime(_date.addDays(count), _time); }
    // A non-finite or absurdly large count leaves the value unchanged.
    DateTime addSeconds(double count) const;
    double secondsTo(const DateTime& o) const {
        return (o._time.toSecondOfDay() - _time.toSecondOfDay()) +
               86400.0 * (o._date.julianDay() - _date.julianDay());
    }
    bool operator==(const DateTime& o) const {
        return _date.julianDay() == o._date.julianDay() && _time == o._time;
    }
    bool operator<(const DateTime& o) const {
        return _date.julianDay() < o._date.julianDay() ||
               (_date.julianDay() == o._date.julianDay() && _time.toSecondOfDay() < o._time.toSecondOfDay());
    }
    // The local time of the process in whole seconds.
    static DateTime now();

  private:
    Date _date;
    Time _time;
};

const Date& gpsEpoch();      // 1980-01-06
const Date& beidouEpoch();   // 2006-01-01
const Date& galileoEpoch();  // 1999-08-22

class GpsWeekSecond {
  public:
    GpsWeekSecond() = default;
    GpsWeekSecond(int week, double second) : _week(week), _second(second) {}
    int week() const { return _week; }
    double second() const { return _second; }
    // 7 for the first day of the week (Sunday), 1 Monday ... 6 Saturday.
    int dayOfWeek() const;
    double secondOfDay() const;
    GpsWeekSecond addWeeks(int count) const { return GpsWeekSecond(_week + count, _second); }
    // Carried into the week; a non-finite count leaves the value unchanged.
    GpsWeekSecond addSeconds(double count) const;
    double secondsTo(const GpsWeekSecond& o) const {
        return (o._second - _second) + 604800.0 * (o._week - _week);
    }
    GpsWeekSecond module() const { return GpsWeekSecond(_week % 1024, _second); }
    // Seconds from other to this across the 1024-week roll-over.
    double operator-(const GpsWeekSecond& other) const;
    DateTime toDateTime() const;
    static GpsWeekSecond fromDateTime(const DateTime& dt);
    static GpsWeekSecond getBeidouTime(const DateTime& dt);
    static GpsWeekSecond getGalileoTime(const DateTime& dt);
    // The full week of a 1024-week week number, nearest to the given year.
    static GpsWeekSecond fromModule(int week, double second, int year);

  private:
    int _week = 0;
    double _second = 0.0;
};

// The millisecond of the GPS week (Sunday is day 0); false and -1 for an invalid date or time.
bool getMsOfWeek(const int& year, const int& month, const int& day, const int& msOfDay, int& msOfWeek);

}  // namespace util
