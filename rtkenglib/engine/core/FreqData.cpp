/*
 * Turns the rover and base measurements of one frequency record into rover-minus-base differences
 * and tracks each channel's status, lock count and ambiguity from epoch to epoch. init starts an
 * epoch: it picks the signal, screens the channels through initChan and has makeRes remove the
 * modelled geometry and atmosphere. The clock, integer and memory steps then work on the used list
 * and its reference channel, and store saves what the next init compares against. Status is 0 for
 * rejected, 1 for present, 2 for used with a float ambiguity and 3 for fixed; resetChan leaves it
 * negated. Phases, codes and clock terms are in metres, ambiguities in cycles.
 */
#include "core/FreqData.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "core/EngineTables.h"
#include "core/Storage.h"
#include "core/SysData.h"
#include "mathlib/Matrix.h"

namespace {

// Defaults of the linked settings until the owner links its own.
constexpr uint8_t kFreqOff[2] = {0, 0};
constexpr uint8_t kFreqOn = 1;
// Weights are inverse deviations, so 1/3 per metre stands for 3 m of code noise at zenith.
constexpr double kFreqRangeZenith[2] = {1.0 / 3.0, 1.0 / 3.0};
constexpr double kFreqZero = 0.0;
constexpr int kFreqMinLockSec = 6;
constexpr int kFreqZeroInt = 0;
constexpr int kFreqLockOverrideMs = 1000;
constexpr double kRollOverCycles = 8388608.0;  // 2^23
constexpr double kL1Wavelength = 0.19029367279836487;

// 0.05 cycles at zenith on the GPS carriers, until linked.
constexpr double freqZenithOf(int type) {
    // The inverse of 0.05 wavelengths, 20 / lambda: about 105 per metre for the 0.1903 m
    // wavelength of L1.
    return 20.0 * ENGINE::kFreq0[TYPES::GPS][type] / ENGINE::kLightSpeed;
}
constexpr double kFreqPhaseZenith[5][2] = {{freqZenithOf(0), freqZenithOf(0)},
                                           {freqZenithOf(1), freqZenithOf(1)},
                                           {freqZenithOf(2), freqZenithOf(2)},
                                           {freqZenithOf(3), freqZenithOf(3)},
                                           {freqZenithOf(4), freqZenithOf(4)}};

bool freqHasBit(unsigned x, unsigned bit) {
    return (x & bit) != 0;
}

}  // namespace

// Each linked setting starts on a file constant, so the methods can dereference the links before
// an owner replaces them. signalUse starts on the record's own array instead, because init writes
// through it.
FreqData::FreqData(int channels, int slots, TYPES::FreqType type, bool extendedTask, bool variant)
    : channelCount(channels),
      slotCount(slots),
      type(type),
      extendedTask(extendedTask),
      rover(channels, TYPES::Rover, extendedTask, type, variant),
      base(channels, TYPES::Base, extendedTask, type, variant),
      signalUse(ownSignalUse),
      semiInteger(kFreqOff),
      semiIntegerPrev(kFreqOff),
      phaseZenithWeight(kFreqPhaseZenith[type]),
      rangeZenithWeight(kFreqRangeZenith),
      qualityThreshold(kFreqOff),
      minLockSec(&kFreqMinLockSec),
      ambSizeTol(&kFreqZero),
      glnBiasKnown(&kFreqOn),
      glnBias(&kFreqZero),
      qzssFix(&kFreqOn),
      codeOnly(kFreqOff),
      velocityOutput(kFreqOff),
      usePreamble(kFreqOff),
      lockRising(&kFreqOn),
      lockOverride(kFreqOff),
      lockOverrideMs(&kFreqLockOverrideMs),
      lockBlock(kFreqOff),
      ionoOn(kFreqOff),
      tropoStates(kFreqOff),
      residualCorrections(kFreqOff),
      debugFlags(&kFreqZeroInt),
      resetCount(&kFreqZeroInt),
      epochTimeMs(&kFreqZeroInt),
      fixWideLane(kFreqOff),
      skipBand0Check(kFreqOff),
      roverDeveloper(&kFreqZeroInt),
      baseDeveloper(&kFreqZeroInt),
      roverDeveloperKnown(kFreqOff),
      baseDeveloperKnown(kFreqOff),
      spoofNoBaseRange(kFreqOff) {
    bytesUsed = rover.bytesUsed + base.bytesUsed;
    const int n = channels;
    // Wide-lane records of the extended task get no channel arrays at all, and the extended task's
    // other records get just the lists, status, lock counts and phase differences. Methods that
    // touch the remaining arrays therefore return early for the extended task or test the pointer
    // first.
    const bool any = !(extendedTask && isTypeWL());
    const bool full = !extendedTask;
    int& b = bytesUsed;
    presentList = ENGINE::zeroedArray<uint8_t>(any, n, b);
    usedList = ENGINE::zeroedArray<uint8_t>(any, n, b);
    formedList = ENGINE::zeroedArray<uint8_t>(any, n, b);
    status = ENGINE::zeroedArray<int8_t>(any, n, b);
    statusPrev = ENGINE::zeroedArray<int8_t>(full, n, b);
    lockCount = ENGINE::zeroedArray<int32_t>(any, n, b);
    startTime = ENGINE::zeroedArray<int32_t>(full, n, b);
    mark = ENGINE::zeroedArray<uint8_t>(full, n, b);
    rangeSdRaw = ENGINE::zeroedArray<double>(full, n, b);
    phaseSdRaw = ENGINE::zeroedArray<double>(any, n, b);
    rangeSd = ENGINE::zeroedArray<double>(full, n, b);
    phaseSd = ENGINE::zeroedArray<double>(any, n, b);
    phaseSdPrev = ENGINE::zeroedArray<double>(full, n, b);
    roverPhaseGeomPrev = ENGINE::zeroedArray<double>(full, n, b);
    basePhaseGeomPrev = ENGINE::zeroedArray<double>(full, n, b);
    rollOver = ENGINE::zeroedArray<double>(full, n, b);
    amb = ENGINE::zeroedArray<double>(full, n, b);
    ambPrev = ENGINE::zeroedArray<double>(full, n, b);
    ambFloat = ENGINE::zeroedArray<double>(full, n, b);
    ambAux = ENGINE::zeroedArray<double>(full, n, b);
    rangeWeight = ENGINE::zeroedArray<float>(full, n, b);
    phaseWeight = ENGINE::zeroedArray<float>(any, n, b);
    memKnown = ENGINE::zeroedArray<uint8_t>(full, slots, b);
    memAmb = ENGINE::zeroedArray<double>(full, slots, b);
    ddcValue = ENGINE::zeroedArray<double>(full, slots, b);
    ddcCount = ENGINE::zeroedArray<int32_t>(full, slots, b);
    ddcTime = ENGINE::zeroedArray<int32_t>(full, slots, b);
}

// ---- links and small queries ----

FreqData* FreqData::band0() const {
    // Null until a system record is linked; formInd and defineRef then fall back to this record
    // itself.
    return sys != nullptr ? sys->freq[0] : nullptr;
}

int FreqData::slotOf(int c) const {
    return sys->slotOf[c];
}

int FreqData::freqNumber(int c) const {
    return sys->freqNumber[c];
}

double FreqData::roverGeomRange(int c) const {
    return sys->rover.range[c];
}

double FreqData::baseGeomRange(int c) const {
    return sys->base.range[c];
}

// Yields either the elevation or its sine, depending on which array exists. Both grow together up
// to the zenith, so the result serves for ranking channels, as in defineRef, but not as an angle.
float FreqData::roverElevation(int c) const {
    return sys->rover.elevation ? sys->rover.elevation[c] : sys->rover.sinElevation[c];
}

// These satellites share the GPS system index and are told apart by slot alone. Slots count from
// zero, so the range 71 to 84 is satellite numbers 72 to 85.
bool FreqData::isSysIRNSS(int c) const {
    const int s = slotOf(c);
    return system == TYPES::GPS && s >= 71 && s <= 84;
}

bool FreqData::isSysQZSS(int c) const {
    const int s = slotOf(c);
    return system == TYPES::GPS && s >= 85 && s <= 94;
}

// True when QZSS ambiguities must stay float, in which case iUpdate and tryLastFix pass the
// channel over.
bool FreqData::excludedQzss(int c) const {
    return *qzssFix == 0 && isSysQZSS(c);
}

double FreqData::evalLamda(int c) const {
    return sys->lambda->evalLamda(freqNumber(c), type);
}

// Returns the position in the list, not the channel, and -1 when the channel is not there.
int FreqData::isMembChan(int channel, const unsigned char* list, int n) {
    for (int i = 0; i < n; ++i)
        if (list[i] == channel)
            return i;
    return -1;
}

// Closes the gap and keeps the order of the rest. Entries after the removed one move down by one,
// so loops that remove while walking a list must run from its end.
void FreqData::removeFromList(uint8_t* list, int& n, int channel) {
    const int pos = isMembChan(channel, list, n);
    if (pos < 0)
        return;
    for (int i = pos + 1; i < n; ++i)
        list[i - 1] = list[i];
    --n;
}

// ---- epoch preparation ----

void FreqData::init() {
    // The lists are rebuilt from nothing, while status, lock counts and ambiguities stay from the
    // last epoch, because initChan needs them to recognise a continued channel.
    presentCount = 0;
    usedCount = 0;
    cTauValid = 0;
    cTau = 0.0;
    usedMark = 0;
    ambDerived = 0;
    if (!hasChannels())
        return;
    const int C = TYPES::C, P = TYPES::P;
    const uint8_t* rc = rover.cn0[C].get();
    const uint8_t* rp = rover.cn0[P].get();
    const uint8_t* bc = base.cn0[C].get();
    const uint8_t* bp = base.cn0[P].get();

    if (signalUse[P]) {
        int bothC = 0, bothP = 0, onlyP = 0;
        for (int c = 0; c < channelCount; ++c) {
            const bool cBoth = rc[c] != 0 && bc[c] != 0;
            const bool pBoth = rp[c] != 0 && bp[c] != 0;
            bothC += cBoth;
            bothP += pBoth;
            onlyP += pBoth && !cBoth;
        }
        // P is dropped when no channel has it at both receivers. When no channel has both signals,
        // C and P cover different satellites and cannot be mixed in one record; with C enabled the
        // larger group wins and a tie goes to P. With 5 channels on P and 4 on C, C is switched
        // off.
        if (bothP == 0) {
            signalUse[P] = 0;
        } else if (bothP == onlyP) {
            if (signalUse[C] && bothP >= bothC)
                signalUse[C] = 0;
            else
                signalUse[P] = 0;
        }
        // initChan rejects range rates of -10000 or less when velocity is wanted. If P carries no
        // valid rate on any channel, the rates of C are copied over, as otherwise choosing P would
        // reject all channels.
        if (signalUse[P] && *velocityOutput && rover.rangeRate[P]) {
            bool validP = false;
            for (int c = 0; c < channelCount && !validP; ++c)
                validP = rover.rangeRate[P][c] > -10000.0;
            if (!validP && signalUse[C])
                for (int c = 0; c < channelCount; ++c)
                    if (rp[c] != 0)
                        rover.rangeRate[P][c] = rover.rangeRate[C][c];
        }
    }

    // The second and third bands of the systems up to GLN prefer P; the other records prefer C and
    // take P when C is off.
    const bool precise = (type == TYPES::L2 || type == TYPES::L3) && system <= TYPES::GLN;
    if (precise)
        signal = signalUse[P] ? P : C;
    else
        signal = signalUse[C] ? C : P;
    selectedDoppler = rover.rangeRate[signal].get();

    // initChan compares signal with prevSignal, so prevSignal may be updated only after this loop.
    // A changed signal makes all accepted channels start anew, since their ambiguities belong to
    // the old one.
    for (int c = 0; c < channelCount; ++c)
        initChan(c);
    prevSignal = signal;

    FreqData* l1 = band0();
    const bool band0Rule = type == TYPES::L2 || type == TYPES::L3 || (isTypeWL() && *fixWideLane == 0);
    // A channel here has to be present on the first band too, and may be fixed only if it is fixed
    // there. This reads the first band's status, so that record's init has to run before this one.
    // The loop runs backwards because resetChan shortens presentList.
    if (band0Rule && *skipBand0Check == 0 && l1 != nullptr && l1 != this && (l1->signalUse[C] || l1->signalUse[P])) {
        for (int i = presentCount - 1; i >= 0; --i) {
            const int c = presentList[i];
            if (isSysIRNSS(c))
                continue;
            if (l1->status[c] < 1)
                resetChan(c);
            else if (status[c] == 3 && l1->status[c] != 3)
                status[c] = 2;
        }
    }
    // Takes a fix from an earlier epoch back to float once QZSS fixing is switched off.
    if (*qzssFix == 0 && isSysGPS())
        for (int i = 0; i < presentCount; ++i)
            if (isSysQZSS(presentList[i]) && status[presentList[i]] == 3)
                status[presentList[i]] = 2;

    makeRes();

    if (extendedTask)
        return;
    // A receiver's phase counter may wrap by 2^23 cycles, about 1596 km on L1. Base phase less
    // geometry is compared with the stored value, and a jump beyond half that span is undone by
    // whole spans. The differences get the opposite sign because the base phase enters them
    // negatively. store later saves the corrected phase, so the next epoch is compared with that.
    for (int i = 0; i < usedCount; ++i) {
        const int c = usedList[i];
        const double L = evalLamda(c) * kRollOverCycles;
        const double x = basePhaseGeomPrev[c] - (base.phase[signal][c] - baseGeomRange(c));
        if (std::fabs(x) > L / 2.0) {
            const double m = std::round(x / L) * L;
            phaseSd[c] -= m;
            phaseSdRaw[c] -= m;
            base.phase[signal][c] += m;
        }
    }
}

// Decides whether a channel is rejected, present as new, or used as a continuation of the last
// epoch. Any rejection clears the lock count, so one missed epoch is enough to make the channel
// start again as new.
void FreqData::initChan(int c) {
    if (slotOf(c) == -1) {
        status[c] = 0;
        lockCount[c] = 0;
        return;
    }
    const int s = signal;
    const bool phaseNeeded = *codeOnly == 0;
    // The comparison is strict, so a strength of zero fails even with a threshold of zero.
    // resetChan and exclude rely on this when they zero the strength.
    bool pass = base.cn0[s][c] > qualityThreshold[s] && rover.cn0[s][c] > qualityThreshold[s];
    if (pass && !extendedTask)
        pass = !std::isnan(base.code[s][c]) && !std::isnan(rover.code[s][c]);
    if (pass && phaseNeeded)
        pass = !std::isnan(base.phase[s][c]) && !std::isnan(rover.phase[s][c]);
    if (pass && *velocityOutput) {
        const double d = rover.rangeRate[s] ? rover.rangeRate[s][c] : NAN;
        pass = !std::isnan(d) && d > -10000.0;
    }
    if (!pass) {
        status[c] = 0;
        lockCount[c] = 0;
        return;
    }

    if (extendedTask) {
        // Has to be set before usePream, which in this task adds its half-cycle correction to this
        // value.
        phaseSdRaw[c] = rover.phase[s][c] - base.phase[s][c];
        if (!procTTimePreamInfo(c) || !usable) {
            status[c] = 0;
            lockCount[c] = 0;
            return;
        }
        if (*usePreamble)
            usePream(c);
        // The fast task keeps no lock history: every accepted channel is present and new.
        presentList[presentCount++] = static_cast<uint8_t>(c);
        lockCount[c] = 1;
        status[c] = 1;
        return;
    }

    // When the ambiguity unit changes between half and whole cycles, the kept ambiguities are
    // rescaled. A fixed value that is no longer whole is rejected: 7 halves to 3.5, which is 0.5
    // from its truncation, while 8 becomes 4 and stays. Adding 0.1 before truncating lets a value
    // such as 3.95 count as 4.
    const uint8_t semiNow = semiInteger[s], semiBefore = semiIntegerPrev[s];
    if (semiBefore && !semiNow) {
        amb[c] *= 0.5;
        ambPrev[c] *= 0.5;
        const double a = std::fabs(amb[c]);
        if (status[c] == 3 && std::fabs(a - std::trunc(a + 0.1)) > 0.1) {
            status[c] = 0;
            lockCount[c] = 0;
            return;
        }
    } else if (!semiBefore && semiNow) {
        amb[c] *= 2.0;
        ambPrev[c] *= 2.0;
    }
    phaseSdRaw[c] = rover.phase[s][c] - base.phase[s][c];
    rangeSdRaw[c] = rover.code[s][c] - base.code[s][c];
    if (isSysGLN() && *glnBiasKnown)
        phaseSdRaw[c] += *glnBias;

    ++lockCount[c];
    presentList[presentCount++] = static_cast<uint8_t>(c);

    // A channel continues if it was accepted in the last epoch, the signal is the same and the
    // lock times show no break. A fix is then kept. The roll-over term found at its start is added
    // again, because the raw difference still contains it and the ambiguity was formed with it.
    if (lockCount[c] > 1 && signal == prevSignal && procTTimePreamInfo(c) && usable) {
        usedList[usedCount++] = static_cast<uint8_t>(c);
        if (status[c] != 3)
            status[c] = 2;
        if (*usePreamble)
            usePream(c);
        phaseSdRaw[c] += rollOver[c];
        return;
    }
    // A new channel is present but not used, so it gains no ambiguity in this epoch.
    lockCount[c] = 1;
    status[c] = 1;
    startTime[c] = *epochTimeMs;
    mark[c] = 0;
    const double L = evalLamda(c) * kRollOverCycles;
    // Code has no cycle ambiguity, so it shows whether the two phase counters are whole spans of
    // 2^23 cycles apart. On L1 a gap of 1,600 km rounds to one span of about 1,596 km; a gap under
    // half a span leaves the term at zero.
    const double x = rangeSdRaw[c] - phaseSdRaw[c];
    rollOver[c] = std::fabs(x) > L / 2.0 ? std::round(x / L) * L : 0.0;
    phaseSdRaw[c] += rollOver[c];
}

// Tells from the lock times and flags whether the phase of a channel is unbroken at both
// receivers. Lock times are in milliseconds.
bool FreqData::procTTimePreamInfo(int c) const {
    const int s = signal;
    if (*lockBlock && rover.marker[s] && rover.marker[s][c])
        return false;
    const int minLock = *minLockSec * 1000;
    // The override window is capped at one minute; without an override it is one second.
    const int window = *lockOverride ? std::min(*lockOverrideMs, 60000) : 1000;
    const int roverLock = rover.lockMs[s][c], baseLock = base.lockMs[s][c];
    const bool flagsValid = (rover.flags[s][c] & 1) != 0 && (base.flags[s][c] & 1) != 0;

    // This task compares no stored lock times and judges the current values alone. Without an
    // override, one receiver beyond the window is enough.
    if (extendedTask) {
        if (!*usePreamble)
            return roverLock >= minLock && baseLock >= minLock;
        if (*lockOverride) {
            if ((*lockRising ? roverLock : baseLock) < window)
                return false;
        } else if (roverLock <= window && baseLock <= window) {
            return false;
        }
        return flagsValid;
    }

    const int roverStored = rover.lockMsStored[s][c], baseStored = base.lockMsStored[s][c];
    // A rising lock time that falls below its stored value has restarted: 42000 stored and 1000
    // now means the phase was interrupted. Where lock times run the other way, an increase is the
    // break. The stored values are those of the last store call.
    if (*lockRising) {
        if (roverLock < roverStored || baseLock < baseStored)
            return false;
    } else if (roverLock > roverStored || baseLock > baseStored) {
        return false;
    }
    // The shorter of the two locks decides. With the default of 6 seconds, 5000 fails and 6000
    // passes.
    const int m = std::min(roverLock, baseLock);
    if (!*usePreamble)
        return m >= minLock;
    if (*lockOverride) {
        if (!*lockRising && std::min(roverStored, baseStored) < window)
            return false;
        if (*lockRising && m < window)
            return false;
    } else if (m <= window) {
        return false;
    }
    return flagsValid;
}

// Corrects half-cycle steps that the flag bits 2 and 4 announce; the two bits act with opposite
// signs. The extended task compares base with rover and corrects the current difference, while the
// full task compares each receiver with its stored flags and corrects the previous one.
void FreqData::usePream(int c) {
    const int s = signal;
    const unsigned roverFlags = rover.flags[s][c], baseFlags = base.flags[s][c];
    int a = freqHasBit(roverFlags, 2) ? -1 : 1;
    const int b = freqHasBit(roverFlags, 4) ? -1 : 1;
    const double halfLambda = 0.5 * evalLamda(c);
    if (extendedTask) {
        // Only a bit that differs between the receivers counts, as an equal one cancels in the
        // difference. If just the rover has bit 2 set, a is -1 and the phase drops by half a
        // wavelength, 0.095 m on L1.
        const unsigned x = baseFlags ^ roverFlags;
        a = freqHasBit(x, 2) ? a : 0;
        if (freqHasBit(x, 4))
            a -= b;
        if (freqHasBit(x, 6))
            phaseSdRaw[c] += a * halfLambda;
        return;
    }
    // Changes since the last store, first at the rover, then at the base. The base counts with the
    // opposite sign: bit 2 newly set at the rover alone gives -1, at the base alone +1, and at
    // both 0.
    const unsigned y = roverFlags ^ rover.flagsStored[s][c];
    const unsigned z = base.flagsStored[s][c] ^ baseFlags;
    a = freqHasBit(y, 2) ? a : 0;
    if (freqHasBit(y, 4))
        a -= b;
    if (!freqHasBit(y, 6) && !freqHasBit(z, 6))
        return;
    if (freqHasBit(z, 2))
        a += freqHasBit(baseFlags, 2) ? 1 : -1;
    int step = a;
    if (freqHasBit(z, 4))
        step = freqHasBit(baseFlags, 4) ? a - 1 : a + 1;
    // The stored phase is moved rather than the current one, so that current minus previous does
    // not show the half-cycle step as a slip.
    phaseSdPrev[c] -= step * halfLambda;
}

// Subtracts the modelled range difference, antenna terms and ionosphere from the raw differences,
// leaving mainly the clock term, noise and, for phase, the ambiguity. It also sets the channel
// weights. The raw values are not changed.
void FreqData::makeRes() {
    if (!hasChannels())
        return;
    const double wr = wRangeZ(), wp = wPhaseZ();
    for (int i = 0; i < presentCount; ++i) {
        const int c = presentList[i];
        const int k = freqNumber(c);
        double ionoTerm = 0.0;
        if (*ionoOn) {
            double g;
            if (!isTypeWL()) {
                // The delays are given for L1 and grow with the square of the wavelength: on GPS
                // L2 the factor is (154/120)^2, about 1.65.
                const double r = evalLamda(c) / kL1Wavelength;
                g = r * r;
            } else {
                const int* bands = ENGINE::kWideLaneBands[type - TYPES::WL12];
                const double fi = ENGINE::frequency(system, bands[0], k);
                const double fj = ENGINE::frequency(system, bands[1], k);
                const double r = ENGINE::kFreq0[TYPES::GPS][TYPES::L1] / fi;
                g = (fi / fj) * r * r;
            }
            ionoTerm = (sys->rover.ionoDelay[c] - sys->base.ionoDelay[c]) * g;
        }
        double h = (roverGeomRange(c) - baseGeomRange(c));
        // Antenna terms are applied only when both receivers have them. The offsets are in metres,
        // the phase-centre variations in millimetres, hence the factor 0.001.
        if (rover.pco != nullptr && base.pco != nullptr)
            h += rover.getPCO(c, k) - base.getPCO(c, k);
        if (!extendedTask && rover.pcv != nullptr && base.pcv != nullptr)
            h += 0.001 * (rover.getPCV(c, k) - base.getPCV(c, k));
        const float f = sys->weight[c];
        if (!extendedTask) {
            // These weights are linear; tIUpdate squares them when it forms its mean.
            rangeWeight[c] = static_cast<float>(f * wr);
            rangeSd[c] = rangeSdRaw[c] - h - ionoTerm;
        }
        phaseWeight[c] = static_cast<float>(f * wp);
        phaseSd[c] = phaseSdRaw[c] - h + ionoTerm;
    }
}

// ---- lists and the reference ----

void FreqData::formInd(TYPES::ChanType chanType, TYPES::FreqSelection selection) {
    // Fills formedList with the channels of the asked kind. There is one such list per record, and
    // defineRef and updateDDC fill it too, so a caller must be done with it before calling those.
    formedCount = 0;
    if (!hasChannels())
        return;
    auto put = [this](int c) { formedList[formedCount++] = static_cast<uint8_t>(c); };
    FreqData* l1 = band0();
    if (l1 == nullptr)
        l1 = this;
    if (selection == TYPES::Own) {
        switch (chanType) {
            case TYPES::Present:
                for (int i = 0; i < presentCount; ++i)
                    put(presentList[i]);
                break;
            case TYPES::Used:
                for (int i = 0; i < usedCount; ++i)
                    put(usedList[i]);
                break;
            case TYPES::Fixed:
                for (int i = 0; i < usedCount; ++i)
                    if (status[usedList[i]] > 2)
                        put(usedList[i]);
                break;
            case TYPES::Marked:
                if (mark)
                    for (int i = 0; i < usedCount; ++i)
                        if (mark[usedList[i]])
                            put(usedList[i]);
                break;
            case TYPES::Steady:
                for (int i = 0; i < presentCount; ++i) {
                    const int c = presentList[i];
                    // Steady means that the satellite's iod equals the previous one and the
                    // channel is not new. It works for the record's own channels; the other
                    // selections leave the list empty.
                    if (sys->rover.iod[c] == sys->iodPrev[c] && lockCount[c] > 1)
                        put(c);
                }
                break;
        }
        return;
    }
    // Demands the same level on the first band as well. Channel numbers mean the same satellite in
    // all records of a system, so the lists and status arrays can be matched directly.
    if (selection == TYPES::WithL1) {
        switch (chanType) {
            case TYPES::Present:
                for (int i = 0; i < presentCount; ++i)
                    if (l1->status[presentList[i]] >= 1)
                        put(presentList[i]);
                break;
            case TYPES::Used:
                for (int i = 0; i < usedCount; ++i)
                    if (l1->status[usedList[i]] > 1)
                        put(usedList[i]);
                break;
            case TYPES::Fixed:
                for (int i = 0; i < usedCount; ++i)
                    if (status[usedList[i]] > 2 && l1->status[usedList[i]] > 2)
                        put(usedList[i]);
                break;
            case TYPES::Marked:
                if (mark && l1->mark)
                    for (int i = 0; i < usedCount; ++i)
                        if (mark[usedList[i]] && l1->mark[usedList[i]])
                            put(usedList[i]);
                break;
            case TYPES::Steady:
                break;
        }
        return;
    }
    // The first band's channels that the second and third bands lack.
    const FreqData* b2 = sys->freq[TYPES::L2];
    const FreqData* b3 = sys->freq[TYPES::L3];
    // Both bands must be under the level. A channel with status 3 on the first band, 2 on the
    // second and 0 on the third is taken as Fixed, where the level is 3, but not as Used, where it
    // is 2.
    auto below = [b2, b3](int c, int level) { return b2->status[c] < level && b3->status[c] < level; };
    switch (chanType) {
        case TYPES::Present:
            for (int i = 0; i < l1->presentCount; ++i)
                if (below(l1->presentList[i], 1))
                    put(l1->presentList[i]);
            break;
        case TYPES::Used:
            for (int i = 0; i < l1->usedCount; ++i)
                if (below(l1->usedList[i], 2))
                    put(l1->usedList[i]);
            break;
        case TYPES::Fixed:
            for (int i = 0; i < l1->usedCount; ++i) {
                const int c = l1->usedList[i];
                if (l1->status[c] > 2 && below(c, 3))
                    put(c);
            }
            break;
        case TYPES::Marked:
            if (l1->mark && b2->mark && b3->mark)
                for (int i = 0; i < l1->usedCount; ++i) {
                    const int c = l1->usedList[i];
                    if (l1->mark[c] && !b2->mark[c] && !b3->mark[c])
                        put(c);
                }
            break;
        case TYPES::Steady:
            break;
    }
}

// Chooses the reference channel: the highest one among those with the best status and a long
// enough lock. refPos is its place in the list formed here, so it matches usedList only when the
// selection returns the whole used list. Both stay -1 when no channel qualifies.
void FreqData::defineRef(TYPES::FreqSelection selection) {
    const int previous = refChannel;
    refChannel = refPos = -1;
    formInd(TYPES::Used, selection);
    if (formedCount == 0)
        return;
    const bool withL1 = selection == TYPES::WithL1;
    const FreqData* l1 = withL1 && band0() != nullptr ? band0() : this;

    bool skipQzss = false;
    if (isSysGPS() && *qzssFix == 0) {
        int qzss = 0;
        for (int i = 0; i < formedCount; ++i)
            qzss += isSysQZSS(formedList[i]);
        // QZSS satellites are passed over only if others are there; a list made up of them alone
        // may still supply the reference.
        skipQzss = qzss > 0 && qzss < formedCount;
    }

    // This pass sets the bar for the next one. A fixed channel raises the status asked for to 3.
    // Otherwise status 2 will do, and the lock count must be at least 3 if some channel has that,
    // else 2. With counts 2, 2 and 9, only the third can become reference.
    int d = 2, e = 2;
    for (int i = 0; i < formedCount; ++i) {
        const int c = formedList[i];
        if (skipQzss && isSysQZSS(c))
            continue;
        const bool longLock = lockCount[c] > d && (!withL1 || l1->lockCount[c] > d);
        const bool fixedHere = status[c] == 3;
        const bool fixed = fixedHere && (!withL1 || l1->status[c] == 3);
        if (fixed) {
            e = 3;
            if (longLock)
                d = 3;
            break;
        }
        if (fixedHere && !longLock)
            continue;  // fixed here but not on the first band, counts as float
        e = 2;
        if (longLock)
            d = 3;
    }

    float best = -1e30f;
    for (int i = 0; i < formedCount; ++i) {
        const int c = formedList[i];
        if (skipQzss && isSysQZSS(c))
            continue;
        const float el = roverElevation(c);
        // Written this way round so that an elevation that is not a number is skipped too. On a
        // tie the earlier channel stays.
        if (!(el > best))
            continue;
        const bool statusOk = status[c] >= e && (!withL1 || l1->status[c] >= e);
        const bool lockOk = lockCount[c] >= d && (!withL1 || l1->lockCount[c] >= d);
        // With fixed channels about, the lock count no longer matters.
        if (statusOk && (lockOk || e == 3)) {
            refChannel = c;
            refPos = i;
            best = el;
        }
    }
    // Ambiguities are relative to the reference, so a change subtracts the new one's value from
    // all used channels: 5 and 12 become 0 and 7, and their difference stays. The value is copied
    // first, since the loop overwrites it.
    if (refChannel >= 0 && refChannel != previous && amb) {
        const double a = amb[refChannel];
        for (int i = 0; i < usedCount; ++i)
            amb[usedList[i]] -= a;
    }
}

// Takes a channel out for the rest of the epoch. The base strength is zeroed even when the channel
// is not listed, so a later init rejects it until new data arrive. formedList, refChannel and
// refPos are left as they are.
void FreqData::resetChan(int c) {
    base.cn0[TYPES::C][c] = 0;
    base.cn0[TYPES::P][c] = 0;
    if (!hasChannels() || isMembChan(c, presentList.get(), presentCount) < 0)
        return;
    // The negated status fails all tests for present, used or fixed, yet still tells which level
    // the channel had.
    status[c] = static_cast<int8_t>(-status[c]);
    lockCount[c] = 0;
    removeFromList(presentList.get(), presentCount, c);
    removeFromList(usedList.get(), usedCount, c);
}

// ---- lifecycle ----

void FreqData::clean(bool clearLocks) {
    // Zeroing the strengths makes the next init reject channels that get no new data. The extended
    // task leaves the base strengths alone.
    if (extendedTask && isTypeWL())
        return;
    for (int s = 0; s < 2; ++s)
        for (int c = 0; c < channelCount; ++c) {
            rover.cn0[s][c] = 0;
            if (!extendedTask)
                base.cn0[s][c] = 0;
        }
    // Channels that never got beyond present must start as new in the next epoch.
    if (clearLocks)
        for (int i = 0; i < presentCount; ++i)
            if (status[presentList[i]] < 2)
                lockCount[presentList[i]] = 0;
}

void FreqData::reset() {
    presentCount = usedCount = 0;
    if (!hasChannels())
        return;
    for (int c = 0; c < channelCount; ++c) {
        // amb and mark are allocated under the same condition, so one test covers both.
        if (amb) {
            amb[c] = ambPrev[c] = 0.0;
            mark[c] = 0;
        }
        lockCount[c] = 0;
        status[c] = 0;
    }
}

// Must run after makeRes and any correction of the epoch's phases, because the next epoch measures
// half-cycle steps, phase roll-over and lock breaks against these values. Flags and lock times are
// saved for both signals.
void FreqData::store() {
    if (extendedTask)
        return;
    for (int c = 0; c < channelCount; ++c)
        phaseSdPrev[c] = phaseSd[c];
    for (int i = 0; i < presentCount; ++i) {
        const int c = presentList[i];
        roverPhaseGeomPrev[c] = rover.phase[signal][c] - roverGeomRange(c);
        basePhaseGeomPrev[c] = base.phase[signal][c] - baseGeomRange(c);
    }
    for (ReceiverFreqData* r : {&rover, &base})
        for (int s = 0; s < 2; ++s)
            for (int c = 0; c < channelCount; ++c) {
                r->flagsStored[s][c] = r->flags[s][c];
                r->lockMsStored[s][c] = r->lockMs[s][c];
            }
}

// Without a clock estimate the used channels fall back to present, fixes included.
void FreqData::checkTau() {
    if (cTauValid || !hasChannels())
        return;
    usedCount = 0;
    for (int i = 0; i < presentCount; ++i)
        if (status[presentList[i]] > 1)
            status[presentList[i]] = 1;
}

// Mean of base code minus range, which is the base clock term in metres. Within the GPS record
// IRNSS is averaged apart from the rest. An empty group gives zero.
double FreqData::getBaseTime(bool irnss) const {
    if (!isSysGPS() && irnss)
        return 0.0;
    double sum = 0.0;
    int n = 0;
    for (int i = 0; i < presentCount; ++i) {
        const int c = presentList[i];
        if (isSysGPS() && isSysIRNSS(c) != irnss)
            continue;
        sum += base.code[signal][c] - baseGeomRange(c);
        ++n;
    }
    return n > 0 ? sum / n : 0.0;
}

// Removes base codes that lie more than 1000 m from their group's mean, one per round, because an
// outlier also shifts the mean. With four values of 0 and one of 6000 the mean is 1200 and the
// good ones exceed the limit too; dropping just the worst brings the mean to 0 and ends the loop.
void FreqData::catchBase() {
    if (isTypeWL() || extendedTask || !hasChannels())
        return;
    for (;;) {
        const double mean[2] = {getBaseTime(false), getBaseTime(true)};
        int worst = -1;
        double worstDev = 0.0;
        for (int i = 0; i < presentCount; ++i) {
            const int c = presentList[i];
            const double dev = std::fabs(base.code[signal][c] - baseGeomRange(c) - mean[isSysIRNSS(c)]);
            if (dev > worstDev) {
                worstDev = dev;
                worst = c;
            }
        }
        if (worst < 0 || worstDev <= 1000.0)
            return;
        resetChan(worst);
        // The wide lanes built from this band contain the same bad measurement, so they lose the
        // channel as well.
        for (int wl = TYPES::WL12; wl <= TYPES::WL13; ++wl) {
            const int* bands = ENGINE::kWideLaneBands[wl - TYPES::WL12];
            if ((bands[0] == type || bands[1] == type) && sys->freq[wl] != nullptr)
                sys->freq[wl]->resetChan(worst);
        }
    }
}

// ---- consistency and memory ----

void FreqData::compare(int& agree, int& disagree) const {
    // Adds to the caller's counts without clearing them, so the results of several records can be
    // summed. Integers count as equal within 0.1 cycles.
    if (refChannel < 0 || !biasKnown() || status[refChannel] != 3)
        return;
    for (int i = 0; i < usedCount; ++i) {
        const int c = usedList[i];
        if (status[c] == 3 && statusPrev[c] == 3) {
            if (std::fabs(amb[c] - ambPrev[c]) <= 0.1)
                ++agree;
            else
                ++disagree;
        }
    }
}

void FreqData::updateAfterCompare() {
    if (refChannel < 0 || !biasKnown())
        return;
    // With a fixed reference, a channel fixed before gets its old integer back if it is float now,
    // and is reset if it is now fixed to a different one. The loop runs backwards because of that
    // reset.
    if (status[refChannel] == 3) {
        for (int i = usedCount - 1; i >= 0; --i) {
            const int c = usedList[i];
            if (statusPrev[c] != 3)
                continue;
            if (status[c] != 3) {
                amb[c] = ambPrev[c];
                status[c] = 3;
            } else if (std::fabs(amb[c] - ambPrev[c]) > 0.1) {
                resetChan(c);
            }
        }
        return;
    }
    // With a float reference, all channels that were used before return to their previous
    // ambiguity and status.
    for (int i = 0; i < usedCount; ++i) {
        const int c = usedList[i];
        if (statusPrev[c] > 1) {
            amb[c] = ambPrev[c];
            status[c] = statusPrev[c];
        }
    }
}

// The memory is kept by satellite slot, so it stays valid when a satellite moves to another
// channel. Clearing it first leaves only the satellites used now.
void FreqData::updateAmbMem() {
    if (!memKnown)
        return;
    resetAmbMem();
    for (int i = 0; i < usedCount; ++i) {
        const int c = usedList[i];
        memKnown[slotOf(c)] = 1;
        memAmb[slotOf(c)] = amb[c];
    }
}

void FreqData::resetAmbMem() {
    if (memKnown)
        for (int s = 0; s < slotCount; ++s)
            memKnown[s] = 0;
}

// Compares candidate ambiguities with the remembered ones. values and mask follow the used list,
// without an entry for the reference unless all is set; the reference then counts as 0. That
// requires refPos to be a position in usedList.
void FreqData::compareAmbMem(const double* values, const bool* mask, int& agree, int& disagree, bool all) const {
    if (!memKnown)
        return;
    double groupValue[2] = {0.0, 0.0};
    int groupSize[2] = {0, 0};
    int groups = 0;
    int j = 0;
    for (int i = 0; i < usedCount; ++i) {
        const bool counts = all || i != refPos;
        const int c = usedList[i];
        const int slot = slotOf(c);
        const bool take = memKnown[slot] && (!counts || mask[j]);
        const double value = counts ? values[j] : 0.0;
        if (counts)
            ++j;
        if (!take)
            continue;
        // A changed reference shifts all ambiguities by one common integer, so channels agree when
        // their offsets are equal. Remembered 10, 14 and 9 against 3, 7 and 1 give 7, 7 and 8: two
        // agree, one does not. A third distinct offset ends the comparison with a penalty of 100.
        const double x = std::round(memAmb[slot] - value);
        int g = 0;
        while (g < groups && groupValue[g] != x)
            ++g;
        if (g == groups) {
            if (groups == 2) {
                disagree += 100;
                return;
            }
            groupValue[groups++] = x;
        }
        ++groupSize[g];
    }
    if (groupSize[1] > groupSize[0]) {
        agree += groupSize[1];
        disagree += groupSize[0];
    } else {
        agree += groupSize[0];
        disagree += groupSize[1];
    }
}

// ---- integer bookkeeping ----

bool FreqData::prepareIntegers() {
    // Common entry of the integer steps. On true there is a reference, and row i of the work
    // matrices belongs to usedList[i], with the float ambiguity in meas and its integer in design.
    // Changing the list breaks that match.
    if (!biasKnown() || extendedTask || !hasChannels())
        return false;
    refreshRef();
    if (refChannel < 0)
        return false;
    getMatIST();
    return true;
}

void FreqData::checkAmbSize() {
    if (!prepareIntegers())
        return;
    // Going backwards keeps the rows matched: a removal moves only entries already checked.
    for (int i = usedCount - 1; i >= 0; --i)
        if (std::fabs((*meas)(i, 0)) > *ambSizeTol)
            resetChan(usedList[i]);
}

// Fixes float ambiguities that lie within tol cycles of their integer. With a tolerance of 0.1, a
// value of 7.08 becomes 7 and one of 7.3 stays float.
void FreqData::iUpdate(double tol) {
    if (!prepareIntegers())
        return;
    bool open = false;
    for (int i = 0; i < usedCount && !open; ++i) {
        const int c = usedList[i];
        open = c != refChannel && status[c] != 3 && !excludedQzss(c);
    }
    if (!open)
        return;
    for (int i = 0; i < usedCount; ++i) {
        const int c = usedList[i];
        if (c == refChannel || status[c] == 3 || excludedQzss(c))
            continue;
        const double rounded = (*design)(i, 0);
        if (std::fabs((*meas)(i, 0) - rounded) <= tol) {
            amb[c] = rounded;
            status[c] = 3;
            // The integer is relative to the reference, so the reference counts as fixed along
            // with the channel.
            status[refChannel] = 3;
        }
    }
}

void FreqData::tIUpdate() {
    if (!biasKnown() || extendedTask || !hasChannels())
        return;
    // The clock term is the mean of the code residuals with squared weights; no used channel
    // leaves it at 0 instead of dividing by zero.
    double num = 0.0, den = 0.0;
    for (int i = 0; i < usedCount; ++i) {
        const int c = usedList[i];
        const double w2 = static_cast<double>(rangeWeight[c]) * rangeWeight[c];
        num += w2 * rangeSd[c];
        den += w2;
    }
    cTau = den > 0.0 ? num / den : 0.0;
    cTauValid = 1;
    if (isTypeWL()) {
        const int* bands = ENGINE::kWideLaneBands[type - TYPES::WL12];
        // A wide lane takes its validity from its two bands, so their records must have been
        // updated first.
        cTauValid = sys->freq[bands[0]]->cTauValid && sys->freq[bands[1]]->cTauValid;
    }
    refreshRef();
    if (refChannel >= 0) {
        getMatIST();
        for (int i = 0; i < usedCount; ++i) {
            const int c = usedList[i];
            // The old ambiguity is kept before the new one replaces it, but only for channels that
            // were float at the last update; for the others both values become equal. statusPrev
            // is tested here and must therefore be renewed after this loop.
            ambPrev[c] = amb[c];
            amb[c] = (*meas)(i, 0);
            if (statusPrev[c] != 2)
                ambPrev[c] = amb[c];
        }
    }
    for (int c = 0; c < channelCount; ++c)
        statusPrev[c] = status[c];
}

// Unlike iUpdate it takes the integers of all used channels without a tolerance, so it is up to
// the caller to judge the resulting fix.
void FreqData::tryLastFix() {
    if (!prepareIntegers())
        return;
    for (int i = 0; i < usedCount; ++i) {
        const int c = usedList[i];
        if (excludedQzss(c))
            continue;
        amb[c] = (*design)(i, 0);
        status[c] = 3;
    }
}

// ---- decaying double-difference correction ----

void FreqData::updateDDC(long long maxCount) {
    if (!ddcValue)
        return;
    // A pending reset is carried out even when averaging is switched off by maxCount.
    if (ddcResetRequest)
        resetRes();
    if (maxCount <= 0 || refChannel < 0)
        return;
    const int refSlot = slotOf(refChannel);
    // The averages are relative to the reference satellite. On a change they are shifted so that
    // the new reference reads zero; its value is copied first because the loop overwrites it.
    // After resetRes the shift is zero.
    if (refSlot != ddcRefSlot) {
        const double shift = ddcValue[refSlot];
        for (int s = 0; s < slotCount; ++s)
            ddcValue[s] -= shift;
        ddcRefSlot = refSlot;
    }
    formInd(TYPES::Fixed, TYPES::Own);
    const double lambdaRef = evalLamda(refChannel);
    // Each residual is divided by its own wavelength before differencing, since wavelengths may
    // differ between frequency numbers.
    const double refTerm =
        (phaseSd[refChannel] - amb[refChannel] * lambdaRef - cTauGet(freqNumber(refChannel))) / lambdaRef;
    for (int i = 0; i < formedCount; ++i) {
        const int c = formedList[i];
        const int slot = slotOf(c);
        const double lambda = evalLamda(c);
        const double r = (phaseSd[c] - amb[c] * lambda - cTauGet(freqNumber(c))) / lambda - refTerm;
        const int n = ++ddcCount[slot];
        if (n == 1)
            ddcValue[slot] = r;
        else
            ddcValue[slot] += (r - ddcValue[slot]) / static_cast<double>(std::min<long long>(n, maxCount));
        ddcTime[slot] = *epochTimeMs;
    }
}

void FreqData::resetRes() {
    if (ddcValue)
        for (int s = 0; s < slotCount; ++s) {
            ddcValue[s] = 0.0;
            ddcCount[s] = 0;
            ddcTime[s] = 0;
        }
    ddcResetRequest = 0;
    ddcRefSlot = -1;
}

// Takes effect at the next init, which finds no channel with this signal at both receivers.
void FreqData::exclude(TYPES::SignalType s) {
    for (int c = 0; c < channelCount; ++c)
        rover.cn0[s][c] = 0;
}
