#include "util/GnssTime.h"

#include <cmath>
#include <cstdlib>
#include <ctime>

namespace util {
namespace {

constexpr double kDay = 86400.0;
constexpr double kWeek = 604800.0;
const int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
const int kDaysIn[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Far beyond any calendar date the receiver meets; keeps day counts inside int.
constexpr double kMaxDays = 1.0e8;

// Splits value into whole periods and a remainder in [0, period), by floor division.
bool normalise(double value, double period, double& remainder, double& periods) {
    if (!std::isfinite(value)) {
        return false;
    }
    periods = std::floor(value / period);
    if (std::fabs(periods) > kMaxDays) {
        return false;
    }
    remainder = value - periods * period;
    // Rounding can leave the remainder one period high or a hair below zero.
    if (remainder >= period) {
        remainder -= period;
        periods += 1;
    }
    if (remainder < 0) {
        remainder = 0;
    }
    return true;
}

GpsWeekSecond weekSecondFrom(const DateTime& dt, const Date& epoch) {
    const int n = dt.date().julianDay() - epoch.julianDay();
    return GpsWeekSecond(n / 7, dt.time().toSecondOfDay() + kDay * (n % 7));
}

}  // namespace

void Time::fromSecondOfDay(double s) {
    _hours = static_cast<int>(s) / 3600;
    const double rest = s - 3600.0 * _hours;
    _minutes = static_cast<int>(rest) / 60;
    _seconds = rest - 60.0 * _minutes;
}

void Time::fromMSecondOfDay(int ms) {
    _hours = ms / 3600000;
    _minutes = (ms % 3600000) / 60000;
    _seconds = ms / 1000.0 - 3600.0 * _hours - 60.0 * _minutes;
    const double scaled = _seconds * 1000.0;
    if (scaled - std::floor(scaled) > 0.9999) {
        _seconds = std::ceil(scaled) / 1000.0;
    }
}

Time Time::addSeconds(double count) const {
    double t = 0;
    double days = 0;
    if (!normalise(toSecondOfDay() + count, kDay, t, days)) {
        return *this;
    }
    Time out;
    out.fromSecondOfDay(t);
    return out;
}

int Date::julianDayNumber(int y, int m, int d) {
    if (y < 0) {
        y += 1;
    } else if (y > 1582 || (y == 1582 && (m > 10 || (m == 10 && d >= 15)))) {
        const int a = (m - 14) / 12;
        return (1461 * (y + 4800 + a)) / 4 + (367 * (m - 2 - 12 * a)) / 12 -
               (3 * ((y + 4900 + a) / 100)) / 4 + d - 32075;
    } else if (!(y < 1582 || (y == 1582 && (m < 10 || (m == 10 && d <= 4))))) {
        return 0;
    }
    const int a = (14 - m) / 12;
    return (153 * (m + 12 * a - 3) + 2) / 5 + (1461 * (y + 4800 - a)) / 4 + d - 32083;
}

void Date::setDate(int y, int m, int d) {
    _year = y;
    _month = m;
    _day = d;
    _julianDay = julianDayNumber(y, m, d);
}

int Date::dayOfYear() const {
    if (_month < 1 || _month > 12) {
        return _day;
    }
    int n = kDaysBefore[_month - 1] + _day;
    if (_month > 2 && isLeapYear(_year)) {
        ++n;
    }
    return n;
}

Date Date::addDays(int count) const {
    if (count == 0) {
        return *this;
    }
    Date out;
    out.fromJulianDayNumber(_julianDay + count);
    return out;
}

void Date::fromJulianDayNumber(int j) {
    if (j >= 2299161) {
        int l = j + 68569;
        const int n = (4 * l) / 146097;
        l = l - (146097 * n + 3) / 4;
        const int i = (4000 * (l + 1)) / 1461001;
        l = l - (1461 * i) / 4 + 31;
        const int k = (80 * l) / 2447;
        _day = l - (2447 * k) / 80;
        l = k / 11;
        _month = k + 2 - 12 * l;
        _year = 100 * (n - 49) + i + l;
    } else {
        const int jp = j + 32082;
        const int dd = (4 * jp + 3) / 1461;
        const int ee = jp - (1461 * dd) / 4;
        const int mm = (5 * ee + 2) / 153;
        _day = ee - (153 * mm + 2) / 5 + 1;
        _month = mm + 3 - 12 * (mm / 10);
        _year = dd - 4800 + mm / 10;
        if (_year <= 0) {
            _year -= 1;
        }
    }
    _julianDay = julianDayNumber(_year, _month, _day);
}

int Date::daysInMonth(int y, int m) {
    if (m == 2 && isLeapYear(y)) {
        return 29;
    }
    return (m >= 1 && m <= 12) ? kDaysIn[m - 1] : 0;
}

bool Date::isValid(int y, int m, int d) {
    if (m < 1 || m > 12 || d < 1 || d > 31 || y < -4713 || y == 0 || (y == -4713 && m == 1 && d == 1)) {
        return false;
    }
    if (y == 1582 && m == 10) {
        return d < 5 || d > 14;
    }
    return d <= kDaysIn[m - 1] || (d == 29 && m == 2 && isLeapYear(y));
}

void DateTime::setSecondOfWeek(double w) {
    const double t = w - (_date.julianDay() % 7) * kDay;
    *this = DateTime(_date, Time(0, 0, 0.0)).addSeconds(t);
}

DateTime DateTime::addSeconds(double count) const {
    double t = 0;
    double days = 0;
    if (!normalise(_time.toSecondOfDay() + count, kDay, t, days)) {
        return *this;
    }
    DateTime out(_date, _time);
    const int n = static_cast<int>(days);
    if (n != 0) {
        out._date.fromJulianDayNumber(_date.julianDay() + n);
    }
    out._time.fromSecondOfDay(t);
    return out;
}

DateTime DateTime::now() {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return DateTime(Date(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                    Time(local.tm_hour, local.tm_min, static_cast<double>(local.tm_sec)));
}

const Date& gpsEpoch() {
    static const Date epoch(1980, 1, 6);
    return epoch;
}

const Date& beidouEpoch() {
    static const Date epoch(2006, 1, 1);
    return epoch;
}

const Date& galileoEpoch() {
    static const Date epoch(1999, 8, 22);
    return epoch;
}

int GpsWeekSecond::dayOfWeek() const {
    const long long d = static_cast<long long>(_second) / 86400;
    return static_cast<int>((d + 6) % 7) + 1;
}

double GpsWeekSecond::secondOfDay() const {
    return _second - kDay * (static_cast<long long>(_second) / 86400);
}

GpsWeekSecond GpsWeekSecond::addSeconds(double count) const {
    double x = 0;
    double weeks = 0;
    if (!normalise(_second + count, kWeek, x, weeks)) {
        return *this;
    }
    return GpsWeekSecond(_week + static_cast<int>(weeks), x);
}

double GpsWeekSecond::operator-(const GpsWeekSecond& other) const {
    int k = (_week % 1024) - (other._week % 1024);
    if (k > 512) {
        k -= 1024;
    } else if (k < -512) {
        k += 1024;
    }
    return (_second - other._second) + kWeek * k;
}

DateTime GpsWeekSecond::toDateTime() const {
    const long long d = static_cast<long long>(_second) / 86400;
    Time t;
    t.fromSecondOfDay(_second - kDay * d);
    return DateTime(gpsEpoch().addDays(static_cast<int>(7LL * _week + d)), t);
}

GpsWeekSecond GpsWeekSecond::fromDateTime(const DateTime& dt) {
    return weekSecondFrom(dt, gpsEpoch());
}

GpsWeekSecond GpsWeekSecond::getBeidouTime(const DateTime& dt) {
    return weekSecondFrom(dt, beidouEpoch());
}

GpsWeekSecond GpsWeekSecond::getGalileoTime(const DateTime& dt) {
    return weekSecondFrom(dt, galileoEpoch());
}

GpsWeekSecond GpsWeekSecond::fromModule(int wk, double sec, int year) {
    static const int epochJdn = gpsEpoch().julianDay();
    const int cycles = (Date::julianDayNumber(year, 1, 1) - epochJdn) / 7168;
    const int w = (wk % 1024) + 1024 * cycles;
    const int yearA = gpsEpoch().addDays(7 * w).year();
    const int yearB = gpsEpoch().addDays(7 * (w + 1024)).year();
    return GpsWeekSecond(std::abs(year - yearB) < std::abs(year - yearA) ? w + 1024 : w, sec);
}

bool getMsOfWeek(const int& year, const int& month, const int& day, const int& msOfDay, int& msOfWeek) {
    msOfWeek = -1;
    if (!Date::isValid(year, month, day) || msOfDay < 0 || msOfDay >= 86400000) {
        return false;
    }
    msOfWeek = (Date(year, month, day).dayOfWeek() % 7) * 86400000 + msOfDay;
    return true;
}

}  // namespace util
