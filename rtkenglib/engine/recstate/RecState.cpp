/*
 * Fills, copies and edits one epoch of receiver observations held in place. Each slot value of a
 * satellite is paired with a state byte, so clearing works on the states and readers have to test
 * them before they use a value. The epoch counts its used records in numSat and finds them through
 * svIndex, which fillInd has to rebuild after the satellites change and before indexOf is called.
 * A reset sets numSat to zero and reopens the signal decisions, so that the epoch can be aligned
 * anew.
 */
#include "recstate/RecState.h"

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace rtkstate;

SatObsState::SatObsState() {
    // The values are kept by reset; start them from zero so that a fresh record prints and copies
    // deterministically.
    std::memset(tt, 0, sizeof tt);
    std::memset(sn, 0, sizeof sn);
    std::memset(bn, 0, sizeof bn);
    std::memset(fg, 0, sizeof fg);
    for (int i = 0; i < kSlots; ++i) {
        dp[i] = pr[i] = ph[i] = 0.0;
    }
    for (float& f : auxF) {
        f = 0.0f;
    }
    reset();
}

// A new per-slot state has to be cleared here and in clearSlot and carried over in copySlot, or
// data of the previous satellite shows through. sv 0 marks the record as empty; its system code
// alone would read as group 0.
void SatObsState::reset() {
    sv = 0;
    system = kNoSystem;
    for (int i = 0; i < kSlots; ++i) {
        ttState[i] = snState[i] = bnState[i] = dpState[i] = prState[i] = phState[i] = fgState[i] = 0;
        bnc[i] = kEmptyLock;
    }
    isValue = 0;
    for (int i = 0; i < 3; ++i) {
        svPos[i] = svVel[i] = 0.0;
    }
    iod = -1;
    dtsv = ddtsv = 0.0;
    svPosValid = precise = valid = false;
    enabled = 1;
    auxFValid = false;
}

// The result indexes the first dimension of svIndex, so it must stay within 0 to 3; unknown codes
// fall into 0.
int SatObsState::groupOf(uint8_t system) {
    switch (system) {
        case 6:
            return 1;
        case 7:
            return 2;
        case 8:
            return 3;
        default:
            return 0;
    }
}

void SatObsState::clearSlot(int band, int kind) {
    const int s = band * 2 + kind;
    ttState[s] = dpState[s] = prState[s] = phState[s] = snState[s] = bnState[s] = fgState[s] = 0;
    bnc[s] = kEmptyLock;
}

// The source stays as it was, so both slots carry the signal afterwards and a caller that wants a
// move has to drop the source. An invalid source also overwrites a valid destination.
void SatObsState::copySlot(int a, int b) {
    tt[b] = tt[a];
    sn[b] = sn[a];
    bn[b] = bn[a];
    bnc[b] = bnc[a];
    dp[b] = dp[a];
    pr[b] = pr[a];
    ph[b] = ph[a];
    fg[b] = fg[a];
    ttState[b] = ttState[a];
    snState[b] = snState[a];
    bnState[b] = bnState[a];
    dpState[b] = dpState[a];
    prState[b] = prState[a];
    phState[b] = phState[a];
    fgState[b] = fgState[a];
}

void SatObsState::moveSlot(int fromBand, int fromKind, int toBand, int toKind) {
    copySlot(fromBand * 2 + fromKind, toBand * 2 + toKind);
}

// The argument order differs from moveSlot: both bands come first, then both kinds. A call with
// (1, 1, 0, 1, shift) copies slot 2 to slot 3 and takes shift off ph[3], while ph[2] keeps its
// value.
void SatObsState::updateData(int fromBand, int toBand, int fromKind, int toKind, double shift) {
    const int b = toBand * 2 + toKind;
    copySlot(fromBand * 2 + fromKind, b);
    ph[b] -= shift;
}

void SatObsState::print() const {
    std::printf("%1d %1d %1d %3d %13.3f %13.3f %13.3f %13.3f %4d ", valid, svPosValid, precise, sv, svPos[0],
                svPos[1], svPos[2], dtsv, iod);
    std::printf("%1d %5d ", ttState[0], tt[0]);
    std::printf("\n");
    for (int s = 0; s < kSlots; ++s) {
        std::printf("%1d %13.3f ", prState[s], pr[s]);
        std::printf("%1d %13.3f ", phState[s], ph[s]);
        std::printf("%1d %13.3f ", dpState[s], dp[s]);
        std::printf("%1d %3d %3d ", snState[s], sn[s], bn[s]);
    }
    std::printf("\n");
}

void ExtSatObs::reset() {
    // Clearing by bytes works because the record holds plain numbers; a member with its own
    // constructor or memory would break this and the memcpy in RecState::copyFrom.
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    w = -1.0;
}

void ExtSatEphChanges::reset() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
}

void BiasData::print() const {
    std::printf("%d  %d  %d\n", valid, kind, refStationId);
    for (uint8_t on : slotOn) {
        std::printf("%d  ", on);
    }
    std::printf("\n");
    for (double b : bias) {
        std::printf("%f  ", b);
    }
    std::printf("\n");
}

// Assigning a fresh object takes the defaults from the member initialisers, so they are written in
// one place; the three resets below work the same way.
void RecState::RecPos::reset() {
    *this = RecPos();
}

void RecState::IonoParams::reset() {
    *this = IonoParams();
}

void RecState::aCal::reset() {
    *this = aCal();
}

void RecState::SignalStats::reset() {
    *this = SignalStats();
}

RecState::RecState(bool withExtObs, bool withEphChanges) {
    if (withExtObs) {
        extObs.reset(new ExtSatObs[kMaxSat]);
    }
    if (withEphChanges) {
        ephChanges.reset(new ExtSatEphChanges[kMaxSat]);
    }
    reset(false);
    // reset leaves the lookup table alone. 0xFF means no entry and cannot clash with an index, as
    // the largest one is 113.
    std::memset(svIndex, 0xFF, sizeof svIndex);
}

// extObs is still null when copyFrom runs, so a record built this way has no extObs array, while
// ephChanges is allocated if the source has one.
RecState::RecState(const RecState& other) {
    reset(false);
    std::memset(svIndex, 0xFF, sizeof svIndex);
    copyFrom(other);
}

RecState& RecState::operator=(const RecState& other) {
    if (this != &other) {
        copyFrom(other);
    }
    return *this;
}

RecState::~RecState() = default;

// The unique_ptr members rule out a default copy, so the fields are listed by hand. A field added
// to the class but not here keeps its old value in the destination.
void RecState::copyFrom(const RecState& o) {
    developer = o.developer;
    year = o.year;
    month = o.month;
    day = o.day;
    msOfDay = o.msOfDay;
    towMs = o.towMs;
    std::memcpy(sysStart, o.sysStart, sizeof sysStart);
    numSat = o.numSat;
    std::memcpy(svIndex, o.svIndex, sizeof svIndex);
    std::memcpy(glnFreqNum, o.glnFreqNum, sizeof glnFreqNum);
    std::memcpy(bdsB2Choice, o.bdsB2Choice, sizeof bdsB2Choice);
    std::memcpy(bdsPhase3, o.bdsPhase3, sizeof bdsPhase3);
    std::memcpy(galE5Choice, o.galE5Choice, sizeof galE5Choice);
    pos = o.pos;
    std::memcpy(auxVec, o.auxVec, sizeof auxVec);
    auxVecValid = o.auxVecValid;
    auxSigma = o.auxSigma;
    auxSigmaValid = o.auxSigmaValid;
    iono = o.iono;
    dynamics = o.dynamics;
    antenna = o.antenna;
    antennaHeight = o.antennaHeight;
    extTime = o.extTime;
    measType = o.measType;
    leapSeconds = o.leapSeconds;
    hasData = o.hasData;
    posShift = o.posShift;
    refStationId = o.refStationId;
    physStationId = o.physStationId;
    e5Choice = o.e5Choice;
    e5Slot1Mark = o.e5Slot1Mark;
    e5Slot3Mark = o.e5Slot3Mark;
    for (int i = 0; i < kMaxSat; ++i) {
        sat[i] = o.sat[i];
    }
    galAligned = o.galAligned;
    bdsAligned = o.bdsAligned;
    useCount = o.useCount;

    // The side arrays: extObs only into an existing array, ephChanges allocated when needed.
    if (extObs && o.extObs) {
        std::memcpy(static_cast<void*>(extObs.get()), o.extObs.get(), sizeof(ExtSatObs) * kMaxSat);
    }
    if (o.ephChanges) {
        if (!ephChanges) {
            ephChanges.reset(new ExtSatEphChanges[kMaxSat]);
        }
        std::memcpy(static_cast<void*>(ephChanges.get()), o.ephChanges.get(), sizeof(ExtSatEphChanges) * kMaxSat);
    } else if (ephChanges) {
        std::memset(static_cast<void*>(ephChanges.get()), 0, sizeof(ExtSatEphChanges) * kMaxSat);
    }
}

void RecState::resetHeader() {
    developer = 6;
    year = month = day = 0;
    msOfDay = 0;
    towMs = -1;
    for (int32_t& s : sysStart) {
        s = 0;
    }
    numSat = 0;
    for (int32_t& g : glnFreqNum) {
        g = 0;
    }
    for (int i = 0; i < kBdsPrns; ++i) {
        // A negative entry means undecided: the B2 alignment tests for below zero, the E5
        // alignment for exactly -1.
        bdsB2Choice[i] = -1;
        bdsPhase3[i] = false;
    }
    for (int32_t& g : galE5Choice) {
        g = -1;
    }
    pos.reset();
    for (double& v : auxVec) {
        v = 0.0;
    }
    auxVecValid = false;
    auxSigma = -1.0f;
    auxSigmaValid = false;
    iono.reset();
    dynamics = 'D';
    antenna.reset();
    antennaHeight = 0.0;
    extTime = 0;
    measType = 0;
    leapSeconds = 18;
    hasData = false;
    posShift = 0.0;
    refStationId = -1;
    physStationId = -1;
    e5Choice = e5Slot1Mark = e5Slot3Mark = 0;
    // With a flag left set, the alignment would take the new epoch for one that is already done.
    galAligned = bdsAligned = false;
}

// With keepSats the records stay in sat, but numSat becomes zero all the same, so loops bounded by
// it see nothing until the caller sets the count again.
void RecState::reset(bool keepSats) {
    resetHeader();
    if (extObs) {
        for (int i = 0; i < kMaxSat; ++i) {
            extObs[i].reset();
        }
    }
    if (ephChanges) {
        for (int i = 0; i < kMaxSat; ++i) {
            ephChanges[i].reset();
        }
    }
    if (!keepSats) {
        for (SatObsState& s : sat) {
            s.reset();
        }
    }
}

// GLONASS number 5 at position 12 becomes svIndex[1][4] = 12. If a group holds a number twice, the
// later position wins. Numbers outside 1 to 158 get no entry, so indexOf cannot find them.
void RecState::fillInd() {
    std::memset(svIndex, 0xFF, sizeof svIndex);
    for (int i = 0; i < numSat && i < kMaxSat; ++i) {
        const SatObsState& s = sat[i];
        if (s.sv >= 1 && s.sv <= kMaxSvNumber) {
            svIndex[s.sys()][s.sv - 1] = static_cast<uint8_t>(i);
        }
    }
}

// The range test comes first because both arguments index the table directly. A satellite added
// since the last fillInd can be reported as -1 although it is in sat.
int RecState::indexOf(int group, int sv) const {
    if (group < 0 || group >= kGroups || sv < 1 || sv > kMaxSvNumber) {
        return -1;
    }
    const int i = svIndex[group][sv - 1];
    // The table is rebuilt by fillInd only; a stale entry must not name another satellite.
    if (i == 0xFF || i >= numSat || sat[i].sv != sv || sat[i].sys() != group) {
        return -1;
    }
    return i;
}

// Ranges are tested from the top, so each test needs just a lower bound: 33 gives 120, 72 gives
// 169, 86 gives 193 and 96 gives 301.
int RecState::getGpsSV(int channel) {
    if (channel >= 96) {
        return channel + 205;
    }
    if (channel >= 86) {
        return channel + 107;
    }
    if (channel >= 72) {
        return channel + 97;
    }
    if (channel >= 33) {
        return channel + 87;
    }
    return channel;
}

// Undoes getGpsSV for the numbers that it yields, so 301 gives 96 again. Other numbers need not
// come back: 160 gives channel 73, which getGpsSV turns into 170.
int RecState::getGpsChan(int number) {
    if (number > 300) {
        return number - 205;
    }
    if (number >= 193) {
        return number - 107;
    }
    if (number >= 169) {
        return number - 97;
    }
    if (number >= 120) {
        return number - 87;
    }
    return number;
}

int RecState::getGpsID(int channel) {
    if (channel >= 96) {
        return 11;
    }
    if (channel >= 86) {
        return 4;
    }
    if (channel >= 72) {
        return 10;
    }
    if (channel <= 32) {
        return 5;
    }
    return 0;
}

bool RecState::hasFreq(int band) const {
    for (int i = 0; i < numSat; ++i) {
        if (sat[i].phState[band * 2] == kValid || sat[i].phState[band * 2 + 1] == kValid) {
            return true;
        }
    }
    return false;
}

void RecState::resetGlnNonL1() {
    for (int i = 0; i < numSat; ++i) {
        SatObsState& s = sat[i];
        if (s.system != 6) {
            continue;
        }
        for (int k = 2; k < kSlots; ++k) {
            s.dpState[k] = s.prState[k] = s.phState[k] = 0;
        }
    }
}

void RecState::checkFlags() {
    for (SatObsState& s : sat) {
        if (!s.valid) {
            continue;
        }
        for (int k = 0; k < kSlots; ++k) {
            // Both bits must be set: 0x8040 passes, while 0x8000 or 0x0040 alone empties the slot.
            // Slots without a valid fg are left alone.
            if (s.fgState[k] == kValid && ((s.fg[k] & 0x8000) == 0 || (s.fg[k] & 0x40) == 0)) {
                s.phState[k] = s.prState[k] = s.dpState[k] = 0;
            }
        }
    }
}

void RecState::move(const Vect3d& dPos, const Vect3d& dVel) {
    for (SatObsState& s : sat) {
        for (int i = 0; i < 3; ++i) {
            s.svPos[i] += dPos[i];
            s.svVel[i] += dVel[i];
        }
    }
}

// phase0 is in radians, freq in turns per second. With phase0 = 0, freq = 0.1 and msOfDay = 2500
// the angle is a quarter turn, so y grows by radius and the x velocity changes by -radius * w. dz
// is constant and adds no velocity.
void RecState::moveCir(double radius, double freq, double phase0, double dz) {
    const double angle = phase0 + (msOfDay * 0.001) * freq * 2.0 * M_PI;
    const double w = 2.0 * M_PI * freq;
    const double c = std::cos(angle), s = std::sin(angle);
    for (SatObsState& o : sat) {
        o.svPos[0] += radius * c;
        o.svPos[1] += radius * s;
        o.svPos[2] += dz;
        o.svVel[0] += -radius * s * w;
        o.svVel[1] += radius * c * w;
    }
}

void RecState::seed(const Vect3d& position, double sigma) {
    const Vect3d neu(antenna.pco[0][0] * 0.001, antenna.pco[0][1] * 0.001, antenna.pco[0][2] * 0.001);
    const Vect3d d = position.neudxyz(neu);
    pos.xyz.set(position.x - d.x, position.y - d.y, position.z - d.z);
    pos.posWeight = 1.0 / sigma;
    pos.seeded = true;
}

void RecState::print() const {
    std::printf("%d ", developer);
    std::printf("%10.3f %10.3f ", msOfDay * 0.001, towMs * 0.001);
    std::printf("%1d %12.3f %12.3f %12.3f %1d ", pos.posValid, pos.xyz.x, pos.xyz.y, pos.xyz.z, pos.posType);
    for (int b = 0; b < 2; ++b) {
        std::printf("%6.3f %6.3f %6.3f ", antenna.pco[b][0], antenna.pco[b][1], antenna.pco[b][2]);
    }
    std::printf("%d ", extTime);
    std::printf("\n");
    for (int i = 0; i < numSat; ++i) {
        const SatObsState& s = sat[i];
        if (s.system == 6 && s.sv >= 1 && s.sv <= kGlnSlots) {
            std::printf("%2d(%2d) ", s.sv, glnFreqNum[s.sv - 1]);
        } else {
            std::printf("%2d ", s.sv);
        }
    }
    std::printf("\n");
    for (int i = 0; i < numSat; ++i) {
        const SatObsState& s = sat[i];
        if (!s.valid) {
            continue;
        }
        const char letter = s.system == 6 ? 'R' : s.system == 7 ? 'C' : s.system == 8 ? 'E' : 'G';
        std::printf("%c%2d\n", letter, s.sv);
        s.print();
    }
    std::printf("\n");
}
