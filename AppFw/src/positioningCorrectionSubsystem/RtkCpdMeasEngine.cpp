/*
 * Turns decoded RTCM 3 base epochs into the receiver state used by the engine, and answers the
 * decoder's questions about the rover side. The decoder is built on the measurement and position
 * buffers, and the buffer client reports to the receiver which buffer has new data. From there
 * releaseEpoch takes over time, motion and antenna offset, while packObs and packBias fill a
 * RecState from the buffer the receiver has selected. Base times arrive as milliseconds and get
 * their date from the receiver's actual time, so that time has to be known first. Epochs and
 * auxiliary records are borrowed from the buffer and handed back once read.
 */
#include "positioningCorrectionSubsystem/RtkCpdMeasEngine.h"

#include "positioningCorrectionSubsystem/Receiver.h"

namespace {

constexpr int kDayMs = 86400000;
constexpr int kHalfDayMs = 43200000;

// Per CpdSv::Sys: time scale, ephemeris system, receiver-state system code.
struct SysRow {
    int scale;
    int satSys;
    uint8_t code;
};
// Indexed directly by CpdSv::Sys, so the row order must follow that enumeration. A row out of
// place would give a satellite another system's time scale and code.
constexpr SysRow kSys[CpdSv::kSystems] = {
    {Receiver::GPS, 0, 5},     {Receiver::GLONASS, 1, 6}, {Receiver::GPS, 4, 0},   {Receiver::Galileo, 2, 8},
    {Receiver::BeiDou, 5, 7},  {Receiver::GPS, 3, 4},     {Receiver::NavIC, 6, 10},
};
// System code of the second record made for a split BeiDou satellite; that record lives in the
// GPS-like group 0 instead of the BeiDou group.
constexpr uint8_t kBdsSplitCode = 11;

// Signal record to receiver-state slot (band * 2 + kind).
constexpr int kSlotOf[CpdSvMeas::kSignals] = {0, 1, 3, 2, 4};

// Rounds to the nearest millisecond. The modulo catches the end of the day: 86399.9996 s rounds to
// 86400000, which becomes 0.
int msOfDay(const util::DateTime& t) { return static_cast<int>(t.time().toSecondOfDay() * 1000.0 + 0.5) % kDayMs; }

int groupOf(CpdSv::Sys s) { return SatObsState::groupOf(kSys[s].code); }

bool hasPr(const CpdSignal& s) { return (s.flags & CpdSignal::PR) != 0; }

}  // namespace

// Passes on this client's buffer index; releaseEpoch, packObs and packBias later ask the receiver
// for the index to read from.
void BaseBufClient::process(const CpdMeas&) {
    if (receiver != nullptr)
        receiver->setBuffer(index);
}

// Answers false until the receiver has an actual time, since restoreTime takes the date of an
// epoch from it.
bool BaseBufClient::checkData(const CpdMeas&) { return receiver != nullptr && receiver->hasActualTime(); }

void Rtcm3CpdDecoderEx::updateAntDesc(const char* desc, int id) {
    Rtcm3CpdDecoder::updateAntDesc(desc, id);
    if (receiver != nullptr && desc != nullptr)
        receiver->setAntennaByType(exPort, desc);
}

// -8 stands for an unknown frequency number; it lies just outside the GLONASS channel range of -7
// to +6.
int RtkCpdUtils::getGlnAlmFreq(int slot) {
    int k = 0;
    return receiver->getGloFreq(slot, k) ? k : -8;
}

int RtkCpdUtils::getGlnSlotNum(int channel) { return receiver->getUsedGloNum(channel); }

int RtkCpdUtils::getGPS_UTC() { return receiver->leapSecond(); }

// A leap second count of -1 means that none is known yet.
bool RtkCpdUtils::wasUTCUpdated() { return receiver->leapSecond() != -1; }

int RtkCpdUtils::getMeasTime(CpdSv::Sys sys) { return receiver->getRoverMeasTime(sys); }

// The range check comes first because it guards the index into kSys. GLONASS satellites arrive by
// frequency channel and need a lookup of the slot in use; a lookup that yields 0 makes the call
// fail.
bool RtkCpdUtils::getSvData(const CpdSv& sv, int& number, int& satSys, int& scale) {
    if (sv.sys() < 0 || sv.sys() >= CpdSv::kSystems)
        return false;
    number = sv.sys() == CpdSv::GLONASS ? getGlnSlotNum(sv.fcn()) : sv.prn();
    satSys = kSys[sv.sys()].satSys;
    scale = kSys[sv.sys()].scale;
    return number != 0;
}

// Seconds become whole milliseconds by rounding: 12.3456 s gives 12346.
util::DateTime RtkCpdUtils::restoreTime(double t, CpdSv::Sys sys) {
    return receiver->restoreTime(static_cast<int>(t * 1000.0 + 0.5), sys);
}

// Each failure returns 4 and leaves the output arguments untouched. The receiver is tested before
// getSvData runs, because the GLONASS lookup there dereferences it.
int RtkCpdUtils::svPos(const CpdSv& sv, double t, Vect3d& position, Vect3d& velocity, double& clock, int iod,
                       tIonoMode) {
    int number = 0, satSys = 0, scale = 0;
    if (receiver == nullptr || !getSvData(sv, number, satSys, scale))
        return 4;
    SvPosDataOut out;
    if (receiver->svPosBroadcast(satSys, number, restoreTime(t, sv.sys()), scale, out, iod) != 0)
        return 4;
    position = Vect3d(out.position[0], out.position[1], out.position[2]);
    velocity = Vect3d(out.velocity[0], out.velocity[1], out.velocity[2]);
    clock = out.clkBias;
    return 0;
}

int RtkCpdUtils::getTimeCor(const CpdSv& sv, double t, int iod, tIonoMode mode, double& correction) {
    int number = 0, satSys = 0, scale = 0;
    if (receiver == nullptr || !getSvData(sv, number, satSys, scale))
        return 4;
    SvPosDataOut out;
    if (receiver->svPosBroadcast(satSys, number, restoreTime(t, sv.sys()), scale, out, iod) != 0)
        return 4;
    // The group delay is taken off the clock only for IONO_NONE; the other modes get the plain
    // clock bias.
    correction = out.clkBias - (mode == IONO_NONE ? out.tgd : 0.0);
    return 0;
}

// Builds the chain from the bottom up: the measurement buffer takes raw pointers to the client and
// the auxiliary record, and the decoder takes raw pointers to both buffers. Each list gets its one
// element at index 0.
RtkCpdMeasEngine::RtkCpdMeasEngine(Receiver& r) : receiver(r) {
    clients.push_back(std::make_unique<BaseBufClient>(0, &receiver));
    auxes.push_back(std::make_unique<CpdAux>());
    measBufs.push_back(std::make_unique<CpdMeasBufImp>(kMeasDepth, clients[0].get(), auxes[0].get()));
    posBufs.push_back(std::make_unique<CpdPosBufImp>(kPosDepth));
    decoders.push_back(
        std::make_unique<Rtcm3CpdDecoderEx>(measBufs[0].get(), posBufs[0].get(), 0, &receiver.utils(), &receiver));
}

// Tears down in the reverse order of construction, so that no object outlives something it points
// to. The declaration order of the members would give the same result, but this keeps it explicit.
RtkCpdMeasEngine::~RtkCpdMeasEngine() {
    decoders.clear();
    posBufs.clear();
    measBufs.clear();
    auxes.clear();
    clients.clear();
}

Rtcm3CpdClient* RtkCpdMeasEngine::cpdClient(int i) const { return decoder(i); }

// An index out of range gives nullptr, which callers have to expect; measBuf and posBuf behave
// alike.
Rtcm3CpdDecoderEx* RtkCpdMeasEngine::decoder(int i) const {
    return i >= 0 && i < static_cast<int>(decoders.size()) ? decoders[i].get() : nullptr;
}

CpdMeasBufImp* RtkCpdMeasEngine::measBuf(int i) const {
    return i >= 0 && i < static_cast<int>(measBufs.size()) ? measBufs[i].get() : nullptr;
}

CpdPosBufImp* RtkCpdMeasEngine::posBuf(int i) const {
    return i >= 0 && i < static_cast<int>(posBufs.size()) ? posBufs[i].get() : nullptr;
}

void RtkCpdMeasEngine::setRoverGpsTime(int ms) {
    for (auto& b : measBufs)
        b->setRoverGpsTime(ms);
}

// The unit of the result depends on the system: GPS gives milliseconds of the week, GLONASS
// milliseconds of the day in its own time scale. Other systems give -1.
int RtkCpdMeasEngine::getRoverMeasTime(int sys) const {
    const util::DateTime t = receiver.actualTime();
    if (sys == CpdSv::GPS)
        return static_cast<int>(util::GpsWeekSecond::fromDateTime(t).second() * 1000.0 + 0.5);
    if (sys == CpdSv::GLONASS)
        return msOfDay(Receiver::time2time(t, receiver.timeScale(), Receiver::GLONASS, receiver.leapSecond()));
    return -1;
}

// Finds the date for a time of day by choosing the day that brings it closest to the receiver's
// actual time in the same scale. A system out of range is treated as GPS.
util::DateTime RtkCpdMeasEngine::restoreTime(int ms, int sys) const {
    const int scale = sys >= 0 && sys < CpdSv::kSystems ? kSys[sys].scale : Receiver::GPS;
    const util::DateTime actual =
        Receiver::time2time(receiver.actualTime(), receiver.timeScale(), scale, receiver.leapSecond());
    // The second modulo brings negative input into the day: -1 becomes 86399999.
    const int tod = ((ms % kDayMs) + kDayMs) % kDayMs;
    util::Time time;
    time.fromMSecondOfDay(tod);
    util::DateTime r(actual.date(), time);
    const int d = tod - msOfDay(actual);
    // A gap of more than half a day means that midnight lies between the two times. With the
    // receiver at 23:59:59.500 and a time of day of 200 ms, d is 200 - 86399500 = -86399300, so
    // the result moves to the next day.
    if (d < -kHalfDayMs)
        r = r.addDays(1);
    else if (d > kHalfDayMs)
        r = r.addDays(-1);
    return r;
}

// A null epoch is read as millisecond 0, so the caller gets the midnight nearest to the actual
// time.
util::DateTime RtkCpdMeasEngine::getMeasTime(const CpdMeas* epoch) const {
    return restoreTime(epoch == nullptr ? 0 : epoch->dayId.value, CpdSv::GPS);
}

util::DateTime RtkCpdMeasEngine::getSourceTime(int scale) const {
    return Receiver::time2time(receiver.actualTime(), receiver.timeScale(), scale, receiver.leapSecond());
}

int RtkCpdMeasEngine::getGloSlotNum(int channel) const { return receiver.getUsedGloNum(channel); }

// On -1 the values taken from the previous epoch stay in place, so getObsTime, isMoving and
// getPhysPosOffset keep answering with them.
int RtkCpdMeasEngine::releaseEpoch() {
    CpdMeasBufImp* buf = measBuf(receiver.buffer());
    if (buf == nullptr)
        return -1;
    const CpdMeas* e = buf->doGet();
    if (e == nullptr)
        return -1;
    obsTime = restoreTime(e->dayId.value % kDayMs, CpdSv::GPS);
    // Only the value 1 counts as standing still, the same test as in getMoving.
    moving = e->moving != 1;
    // The offset needs both positions; with either one absent it falls back to a default vector,
    // so no old offset survives.
    physOffset = e->physPos.hasType() && e->refPos.hasType()
                     ? Vect3d(e->physPos.x - e->refPos.x, e->physPos.y - e->refPos.y, e->physPos.z - e->refPos.z)
                     : Vect3d();
    // Every epoch obtained by doGet has to be given back; e must not be used after this.
    buf->doUnlock(e);
    return 0;
}

// Writes just the fields the epoch carries. Without a reference position, the position already in
// the state remains.
void RtkCpdMeasEngine::packSolution(const CpdMeas* e, RecState& state) const {
    if (e->refPos.hasType()) {
        state.pos.xyz = Vect3d(e->refPos.x, e->refPos.y, e->refPos.z);
        state.pos.posType = 5;
        state.pos.posValid = true;
    }
    if (e->physPos.hasType())
        state.physStationId = static_cast<int16_t>(e->physStationId);
}

// When no epoch can be had, the state is left untouched, including its hasData flag.
bool RtkCpdMeasEngine::packObs(RecState& state) const {
    CpdMeasBufImp* buf = receiver.hasEpoch() ? measBuf(receiver.buffer()) : nullptr;
    if (buf == nullptr)
        return false;
    const CpdMeas* e = buf->doGet();
    if (e == nullptr)
        return false;
    packSolution(e, state);
    packEpoch(e, state);
    state.hasData = true;
    buf->doUnlock(e);
    return true;
}

// Works in two passes because the records of all groups share one array: the first pass counts
// records per group, the second writes them at the offsets that follow. Both passes must accept
// the same satellites, or records would run into the next group.
void RtkCpdMeasEngine::packEpoch(const CpdMeas* e, RecState& state) const {
    // Counting: one record per valid satellite, a second in the GPS-like group for a split BeiDou one.
    int counts[rtkstate::kGroups] = {};
    int total = 0;
    int last = 0;  // satellites within the record limit
    // Remembers the split decision for the second pass, which must claim exactly the records
    // counted here.
    bool split[CpdMeas::kMaxSv] = {};
    for (; last < e->count; ++last) {
        const CpdSvMeas& m = e->sats[last];
        if (!m.sv.valid())
            continue;
        if (total + 1 > rtkstate::kMaxSat)
            break;
        ++counts[groupOf(m.sv.sys())];
        ++total;
        // The satellite's own record is already in total, so this last test asks for room for one
        // more. With a full array, the satellite keeps a single unsplit record.
        if (m.sv.sys() == CpdSv::BeiDou && receiver.bdsSplit != 0 && (hasPr(m.sig[1]) || hasPr(m.sig[2])) &&
            total < rtkstate::kMaxSat) {
            split[last] = true;
            ++counts[0];
            ++total;
        }
    }
    // Running sums give the first index of each group: counts starting 9, 6, 7 give starts 0, 9,
    // 15.
    state.sysStart[0] = 0;
    for (int g = 1; g < rtkstate::kGroups; ++g)
        state.sysStart[g] = state.sysStart[g - 1] + counts[g - 1];
    state.numSat = total;
    const bool use[3] = {receiver.isUseSignal(0), receiver.isUseSignal(1), receiver.isUseSignal(2)};
    const bool snrIgnored = receiver.ignoreSnr();

    int next[rtkstate::kGroups] = {};
    for (int i = 0; i < last; ++i) {
        const CpdSvMeas& m = e->sats[i];
        if (!m.sv.valid())
            continue;
        const CpdSv::Sys sys = m.sv.sys();
        const int g = groupOf(sys);
        // The record is claimed and reset before the satellite number is checked. A GLONASS
        // satellite without a known slot therefore leaves a reset record behind and the offsets
        // still agree with the counts.
        SatObsState& s = state.sat[state.sysStart[g] + next[g]++];
        s.reset();
        SatObsState* copy = nullptr;
        if (split[i]) {
            copy = &state.sat[state.sysStart[0] + next[0]++];
            copy->reset();
        }
        state.refStationId = static_cast<int16_t>(e->refStationId);
        // Zero-based, so that it can index glnFreqNum; an unknown GLONASS slot of 0 turns into -1
        // and ends the work on this satellite.
        const int number = sys == CpdSv::GLONASS ? getGloSlotNum(m.sv.fcn()) - 1 : m.sv.prn() - 1;
        if (number < 0)
            continue;
        // SBAS, QZSS and NavIC numbers move into the channel range of the GPS-like group: SBAS 120
        // becomes 33, QZSS 193 becomes 86 and NavIC 1 becomes 72.
        switch (sys) {
            case CpdSv::SBAS:
                s.sv = m.sv.prn() - 87;
                break;
            case CpdSv::QZSS:
                s.sv = m.sv.prn() - 107;
                break;
            case CpdSv::NavIC:
                s.sv = m.sv.prn() + 71;
                break;
            default:
                s.sv = number + 1;
        }
        s.valid = true;
        s.system = kSys[sys].code;
        if (sys == CpdSv::GLONASS && number < rtkstate::kGlnSlots)
            state.glnFreqNum[number] = m.sv.fcn();
        if (m.svData >= 0)
            s.iod = m.svData;
        // Gives every slot a starting state; the signal loop below then overwrites the states for
        // which a value has arrived.
        for (int k = 0; k < rtkstate::kSlots; ++k)
            s.ttState[k] = s.snState[k] = s.bnState[k] = s.fgState[k] = rtkstate::kPresent;
        for (int r = 0; r < CpdSvMeas::kSignals; ++r) {
            // For BeiDou, the receiver's signal switches decide on two of the records. Record 2
            // follows switch 1; record 3 follows switch 2 when bdsB2Alt is set and switch 0
            // otherwise.
            if (sys == CpdSv::BeiDou && r == 2 && !use[1])
                continue;
            if (sys == CpdSv::BeiDou && r == 3 && !(m.bdsB2Alt != 0 ? use[2] : use[0]))
                continue;
            const CpdSignal& sig = m.sig[r];
            // Records do not map to slots in order: record 2 goes to slot 3 (band 1, kind 1) and
            // record 3 to slot 2 (band 1, kind 0).
            const int x = kSlotOf[r];
            if ((sig.flags & CpdSignal::SNR) != 0 && !snrIgnored) {
                s.sn[x] = s.bn[x] = sig.snr;
                // Stands in until a real lock value arrives. The VALUE32 step below must stay
                // after this one, or its value would be overwritten.
                s.tt[x] = rtkstate::kEmptyLock;
                s.snState[x] = s.bnState[x] = sig.snr <= 100 ? rtkstate::kValid : uint8_t{2};
            }
            if ((sig.flags & CpdSignal::PR) != 0) {
                s.pr[x] = sig.pr;
                s.prState[x] = rtkstate::kValid;
            }
            if ((sig.flags & CpdSignal::PH) != 0) {
                s.ph[x] = sig.ph;
                s.phState[x] = rtkstate::kValid;
            }
            if ((sig.flags & CpdSignal::DP) != 0) {
                s.dp[x] = static_cast<double>(sig.dp);
                s.dpState[x] = rtkstate::kValid;
            }
            if ((sig.flags & CpdSignal::VALUE32) != 0) {
                s.tt[x] = sig.value32;
                s.ttState[x] = rtkstate::kValid;
            }
            if ((sig.flags & CpdSignal::VALUE16) != 0) {
                s.fg[x] = static_cast<uint16_t>(sig.value16);
                s.fgState[x] = rtkstate::kValid;
            }
        }
        if (sys == CpdSv::NavIC) {
            s.updateData(0, 2, 0, 0, 0.0);
            s.updateData(0, 0, 1, 0, 0.0);
        }
        // The copy must be taken once the record is complete and before its own slots are cleared.
        // The kind 1 signals of bands 0 and 1 go to the copy, as kind 0 of bands 0 and 2, and the
        // original keeps the rest.
        if (copy != nullptr) {
            *copy = s;
            // Adding 300 keeps these satellites apart from the others in the GPS-like group;
            // fillSvPosAll takes the 300 off again to find the ephemeris.
            copy->sv = RecState::getGpsChan(m.sv.prn() + 300);
            copy->system = kBdsSplitCode;
            copy->moveSlot(0, 1, 0, 0);
            copy->moveSlot(1, 1, 2, 0);
            for (int b = 0; b < rtkstate::kBands; ++b)
                copy->clearSlot(b, 1);
            s.clearSlot(0, 1);
            s.clearSlot(1, 1);
        }
    }
    state.measType = static_cast<uint8_t>(e->measType);
    state.fillInd();
}

// Returns false without changing the state if there is no epoch or no auxiliary record.
bool RtkCpdMeasEngine::packBias(RecState& state, bool useBiasStation) const {
    CpdMeasBufImp* buf = receiver.hasEpoch() ? measBuf(receiver.buffer()) : nullptr;
    if (buf == nullptr)
        return false;
    const CpdAux* aux = buf->doGetAux();
    if (aux == nullptr)
        return false;
    const RTCM3_GLN_BIAS& a = aux->bias;
    BiasData b;
    b.reset();
    b.valid = a.source != 0 ? 1 : 0;
    b.kind = a.source != 2 && a.source != 6 ? 1 : 0;
    // Without useBiasStation the station comes from the state, so packObs has to fill refStationId
    // beforehand.
    b.refStationId = useBiasStation ? a.refId : state.refStationId;
    const double values[4] = {a.l1ca, a.l1p, a.l2ca, a.l2p};
    constexpr int kSlots[4] = {0, 1, 2, 3};  // L1 C/A, L1 P, L2 C/A, L2 P
    for (int k = 0; k < 4; ++k) {
        // Bit k of the mask belongs to values[k]: a mask of 5 announces L1 C/A and L2 C/A. A value
        // equal to kAbsent switches its slot off in spite of the bit.
        const bool present = ((a.mask >> k) & 1) != 0 && values[k] != RTCM3_GLN_BIAS::kAbsent;
        b.slotOn[kSlots[k]] = present ? 1 : 0;
        // With a nonzero indicator the slot stays on but its bias is 0.
        b.bias[kSlots[k]] = present && a.indicator == 0 ? values[k] : 0.0;
    }
    // The reference a points into the auxiliary record, so the record is given back only after the
    // last read through it.
    buf->doUnlockAux(aux);
    state.update(b, true);
    return true;
}
