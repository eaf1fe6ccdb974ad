#pragma once

#include <cstdint>
#include <ctime>

// Calendar arithmetic in 64-bit integers. The board's C library has a 32-bit time_t, whose
// timegm and gmtime_r stop at 2038; GNSS and calendar times go through these instead.
namespace zek::civil {

constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) noexcept {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Days from 1970-01-01 to a proleptic Gregorian date. Months outside 1..12 carry into the
// year and days outside the month carry into the next or previous one, as timegm does.
constexpr std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) noexcept {
    const std::int64_t carry = floorDiv(month - 1, 12);
    year += carry;
    const std::int64_t m = month - carry * 12;
    // Years counted from March, so the leap day ends the year.
    const std::int64_t y = m <= 2 ? year - 1 : year;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + (day - 1);
}

struct Date {
    std::int64_t year;
    int month;  // 1..12
    int day;    // 1..31
};

constexpr Date civilFromDays(std::int64_t days) noexcept {
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return Date{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Seconds since 1970-01-01 00:00:00 UTC (no leap seconds) of a UTC calendar time.
constexpr std::int64_t secondsFromUtc(std::int64_t year, std::int64_t month, std::int64_t day,
                                      std::int64_t hour, std::int64_t minute, std::int64_t second) noexcept {
    return daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// The broken-down UTC time of seconds since 1970, as gmtime_r fills it, for any year that fits tm_year.
inline std::tm utcFromSeconds(std::int64_t seconds) noexcept {
    const std::int64_t days = floorDiv(seconds, 86400);
    const std::int64_t inDay = seconds - days * 86400;
    const Date date = civilFromDays(days);
    std::tm tm{};
    tm.tm_year = static_cast<int>(date.year - 1900);
    tm.tm_mon = date.month - 1;
    tm.tm_mday = date.day;
    tm.tm_hour = static_cast<int>(inDay / 3600);
    tm.tm_min = static_cast<int>(inDay / 60 % 60);
    tm.tm_sec = static_cast<int>(inDay % 60);
    tm.tm_wday = static_cast<int>(days + 4 - floorDiv(days + 4, 7) * 7);  // 1970-01-01 was a Thursday
    tm.tm_yday = static_cast<int>(days - daysFromCivil(date.year, 1, 1));
    return tm;
}

}  // namespace zek::civil

// Local time for any 64-bit time. Where time_t has 32 bits, a time past 2038 is moved back by
// whole 28-year cycles (same weekdays and leap years up to 2100) to ask the C library for the
// zone's offset there; the zone's rules of that year stand in for the later one.
namespace zek::civil {

// Seconds east of UTC of the local zone at a UTC time; the zone's name and DST flag when asked.
std::int64_t localOffset(std::int64_t utcSeconds, std::tm* zone = nullptr) noexcept;

// The broken-down local time of seconds since 1970, as localtime_r fills it.
std::tm localFromSeconds(std::int64_t seconds) noexcept;

// Seconds since 1970 of a local calendar time, as mktime with tm_isdst of -1 reads it.
std::int64_t secondsFromLocal(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                              std::int64_t minute, std::int64_t second) noexcept;

}  // namespace zek::civil
