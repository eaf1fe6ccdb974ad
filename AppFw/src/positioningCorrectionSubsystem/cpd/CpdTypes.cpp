/*
 * Gives each satellite of seven systems one id from 1 to 215 and uses it to index the observations
 * of a base epoch. addSv appends an entry and notes its place in the index, and find leads from
 * the id back to the entry. Systems without a time of their own, except GLONASS, fall back to the
 * GPS time. ClientTimes reduces times to the hour and decides whether a message still belongs to
 * the epoch being collected.
 */
#include "positioningCorrectionSubsystem/cpd/CpdTypes.h"

#include <cstring>

namespace {

// Per system: first number, last number + 1, id of the first number.
struct Range {
    int first, end, firstId;
};
// Rows follow the order of CpdSv::Sys and the id blocks must not overlap or pass kMaxId. GLONASS
// has 21 numbers, so its ids are 33 to 53 and SBAS starts at 54.
constexpr Range kRanges[CpdSv::kSystems] = {
    {1, 33, 1}, {-7, 14, 33}, {120, 159, 54}, {1, 37, 93}, {1, 64, 129}, {193, 203, 192}, {1, 15, 202},
};

int32_t epochIdOf(int t) { return t < 0 ? -1 : t % 3600000; }

}  // namespace

CpdSv::CpdSv(Sys s, int n, EPH_TYPE e) : eph(e) {
    const int id = calcId(s, n);
    if (id == 0)
        return;
    sysValue = s;
    number = static_cast<int16_t>(n);
    idValue = static_cast<uint16_t>(id);
}

CpdSv::CpdSv(tSvType s, int n, EPH_TYPE e)
    : CpdSv(static_cast<int32_t>(s) >= 0 && static_cast<int32_t>(s) < kSystems ? static_cast<Sys>(s) : INVALID, n, e) {}

int CpdSv::calcId(Sys s, int n) {
    if (s < 0 || s >= kSystems)
        return 0;
    const Range& r = kRanges[s];
    if (n < r.first || n >= r.end)
        return 0;
    return n - r.first + r.firstId;
}

void CpdSv::getRangeOfNum(Sys s, int range[2]) {
    range[0] = range[1] = 0;
    if (s < 0 || s >= kSystems)
        return;
    range[0] = kRanges[s].first;
    range[1] = kRanges[s].end;
}

void CpdSv::fromId(unsigned short id) {
    *this = CpdSv();
    for (int s = 0; s < kSystems; ++s) {
        const Range& r = kRanges[s];
        // Id 40 is too high for GPS, then gives 40 - 33 - 7 = 0, which is GLONASS number 0. Id 0
        // and ids above 215 match no row and leave the object invalid.
        const int n = id - r.firstId + r.first;
        if (id >= r.firstId && n < r.end) {
            sysValue = static_cast<int8_t>(s);
            number = static_cast<int16_t>(n);
            idValue = id;
            return;
        }
    }
}

void CpdSvMeas::clear() {
    sv = CpdSv();
    svData = -1;
    // The old values stay in the signal, so a value counts only while its flag is set.
    for (CpdSignal& s : sig)
        s.flags = 0;
    bdsB2Alt = 0;
}

CpdMeas::CpdMeas() {
    for (CpdSvMeas& s : sats)
        s.clear();
    clear();
}

void CpdMeas::clear() {
    count = 0;
    measType = 0;
    epochId = CpdEpochId();
    dayId = CpdEpochDayId();
    times.reset();
    refPos.reset();
    physPos.reset();
    moving = 0;
    copied[3] = 0;
    refStationId = -1;
    for (double& v : sysValue)
        v = 0.0;
    physStationId = -1;
    tail16 = 0;
    tail8 = 0;
    tailCode = 5;
}

const CpdSvMeas* CpdMeas::find(const CpdSv& sv) const {
    const unsigned id = sv.id();
    if (id == 0 || id > CpdSv::kMaxId)
        return end();
    const unsigned k = index[id];
    if (k < static_cast<unsigned>(count) && sats[k].sv.id() == id)
        return &sats[k];
    return end();
}

CpdSvMeas* CpdMeas::find(const CpdSv& sv) { return const_cast<CpdSvMeas*>(static_cast<const CpdMeas*>(this)->find(sv)); }

CpdSvMeas* CpdMeas::addSv(const CpdSv& sv) {
    if (!sv.valid())
        return nullptr;
    CpdSvMeas* e = find(sv);
    // A satellite already present comes back with its signals untouched, so several messages can
    // fill one entry.
    if (e != end())
        return e;
    if (count >= kMaxSv)
        return nullptr;
    e = &sats[count];
    e->clear();
    e->sv = sv;
    index[sv.id()] = static_cast<uint16_t>(count);
    ++count;
    return e;
}

bool CpdMeas::isTimeSet(CpdSv::Sys s) const {
    if (s < 0 || s >= CpdSv::kSystems)
        return false;
    if (times.time[s] >= 0)
        return true;
    return s != CpdSv::GPS && s != CpdSv::GLONASS && times.time[CpdSv::GPS] >= 0;
}

int CpdMeas::getTime(CpdSv::Sys s) const {
    if (s < 0 || s >= CpdSv::kSystems)
        return -1;
    if (times.time[s] >= 0)
        return times.time[s];
    if (s == CpdSv::GLONASS)
        return -1;
    const int gps = times.time[CpdSv::GPS];
    // BeiDou time runs 14 s behind GPS time. Below 14000 ms the result wraps into the previous
    // week: 5000 gives 604791000.
    if (s == CpdSv::BeiDou && gps >= 0)
        return gps < 14000 ? gps + 604786000 : gps - 14000;
    return gps;
}

void CpdMeas::getCustom(void* dst, int length, unsigned position) const {
    std::memcpy(dst, custom + position, static_cast<size_t>(length));
}

void CpdMeas::setCustom(const void* src, int length, unsigned position) {
    std::memcpy(custom + position, src, static_cast<size_t>(length));
}

void ClientTimes::reset() {
    for (int32_t& t : time)
        t = -1;
    for (int32_t& d : delta)
        d = kUnknown;
}

bool ClientTimes::update(CpdSv::Sys s, int t) {
    const int32_t id = epochIdOf(t);
    if (time[s] >= 0)
        return time[s] == id;
    // A system seen for the first time is compared with those already set, but only where an
    // offset is known; with none known it is accepted.
    for (int j = 0; j < CpdSv::kSystems; ++j) {
        if (j == s || time[j] < 0)
            continue;
        const int known = getDeltaT(s, static_cast<CpdSv::Sys>(j));
        if (known == kUnknown)
            continue;
        const int observed = CpdEpochId(id) - CpdEpochId(time[j]);
        if (observed != known) {
            time[s] = id;
            return false;
        }
    }
    time[s] = id;
    return true;
}

int ClientTimes::getDeltaT(CpdSv::Sys a, CpdSv::Sys b) const {
    if (a == b)
        return 0;
    if (a > b)
        return delta[at(a, b)];
    // Each pair is held once, larger system first, so the reverse order changes the sign. kUnknown
    // is passed on without negation so that callers still recognise it.
    const int d = delta[at(b, a)];
    return d == kUnknown ? kUnknown : -d;
}

void ClientTimes::setDeltaT(CpdSv::Sys a, CpdSv::Sys b, int ms) {
    if (a == b)
        return;
    if (a > b)
        delta[at(a, b)] = ms;
    else
        delta[at(b, a)] = -ms;
}

// Pairs with an unset time or an unknown offset are passed over, so the result is true when
// nothing can be compared.
bool ClientTimes::ok() const {
    for (int a = 1; a < CpdSv::kSystems; ++a)
        for (int b = 0; b < a; ++b) {
            if (time[a] < 0 || time[b] < 0 || delta[at(a, b)] == kUnknown)
                continue;
            if (CpdEpochId(time[a]) - CpdEpochId(time[b]) != delta[at(a, b)])
                return false;
        }
    return true;
}
