#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include <Poco/Timestamp.h>

// Moves between the system clock (UTC), GPS Poco timestamps (UTC plus the leap seconds) and GPS
// week and time of week. The leap-second offset is set once by the SBF intake and read everywhere.
class TimeConversion {
  public:
    static std::atomic<std::uint32_t> _leap_S;
    static std::atomic<std::uint32_t> _leap_mS;
    static std::atomic<std::uint32_t> _leap_uS;

    // GPS week and millisecond of week of the system clock.
    static std::pair<std::uint32_t, std::uint32_t> getGpsTime();
    static std::uint32_t GetTimeOfWeek();
    static std::uint32_t convertTimeStampToTOW(const timespec& utc);
    static Poco::Timestamp gpsToPocoTimestamp(unsigned week, unsigned msOfWeek);
    // A UTC calendar time as a GPS Poco timestamp.
    static Poco::Timestamp utcTimeToGpsPocoTimestamp(unsigned day, unsigned month, unsigned year,
                                                     unsigned hour, unsigned minute, unsigned second,
                                                     unsigned millisecond);
    static std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds> makeTimePoint(
        int week, int day, int hour, int minute, int second);
    // The UTC time of day as hhmmss.ss, rounded to the hundredth with the carry applied.
    static std::string convertTowWncToUtcHhmmss(unsigned tow, unsigned short wnc);
};

namespace utils::time {

using time_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// strftime of the time point in UTC.
std::string formatTimePoint(const time_point& tp, const std::string& format);
// The same in local time, followed by "." and the milliseconds.
std::string formatTimePointWithMs(const time_point& tp, const std::string& format);
std::string formatTimeChange(const time_point& from, const time_point& to, const std::string& format);
// 1d01h01m01s; from 365 days on with years in front.
std::string uptimeToString(long long seconds);

}  // namespace utils::time
