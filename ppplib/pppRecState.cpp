/*
 * Keeps one receiver epoch and brings its signal slots into the form the engine needs. Satellites
 * stand in one array grouped by system: group s runs from first[s] up to, but not including,
 * first[s + 1], and first[4] is the total. index leads from system and number to the array
 * position, so fillInd() has to follow a change of satellites or bounds before the two-epoch
 * Galileo methods look up a partner. Those methods make two epochs use the same signals, satellite
 * by satellite.
 */
#include "pppRecState.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace ppp {
namespace {
constexpr int GAL_PRNS = 36;
constexpr int GLN_SLOTS = 30;
}  // namespace

// Range, phase, Doppler and the other slot values keep their old numbers; only the flags tell that
// they are gone, so test the flag before reading a value.
void SatObsState::reset() {
    number = 0;
    system = EMPTY_SYSTEM;
    for (int s = 0; s < SLOTS; ++s) {
        lockTimeFlag[s] = snrFlag[s] = snr2Flag[s] = dopplerFlag[s] = rangeFlag[s] = phaseFlag[s] = halfCycleFlag[s] =
            ABSENT;
        trackTime[s] = TRACK_TIME_RESET;
    }
    satPosition = Vect3d();
    satVelocity = Vect3d();
    satClock = satClockDrift = 0.0;
    iod = -1;
    svValid = precise = 0;
    spare = 0;
    hasPosition = 0;
    ephemerisValid = 1;
    broadcastClock = 0.0;
}

// The flags travel with the values, so copying an absent slot makes the target absent too,
// whatever it held before.
void SatObsState::copySlot(int a, int b) {
    lockTime[b] = lockTime[a];
    lockTimeFlag[b] = lockTimeFlag[a];
    snr[b] = snr[a];
    snr2[b] = snr2[a];
    snrFlag[b] = snrFlag[a];
    snr2Flag[b] = snr2Flag[a];
    trackTime[b] = trackTime[a];
    doppler[b] = doppler[a];
    dopplerFlag[b] = dopplerFlag[a];
    range[b] = range[a];
    rangeFlag[b] = rangeFlag[a];
    phase[b] = phase[a];
    phaseFlag[b] = phaseFlag[a];
    halfCycle[b] = halfCycle[a];
    halfCycleFlag[b] = halfCycleFlag[a];
}

// With band 1, kind 0 to kind 1, slot 2 is copied to slot 3. The shift is applied to the target
// alone, so the source phase stays as observed.
double SatObsState::updateData(int bandFrom, int bandTo, int kindFrom, double phaseShift, int kindTo) {
    const int to = bandTo * 2 + kindTo;
    copySlot(bandFrom * 2 + kindFrom, to);
    phase[to] -= phaseShift;
    return phase[to];
}

void SatObsState::updateGal(int kind, int* table) {
    if (number < 1 || kind < 1 || kind > 3) {
        return;
    }
    // Indexed by kind; entry 0 is never read because kinds below 1 return above.
    static const int choice[4] = {-1, 0, 2, 1};
    if (kind == 2) {
        copySlot(1, 4);
    } else if (kind == 3) {
        copySlot(3, 4);
    }
    // The drop must come after the copy, or slot 4 would receive the ABSENT flags. Kind 1 copies
    // nothing and leaves slot 4 as observed.
    markAbsent(1);
    markAbsent(3);
    if (table != nullptr) {
        table[number - 1] = choice[kind];
    }
}

void SatObsState::print() const {
    std::printf("%1d %1d %3d %13.3f %13.3f %13.3f %13.3f %4d ", svValid, precise, number, satPosition.x,
                satPosition.y, satPosition.z, satClock, iod);
    std::printf("%1d %5ld ", lockTimeFlag[0], static_cast<long>(lockTime[0]));
    std::printf("\n");
    for (int s = 0; s < SLOTS; ++s) {
        std::printf("%1d %13.3f ", rangeFlag[s], range[s]);
        std::printf("%1d %13.3f ", phaseFlag[s], phase[s]);
        std::printf("%1d %13.3f ", dopplerFlag[s], doppler[s]);
        std::printf("%1d %3d %3d ", snrFlag[s], snr[s], snr2[s]);
    }
    std::printf("\n");
}

void RecPos::reset() {
    time = -1;
    position = Vect3d();
    accuracy = -1.0f;
    solutionType = 0;
    valid = 0;
}

void IonoParams::reset() {
    timeOfWeek = 0;
    week = 0;
    for (int k = 0; k < 4; ++k) {
        alpha[k] = beta[k] = 0.0f;
    }
    valid = 0;
}

void aCal::reset() {
    std::memset(offset, 0, sizeof offset);
    std::memset(variation, 0, sizeof variation);
}

void ExtSatObs::reset() {
    std::memset(static_cast<void*>(this), 0, sizeof *this);
    // These two fields have an empty state other than zero, so they are set after the block is
    // cleared.
    orbitClockQuality = -1.0;
    tail = -2;
}

void ExtSatEphChanges::reset() {
    std::memset(values, 0, sizeof values);
}

void BiasData::print() const {
    std::printf("%d  %d  %d\n", valid, identity, number);
    for (uint8_t f : flag) {
        std::printf("%d  ", f);
    }
    std::printf("\n");
    for (double v : value) {
        std::printf("%f  ", v);
    }
    std::printf("\n");
}

namespace {
// Returns null when the array is not wanted, which the other methods read as not carried. The
// caller owns the result and frees it with delete[]. The elements come uninitialised from new,
// hence the reset of each one.
template <typename T>
T* newArray(bool wanted) {
    if (!wanted) {
        return nullptr;
    }
    T* a = new T[MAX_SAT];
    for (int i = 0; i < MAX_SAT; ++i) {
        a[i].reset();
    }
    return a;
}
}  // namespace

// Everything is zeroed first (the value-initialised block), which covers what must be cleared.
RecState::RecState(bool withExt, bool withEphChanges) : RecStateData() {
    ext = newArray<ExtSatObs>(withExt);
    ephChanges = newArray<ExtSatEphChanges>(withEphChanges);
}

RecState::RecState(RecState const& other) : RecStateData(other) {
    // The base copy has also taken over the other record's pointers. Both are replaced by arrays
    // of this record's own, otherwise two destructors would delete the same memory.
    ext = newArray<ExtSatObs>(other.ext != nullptr);
    ephChanges = newArray<ExtSatEphChanges>(other.ephChanges != nullptr);
    if (ext) {
        std::memcpy(static_cast<void*>(ext), other.ext, sizeof(ExtSatObs) * MAX_SAT);
    }
    if (ephChanges) {
        std::memcpy(ephChanges, other.ephChanges, sizeof(ExtSatEphChanges) * MAX_SAT);
    }
}

RecState& RecState::operator=(RecState const& other) {
    if (this == &other) {
        return *this;
    }
    // The base assignment overwrites both pointers, so the own ones are saved and put back;
    // without that, the own arrays would leak and the other's would be deleted twice.
    ExtSatObs* ownExt = ext;
    ExtSatEphChanges* ownEph = ephChanges;
    RecStateData::operator=(other);
    ext = ownExt;
    ephChanges = ownEph;
    if (ext && other.ext) {
        std::memcpy(static_cast<void*>(ext), other.ext, sizeof(ExtSatObs) * MAX_SAT);
    }
    // Ephemeris changes are allocated on demand and cleared if the source has none, while ext is
    // never allocated by an assignment.
    if (other.ephChanges) {
        if (!ephChanges) {
            ephChanges = newArray<ExtSatEphChanges>(true);
        }
        std::memcpy(ephChanges, other.ephChanges, sizeof(ExtSatEphChanges) * MAX_SAT);
    } else if (ephChanges) {
        for (int i = 0; i < MAX_SAT; ++i) {
            ephChanges[i].reset();
        }
    }
    return *this;
}

RecState::~RecState() {
    delete[] ext;
    delete[] ephChanges;
}

// Even with keepSatellites the group bounds become zero, so count() is 0 and the kept records stay
// out of reach of the group loops until the caller sets first again and calls fillInd().
void RecState::reset(bool keepSatellites) {
    year = month = day = 0;
    timeOfDay = timeOfWeek = 0;
    for (int32_t& f : first) {
        f = 0;
    }
    position.reset();
    imuDelta.reset();
    iono.reset();
    dynamics = 'D';
    antenna.reset();
    for (int32_t& c : glonassChannel) {
        c = 0;
    }
    for (int32_t& c : galileoE5Choice) {
        // No choice made yet; updateGalExt() skips such a satellite.
        c = -1;
    }
    timeTag = 0;
    measType = 0;
    leapSeconds = 18;
    tailByte = 0;
    tailValue = 0.0;
    biasSetNumber = -1;
    tailShort = -1;
    if (!keepSatellites) {
        for (SatObsState& s : sat) {
            s.reset();
        }
    }
    for (int i = 0; ext && i < MAX_SAT; ++i) {
        ext[i].reset();
    }
    for (int i = 0; ephChanges && i < MAX_SAT; ++i) {
        ephChanges[i].reset();
    }
    fillInd();
}

void RecState::fillInd() {
    // 0xFF means no record. It cannot clash with a position, as the highest one is 113.
    std::memset(index, 0xFF, sizeof index);
    for (int i = 0; i < first[4] && i < MAX_SAT; ++i) {
        const int n = sat[i].number;
        if (n >= 1 && n <= MAX_NUMBER) {
            // Galileo number 5 at array position 40 gives index[3][4] = 40. If a number occurs
            // twice in a system, the later record wins.
            index[sat[i].sys()][n - 1] = static_cast<uint8_t>(i);
        }
    }
}

// Packs the PRNs of the GPS-like systems into one short range: 120 gives 33, 193 gives 72, and 202
// gives 81, which equals MAX_NUMBER. Numbers below 120 stay as they are.
int RecState::getGpsChan(int prn) {
    if (prn > 192) {
        return prn - 121;
    }
    return prn >= 120 ? prn - 87 : prn;
}

// Turns a channel back into its PRN: 33 gives 120 and 72 gives 193.
int RecState::getGpsSV(int channel) {
    if (channel > 71) {
        return channel + 121;
    }
    return channel >= 33 ? channel + 87 : channel;
}

// System code for a channel, split at the same limits as getGpsSV(). All three codes count as
// system 0 in sys().
int RecState::getGpsID(int channel) {
    if (channel > 71) {
        return 4;
    }
    return channel < 33 ? 5 : 0;
}

// One valid phase of either kind, in any system, is enough; an empty epoch gives false.
bool RecState::hasFreq(int band) const {
    for (int i = 0; i < first[4]; ++i) {
        if (sat[i].phaseFlag[band * 2] == VALID || sat[i].phaseFlag[band * 2 + 1] == VALID) {
            return true;
        }
    }
    return false;
}

void RecState::updateData(bool copyL2, double phaseShift) {
    for (int s = 0; s < 2; ++s) {
        // Records which slots have a valid range on at least one satellite of the group; the
        // copying below is decided for the group as a whole.
        bool any[SLOTS] = {};
        for (int i = first[s]; i < first[s + 1]; ++i) {
            for (int k = 0; k < SLOTS; ++k) {
                any[k] = any[k] || sat[i].rangeFlag[k] == VALID;
            }
        }
        for (int b = 0; b < 3; ++b) {
            const int c = b * 2, p = b * 2 + 1;
            // If only one kind of a band is tracked, it fills the other slot on every satellite of
            // the group. With slot 2 seen and slot 3 not, slot 2 goes to slot 3. With both or
            // neither seen, nothing is copied.
            if (any[c] != any[p]) {
                for (int i = first[s]; i < first[s + 1]; ++i) {
                    any[c] ? sat[i].copySlot(c, p) : sat[i].copySlot(p, c);
                }
            }
        }
        // any still describes the state before the copying, so this step needs both L2 slots to
        // have been observed in the group. It then fills slot 3 only on satellites that lack it,
        // this time with the phase shift.
        if (s == 0 && copyL2 && any[2] && any[3]) {
            for (int i = first[0]; i < first[1]; ++i) {
                if (sat[i].rangeFlag[2] == VALID && sat[i].rangeFlag[3] != VALID) {
                    sat[i].updateData(1, 1, 0, phaseShift, 1);
                }
            }
        }
    }
}

void RecState::update(BiasData& bias, bool check) {
    if (!bias.valid) {
        return;
    }
    // A different bias set empties the whole epoch, not just the GLONASS group. Identities other
    // than 1 are not compared.
    if (check && bias.identity == 1 && bias.number != biasSetNumber) {
        reset(false);
        return;
    }
    for (int i = first[1]; i < first[2]; ++i) {
        SatObsState& r = sat[i];
        if (r.number <= 0) {
            continue;
        }
        for (int s = 0; s < SLOTS; ++s) {
            // A slot without a known bias loses its range but keeps its phase. Otherwise a range
            // of 20000010.0 with a bias of 2.5 becomes 20000007.5; a second call would subtract
            // the bias again.
            if (bias.flag[s] == 0) {
                r.rangeFlag[s] = ABSENT;
            } else if (r.rangeFlag[s] == VALID) {
                r.range[s] -= bias.value[s];
            }
        }
    }
}

// A Galileo PRN beyond the choice table is aligned but its choice is not recorded.
static int* choiceSlot(RecState& e, SatObsState const& r) {
    return r.number <= GAL_PRNS ? e.galileoE5Choice : nullptr;
}

void RecState::updateGal(int kind) {
    for (int i = first[3]; i < first[4]; ++i) {
        if (sat[i].number > 0) {
            sat[i].updateGal(kind, choiceSlot(*this, sat[i]));
        }
    }
}

SatObsState* RecState::galileo(int n) {
    // The range test comes first because n - 1 is used as an array index.
    if (n < 1 || n > MAX_NUMBER || index[3][n - 1] == 0xFF) {
        return nullptr;
    }
    return &sat[index[3][n - 1]];
}

void RecState::updateGal(RecState& other, int kind) {
    // A nonzero kind is applied to all Galileo satellites of both epochs; zero picks a kind for
    // each satellite that both epochs hold, and the rest stay untouched.
    if (kind != 0) {
        updateGal(kind);
        other.updateGal(kind);
        return;
    }
    for (int i = first[3]; i < first[4]; ++i) {
        SatObsState& r = sat[i];
        SatObsState* o = r.number > 0 ? other.galileo(r.number) : nullptr;
        if (o == nullptr) {
            continue;
        }
        // A signal counts only if both epochs have its range and phase. Slot 1 wins even when slot
        // 4 is shared; after it comes slot 4, then slot 3. With slots 3 and 4 shared but not 1,
        // kind 1 keeps slot 4 and records choice 0.
        const bool e5 = r.validRangePhase(4) && o->validRangePhase(4);
        int k;
        if (r.validRangePhase(1) && o->validRangePhase(1)) {
            k = 2;
        } else if (!(r.validRangePhase(3) && o->validRangePhase(3))) {
            k = e5 ? 1 : 2;
        } else {
            k = e5 ? 1 : 3;
        }
        // Both records get the same kind, so that slot 4 is filled from the same signal on each
        // side.
        r.updateGal(k, choiceSlot(*this, r));
        o->updateGal(k, choiceSlot(other, *o));
    }
}

void RecState::updateGalExt(RecState& other) {
    // Inverse of the choice table in SatObsState::updateGal(): choice 1 came from kind 3 and
    // choice 2 from kind 2. Change the two tables together.
    static const int kindOfChoice[3] = {1, 3, 2};
    for (int i = first[3]; i < first[4]; ++i) {
        SatObsState& r = sat[i];
        // The limit to GAL_PRNS protects the read of galileoE5Choice, which has 36 entries.
        SatObsState* o = r.number > 0 && r.number <= GAL_PRNS ? other.galileo(r.number) : nullptr;
        if (o == nullptr) {
            continue;
        }
        const int c = galileoE5Choice[r.number - 1];
        if (c >= 0 && c <= 2) {
            o->updateGal(kindOfChoice[c], choiceSlot(other, *o));
        }
    }
}

void RecState::emulateQzssL2P(double phaseShift) {
    for (int i = first[0]; i < first[1]; ++i) {
        SatObsState& r = sat[i];
        if (r.system != 4 || r.rangeFlag[2] != VALID) {
            continue;
        }
        r.updateData(1, 1, 0, phaseShift, 1);
        // The source is retired only after its copy to slot 3. As slot 2 is then no longer VALID,
        // a second call leaves the record alone and does not shift the phase twice.
        r.rangeFlag[2] = r.phaseFlag[2] = r.dopplerFlag[2] = r.lockTimeFlag[2] = NOT_USABLE;
        r.snrFlag[2] = r.snr2Flag[2] = r.halfCycleFlag[2] = NOT_USABLE;
        r.trackTime[2] = TRACK_TIME_RESET;
    }
}

void RecState::resetGlnNonL1() {
    for (int i = first[1]; i < first[2]; ++i) {
        // Slots 0 and 1 belong to the first band, so the loop starts at 2.
        for (int s = 2; s < SLOTS; ++s) {
            sat[i].rangeFlag[s] = sat[i].phaseFlag[s] = sat[i].dopplerFlag[s] = ABSENT;
        }
    }
}

void RecState::move(Vect3d const& dPosition, Vect3d const& dVelocity) {
    // Runs over the whole array, not just count() records, so unused entries are shifted too.
    for (SatObsState& s : sat) {
        s.satPosition += dPosition;
        s.satVelocity += dVelocity;
    }
}

void RecState::moveCir(double radius, double frequency, double phase0, double height) {
    const double w = 2.0 * M_PI * frequency;
    // timeOfDay is in milliseconds. At 1000 with frequency 0.25 and phase0 0 the angle is a
    // quarter turn, which gives the offset (0, radius, height).
    const double a = phase0 + w * (timeOfDay / 1000.0);
    const Vect3d dp(radius * std::cos(a), radius * std::sin(a), height);
    // Time derivative of dp, so velocity and position stay consistent; height is constant and adds
    // nothing. The offset is added to the current positions, so calling this again for the same
    // epoch adds it again.
    const Vect3d dv(-w * radius * std::sin(a), w * radius * std::cos(a), 0.0);
    move(dp, dv);
}

void RecState::print() const {
    std::printf("%10.3ld %10.3ld ", static_cast<long>(timeOfDay), static_cast<long>(timeOfWeek));
    std::printf("%1d %12.3f %12.3f %12.3f %1d ", position.valid, position.position.x, position.position.y,
                position.position.z, position.solutionType);
    for (int k = 0; k < 2; ++k) {
        std::printf("%6.3f %6.3f %6.3f ", antenna.offset[k][0], antenna.offset[k][1], antenna.offset[k][2]);
    }
    std::printf("%ld ", static_cast<long>(timeTag));
    std::printf("\n");
    for (int i = 0; i < first[4]; ++i) {
        const SatObsState& s = sat[i];
        // The slot limit keeps the read within the 30 entries of glonassChannel; other GLONASS
        // numbers are printed without a channel.
        if (s.sys() == 1 && s.number >= 1 && s.number <= GLN_SLOTS) {
            std::printf("%2d(%2d) ", s.number, glonassChannel[s.number - 1]);
        } else {
            std::printf("%2d ", s.number);
        }
    }
    std::printf("\n");
    static const char letter[4] = {'G', 'R', 'C', 'E'};
    for (int i = 0; i < first[4]; ++i) {
        const SatObsState& s = sat[i];
        if (s.hasPosition) {
            std::printf("%c%2d\n", letter[s.sys()], s.number);
            s.print();
        }
    }
    std::printf("\n");
}

}  // namespace ppp
