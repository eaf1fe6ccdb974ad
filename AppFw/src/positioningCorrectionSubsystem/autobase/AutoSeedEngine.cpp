#include "positioningCorrectionSubsystem/autobase/AutoSeedEngine.h"

#include <cstdint>

#include <fmt/format.h>

#include "util/GnssTime.h"

std::string AsplDot::getTimeAsString() const {
    // Whole days and the second of the day, also before 1988 (a negative time).
    std::int64_t days = time / 86400;
    std::int64_t seconds = time % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    const util::Date date = util::Date(1988, 1, 1).addDays(static_cast<int>(days));
    return fmt::format("{:02}Y{:02}M{:02}D_{:02d}h{:02d}m{:02d}s", date.year() % 100, date.month(), date.day(),
                       seconds / 3600, seconds / 60 % 60, seconds % 60);
}
