#pragma once

#include <cstdint>

// Calendar epoch of the PPP engine's geophysical models: broken-down civil time plus the millisecond of
// the day. Epochs compare on the broken-down fields with a millisecond tolerance on the seconds.
class DayTime {
  public:
    static const long GPS_EPOCH_MJD;
    static const long GPS_EPOCH_JDAY;
    static const long UNIX_MJD;
    static const long MJD_JDAY;
    static const double JD_TO_MJD;
    static const long FULLWEEK;
    static const long HALFWEEK;
    static const long SEC_DAY;
    static const long MS_PER_DAY_;
    static const double ONE_NSEC_TOLERANCE;

    // Note the argument order: year, day, milliseconds of the day, month.
    void setTime(int const& year, int const& day, long const& msOfDay, int const& month);

    long getJulianDay() const;
    double getJulianDate() const;
    double getMJulianDate() const;
    long getFirstDOY() const;
    double getDOY() const;

    static int compare(DayTime const& a, DayTime const& b);
    int compareTo(DayTime const& other) const { return compare(*this, other); }
    bool operator==(DayTime const& o) const { return compare(*this, o) == 0; }
    bool operator!=(DayTime const& o) const { return compare(*this, o) != 0; }
    bool operator<(DayTime const& o) const { return compare(*this, o) < 0; }
    bool operator>(DayTime const& o) const { return compare(*this, o) > 0; }
    bool operator<=(DayTime const& o) const { return compare(*this, o) <= 0; }
    bool operator>=(DayTime const& o) const { return compare(*this, o) >= 0; }
    // Seconds from other to this epoch, from the day numbers and the milliseconds of the day.
    double operator-(DayTime const& other) const;

    // Julian day number of a civil date (Julian calendar up to 1582-10-04, Gregorian from 1582-10-15,
    // 0 for the ten days between).
    static long julianDay(int year, int month, int day);

    int16_t year = 2000;
    int16_t month = 1;
    int16_t day = 1;
    int16_t hour = 0;
    int16_t minute = 0;
    double second = 0.0;
    int32_t msOfDay = 0;
};
