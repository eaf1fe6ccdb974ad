#include "util/CivilTime.h"

#include <limits>

namespace zek::civil {

namespace {

constexpr std::int64_t kCycle = 28LL * 365 * 86400 + 7LL * 86400;  // 28 years hold 7 leap days

}  // namespace

std::int64_t localOffset(std::int64_t utcSeconds, std::tm* zone) noexcept {
    constexpr std::int64_t kMax = static_cast<std::int64_t>(std::numeric_limits<std::time_t>::max());
    constexpr std::int64_t kMin = static_cast<std::int64_t>(std::numeric_limits<std::time_t>::min());
    std::int64_t probe = utcSeconds;
    // A day of margin, so that the zone's offset cannot take the local time out of range.
    while (probe > kMax - 86400) {
        probe -= kCycle;
    }
    while (probe < kMin + 86400) {
        probe += kCycle;
    }
    const std::time_t t = static_cast<std::time_t>(probe);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) {
        return 0;
    }
    if (zone != nullptr) {
        *zone = local;
    }
    return local.tm_gmtoff;
}

std::tm localFromSeconds(std::int64_t seconds) noexcept {
    std::tm zone{};
    const std::int64_t offset = localOffset(seconds, &zone);
    std::tm tm = utcFromSeconds(seconds + offset);
    tm.tm_isdst = zone.tm_isdst;
    tm.tm_gmtoff = zone.tm_gmtoff;
    tm.tm_zone = zone.tm_zone;
    return tm;
}

std::int64_t secondsFromLocal(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                              std::int64_t minute, std::int64_t second) noexcept {
    const std::int64_t asUtc = secondsFromUtc(year, month, day, hour, minute, second);
    // The offset at the first guess may be the other side of a change; the second is that of the result.
    const std::int64_t guess = asUtc - localOffset(asUtc);
    return asUtc - localOffset(guess);
}

}  // namespace zek::civil
