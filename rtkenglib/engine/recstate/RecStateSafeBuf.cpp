/*
 * Gives epoch identifiers circular arithmetic within the hour or day, and forwards epoch searches
 * to the ring. A record found stays held until doUnlock.
 */
#include "recstate/RecStateSafeBuf.h"

namespace {
constexpr int32_t kHour = 3600000;
constexpr int32_t kDay = 86400000;

int32_t wrapDiff(int32_t a, int32_t b, int32_t period) {
    int32_t d = a - b;
    // Takes the shorter way round for operands within one period: 1000 minus 3599000 is -3598000,
    // and adding an hour gives 2000.
    if (d < -(period / 2)) {
        d += period;
    } else if (d > period / 2) {
        d -= period;
    }
    return d;
}

int32_t addWrapped(int32_t id, int ms, int32_t period) {
    if (id < 0) {
        return -1;
    }
    // The 64-bit sum cannot overflow. The remainder keeps the dividend's sign, so 500 plus -1000
    // leaves -500, which becomes 3599500 for the hour.
    const int64_t v = (static_cast<int64_t>(id) + ms) % period;
    return static_cast<int32_t>(v < 0 ? v + period : v);
}
}  // namespace

int32_t CpdEpochId::operator-(const CpdEpochId& other) const {
    return wrapDiff(value, other.value, kHour);
}

CpdEpochId CpdEpochId::operator+(int ms) const {
    return CpdEpochId(addWrapped(value, ms, kHour));
}

int32_t CpdEpochDayId::operator-(const CpdEpochDayId& other) const {
    return wrapDiff(value, other.value, kDay);
}

CpdEpochDayId CpdEpochDayId::operator+(int ms) const {
    return CpdEpochDayId(addWrapped(value, ms, kDay));
}

RecState* RecStateSafeBuf::doFind(CpdEpochId id) {
    return ring.doFindIf([id](const RecState& r) { return CpdEpochId::of(r) == id; });
}

RecState* RecStateSafeBuf::doFindDiv(int div, int shift) {
    // A remainder by zero is undefined, so a zero div finds nothing.
    if (div == 0) {
        return nullptr;
    }
    return ring.doFindIf([div, shift](const RecState& r) { return (CpdEpochId::of(r) + (-shift)).value % div == 0; });
}

RecState* RecStateSafeBuf::doFindDivDay(int div, int shift) {
    if (div == 0) {
        return nullptr;
    }
    return ring.doFindIf(
        [div, shift](const RecState& r) { return (CpdEpochDayId::of(r) + (-shift)).value % div == 0; });
}
