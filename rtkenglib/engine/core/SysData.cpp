/*
 * Keeps the channel table of one satellite system and derives channel weights, second-band
 * ambiguities and Melbourne-Wuebbena filters from it. The shared state is slotOf: zero or more
 * means a channel is in use, a negative value that it is free. link has to run before the methods
 * that reach the frequency records. getSVCell gives a satellite its channel, checkChans releases
 * the channels that fail a test and weights the rest, and the conversions and filters then work on
 * the records. An extended task has no filter or mark arrays, so the code tests for that before
 * using them.
 */
#include "core/SysData.h"

#include <cmath>
#include <cstdlib>

#include "core/EngineTables.h"
#include "core/FreqData.h"
#include "core/Storage.h"
#include "mathlib/Matrix.h"

Lambda::Lambda(TYPES::SysType sys) {
    init(sys);
}

void Lambda::init(TYPES::SysType sys) {
    for (int t = 0; t < ENGINE::kFreqTypes; ++t) {
        nominal[t] = ENGINE::kLightSpeed / ENGINE::kFreq0[sys][t];
        stepRatio[t] = ENGINE::kFreqStep[sys][t] / ENGINE::kFreq0[sys][t];
        current[t] = nominal[t];
    }
}

double Lambda::evalLamda(int k, int type) {
    // This is c / (f0 + k * step) with f0 divided out, so k = 0 gives the nominal wavelength.
    current[type] = nominal[type] / (1.0 + k * stepRatio[type]);
    return current[type];
}

void Gefs::reset() {
    count = 0;
    last = 0.0f;
    avg = 0.0f;
    rate = 0.0f;
    var = 1e-4f;
}

// ---- system data ----

namespace {

// The setting pointers aim at these constants until the owner links its own, so a new record can
// read its settings without null tests. The flags are then off and no azimuth is masked.
constexpr uint8_t kSysOff = 0;
constexpr double kSysElevationMask = 0.17364817766693033;  // sine of 10 degrees
constexpr double kSysHighElevation = 1.0;
constexpr double kSysZero = 0.0;
constexpr int kSysWideLaneSignal[2] = {0, 0};
constexpr float kSysWeightFloor = 0.15811388f;
constexpr float kSysWeightFloorByElevation = 0.05f;

bool sysIsZero(const Vect3d& v) {
    return v.x == 0.0 && v.y == 0.0 && v.z == 0.0;
}

bool sysNearInteger(double x) {
    const double a = std::fabs(x);
    // Adding 0.1 before truncation catches values just below an integer: 2.95 is compared with 3
    // and 2.05 with 2, and both pass, while 2.5 is compared with 2 and fails. The absolute value
    // makes negative numbers behave alike.
    return std::fabs(a - std::trunc(a + 0.1)) < 0.1;
}

}  // namespace

SysData::SysData(int channelCount, int slotCount, TYPES::SysType sys, bool extendedTask, bool receiverFlag)
    : channelCount(channelCount),
      slotCount(slotCount),
      sys(sys),
      extendedTask(extendedTask),
      baseGeometry(&kSysOff),
      markerFlag(&kSysOff),
      highElevationExclusion(&kSysOff),
      baseMarkFlag(&kSysOff),
      weightOverride(&kSysOff),
      elevationMask(&kSysElevationMask),
      highElevationLimit(&kSysHighElevation),
      azimuthMaskStart(&kSysZero),
      azimuthMaskEnd(&kSysZero),
      wideLaneSignal(kSysWideLaneSignal),
      rover(channelCount, TYPES::Rover, extendedTask, receiverFlag),
      base(channelCount, TYPES::Base, extendedTask, receiverFlag) {
    rover.sys = base.sys = sys;
    const int n = channelCount;
    // Arrays requested with this flag stay null in an extended task and add nothing to
    // memoryBytes.
    const bool full = !extendedTask;
    int& b = memoryBytes;
    b = rover.bytesUsed + base.bytesUsed;
    weight = ENGINE::zeroedArray<float>(true, n, b);
    freqNumber = ENGINE::zeroedArray<int32_t>(true, n, b);
    slotOf = ENGINE::zeroedArray<int32_t>(true, n, b);
    // Zeroed storage would read as slot 0 in use, so the channels have to be marked free.
    for (int c = 0; c < n; ++c)
        slotOf[c] = -1;
    channelTag = ENGINE::zeroedArray<uint8_t>(full, n, b);
    suspicionMark = ENGINE::zeroedArray<uint8_t>(full, n, b);
    iodPrev = ENGINE::zeroedArray<int32_t>(full, n, b);
    for (int i = 0; i < 2; ++i) {
        mw[i] = ENGINE::zeroedArray<FilterMW>(full, n, b);
        gefs[i] = ENGINE::zeroedArray<Gefs>(full, slotCount, b);
    }
    scinMark = ENGINE::zeroedArray<uint8_t>(full, slotCount, b);
}

// The records receive pointers to this object and to its two receiver halves, so it must outlive
// their use of them. All five records must exist, as they are dereferenced without a test.
void SysData::link(FreqData* const records[5], Lambda* wavelengths) {
    lambda = wavelengths;
    for (int t = 0; t < ENGINE::kFreqTypes; ++t) {
        FreqData* f = records[t];
        freq[t] = f;
        f->sys = this;
        f->system = sys;
        f->rover.sysData = &rover;
        f->base.sysData = &base;
        rover.freq[t] = &f->rover;
        base.freq[t] = &f->base;
    }
}

// Searches for the slot's own channel before a free one, which keeps a slot from taking two
// channels. Returns -1 when neither is found.
int SysData::getSVCell(int slot, int number, unsigned char tag) {
    int c = -1;
    for (int i = 0; i < channelCount && c < 0; ++i)
        if (slotOf[i] == slot)
            c = i;
    for (int i = 0; i < channelCount && c < 0; ++i)
        if (slotOf[i] < 0)
            c = i;
    if (c < 0)
        return -1;
    // A known satellite with the same number keeps its history. If the number has changed, the
    // channel is cleared below like a newly taken one.
    if (slotOf[c] == slot && freqNumber[c] == number)
        return c;
    for (FreqData* f : freq) {
        if (f->lockCount)
            f->lockCount[c] = 0;
        if (f->amb)
            f->amb[c] = 0.0;
        for (int s = 0; s < 2; ++s) {
            f->rover.cn0[s][c] = 0;
            f->base.cn0[s][c] = 0;
        }
    }
    if (freq[0]->status)
        freq[0]->status[c] = 0;
    // checkChans drops a channel whose base iod is negative, so the channel cannot pass there
    // until new base data set the iod.
    base.iod[c] = -1;
    if (base.baseWord)
        base.baseWord[c] = 0;
    slotOf[c] = slot;
    freqNumber[c] = number;
    if (!extendedTask)
        channelTag[c] = tag;
    return c;
}

// Clears the channel in the five records too, where drop only frees the slot. A channel that is
// already free is left alone.
void SysData::resetChan(int c) {
    if (!inUse(c))
        return;
    for (FreqData* f : freq)
        f->resetChan(c);
    base.iod[c] = -1;
    slotOf[c] = -1;
}

void SysData::clean() {
    for (int c = 0; c < channelCount; ++c) {
        if (!inUse(c))
            continue;
        // One record with a status above 0 is enough to keep the channel; records without a status
        // array have no say.
        bool live = false;
        for (const FreqData* f : freq)
            live = live || (f->status && f->status[c] > 0);
        if (!live)
            slotOf[c] = -1;
    }
}

bool SysData::belowMask(float sinElevation) const {
    // NaN needs its own test, because the comparison with the mask would be false and let the
    // channel through.
    return std::isnan(sinElevation) || sinElevation < *elevationMask;
}

// Refreshes the rover side only; formWeight combines it with the base weight already stored.
void SysData::rUpdateGeom(int c) {
    rover.update(c);
    const float s = rover.sinElevation[c];
    if (!belowMask(s)) {
        if (!extendedTask)
            rover.elevation[c] = std::asin(s);
        formWeight(c);
    } else if (inUse(c)) {
        resetChan(c);
    }
}

// The order of the tests matters: a substituted base position is in place before the zero test,
// and geometry is computed only from positions that passed it. A failing channel loses its slot,
// but the contents of its frequency records stay.
void SysData::checkChans() {
    if (suspicionMark)
        for (int c = 0; c < channelCount; ++c)
            suspicionMark[c] = 0;
    highElevation = false;
    const bool azimuthMask = std::fabs(*azimuthMaskStart) >= 1e-10 || std::fabs(*azimuthMaskEnd) >= 1e-10;
    for (int c = 0; c < channelCount; ++c) {
        if (!inUse(c))
            continue;
        if (ENGINE::isOn(base.noBaseRange))
            base.satPosition[c] = rover.satPosition[c];
        if (base.iod[c] != rover.iod[c] || base.iod[c] < 0) {
            drop(c);
            continue;
        }
        // BeiDou passes numbers -1 to 1 and drops 2; Galileo still passes 2 and drops 3. For the
        // other systems the number is not limited here.
        const int k = std::abs(freqNumber[c]);
        if ((sys == TYPES::BDS && k >= 2) || (sys == TYPES::GAL && k >= 3)) {
            drop(c);
            continue;
        }
        if (sysIsZero(rover.satPosition[c]) || sysIsZero(base.satPosition[c])) {
            drop(c);
            continue;
        }
        const Vect3d local = rover.update(c);
        if (belowMask(rover.sinElevation[c])) {
            drop(c);
            continue;
        }
        if (azimuthMask && checkAzim(local[0], local[1])) {
            drop(c);
            continue;
        }
        // An extended task without baseGeometry skips the base elevation test, and formWeight then
        // uses the base weight as it stands.
        if (*baseGeometry || !extendedTask) {
            base.update(c);
            if (belowMask(base.sinElevation[c])) {
                drop(c);
                continue;
            }
        }
        if (!extendedTask) {
            if (base.baseWord[c] != 0) {
                if (base.sinElevation[c] > *highElevationLimit) {
                    // Set before the exclusion test, so it also reports a high base satellite
                    // whose channel is dropped next.
                    highElevation = true;
                    if (base.baseWord[c] == 2 && *highElevationExclusion) {
                        drop(c);
                        continue;
                    }
                }
                if (*baseMarkFlag)
                    suspicionMark[c] = 1;
            }
            base.elevation[c] = std::asin(base.sinElevation[c]);
            rover.elevation[c] = std::asin(rover.sinElevation[c]);
            // One marker on either signal of the first three records is enough. The marks were
            // zeroed at the start, so none carry over from an earlier call.
            if (*markerFlag)
                for (int t = 0; t < 3; ++t)
                    for (int s = 0; s < 2; ++s)
                        if (freq[t]->rover.marker[s] && freq[t]->rover.marker[s][c])
                            suspicionMark[c] = 1;
        }
        formWeight(c);
    }
}

bool SysData::checkAzim(double x, double y) const {
    const double s = *azimuthMaskStart, e = *azimuthMaskEnd;
    if (std::fabs(s) < 1e-10 && std::fabs(e) < 1e-10)
        return false;
    double a = std::atan2(y, x);
    // atan2 returns -pi to pi, while the limits are compared on a scale from 0 to 2 pi: -0.5
    // becomes about 5.78.
    if (a < 0.0)
        a += 2.0 * M_PI;
    if (s < e)
        return s < a && a < e;
    // Here the sector wraps through zero: with s = 6.0 and e = 0.5, the azimuths 6.1 and 0.2 are
    // masked and 3.0 is not. The limits themselves lie outside the sector, and equal limits mask
    // nothing.
    if (s > e)
        return a > s || a < e;
    return false;
}

void SysData::formWeight(int c) {
    const float r = rover.weight[c], b = base.weight[c];
    // For positive weights the result is below the smaller one: 0.2 and 0.2 give 0.1.
    weight[c] = r * b / (r + b);
    if (extendedTask)
        return;
    if (*weightOverride) {
        const double wz = freq[0]->wPhaseZ();
        if (base.baseValue[c] > 1.0 / (weight[c] * wz))
            weight[c] = static_cast<float>(base.baseValue[c] / wz);
    }
    // The 0.1 from two weights of 0.2 is raised to about 0.158 in modes below 3 and kept from mode
    // 3 on. With no mode linked, the higher floor applies.
    const float floor = (rover.weightMode != nullptr && *rover.weightMode >= 3) ? kSysWeightFloorByElevation
                                                                                  : kSysWeightFloor;
    if (weight[c] < floor)
        weight[c] = floor;
}

// The inner loop stops at the first record that qualifies, so a channel counts once however many
// frequencies it has. The status levels nest: for the same mask, a Fixed channel also counts as
// Used and Present.
int SysData::getNumSV(const bool* freqMask, TYPES::ChanType chanType) const {
    int n = 0;
    for (int c = 0; c < channelCount; ++c) {
        bool counted = false;
        for (int t = 0; t < ENGINE::kFreqTypes && !counted; ++t) {
            const FreqData* f = freq[t];
            if (!freqMask[t] || !f->status)
                continue;
            switch (chanType) {
                case TYPES::Present:
                    counted = f->status[c] > 0;
                    break;
                case TYPES::Used:
                    counted = f->status[c] > 1;
                    break;
                case TYPES::Fixed:
                    counted = f->status[c] > 2;
                    break;
                case TYPES::Marked:
                    counted = f->status[c] > 1 && f->mark && f->mark[c];
                    break;
                default:
                    break;
            }
        }
        n += counted;
    }
    return n;
}

bool SysData::signalsAgree(TYPES::FreqType wl, int second) const {
    return freq[second]->signal == wideLaneSignal[wl - TYPES::WL12] && freq[0]->signal == freq[wl]->signal;
}

// Works on differences between g and the reference, so whatever both share cancels. Roll-overs are
// removed from the first band and the wide lane, and those of the second band are put in.
// refAmbSecond shifts the result to the level of the reference's own second-band ambiguity.
double SysData::convertedAmb(int g, int ref, TYPES::FreqType wl, int second, double refAmbSecond) const {
    const FreqData* f1 = freq[0];
    const FreqData* fw = freq[wl];
    const FreqData* f2 = freq[second];
    // Difference of the roll-overs of g and the reference in cycles of one record.
    auto rolled = [g, ref](const FreqData* f) {
        return f->rollOver[g] / f->evalLamda(g) - f->rollOver[ref] / f->evalLamda(ref);
    };
    double a1 = f1->amb[g] - f1->amb[ref] - rolled(f1);
    double aw = fw->amb[g] - fw->amb[ref] - rolled(fw);
    double r2 = rolled(f2) + refAmbSecond;
    // The sum is formed in half cycles: records with semiIntAmb already count in them, the others
    // are doubled.
    if (!f1->semiIntAmb())
        a1 *= 2.0;
    if (!fw->semiIntAmb())
        aw *= 2.0;
    if (!f1->semiIntAmb())
        r2 *= 2.0;
    const double c1 = 1.0, c2 = -1.0;
    // With these constants the sum is a1 - aw + r2. For whole-cycle records without roll-overs, 7
    // and 3 become 14 and 6, and the difference 8 is halved to 4.
    double n2 = -(a1 * c1 - aw) / c2 + r2;
    if (!f2->semiIntAmb())
        n2 *= 0.5;
    return n2;
}

void SysData::floatL1WLtoL2(TYPES::FreqType wl) {
    const int second = ENGINE::kWideLaneBands[wl - TYPES::WL12][1];
    FreqData* f1 = freq[0];
    FreqData* fw = freq[wl];
    FreqData* f2 = freq[second];
    if (extendedTask || !signalsAgree(wl, second) || !fw->usedMark || f2->usedMark)
        return;
    int ref = -1;
    for (int i = 0; i < fw->usedCount && ref < 0; ++i) {
        const int c = fw->usedList[i];
        if (f1->status[c] > 1 && f2->status[c] > 1)
            ref = c;
    }
    if (ref < 0)
        return;
    f2->amb[ref] = 0.0;
    f2->refChannel = ref;
    f2->refPos = FreqData::isMembChan(ref, f2->usedList.get(), f2->usedCount);
    for (int i = 0; i < f2->usedCount; ++i) {
        const int g = f2->usedList[i];
        // One used channel without both sources ends the conversion. usedMark is set only after
        // the loop, so a partly converted band is not marked as used.
        if (f1->status[g] < 2 || fw->status[g] < 2)
            return;
        // The reference passes through here as well; its differences are zero, so it keeps the
        // value 0.
        f2->amb[g] = convertedAmb(g, ref, wl, second, 0.0);
    }
    f2->defineRef(TYPES::Own);
    f2->usedMark = 1;
}

// Returns how many ambiguities were newly fixed, not counting the reference.
int SysData::ambL1WLtoL2(TYPES::FreqType wl) {
    const int second = ENGINE::kWideLaneBands[wl - TYPES::WL12][1];
    FreqData* f1 = freq[0];
    FreqData* fw = freq[wl];
    FreqData* f2 = freq[second];
    if (extendedTask || !signalsAgree(wl, second))
        return 0;
    auto fixedOnBoth = [f1, fw](int c) { return f1->status[c] > 2 && fw->status[c] > 2; };
    int ref = -1;
    for (int i = f2->usedCount - 1; i >= 0 && ref < 0; --i)
        if (fixedOnBoth(f2->usedList[i]))
            ref = f2->usedList[i];
    if (ref < 0)
        return 0;
    // Goes on only if no other candidate is already fixed on the second band, so integers derived
    // from this reference are not mixed with earlier ones of the candidates.
    for (int i = 0; i < f2->usedCount; ++i) {
        const int c = f2->usedList[i];
        if (c != ref && fixedOnBoth(c) && f2->status[c] > 2)
            return 0;
    }
    double refAmb = 0.0;
    // A reference with status 2 becomes the zero point of the band. Otherwise its stored ambiguity
    // is kept and the others are converted relative to it.
    if (f2->status[ref] == 2) {
        f2->status[ref] = 3;
        f2->amb[ref] = 0.0;
        f2->refChannel = ref;
        f2->refPos = FreqData::isMembChan(ref, f2->usedList.get(), f2->usedCount);
    } else {
        refAmb = f2->amb[ref];
    }
    int fixed = 0;
    for (int i = 0; i < f2->usedCount; ++i) {
        const int g = f2->usedList[i];
        if (g == ref || !fixedOnBoth(g) || f2->status[g] > 2)
            continue;
        const double x = convertedAmb(g, ref, wl, second, refAmb);
        // The converted value is stored unrounded in either case, and only the status depends on
        // the test: 4.93 becomes fixed, 4.5 keeps its status.
        f2->amb[g] = x;
        if (sysNearInteger(x)) {
            f2->status[g] = 3;
            ++fixed;
        }
    }
    return fixed;
}

void SysData::scinReset() {
    for (auto& g : gefs)
        if (g)
            for (int s = 0; s < slotCount; ++s)
                g[s].reset();
}

// The result adds up both bands, so a channel formed on both counts twice. The weights must be
// current, as they enter the filters.
int SysData::updateMW() {
    if (extendedTask)
        return 0;
    int updated = 0;
    for (int i = 0; i < 2; ++i) {
        FreqData* f = freq[TYPES::L2 + i];
        FilterMW* filters = mw[i].get();
        f->formMeasMat(TYPES::Used, OPT::ClockFreePhase, false, OPT::MelbourneWuebbena);
        // formMeasMat has to run first, since it decides which channels are in formedList. A
        // channel missing there restarts its filter, so no average spans the gap.
        for (int c = 0; c < channelCount; ++c)
            if (FreqData::isMembChan(c, f->formedList.get(), f->formedCount) < 0)
                filters[c].reset();
        bestMwChannel[i] = -1;
        for (int r = 0; r < f->formedCount; ++r) {
            const int c = f->formedList[r];
            // Row r belongs to channel formedList[r]; dividing by the row's wavelength gives the
            // filter cycles.
            filters[c].update((*f->meas)(r, 0) / (*f->wl)(r, 0), weight[c]);
            ++updated;
            // On equal sigma the earlier row stays the best, and -1 remains if no row was formed.
            if (bestMwChannel[i] < 0 || filters[c].sigma < filters[bestMwChannel[i]].sigma)
                bestMwChannel[i] = c;
        }
    }
    return updated;
}

void SysData::resetMW() {
    for (auto& filters : mw)
        if (filters)
            for (int c = 0; c < channelCount; ++c)
                filters[c].reset();
}

void SysData::syncResCor() {
    if (extendedTask)
        return;
    for (int s = 0; s < slotCount; ++s) {
        int count = 0;
        bool differ = false;
        // Records without a count take no part in the comparison: 4, 0, 4 is left alone, while 4
        // and 3 clear the slot in all five records, so their corrections start again together.
        for (const FreqData* f : freq) {
            const int n = f->ddcCount[s];
            if (n <= 0)
                continue;
            if (count > 0 && n != count)
                differ = true;
            count = n;
        }
        if (!differ)
            continue;
        for (FreqData* f : freq) {
            f->ddcValue[s] = 0.0;
            f->ddcCount[s] = 0;
            f->ddcTime[s] = 0;
        }
    }
}
