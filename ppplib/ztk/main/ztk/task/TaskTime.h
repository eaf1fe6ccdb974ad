#pragma once

namespace pppTask {

constexpr long DAY_MS = 86400000;

// Milliseconds of the day, 0 .. 86399999.
inline int timeOfDay(long t) {
    t %= DAY_MS;
    return static_cast<int>(t < 0 ? t + DAY_MS : t);
}

}  // namespace pppTask
