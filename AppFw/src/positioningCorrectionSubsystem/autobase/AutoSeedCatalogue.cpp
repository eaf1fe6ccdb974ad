/*
 * Averages positions into a reference point and keeps such points in a catalogue of fixed size.
 * The filter is a weighted running mean that gives a result only after enough positions arrive
 * without a long gap or a large jump. A point filled from it also gets an id unused in the
 * catalogue and a name from UTC time, and adding it either finds a used entry nearby or picks a
 * slot to write. Option flags, not contents, decide whether a slot is used or protected. Sorting
 * moves the entries themselves, so indices held from before a sort become stale.
 */
#include "positioningCorrectionSubsystem/autobase/AutoSeedCatalogue.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include <fmt/format.h>

#include "util/CivilTime.h"
#include "util/GnssTime.h"

namespace {

// Seconds from 1970-01-01 to 1988-01-01.
constexpr std::int64_t kEpoch1988 = 567993600;

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// ---- BaseFilter ----------------------------------------------------------------------------------

void BaseFilter::init() {
    // lastTime needs no reset: it is read only when count is above zero, and by then an accepted
    // position has set it.
    count = 0;
    needed = 180;
    for (int k = 0; k < 3; ++k)
        sum[k] = weightSum[k] = mean[k] = 0.0;
    done = false;
}

bool BaseFilter::average(const double* pos, float dop) {
    if (std::fabs(dop) < 1e-6)
        return false;
    // Inverse-square weight: a DOP of 2 counts 0.25 against 1 for a DOP of 1.
    const float square = dop * dop;
    return accumulate(pos, 1.0 / square);
}

bool BaseFilter::average(const double* pos, int n, float dop) {
    // At least six satellites are needed. A position rejected here does not refresh lastTime, so a
    // run of rejected ones can end in the gap restart in accumulate.
    if (n <= 5)
        return false;
    // The satellite weighting divides by the PDOP too: a zero PDOP drops the position.
    if (std::fabs(dop) < 1e-6)
        return false;
    // Twelve satellites at a PDOP of 2 give a weight of 6.
    return accumulate(pos, n / static_cast<double>(dop));
}

bool BaseFilter::accumulate(const double* pos, double w) {
    const std::int64_t t =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() /
        1000000;
    // A finished mean is frozen: later positions change nothing until init is called.
    if (done)
        return true;
    if (count > 0) {
        const double dx = pos[0] - mean[0], dy = pos[1] - mean[1], dz = pos[2] - mean[2];
        // Six whole seconds without an accepted position, or more than 1000 from the running mean
        // (not from the previous position), restarts the average. The position that triggers the
        // restart is itself discarded, and counting begins with the next one.
        if (t - lastTime >= 6 || std::sqrt(dx * dx + dy * dy + dz * dz) > 1000.0) {
            init();
            return false;
        }
    }
    for (int k = 0; k < 3; ++k) {
        sum[k] += w * pos[k];
        weightSum[k] += w;
        mean[k] = sum[k] / weightSum[k];
    }
    lastTime = t;
    ++count;
    if (count >= needed) {
        done = true;
        return true;
    }
    return false;
}

bool BaseFilter::getAvrPos(double* out) const {
    if (!done)
        return false;
    for (int k = 0; k < 3; ++k)
        out[k] = mean[k];
    return true;
}

// ---- AsplDot -------------------------------------------------------------------------------------

void AsplDot::defaults() {
    id = 0;
    time = 0;
    setDefName();
    options = 0;
    pos[0] = arp[0] = 6378137.0;
    pos[1] = pos[2] = arp[1] = arp[2] = 0.0;
}

void AsplDot::setDefName() { setName("UNUSED"); }

void AsplDot::setName(const std::string& text) {
    std::memset(name, 0, sizeof name);
    // The copy stops one byte short of the cleared array, so a long name is cut but still
    // terminated, which the strcmp in listByName relies on.
    std::memcpy(name, text.data(), std::min(text.size(), kNameSize - 1));
}

void AsplDot::setTime(int year, int month, int day, int hour, int minute, int second) {
    // Counted from 1988 in 32 bits, which reaches about 68 years to either side.
    time = static_cast<std::int32_t>(zek::civil::secondsFromLocal(year, month, day, hour, minute, second) -
                                     kEpoch1988);
}

double AsplDot::dist(const double* xyz) const {
    const double dx = pos[0] - xyz[0], dy = pos[1] - xyz[1], dz = pos[2] - xyz[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool AsplDot::near(const double* xyz, const AutoSeedSettings& settings) const {
    // The limit is inclusive: a distance equal to the radius is near. Being negated, the test also
    // accepts a NaN distance.
    return !(dist(xyz) > settings.radius());
}

void AsplDot::fillNameByTime() {
    const std::tm t = zek::civil::utcFromSeconds(nowSeconds());
    // 5 March 2024, 07:08:09 UTC gives REF_240305_070809; tm_mon counts from zero, hence the added
    // one.
    setName(fmt::format("REF_{:02}{:02}{:02}_{:02}{:02}{:02}", t.tm_year % 100, t.tm_mon + 1, t.tm_mday,
                        t.tm_hour, t.tm_min, t.tm_sec));
}

void AsplDot::fillId(AutoSeedPointerList& list) { id = list.getDotId(); }

bool AsplDot::fillPos_(const double* xyz, int sats, float pdop, BaseFilter& filter) {
    // Reset first, so that a false return leaves the default position and not one from an earlier
    // fill.
    pos[0] = arp[0] = 6378137.0;
    pos[1] = pos[2] = arp[1] = arp[2] = 0.0;
    if (!filter.average(xyz, sats, pdop))
        return false;
    if (!filter.getAvrPos(pos))
        return false;
    for (int k = 0; k < 3; ++k)
        arp[k] = pos[k];
    return true;
}

void AsplDot::fillAll(const double* xyz, int sats, float pdop, BaseFilter& filter, AutoSeedPointerList& list) {
    fillId(list);
    fillPos(xyz, sats, pdop, filter);
    fillNameByTime();
}

std::string AsplDot::getTimeAsString() const {
    // Whole days and the second of the day, also before 1988 (a negative time).
    std::int64_t days = time / 86400;
    std::int64_t seconds = time % 86400;
    // Division truncates toward zero, so a time of -1 gives day 0 and second -1; the correction
    // makes that day -1 and second 86399, printed as 87Y12M31D_23h59m59s.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    const util::Date date = util::Date(1988, 1, 1).addDays(static_cast<int>(days));
    return fmt::format("{:02}Y{:02}M{:02}D_{:02d}h{:02d}m{:02d}s", date.year() % 100, date.month(), date.day(),
                       seconds / 3600, seconds / 60 % 60, seconds % 60);
}

// ---- AutoSeedPointerList -------------------------------------------------------------------------

void AutoSeedPointerList::defaults() {
    for (AsplDot& e : entries) {
        e.setDefName();
        e.options = 0;
        e.pos[0] = e.arp[0] = 6378137.0;
        e.pos[1] = e.pos[2] = e.arp[1] = e.arp[2] = 0.0;
    }
    nextId = 0;
}

void AutoSeedPointerList::incUseCount(int i) {
    // The count stops at 65535; wrapping to zero would make the busiest entry look like the least
    // used one in listByUseless.
    if (validInd(i) && entries[i].useCount < 65535)
        ++entries[i].useCount;
}

int AutoSeedPointerList::getDotId() {
    int candidate = (nextId < 0 || nextId > 4095) ? 0 : nextId;
    // At most 4096 candidates: a catalogue of 100 always leaves one free.
    for (int tries = 0; tries < 4096; ++tries) {
        bool taken = false;
        for (const AsplDot& e : entries) {
            if (e.checkOptions(AsplDot::kUsed) && e.id == candidate) {
                taken = true;
                break;
            }
        }
        if (!taken)
            break;
        candidate = candidate == 4095 ? 0 : candidate + 1;
    }
    // The search resumes at the id just given, not one past it. Until an entry with that id is
    // stored as used, another call returns the same id.
    nextId = candidate;
    return candidate;
}

int AutoSeedPointerList::store(int i, AsplDot dot) {
    if (!validInd(i) || entries[i].checkOptions(AsplDot::kProtected))
        return -1;
    // The id is chosen while the slot still holds its old entry, so the id of a used entry about
    // to be replaced counts as taken.
    if (dot.checkOptions(AsplDot::kFreshId))
        dot.id = getDotId();
    dot.options |= AsplDot::kUsed;
    dot.time = static_cast<std::int32_t>(nowSeconds() - kEpoch1988);
    dot.useCount = 0;
    entries[i] = dot;
    return i;
}

int AutoSeedPointerList::firstFree() const {
    for (int i = 0; i < kSize; ++i)
        if ((entries[i].options & (AsplDot::kUsed | AsplDot::kProtected)) == 0)
            return i;
    return -1;
}

int AutoSeedPointerList::addTo(int i, const AsplDot& dot) { return store(i, dot); }

// Returns the index of a used entry near the point, storing nothing, or the index of the slot
// written, or -1. With check off, the nearby search is made only when adding is switched off.
int AutoSeedPointerList::add(const AsplDot& dot, bool check, const AutoSeedSettings& settings) {
    const bool addOff = settings.checkOptions(AutoSeedSettings::kAddOff);
    if (check) {
        int free = -1;
        for (int i = 0; i < kSize; ++i) {
            const AsplDot& e = entries[i];
            if (e.checkOptions(AsplDot::kUsed) && e.near(dot.pos, settings))
                return i;
            // One pass serves both purposes: it remembers the first free slot but must run on, as
            // a nearby entry may come later.
            if (free < 0 && (e.options & (AsplDot::kUsed | AsplDot::kProtected)) == 0)
                free = i;
        }
        if (addOff)
            return -1;
        if (free >= 0)
            return store(free, dot);
    } else {
        const int free = firstFree();
        if (addOff) {
            for (int i = 0; i < kSize; ++i)
                if (entries[i].checkOptions(AsplDot::kUsed) && entries[i].near(dot.pos, settings))
                    return i;
            return -1;
        }
        if (free >= 0)
            return store(free, dot);
    }
    if (settings.checkOptions(AutoSeedSettings::kRewriteOff))
        return -1;
    // Reached only when no slot is free. If all slots are protected, the seek still returns an
    // index and store refuses it with -1.
    const int victim = settings.checkOptions(AutoSeedSettings::kReplaceLeastUsed) ? seekUseless() : seekLastDate();
    return store(victim, dot);
}

int AutoSeedPointerList::del(int i) {
    if (!validInd(i) || entries[i].checkOptions(AsplDot::kProtected))
        return -1;
    // Clearing the options is what frees the slot; position, time and use count stay until store
    // overwrites them.
    entries[i].options = 0;
    entries[i].setDefName();
    return i;
}

void AutoSeedPointerList::delAll(const AutoSeedSettings& settings) {
    const bool all = settings.checkOptions(AutoSeedSettings::kDelAllProtected);
    for (AsplDot& e : entries) {
        if (all || !e.checkOptions(AsplDot::kProtected)) {
            e.options = 0;
            e.setDefName();
        }
    }
}

int AutoSeedPointerList::usedCount() const {
    int n = 0;
    for (const AsplDot& e : entries)
        n += e.checkOptions(AsplDot::kUsed) ? 1 : 0;
    return n;
}

int AutoSeedPointerList::seekLastDate() const {
    int order[kSize];
    listByDate(order);
    // The list runs from newest to oldest, so the scan from the back meets the oldest unprotected
    // entry first. Unused slots sit at the very back and would be met before it.
    for (int k = kSize - 1; k >= 0; --k)
        if (!entries[order[k]].checkOptions(AsplDot::kProtected))
            return order[k];
    return order[kSize - 1];
}

int AutoSeedPointerList::seekUseless() const {
    int order[kSize];
    listByUseless(order);
    for (int k = 0; k < kSize; ++k)
        if (!entries[order[k]].checkOptions(AsplDot::kProtected))
            return order[k];
    return order[0];
}

// Fills order with every slot index once, used ones first, and returns how many are used. If only
// slots 1 and 3 were used, order would begin 1, 3, 99 and end 2, 0 in a catalogue of 100.
int AutoSeedPointerList::sepUsed(int* order) const {
    int used = 0;
    for (int i = 0; i < kSize; ++i)
        if (entries[i].checkOptions(AsplDot::kUsed))
            order[used++] = i;
    int back = used;
    for (int i = kSize - 1; i >= 0; --i)
        if (!entries[i].checkOptions(AsplDot::kUsed))
            order[back++] = i;
    return used;
}

namespace {

// Stable insertion sort of the first n indices by `before`.
template <class Before>
void stableSort(int* order, int n, Before before) {
    for (int i = 1; i < n; ++i) {
        const int v = order[i];
        int j = i;
        // before must be strict: equal entries then stay in slot order, so ties have a predictable
        // result.
        while (j > 0 && before(v, order[j - 1])) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = v;
    }
}

}  // namespace

void AutoSeedPointerList::listByDate(int* order) const {
    // order must have room for kSize indices, though only the first n are sorted.
    const int n = sepUsed(order);
    stableSort(order, n, [this](int a, int b) { return entries[a].time > entries[b].time; });
}

void AutoSeedPointerList::listByUseless(int* order) const {
    const int n = sepUsed(order);
    stableSort(order, n, [this](int a, int b) { return entries[a].useCount < entries[b].useCount; });
}

void AutoSeedPointerList::listByName(int* order) const {
    const int n = sepUsed(order);
    stableSort(order, n, [this](int a, int b) { return std::strcmp(entries[a].name, entries[b].name) < 0; });
}

void AutoSeedPointerList::listByProt(int* order) const {
    const int n = sepUsed(order);
    stableSort(order, n, [this](int a, int b) {
        // Protection ranks used entries only; a protected but unused slot remains in the tail.
        return entries[a].checkOptions(AsplDot::kProtected) && !entries[b].checkOptions(AsplDot::kProtected);
    });
}

void AutoSeedPointerList::listByNear(int* order, const AsplDot& dot) const {
    const int n = sepUsed(order);
    // Selection sort, nearest first. Distances are computed afresh for each comparison, and the
    // swaps may change the order of entries at equal distance.
    for (int k = 0; k < n; ++k) {
        int best = k;
        for (int m = k + 1; m < n; ++m)
            if (entries[order[m]].dist(dot.pos) < entries[order[best]].dist(dot.pos))
                best = m;
        std::swap(order[k], order[best]);
    }
}

void AutoSeedPointerList::sortByList(const int* order) {
    // order must hold each slot index once: a repeated index would duplicate one entry and lose
    // another. The copy through scratch keeps entries from being overwritten before they are read.
    for (int k = 0; k < kSize; ++k)
        scratch[k] = entries[order[k]];
    for (int k = 0; k < kSize; ++k)
        entries[k] = scratch[k];
}

void AutoSeedPointerList::sortByDate() {
    int order[kSize];
    listByDate(order);
    sortByList(order);
}

void AutoSeedPointerList::sortByName() {
    int order[kSize];
    listByName(order);
    sortByList(order);
}

void AutoSeedPointerList::sortByProt() {
    int order[kSize];
    listByProt(order);
    sortByList(order);
}

void AutoSeedPointerList::sortByNear(const AsplDot& dot) {
    int order[kSize];
    // The order is complete before any entry moves, so dot may itself be an entry of this
    // catalogue.
    listByNear(order, dot);
    sortByList(order);
}
