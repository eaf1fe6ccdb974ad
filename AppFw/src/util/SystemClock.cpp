// Built with a 64-bit time_t even where the C library's default is 32 bits, so that the clock can
// be set past 2038. Nothing here hands a time_t to another unit.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif
#define _TIME_BITS 64

#include "util/SystemClock.h"

#include <ctime>

namespace zek::civil {

bool setSystemClock(std::int64_t seconds) noexcept {
    static_assert(sizeof(std::time_t) == 8, "the system clock is set through a 64-bit time_t");
    timespec when{};
    when.tv_sec = static_cast<std::time_t>(seconds);
    return ::clock_settime(CLOCK_REALTIME, &when) == 0;
}

std::int64_t systemClockNow() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec);
}

}  // namespace zek::civil
