#include "util/TimeConversion.h"

#include "util/CivilTime.h"

#include <cmath>
#include <ctime>

#include <fmt/format.h>

namespace {

constexpr std::int64_t kGpsEpochMs = 315964800000LL;
constexpr std::int64_t kWeekMs = 604800000LL;
constexpr std::int64_t kEpochToGpsDays = 3657;

std::string strftimeText(const std::tm& tm, const std::string& format) {
    if (format.empty()) {
        return {};
    }
    for (std::size_t size = 256; size <= 65536; size *= 4) {
        std::string buffer(size, '\0');
        const std::size_t n = std::strftime(buffer.data(), buffer.size(), format.c_str(), &tm);
        if (n != 0) {
            buffer.resize(n);
            return buffer;
        }
    }
    return {};
}

}  // namespace

std::atomic<std::uint32_t> TimeConversion::_leap_S{18};
std::atomic<std::uint32_t> TimeConversion::_leap_mS{18000};
std::atomic<std::uint32_t> TimeConversion::_leap_uS{18000000};

std::pair<std::uint32_t, std::uint32_t> TimeConversion::getGpsTime() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const std::uint64_t t = static_cast<std::uint64_t>(ns / 1000000 + _leap_mS.load() - kGpsEpochMs);
    return {static_cast<std::uint32_t>(t / kWeekMs), static_cast<std::uint32_t>(t % kWeekMs)};
}

std::uint32_t TimeConversion::GetTimeOfWeek() {
    return getGpsTime().second;
}

std::uint32_t TimeConversion::convertTimeStampToTOW(const timespec& utc) {
    const std::int64_t ms = (static_cast<std::int64_t>(utc.tv_sec) * 1000000000LL + utc.tv_nsec) / 1000000;
    const std::uint64_t t = static_cast<std::uint64_t>(ms + _leap_mS.load() - kGpsEpochMs);
    return static_cast<std::uint32_t>(t % kWeekMs);
}

Poco::Timestamp TimeConversion::gpsToPocoTimestamp(unsigned week, unsigned msOfWeek) {
    return Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(
        kGpsEpochMs * 1000 + static_cast<std::int64_t>(week) * kWeekMs * 1000 +
        static_cast<std::int64_t>(msOfWeek) * 1000));
}

Poco::Timestamp TimeConversion::utcTimeToGpsPocoTimestamp(unsigned day, unsigned month, unsigned year,
                                                          unsigned hour, unsigned minute, unsigned second,
                                                          unsigned millisecond) {
    const std::int64_t seconds = zek::civil::secondsFromUtc(year, month, day, hour, minute, second);
    return Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(seconds) * 1000000 +
                           static_cast<Poco::Timestamp::TimeVal>(millisecond) * 1000 + _leap_uS.load());
}

std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds> TimeConversion::makeTimePoint(
    int week, int day, int hour, int minute, int second) {
    const std::int64_t seconds = (static_cast<std::int64_t>(week) * 7 + day + kEpochToGpsDays) * 86400 +
                                 (static_cast<std::int64_t>(hour) * 60 + minute) * 60 + second;
    return std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>(
        std::chrono::seconds(seconds));
}

std::string TimeConversion::convertTowWncToUtcHhmmss(unsigned tow, unsigned short wnc) {
    const std::int64_t utcMs = static_cast<std::int64_t>(wnc) * kWeekMs + tow -
                               static_cast<std::int64_t>(_leap_mS.load()) + kGpsEpochMs;
    // Round to the hundredth first, so 59.995 s carries into the next minute instead of printing 60.00.
    const std::int64_t centis =
        static_cast<std::int64_t>(std::floor((static_cast<double>(utcMs) + 5.0) / 10.0));
    const std::int64_t seconds = centis / 100;
    const std::int64_t inDay = seconds % 86400;
    return fmt::format("{:02}{:02}{:02}.{:02}", inDay / 3600, inDay / 60 % 60, inDay % 60, centis % 100);
}

namespace utils::time {

std::string formatTimePoint(const time_point& tp, const std::string& format) {
    const std::tm tm =
        zek::civil::utcFromSeconds(zek::civil::floorDiv(tp.time_since_epoch().count(), 1000000000LL));
    return strftimeText(tm, format);
}

std::string formatTimePointWithMs(const time_point& tp, const std::string& format) {
    const long long ns = tp.time_since_epoch().count();
    const std::int64_t seconds = zek::civil::floorDiv(ns, 1000000000LL);
    const std::tm tm = zek::civil::localFromSeconds(seconds);
    return strftimeText(tm, format) + fmt::format(".{:03}", (ns - seconds * 1000000000LL) / 1000000);
}

std::string formatTimeChange(const time_point& from, const time_point& to, const std::string& format) {
    return formatTimePoint(from, format) + " \u2192 " + formatTimePoint(to, format);
}

std::string uptimeToString(long long t) {
    const long long seconds = t % 60;
    const long long minutes = (t / 60) % 60;
    const long long hours = (t / 3600) % 24;
    const long long days = t / 86400;
    if (t >= 31536000) {
        return fmt::format("{}y{}d{:02d}h{:02d}m{:02d}s", days / 365, days % 365, hours, minutes, seconds);
    }
    return fmt::format("{}d{:02d}h{:02d}m{:02d}s", days, hours, minutes, seconds);
}

}  // namespace utils::time
