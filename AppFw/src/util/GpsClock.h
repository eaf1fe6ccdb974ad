#pragma once

#include <chrono>
#include <functional>

namespace util::gpsclock {

// GPS-scale instant: the system clock's whole seconds since 1970 plus the GPS-UTC leap seconds.
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;

TimePoint now();
// Tests run job and sleep timing on a clock of their own; an empty function restores the real one.
void setForTesting(std::function<TimePoint()> clock);

}  // namespace util::gpsclock
