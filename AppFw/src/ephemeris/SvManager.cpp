#include "ephemeris/SvManager.h"

#include <atomic>

namespace {
std::atomic<int32_t> gpsUtcLeap{18};
const SV_APXDATA kNoData{};
constexpr SatSys kNoStore = 9;
}  // namespace

void RcvTimeScales::setGPS_UTC(int leapSeconds) {
    gpsUtcLeap = leapSeconds;
}
int RcvTimeScales::getGPS_UTC() {
    return gpsUtcLeap;
}

const SvManager::MainIdx SvManager::ILLEGAL_IDX{static_cast<tSvType>(-1), 0};

SvManager::SysInfo SvManager::sysInfo(tSvType type) {
    switch (type) {
        case SV_GPS:
            return {SAT_GPS, 1, 32, 1};
        case SV_GLONASS:
            return {SAT_GLONASS, 1, 24, 900};
        case SV_SBAS:
            // SBAS issues are t0 on a 16-second grid: kept whole, they fit the 16-bit entry.
            return {SAT_SBAS, 120, 158, 16};
        case SV_GALILEO:
            return {SAT_GALILEO, 1, 36, 1};
        case SV_BEIDOU:
            return {SAT_BEIDOU, 1, 63, 1};
        case SV_QZSS:
            return {SAT_QZSS, 193, 202, 1};
    }
    return {kNoStore, 1, 0, 1};
}

SvManager::SysInfo SvManager::altSysInfo(tAltSvType type) {
    if (type == ALT_SV_BEIDOU_CNAV) {
        return {SAT_BEIDOU_CNAV, 1, 63, 1};
    }
    return {kNoStore, 1, 0, 1};
}

void SvManager::reset() {
    mainIndex.clear();
    mainDrift.clear();
    altIndex.clear();
    altDrift.clear();
}

namespace {
SV_APXDATA entryOf(int cur, int prev, int divisor) {
    SV_APXDATA d;
    d.issue[0] = d.issue[1] = 65535;
    if (cur != -1) {
        d.issue[0] = static_cast<uint16_t>(cur / divisor);
    }
    if (prev != -1) {
        d.issue[1] = static_cast<uint16_t>(prev / divisor);
    }
    return d;
}
}  // namespace

void SvManager::approximation(const util::DateTime& t) {
    reference = t;
    reset();
    if (manager == nullptr) {
        return;
    }
    for (int type = SV_GPS; type <= SV_QZSS; ++type) {
        const SysInfo info = sysInfo(static_cast<tSvType>(type));
        for (int n = info.first; n <= info.last; ++n) {
            if (!manager->isDataAvailable(info.sys, n)) {
                continue;
            }
            int keyNumber = n;
            if (info.sys == SAT_GLONASS && !manager->getGloFreq(n, keyNumber)) {
                continue;
            }
            int cur, prev;
            manager->getIssue(info.sys, n, cur, prev);
            if (cur == -1 && prev == -1) {
                continue;
            }
            mainIndex[{static_cast<tSvType>(type), keyNumber}] = entryOf(cur, prev, info.divisor);
        }
    }
    const SysInfo alt = altSysInfo(ALT_SV_BEIDOU_CNAV);
    for (int n = alt.first; n <= alt.last; ++n) {
        if (!manager->isDataAvailable(alt.sys, n)) {
            continue;
        }
        int cur, prev;
        manager->getIssue(alt.sys, n, cur, prev);
        if (cur != -1 || prev != -1) {
            altIndex[{ALT_SV_BEIDOU_CNAV, n}] = entryOf(cur, prev, 1);
        }
    }
}

SvManager::MainIdx SvManager::getEphIdx(tSvType type, int number) const {
    const MainIdx key{type, number};
    return mainIndex.count(key) ? key : ILLEGAL_IDX;
}

bool SvManager::isEphPosAvailable(SV_ID sv, tEphAge, ESvEphType kind) const {
    if (kind != 0) {
        return altIndex.count({ALT_SV_BEIDOU_CNAV, sv.number}) != 0;
    }
    return mainIndex.count({static_cast<tSvType>(sv.system), sv.number}) != 0;
}

bool SvManager::isEphPosAvailable(MainIdx key, tEphAge) const {
    return mainIndex.count(key) != 0;
}

const SV_APXDATA& SvManager::getEphSvData(SV_ID sv, ESvEphType kind) const {
    if (kind != 0) {
        const auto it = altIndex.find({ALT_SV_BEIDOU_CNAV, sv.number});
        return it == altIndex.end() ? kNoData : it->second;
    }
    return getEphSvData(MainIdx{static_cast<tSvType>(sv.system), sv.number});
}

const SV_APXDATA& SvManager::getEphSvData(MainIdx key) const {
    const auto it = mainIndex.find(key);
    return it == mainIndex.end() ? kNoData : it->second;
}

int SvManager::slotOf(MainIdx key) const {
    if (key.type != SV_GLONASS) {
        return key.number;
    }
    return manager == nullptr ? 0 : manager->getGloNum(key.number);
}

int SvManager::getIssueEx(MainIdx key, tEphAge age) const {
    if (manager == nullptr || !mainIndex.count(key)) {
        return -1;
    }
    int issues[2];
    manager->getIssueEx(sysInfo(key.type).sys, slotOf(key), issues[0], issues[1]);
    return issues[age == EPH_PREVIOUS ? 1 : 0];
}

uint32_t SvManager::getBeidouCrc(MainIdx key, tEphAge age) const {
    if (manager == nullptr || !mainIndex.count(key)) {
        return 0;
    }
    unsigned crc[2] = {0, 0};
    manager->getBeidouCrc(key.number, crc);
    return crc[age == EPH_PREVIOUS ? 1 : 0];
}

int SvManager::getGlnNumFrq(int channel) const {
    return manager == nullptr ? 0 : manager->getGloNum(channel);
}

int SvManager::getSvNum(MainIdx key) const {
    return slotOf(key);
}

util::DateTime SvManager::weekTimeOf(double offset, double x) const {
    const util::GpsWeekSecond r = util::GpsWeekSecond::fromDateTime(reference.addSeconds(offset));
    int w = r.week();
    if (x - r.second() > 302400.0) {
        --w;
    } else if (x - r.second() < -302400.0) {
        ++w;
    }
    return util::GpsWeekSecond(w, 0.0).addSeconds(x).toDateTime();
}

util::DateTime SvManager::getDateTime(MainIdx key, double x) const {
    switch (key.type) {
        case SV_GLONASS: {
            const util::GloDaySecond r =
                util::GloDaySecond::fromDateTime(reference.addSeconds(10800.0 - RcvTimeScales::getGPS_UTC()));
            int d = r.day;
            if (x - r.seconds > 43200.0) {
                --d;
            } else if (x - r.seconds < -43200.0) {
                ++d;
            }
            return util::GloDaySecond(d, 0.0).addSeconds(x).toDateTime();
        }
        case SV_GPS:
        case SV_SBAS:
        case SV_GALILEO:
        case SV_QZSS:
            return weekTimeOf(0.0, x);
        case SV_BEIDOU:
            return weekTimeOf(-14.0, x);
    }
    return util::DateTime(reference.date(), util::Time());
}

util::DateTime SvManager::getDateTime(AltIdx key, double x) const {
    return weekTimeOf(key.type == ALT_SV_BEIDOU_CNAV ? -14.0 : 0.0, x);
}

double SvManager::computeEphTimeCor(MainIdx key, double seconds, tIonoMode, tEphAge age) const {
    const auto it = mainIndex.find(key);
    if (manager == nullptr || it == mainIndex.end()) {
        return 0.0;
    }
    const SysInfo info = sysInfo(key.type);
    const int number = slotOf(key);
    if (number == 0) {
        return 0.0;
    }
    SvClockOut out;
    if (manager->svClock(info.sys, number, getDateTime(key, seconds), out,
                         info.divisor * it->second.issue[age]) != kEphOk) {
        return 0.0;
    }
    mainDrift[key].drift[age] = out.drift;
    return out.bias;
}

double SvManager::computeEphTimeCor(AltIdx key, double seconds, tIonoMode, tEphAge age) const {
    const auto it = altIndex.find(key);
    if (manager == nullptr || it == altIndex.end() || key.number == 0) {
        return 0.0;
    }
    SvClockOut out;
    if (manager->svClock(altSysInfo(key.type).sys, key.number, getDateTime(key, seconds), out,
                         it->second.issue[age]) != kEphOk) {
        return 0.0;
    }
    altDrift[key].drift[age] = out.drift;
    return out.bias;
}

double SvManager::computeEphTimeCor(SV_ID sv, double seconds, tIonoMode mode, tEphAge age,
                                    ESvEphType kind) const {
    if (manager == nullptr) {
        return 0.0;
    }
    if (kind != 0) {
        return computeEphTimeCor(AltIdx{ALT_SV_BEIDOU_CNAV, sv.number}, seconds, mode, age);
    }
    return computeEphTimeCor(MainIdx{static_cast<tSvType>(sv.system), sv.number}, seconds, mode, age);
}

double SvManager::computeEphTimeCorDt(MainIdx key, tEphAge age) const {
    const auto it = mainDrift.find(key);
    return it == mainDrift.end() ? 0.0 : it->second.drift[age];
}

double SvManager::computeEphTimeCorDt(AltIdx key, tEphAge age) const {
    const auto it = altDrift.find(key);
    return it == altDrift.end() ? 0.0 : it->second.drift[age];
}

double SvManager::computeEphTimeCorDt(SV_ID sv, tEphAge age, ESvEphType kind) const {
    if (kind != 0) {
        return computeEphTimeCorDt(AltIdx{ALT_SV_BEIDOU_CNAV, sv.number}, age);
    }
    return computeEphTimeCorDt(MainIdx{static_cast<tSvType>(sv.system), sv.number}, age);
}

template <class Key>
double SvManager::relCor(const std::map<Key, SV_APXDATA>& index, Key key, SysInfo info, int number,
                         double seconds, tEphAge age) const {
    const auto it = index.find(key);
    if (manager == nullptr || it == index.end() || info.sys == SAT_GLONASS) {
        return 0.0;
    }
    SvPosOut out;
    if (manager->svPos(info.sys, number, getDateTime(key, seconds), out,
                       info.divisor * it->second.issue[age]) != kEphOk) {
        return 0.0;
    }
    return manager->getRelCor(info.sys, Vect3d(out.pos), Vect3d(out.vel));
}

double SvManager::getGpsRelCor(MainIdx key, double seconds, tEphAge age) const {
    return relCor(mainIndex, key, sysInfo(key.type), key.number, seconds, age);
}

double SvManager::getRelCor(SV_ID sv, double seconds, tEphAge age, ESvEphType kind) const {
    if (kind != 0) {
        const AltIdx key{ALT_SV_BEIDOU_CNAV, sv.number};
        return relCor(altIndex, key, altSysInfo(key.type), sv.number, seconds, age);
    }
    return getGpsRelCor(MainIdx{static_cast<tSvType>(sv.system), sv.number}, seconds, age);
}

template <class Key>
tPosRes SvManager::calcEphPosition(const std::map<Key, SV_APXDATA>& index, Key key, SysInfo info, int number,
                                   double seconds, POS_CRT& out, bool withVelocity, tEphAge age) {
    const auto it = index.find(key);
    if (manager == nullptr || it == index.end() || number == 0) {
        return POS_NOT_AVAILABLE;
    }
    SvPosOut p;
    const int status =
        manager->svPos(info.sys, number, getDateTime(key, seconds), p, info.divisor * it->second.issue[age]);
    if (status == kEphTooOld) {
        return POS_TOO_OLD;
    }
    if (status == kEphUnhealthy) {
        return POS_UNHEALTHY;
    }
    if (status != kEphOk) {
        return POS_NOT_AVAILABLE;
    }
    // GLONASS positions leave in km; their velocities stay in m/s.
    const double scale = info.sys == SAT_GLONASS ? 1000.0 : 1.0;
    out.x = p.pos[0] / scale;
    out.y = p.pos[1] / scale;
    out.z = p.pos[2] / scale;
    if (withVelocity) {
        out.vx = p.vel[0];
        out.vy = p.vel[1];
        out.vz = p.vel[2];
    }
    return POS_OK;
}

tPosRes SvManager::computeEphPosition(MainIdx key, double seconds, POS_CRT& out, bool withVelocity,
                                      tEphAge age) {
    return calcEphPosition(mainIndex, key, sysInfo(key.type), slotOf(key), seconds, out, withVelocity, age);
}

tPosRes SvManager::computeEphPosition(SV_ID sv, double seconds, POS_CRT& out, bool withVelocity, tEphAge age,
                                      ESvEphType kind) {
    if (kind != 0) {
        const AltIdx key{ALT_SV_BEIDOU_CNAV, sv.number};
        return calcEphPosition(altIndex, key, altSysInfo(key.type), sv.number, seconds, out, withVelocity,
                               age);
    }
    return computeEphPosition(MainIdx{static_cast<tSvType>(sv.system), sv.number}, seconds, out, withVelocity,
                              age);
}
