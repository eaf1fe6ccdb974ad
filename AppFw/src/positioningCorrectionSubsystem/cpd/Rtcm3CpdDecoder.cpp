/*
 * Gathers the observations of one RTCM 3 base input into epochs and passes the finished ones on
 * through the measurement buffer. update() opens an epoch, fills it satellite by satellite, and
 * releases it when the time no longer fits or a record says that nothing follows. On release the
 * epoch gets the reference position and station ids, and is then either handed back to the buffer
 * or released and given to the buffer's client. A new station id, or a large jump of the reference
 * position, discards the open epoch and what was learned from the old base, so two bases do not
 * mix in one epoch.
 */
#include "positioningCorrectionSubsystem/cpd/Rtcm3CpdDecoder.h"

#include <cmath>
#include <cstring>

#include "positioningCorrectionSubsystem/cpd/RcvDb.h"

namespace {

constexpr double kC = 299792458.0;
// Metres light travels in one millisecond. A range sent without its whole milliseconds is known
// only modulo this length, or modulo twice as much for GLONASS.
constexpr double kMsRange = 299792.458;
constexpr double kGlnMsRange = 599584.916;
constexpr int kHourMs = 3600000;
constexpr int kDayMs = 86400000;
constexpr int kWeekMs = 604800000;

// Signal record of a signal code, per system (-1: none).
constexpr int kRecordOf[CpdSv::kSystems][7] = {
    {0, 1, 2, 3, 4, -1, -1},  // GPS
    {0, 1, 2, 3, 4, -1, -1},  // GLONASS
    {0, 1, 2, 3, 4, 4, -1},   // SBAS
    {0, 1, 2, 3, 4, 1, 2},    // Galileo
    {0, 1, 3, 3, 4, 2, -1},   // BeiDou
    {0, 1, 2, 3, 4, -1, -1},  // QZSS
    {0, 1, 2, 3, 4, -1, -1},  // NavIC
};

// Carrier frequency (MHz) of a signal code; -1 without one.
double frequencyOf(CpdSv::Sys sys, int code, int channel) {
    static constexpr double kGps[7] = {1575.42, 1575.42, 1227.60, 1227.60, 1176.45, -1, -1};
    static constexpr double kGal[7] = {1575.42, 1575.42, 1227.60, 1278.75, 1176.45, 1207.14, 1191.795};
    static constexpr double kBds[7] = {1561.098, 1575.42, 1207.14, 1207.14, 1268.52, 1176.45, -1};
    static constexpr double kIrn[7] = {1176.45, 1575.42, 1227.60, 1227.60, 1176.45, -1, -1};
    // Guards the table lookups below. The caller takes a result of -1 as "no phase" and still
    // keeps the code range.
    if (code < 0 || code > 6)
        return -1.0;
    switch (sys) {
        case CpdSv::GLONASS:
            // GLONASS carriers depend on the satellite's channel: channel -7 gives 1602 - 3.9375 =
            // 1598.0625 MHz here. The other systems ignore the channel.
            if (code <= 1)
                return 1602.0 + 0.5625 * channel;
            if (code <= 3)
                return 1246.0 + 0.4375 * channel;
            return code == 4 ? 1202.025 : -1.0;
        case CpdSv::Galileo:
            return kGal[code];
        case CpdSv::BeiDou:
            return kBds[code];
        case CpdSv::NavIC:
            return kIrn[code];
        default:
            return kGps[code];
    }
}

double distance(const CpdRefPos& a, const CpdCPos& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

}  // namespace

// Both measBuf and utils may be null. Without utils, getMeasTime() returns -1 and prepare()
// rejects each record; without measBuf, startEpoch() opens nothing.
Rtcm3CpdDecoder::Rtcm3CpdDecoder(CpdMeasBuf* measBuf, CpdPosBuf* posBuf, int port, CpdUtils* utils)
    : measBuf(measBuf), posBuf(posBuf), port(port), utils(utils) {
    refPos.reset();
    refPos.code = 0;
    physPos.reset();
    physPos.code = 0;
}

int Rtcm3CpdDecoder::getMeasTime(CpdSv::Sys sys) { return utils != nullptr ? utils->getMeasTime(sys) : -1; }

// The fallback -8 lies just below the lowest number that fillBuffer() accepts, -7, so the
// satellite is skipped.
int Rtcm3CpdDecoder::getGlnAlmFreq(int slot) { return utils != nullptr ? utils->getGlnAlmFreq(slot) : -8; }

// The first id after a reset (refId is -1) is adopted without losing anything, while a change from
// 12 to 34 discards the history. The assignment has to come last because resetHistory() sets refId
// to -1.
void Rtcm3CpdDecoder::updateRefId(int id, int) {
    if (refId >= 0 && id != refId)
        resetHistory();
    refId = id;
}

void Rtcm3CpdDecoder::update(const RTCM3_Decoder::RawData& raw) {
    updateRefId(raw.refId);
    CpdSv::Sys sys = CpdSv::GPS;
    int time = 0;
    if (prepare(raw, sys, time) && current != nullptr)
        fillBuffer(raw, sys, time);
    // Bit 0 announces more records of the same epoch. This test also runs when prepare() rejected
    // the record, so a rejected last record still closes the epoch that earlier ones opened.
    if ((raw.flags & 1) == 0 && current != nullptr)
        releaseEpoch();
}

bool Rtcm3CpdDecoder::prepare(const RTCM3_Decoder::RawData& raw, CpdSv::Sys& sys, int& time) {
    sys = (raw.flags & 2) != 0 ? CpdSv::GLONASS : CpdSv::GPS;
    time = raw.time;
    if (getMeasTime(sys) < 0)
        return false;
    // A time that does not fit the open epoch means a new one has begun: the old epoch is released
    // and control falls through to startEpoch(). A fitting time returns early and keeps filling
    // the same epoch.
    if (current != nullptr && !times.update(sys, time)) {
        releaseEpoch();
    } else if (current != nullptr) {
        return true;
    }
    startEpoch(sys, time);
    return current != nullptr;
}

void Rtcm3CpdDecoder::startEpoch(CpdSv::Sys sys, int time) {
    current = measBuf != nullptr ? measBuf->doObtain() : nullptr;
    if (current == nullptr)
        return;
    current->clear();
    times.resetAndUpdate(sys, time);
}

void Rtcm3CpdDecoder::fillBuffer(const RTCM3_Decoder::RawData& raw, CpdSv::Sys sys, int time) {
    CpdMeas& e = *current;
    e.measType = 1;
    e.times.time[sys] = time;
    e.sysValue[sys] = 0.0;
    // The epoch id is the GPS time within the hour. A GPS record overwrites it, while a GLONASS
    // record sets it only if none is there, so GPS wins in either order of arrival.
    if (sys == CpdSv::GPS)
        e.epochId = CpdEpochId(time < 0 ? -1 : time % kHourMs);
    else if (e.epochId.value < 0) {
        // Leap seconds bring the GLONASS time to the GPS scale, and whole-hour offsets vanish in
        // the modulo. With 18 leap seconds, 3590000 ms becomes 3608000 and the id is 8000.
        const long long t = static_cast<long long>(time) + 1000LL * RcvTimeScales::getGPS_UTC();
        e.epochId = CpdEpochId(t < 0 ? -1 : static_cast<int32_t>(t % kHourMs));
    }
    // Full records bring the whole milliseconds of the range. The others need the reference
    // position to restore them, so before it is known they leave just their time in the epoch.
    const bool full = (raw.flags & 0x40) != 0;
    if (!full && !refPos.hasType())
        return;
    const int satCount = raw.satCount < RTCM3_Decoder::kMaxRawSats ? raw.satCount : RTCM3_Decoder::kMaxRawSats;
    for (int i = 0; i < satCount; ++i) {
        const RTCM3_Decoder::RawSatellite& s = raw.sats[i];
        if (s.system < 0 || s.system >= CpdSv::kSystems)
            continue;
        int number = s.svNumber;
        if (s.system == CpdSv::GLONASS) {
            if (number < 1 || number > 24)
                continue;
            // From here on the frequency number replaces the slot, since it is what the CpdSv is
            // built from and what fcn() supplies for the carrier.
            number = getGlnAlmFreq(number);
            if (number < -7)
                continue;
        }
        const CpdSv sv(static_cast<tSvType>(s.system), number);
        if (!sv.valid())
            continue;
        CpdSvMeas* m = e.addSv(sv);
        if (m == nullptr)
            continue;
        const CpdSv::Sys ss = sv.sys();
        const double unit = ss == CpdSv::GLONASS ? kGlnMsRange : kMsRange;
        // For example, 70 whole GPS milliseconds give 20985472.06 m, to which the first signal
        // adds its remainder.
        const double whole = full ? s.msAmbiguity * unit : 0.0;
        double first = 0.0;
        for (unsigned k = 0; k < s.signalCount; ++k) {
            const int at = s.firstSignal + static_cast<int>(k);
            if (at < 0 || at >= RTCM3_Decoder::kMaxRawSigs)
                break;
            const RTCM3_Decoder::RawSignal& g = raw.sigs[at];
            const int record = g.band >= 0 && g.band <= 6 ? kRecordOf[ss][g.band] : -1;
            if (record < 0 || (g.valid & 1) == 0) {
                // The later signals are sent as differences from the first one's range, so without
                // a usable first signal the whole satellite is given up. A bad later signal costs
                // only itself.
                if (k == 0)
                    break;
                continue;
            }
            double pr = 0.0;
            if (k == 0) {
                pr = whole + g.pseudorange;
                if (!full && !restoreMeas(sv, raw, pr))
                    break;
                first = pr;
            } else {
                pr = first + g.pseudorange;
            }
            CpdSignal& r = m->sig[record];
            r.pr = pr;
            r.flags |= CpdSignal::PR;
            // BeiDou bands 2 and 3 both land in record 3; this flag notes that band 2 was among
            // them.
            if (ss == CpdSv::BeiDou && g.band == 2)
                m->bdsB2Alt = 1;
            const double f = frequencyOf(ss, g.band, sv.fcn());
            if ((g.valid & 2) != 0 && f > 0.0) {
                // The phase arrives in metres relative to the first signal's range, for the later
                // signals too. Dividing by the wavelength gives cycles: 20000000 m at 1575.42 MHz
                // is about 105.1 million.
                r.ph = g.phaseShift + (first + g.phase) / (kC / (f * 1e6));
                r.flags |= CpdSignal::PH;
            }
            if (full) {
                if (g.cnr != 0) {
                    r.snr = static_cast<uint8_t>(g.cnr / 4);
                    r.flags |= CpdSignal::SNR;
                }
                r.lock = g.lockIndicator;
                r.flags |= CpdSignal::FULL;
            }
        }
    }
}

// Predicts the range from the reference position and the satellite state, takes the number of
// whole units from it and adds them to the received remainder. On failure pr is left as it came
// in.
bool Rtcm3CpdDecoder::restoreMeas(const CpdSv& sv, const RTCM3_Decoder::RawData& raw, double& pr) {
    if (utils == nullptr || !refPos.hasType() || !checkRestoreMeas())
        return false;
    const double t = raw.time / 1000.0;
    Vect3d p, v;
    double clock = 0.0;
    if (utils->svPos(sv, t, p, v, clock, -1, IONO_NONE) != 0)
        return false;
    double dt = 0.0;
    if (utils->getTimeCor(sv, t, -1, IONO_NONE, dt) != 0)
        return false;
    const Vect3d r(refPos.x, refPos.y, refPos.z);
    const Vect3d d0 = r - p;
    const double rho0 = std::sqrt(d0 * d0);
    const double tau = (rho0 - kC * dt) / kC;
    // Moves the satellite back along its velocity by the signal's travel time, to where it was at
    // transmission, before the range is computed again.
    const Vect3d d1 = r - (p - v * tau);
    const double rho = std::sqrt(d1 * d1);
    const double unit = sv.sys() == CpdSv::GLONASS && (raw.flags & 0x80) == 0 ? kGlnMsRange : kMsRange;
    const double d = rho - kC * dt;
    double k = std::trunc(d / unit);
    const double rest = d - k * unit;
    const double m = pr;
    // Near a unit boundary, prediction and remainder can fall on different sides. With a
    // prediction of 70 GPS units plus 2000 m and a remainder of 298000 m, k drops to 69 and the
    // result is 3792 m below the prediction instead of 296000 m above it.
    if (rest < 0.03 * unit && m > 0.97 * unit)
        k -= 1.0;
    else if (rest > 0.97 * unit && m < 0.03 * unit)
        k += 1.0;
    pr = m + k * unit;
    return true;
}

void Rtcm3CpdDecoder::completeGpsTime(CpdMeas& e) {
    if (e.times.time[CpdSv::GPS] < 0) {
        const int rover = measBuf != nullptr ? measBuf->doGetRoverGpsTime() : 0;
        if (e.epochId.value >= 0) {
            // Puts the id into the rover's current hour, then shifts by an hour if that is more
            // than half an hour off. Rover time 7190000 with id 5000 first gives 3605000 and then
            // 7205000.
            int t = rover / kHourMs * kHourMs + e.epochId.value;
            if (rover - t >= 1800001)
                t += kHourMs;
            else if (rover - t < -1800000)
                t -= kHourMs;
            // The hour shift can cross the week boundary: rover time 5000 with id 3590000 gives
            // -10000, which wraps to 604790000.
            if (t < 0)
                t += kWeekMs;
            else if (t >= kWeekMs)
                t -= kWeekMs;
            e.times.time[CpdSv::GPS] = t;
        }
    }
    const int gps = e.times.time[CpdSv::GPS];
    e.dayId = CpdEpochDayId(gps < 0 ? -1 : gps % kDayMs);
}

bool Rtcm3CpdDecoder::finishEpoch(CpdMeas& e) {
    if (!times.isSet(CpdSv::GPS) && !times.isSet(CpdSv::GLONASS))
        return false;
    e.refPos = refPos;
    // Without a physical station's position, the reference station stands for it, with both
    // position and id.
    if (physPos.hasType()) {
        e.physPos = physPos;
        e.physStationId = physId;
    } else {
        e.physPos = refPos;
        e.physStationId = refId;
    }
    for (int i = 0; i < 4; ++i)
        e.copied[i] = copied[i];
    e.refStationId = refId;
    e.moving = refPos.type == CpdRefPos::PHYSICAL ? 2 : 1;
    return true;
}

void Rtcm3CpdDecoder::releaseEpoch() {
    CpdMeas* e = current;
    // Cleared before the client is called, so a call back into the decoder finds no open epoch.
    // From here the epoch goes either to doReclaim() or to doRelease().
    current = nullptr;
    if (e == nullptr)
        return;
    if (CpdAux* aux = measBuf->doObtainAux()) {
        if (aux->bias.source == 4 || aux->bias.source == 5)
            aux->bias.source = 0;
        measBuf->doReleaseAux(aux);
    }
    const bool timed = finishEpoch(*e);
    // Must precede checkData(), which would otherwise see a GLONASS-only epoch without its GPS
    // time and day id.
    completeGpsTime(*e);
    CpdMeasBuf::Client* client = measBuf->client();
    if (!timed || (client != nullptr && !client->checkData(*e))) {
        measBuf->doReclaim(e);
        return;
    }
    measBuf->doRelease(e);
    if (client != nullptr)
        client->process(*e);
}

void Rtcm3CpdDecoder::updateMultiFlag(int id, bool multi) {
    // If the id changes here, the open epoch of the old base has already been discarded and
    // nothing is left to release.
    updateRefId(id);
    if (!multi && current != nullptr)
        releaseEpoch();
}

bool Rtcm3CpdDecoder::checkAutoReset(const CpdCPos& pos, double& d) const {
    if (!refPos.hasType())
        return false;
    d = distance(refPos, pos);
    return d > kMoveLimit;
}

void Rtcm3CpdDecoder::updateRefPos(const CpdCPos& pos, bool nonPhysical, int id) {
    // Must come first: resetHistory() keeps the old reference position while this flag is set.
    fixedPos = false;
    const bool sameStation = refId < 0 || id == refId;
    updateRefId(id);
    double d = 0.0;
    // A changed id has already reset the history, so the distance test serves the same or a first
    // station. A jump of exactly kMoveLimit is still tolerated. The reset clears refId, hence the
    // repeated assignment.
    if (sameStation && checkAutoReset(pos, d)) {
        resetHistory();
        refId = id;
    }
    refPos.set(pos, CpdRefPos::ARP);
    refPos.stationKind = nonPhysical ? 2 : 1;
}

void Rtcm3CpdDecoder::updateFixPos(const CpdCPos& pos) {
    const int id = refId;
    updateRefPos(pos, false, id);
    refId = id;
    // Set last because updateRefPos() clears it. While it is set, the position survives a change
    // of station id.
    fixedPos = true;
}

void Rtcm3CpdDecoder::updatePhysRefPos(const RTCM3_Decoder::REFPOS& p) {
    // Does not adopt the id, so a position that comes before its station is known is dropped.
    if (p.refId != refId)
        return;
    physPos.set(p.x, p.y, p.z, CpdRefPos::PHYSICAL);
    physId = p.physRefId;
}

void Rtcm3CpdDecoder::updateAntDesc(const char*, int id) { updateRefId(id); }

// Discards the open epoch without publishing it; the reference position and station ids stay.
void Rtcm3CpdDecoder::reset() {
    if (current != nullptr) {
        completeGpsTime(*current);
        measBuf->doReclaim(current);
        current = nullptr;
    }
    times.reset();
}

void Rtcm3CpdDecoder::invalidateRefPos() {
    refPos.reset();
    fixedPos = false;
    physPos.reset();
    physId = -1;
    refId = -1;
    copied[3] = 0;
}

// Unlike invalidateRefPos(), leaves fixedPos alone and can spare the reference position.
void Rtcm3CpdDecoder::invalidateRefPos2(bool keepRef) {
    if (!keepRef)
        refPos.reset();
    copied[3] = 0;
    physPos.reset();
    physId = -1;
    refId = -1;
}

void Rtcm3CpdDecoder::invalidateOtherInfo() {
    biasStationId = -1;
    if (measBuf == nullptr)
        return;
    if (CpdAux* aux = measBuf->doObtainAux()) {
        // Withdraws a bias derived from a receiver description (1) or one that updateGlnBias()
        // tied to its station (3); other sources stay.
        if (aux->bias.source == 1 || aux->bias.source == 3)
            aux->bias.source = 0;
        measBuf->doReleaseAux(aux);
    }
}

void Rtcm3CpdDecoder::resetHistory(bool) {
    invalidateRefPos2(fixedPos);
    invalidateOtherInfo();
    reset();
}

void Rtcm3CpdDecoder::updateRcvDesc(const char* desc) {
    if (measBuf == nullptr)
        return;
    if (CpdAux* aux = measBuf->doObtainAux()) {
        std::strncpy(aux->rcvDesc, desc == nullptr ? "" : desc, sizeof(aux->rcvDesc) - 1);
        // strncpy() writes no terminator when the text fills the field.
        aux->rcvDesc[sizeof(aux->rcvDesc) - 1] = 0;
        aux->rcvClass = rcvDbGetClassIndex(aux->rcvDesc);
        measBuf->doReleaseAux(aux);
    }
}

void Rtcm3CpdDecoder::updateRcvDescAndBias(const char* desc, int id, unsigned char prior) {
    if (prior == 2)
        return;
    char text[21] = {};
    std::strncpy(text, desc == nullptr ? "" : desc, 20);
    char className[20] = {};
    int classId = 0;
    rcvDbGetClassByName(text, className, classId);
    updateRcvDesc(className);
    RTCM3_GLN_BIAS b;
    b.refId = static_cast<int16_t>(id);
    b.indicator = 0;
    b.mask = 15;
    // One value for the receiver class serves all four signals, and mask 15 has a bit set for
    // each.
    b.l1ca = b.l1p = b.l2ca = b.l2p = rcvDbGetGlnBiasByIndex(rcvDbGetClassIndex(className));
    b.source = 1;
    updateGlnBias(b, prior);
}

// Settles which bias wins. Priority 2 refuses description-based biases (source 1) and priority 1
// refuses source 3. With priority 0, a source 3 bias from station 12 blocks later
// description-based ones for station 12, but not for station 34.
void Rtcm3CpdDecoder::updateGlnBias(const RTCM3_GLN_BIAS& b, unsigned char prior) {
    if (measBuf == nullptr)
        return;
    if (b.source == 1 && (prior == 2 || (prior == 0 && b.refId == biasStationId)))
        return;
    if (b.source == 3) {
        if (prior == 1)
            return;
        biasStationId = b.refId;
    }
    if (CpdAux* aux = measBuf->doObtainAux()) {
        aux->bias = b;
        measBuf->doReleaseAux(aux);
    }
}
