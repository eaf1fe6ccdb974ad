#include "util/GpsClock.h"

#include <mutex>

#include "util/TimeConversion.h"

namespace util::gpsclock {

namespace {

std::mutex& clockLock() {
    static std::mutex lock;
    return lock;
}

std::function<TimePoint()>& testClock() {
    static std::function<TimePoint()> clock;
    return clock;
}

}  // namespace

TimePoint now() {
    {
        std::lock_guard<std::mutex> lock(clockLock());
        if (testClock()) {
            return testClock()();
        }
    }
    return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now()) +
           std::chrono::seconds(TimeConversion::_leap_S.load());
}

void setForTesting(std::function<TimePoint()> clock) {
    std::lock_guard<std::mutex> lock(clockLock());
    testClock() = std::move(clock);
}

}  // namespace util::gpsclock
