/*
 * Holds the process-wide solution source and a ring of recent epoch solutions looked up by GPS
 * time of day. One thread records epochs while others may wait in at() for a given time; the
 * ring's mutex and condition variable join the two. Times are compared on a 24-hour circle, so
 * midnight needs no special case.
 */
#include "nmeaSubsystem/ReceiverSolution.h"

#include <cstdlib>
#include <mutex>

namespace {

// Stands in until a source is set. Its zeros and mode "N" read as no fix: quality "0", no
// position, status V.
class NoSolution : public ReceiverSolutionIF {
  public:
    double getLat() const override { return 0; }
    double getLon() const override { return 0; }
    double getAlt() const override { return 0; }
    unsigned getNumberSV() const override { return 0; }
    unsigned getSolutionType() const override { return 0; }
    float getSOG() const override { return 0; }
    std::string getNMEAModeIndicator() const override { return "N"; }
    float getHdop() const override { return 0; }
};

std::mutex& sourceMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<ReceiverSolutionIF>& source() {
    static std::shared_ptr<ReceiverSolutionIF> s = std::make_shared<NoSolution>();
    return s;
}

}  // namespace

// Hands out a shared copy, so a caller's source stays alive even if another is set meanwhile.
std::shared_ptr<ReceiverSolutionIF> receiverSolution() {
    std::lock_guard lock(sourceMutex());
    return source();
}

void setReceiverSolution(std::shared_ptr<ReceiverSolutionIF> s) {
    std::lock_guard lock(sourceMutex());
    // Null restores the empty source, so receiverSolution never returns null.
    source() = s ? std::move(s) : std::make_shared<NoSolution>();
}

namespace {

constexpr std::int64_t kDayMs = 86400000;

// How far `later` lies after `earlier` on the day's circle, in (-half a day, half a day].
std::int64_t aheadMs(std::int64_t later, std::int64_t earlier) {
    // Adding a day before the second remainder makes a negative difference positive. From 86399900
    // to 100 the result is 200; the other way round it is 86399800, more than half a day, and so
    // -200.
    std::int64_t d = ((later - earlier) % kDayMs + kDayMs) % kDayMs;
    return d > kDayMs / 2 ? d - kDayMs : d;
}

}  // namespace

EpochSolutions& epochSolutions() {
    static EpochSolutions epochs;
    return epochs;
}

void EpochSolutions::record(const EpochSolution& epoch) {
    {
        std::lock_guard lock(_mutex);
        if (_count > 0) {
            const std::int64_t step =
                aheadMs(epoch.gpsMsOfDay, _ring[(_next + kKept - 1) % kKept].gpsMsOfDay);
            // Keeps the smallest forward gap seen, so a lost epoch does not widen the grid: times
            // 1000, 1100 and 1300 leave the step at 100.
            if (step > 0 && (_stepMs == 0 || step < _stepMs))
                _stepMs = step;
        }
        _ring[_next] = epoch;
        // _next is the slot to write next, so the newest epoch sits one before it; adding kKept -
        // 1 avoids going below zero.
        _next = (_next + 1) % kKept;
        if (_count < kKept)
            ++_count;
        _lastRecord = std::chrono::steady_clock::now();
    }
    _recorded.notify_all();
}

void EpochSolutions::clear() {
    std::lock_guard lock(_mutex);
    _count = 0;
    _next = 0;
    _stepMs = 0;
    _lastRecord = {};
}

// Searches from the newest back. Like passed and expected, it takes no lock itself: at() calls it
// with the mutex held.
std::optional<EpochSolution> EpochSolutions::find(std::int64_t gpsMsOfDay) const {
    for (std::size_t i = 0; i < _count; ++i) {
        const EpochSolution& e = _ring[(_next + kKept - 1 - i) % kKept];
        // Sentences give the time to the hundredth of a second.
        if (std::abs(aheadMs(e.gpsMsOfDay, gpsMsOfDay)) < 5)
            return e;
    }
    return std::nullopt;
}

bool EpochSolutions::passed(std::int64_t gpsMsOfDay) const {
    return _count > 0 && aheadMs(_ring[(_next + kKept - 1) % kKept].gpsMsOfDay, gpsMsOfDay) >= 5;
}

// Sentences may come more often than the epochs that are recorded: only a time on the recorded
// epochs' grid is waited for.
bool EpochSolutions::expected(std::int64_t gpsMsOfDay) const {
    if (_stepMs == 0)
        return true;
    // With a step of 100 and the newest epoch at 1000, 1200 leaves 0 and is waited for, while 1150
    // leaves 50 and is not.
    const std::int64_t off = aheadMs(gpsMsOfDay, _ring[(_next + kKept - 1) % kKept].gpsMsOfDay) % _stepMs;
    return off < 5 || off > _stepMs - 5;
}

std::optional<EpochSolution> EpochSolutions::at(std::int64_t gpsMsOfDay, std::chrono::milliseconds wait) {
    std::unique_lock lock(_mutex);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        if (auto e = find(gpsMsOfDay))
            return e;
        const auto now = std::chrono::steady_clock::now();
        // Gives up at once when waiting is pointless: nothing recorded, the time already passed or
        // off the grid, or no record for longer than kQuiet.
        if (_count == 0 || passed(gpsMsOfDay) || !expected(gpsMsOfDay) || now - _lastRecord > kQuiet ||
            now >= deadline)
            return std::nullopt;
        // Releases the mutex while waiting, so record can get in. Each wake-up goes through all
        // the tests again, which also covers spurious ones and epochs other than the one wanted.
        _recorded.wait_until(lock, deadline);
    }
}
