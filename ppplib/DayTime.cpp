/*
 * Builds an epoch from a date and the milliseconds of its day and turns it into day numbers, day
 * of year and differences. setTime() fills the broken-down fields and msOfDay together, and they
 * must stay in step: compare() reads the former, getJulianDate() and operator- the latter.
 */
#include "DayTime.h"

#include <cmath>

const long DayTime::GPS_EPOCH_MJD = 44244;
const long DayTime::GPS_EPOCH_JDAY = 2444245;
const long DayTime::UNIX_MJD = 40587;
const long DayTime::MJD_JDAY = 2400001;
const double DayTime::JD_TO_MJD = 2400000.5;
const long DayTime::FULLWEEK = 604800;
const long DayTime::HALFWEEK = 302400;
const long DayTime::SEC_DAY = 86400;
const long DayTime::MS_PER_DAY_ = 86400000;
const double DayTime::ONE_NSEC_TOLERANCE = 1e-9;

void DayTime::setTime(int const& y, int const& d, long const& ms, int const& m) {
    year = static_cast<int16_t>(y);
    month = static_cast<int16_t>(m);
    day = static_cast<int16_t>(d);
    msOfDay = static_cast<int32_t>(ms);
    // 3661500 ms is 1.01708 hours, so hour 1; the rest is 1.025 minutes, so minute 1 and second
    // 1.5.
    const double hours = ms / 3600000.0;
    hour = static_cast<int16_t>(hours);
    const double minutes = (hours - hour) * 60.0;
    minute = static_cast<int16_t>(minutes);
    second = (minutes - minute) * 60.0;
}

long DayTime::julianDay(int y, int m, int d) {
    const long Y = y;
    const long M = m;
    const long D = d;
    const long key = Y * 10000 + M * 100 + D;
    if (key >= 15821015) {
        // Integer division cuts toward zero, so (M - 9) / 7 is -1 in January and February and 0
        // later; 2000-01-01 gives 2451545.
        return 367 * Y - 7 * (Y + (M + 9) / 12) / 4 - 3 * ((Y + (M - 9) / 7) / 100 + 1) / 4 + 275 * M / 9 + D +
               1721029;
    }
    if (key <= 15821004) {
        return 367 * Y - 7 * (Y + 5001 + (M - 9) / 7) / 4 + 275 * M / 9 + D + 1729777;
    }
    return 0;
}

long DayTime::getJulianDay() const {
    return julianDay(year, month, day);
}

double DayTime::getJulianDate() const {
    // The day number belongs to noon, so midnight is half a day less: 2451544.5 for 2000-01-01.
    return getJulianDay() - 0.5 + msOfDay / 86400000.0;
}

double DayTime::getMJulianDate() const {
    return getJulianDate() - JD_TO_MJD;
}

long DayTime::getFirstDOY() const {
    return julianDay(year, 1, 1);
}

double DayTime::getDOY() const {
    return static_cast<double>(getJulianDay() - getFirstDOY() + 1);
}

int DayTime::compare(DayTime const& a, DayTime const& b) {
    const int fa[5] = {a.year, a.month, a.day, a.hour, a.minute};
    const int fb[5] = {b.year, b.month, b.day, b.hour, b.minute};
    for (int k = 0; k < 5; ++k) {
        if (fa[k] != fb[k]) {
            return fa[k] < fb[k] ? -1 : 1;
        }
    }
    // Reached only when the five fields agree, so 59.9999 s and 0.0 s of the next minute still
    // differ.
    if (std::fabs(a.second - b.second) < 0.001) {
        return 0;
    }
    return a.second < b.second ? -1 : 1;
}

double DayTime::operator-(DayTime const& other) const {
    return static_cast<double>(getJulianDay() - other.getJulianDay()) * 86400.0 +
           static_cast<double>(msOfDay - other.msOfDay) * 0.001;
}
