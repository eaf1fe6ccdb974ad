// Slip, scintillation and spoofing detectors of the epoch record: every catcher compares the
// channels with their common behaviour and takes out the one that stands out most, round by round.

#include <algorithm>
#include <cmath>

#include "core/DayTime.h"
#include "core/EpochData.h"
#include "core/FreqData.h"
#include "core/SysData.h"

namespace {

// Earth rotation rate over the speed of light, per metre; times a product of two coordinates in
// metres it gives metres.
constexpr double kEarthRotationOverC = 2.432387791e-13;
// The double just below 0.5, so a sine of exactly 0.5 still passes the strict comparison in the
// scintillation filter.
constexpr double kSinThirtyDegrees = 0.49999999999999994;

// Range correction for the Earth turning while the signal travels. With p.y = 6e6, s.x = 2e7 and
// p.x = 0 it is about 29 m, far more than a wavelength.
double detectorSagnac(const Vect3d& p, const Vect3d& s) {
    return (p.y * s.x - p.x * s.y) * kEarthRotationOverC;
}

}  // namespace

// ---- per-record values ----

double FreqData::gfValue(int c) const {
    // Range and clock are equal on both bands and cancel, and the division turns metres into
    // cycles: one cycle gained on both bands gives exactly 1. A cycle on the first band alone
    // gives about -3.5 with the GPS L1 and L2 wavelengths, 0.190 / (0.190 - 0.244).
    const FreqData* l1 = band0();
    return (l1->phaseSd[c] - phaseSd[c]) / (l1->evalLamda(c) - evalLamda(c));
}

double FreqData::windUpSlow(int c) const {
    // The same quotient for the change since the previous values. Turning the antenna adds an
    // equal part of a cycle on both bands, so one full turn shows as the same value on all
    // channels and is found as their mean.
    const FreqData* l1 = band0();
    return ((l1->phaseSd[c] - l1->phaseSdPrev[c]) - (phaseSd[c] - phaseSdPrev[c])) /
           (l1->evalLamda(c) - evalLamda(c));
}

double FreqData::getDpcResSlow(int c) const {
    // Change of phase minus range since the stored epoch: the satellite's motion is gone, the
    // receiver clock's change remains. That is common to the channels, and the caller removes it
    // as the mean.
    return rover.phase[signal][c] - roverGeomRange(c) - roverPhaseGeomPrev[c];
}

// Tests whether the phases fit the assumed position: the difference to the reference channel
// should then be a whole number of cycles. Reports the channels that fit and the channels
// compared.
void FreqData::checkSpoofing(int& consistent, int& examined) {
    // Zeroed before the early returns, so the caller can add both without checking.
    consistent = examined = 0;
    if (!status)
        return;
    refreshRef();
    if (!cTauValid || refChannel < 0)
        return;
    examined = presentCount - 1;
    const Vect3d p = spoofingReference != nullptr ? *spoofingReference : Vect3d();
    const bool withBase = *spoofNoBaseRange == 0;
    auto cycles = [&](int c) {
        const Vect3d& sr = sys->rover.satPosition[c];
        double geo = (sr - p).norm2() + detectorSagnac(p, sr);
        if (withBase) {
            // Both ranges start at the same point p, so only the difference between the rover's
            // and the base's satellite position enters, not the baseline.
            const Vect3d& sb = sys->base.satPosition[c];
            geo -= (sb - p).norm2() + detectorSagnac(p, sb);
        }
        return (rover.phase[signal][c] - base.phase[signal][c] - cTau - geo) / evalLamda(c);
    };
    const double ref = cycles(refChannel);
    for (int i = 0; i < presentCount; ++i) {
        const int c = presentList[i];
        if (c == refChannel)
            continue;
        const double g = cycles(c) - ref;
        // 7.1 cycles counts, 7.3 does not. The window is a quarter of a cycle wide, so about one
        // in four random values fits by chance.
        if (std::fabs(g - std::round(g)) < 0.125)
            ++consistent;
    }
}

// ---- the common outlier loop ----

void EpochData::addValue(int sys, int type, int channel, double v, double limit, double w) {
    // A full table drops further values silently, and means and counts then cover only the stored
    // ones.
    if (valueCount >= valueCapacity)
        return;
    DetectorValue& d = values[valueCount++];
    d.v = v;
    d.w = w;
    d.limit = limit;
    d.sys = static_cast<uint8_t>(sys);
    d.type = static_cast<uint8_t>(type);
    d.channel = static_cast<uint8_t>(channel);
    d.live = 1;
}

// Returns the live values of all groups together. Those of weight 0 are counted but do not move a
// mean, and a group without weight gets 0. The array needs an entry for each system when perSystem
// is set.
int EpochData::liveMeans(bool perSystem, double* mean) const {
    double sum[kSystems] = {}, weight[kSystems] = {};
    int n = 0;
    for (int i = 0; i < valueCount; ++i) {
        const DetectorValue& d = values[i];
        if (!d.live)
            continue;
        const int g = perSystem ? d.sys : 0;
        sum[g] += d.v * d.w;
        weight[g] += d.w;
        ++n;
    }
    for (int g = 0; g < (perSystem ? kSystems : 1); ++g)
        mean[g] = weight[g] > 0.0 ? sum[g] / weight[g] : 0.0;
    return n;
}

int EpochData::worstValue(bool perSystem, const double* mean) const {
    int worst = -1;
    double worstDev = 0.0;
    for (int i = 0; i < valueCount; ++i) {
        const DetectorValue& d = values[i];
        if (!d.live)
            continue;
        const double dev = std::fabs(d.v - mean[perSystem ? d.sys : 0]);
        // The limit decides who qualifies, the plain deviation who is worst: 0.9 under a limit of
        // 1.0 is passed over for 0.6 over a limit of 0.5. On a tie the earlier value is taken.
        if (dev > d.limit && (worst < 0 || dev > worstDev)) {
            worst = i;
            worstDev = dev;
        }
    }
    return worst;
}

// The values of the same satellite channel on the other bands leave too, since a reset channel
// must not go on shaping the mean.
void EpochData::dropChannel(int i, bool reset) {
    const int s = values[i].sys, c = values[i].channel;
    for (int j = 0; j < valueCount; ++j)
        if (values[j].sys == s && values[j].channel == c)
            values[j].live = 0;
    if (reset)
        resetChan(static_cast<TYPES::SysType>(s), c);
}

// Returns the number of survivors, with mean computed from exactly those. Each round retires at
// least one value, so the loop ends. lastMean is left alone when there is nothing to average.
int EpochData::runOutlierLoop(bool perSystem, bool reset, bool wholeChannel, double* mean, double* lastMean) {
    for (;;) {
        const int n = liveMeans(perSystem, mean);
        if (lastMean != nullptr && n > 0)
            *lastMean = mean[0];
        if (n == 0)
            return 0;
        // One value per round, because an outlier drags the mean along: of 0, 0, 0 and 4 with
        // limit 0.8 the mean is 1 and all four deviate too far. Once the 4 is gone the mean is 0
        // and the others stay.
        const int worst = worstValue(perSystem, mean);
        if (worst < 0)
            return n;
        if (wholeChannel)
            dropChannel(worst, reset);
        else
            values[worst].live = 0;
    }
}

// ---- geometry-free, BAM and wind-up ----

void EpochData::gfCatchFast() {
    valueCount = 0;
    for (int s = 0; s < kSystems; ++s)
        for (int k = TYPES::L2; k <= TYPES::L3; ++k) {
            FreqData& f = freq(s, k);
            if (!f.status)
                continue;
            f.formInd(TYPES::Present, TYPES::WithL1);
            // Half a cycle on the scale where a slip of one cycle on both bands counts 1.
            for (int i = 0; i < f.formedCount; ++i)
                addValue(s, k, f.formedList[i], f.gfValue(f.formedList[i]), 0.5);
        }
    double mean[kSystems];
    runOutlierLoop(false, true, true, mean, &gfMean);
}

// Returns 1 only when at least ten values are left and all agree. A result of 0 does not mean that
// nothing changed: up to three channels may have been reset on the way.
int EpochData::bamCatchFast() {
    valueCount = 0;
    for (int s = 0; s < kSystems; ++s)
        for (int t = TYPES::L1; t <= TYPES::L3; ++t) {
            FreqData& f = freq(s, t);
            if (!f.status)
                continue;
            for (int i = 0; i < f.presentCount; ++i) {
                const int c = f.presentList[i];
                // The limit follows the wavelength: 0.3 x 0.19 m is about 6 cm.
                addValue(s, t, c, f.phaseSd[c], 0.3 * f.evalLamda(c));
            }
        }
    double mean[kSystems];
    for (int round = 0; round < 3; ++round) {
        if (liveMeans(false, mean) <= 9)
            return 0;
        const int worst = worstValue(false, mean);
        if (worst < 0)
            return 1;
        // The channel leaves with its value on every band.
        dropChannel(worst, true);
    }
    return 0;
}

int EpochData::collectWindUp(double limit) {
    valueCount = 0;
    for (int s = 0; s < kSystems; ++s)
        for (int k = TYPES::L2; k <= TYPES::L3; ++k) {
            FreqData& f = freq(s, k);
            // windUpSlow subtracts the previous values, so a record that does not keep them cannot
            // take part.
            if (!f.status || !f.phaseSdPrev)
                continue;
            f.formInd(TYPES::Used, TYPES::WithL1);
            for (int i = 0; i < f.formedCount; ++i)
                addValue(s, k, f.formedList[i], f.windUpSlow(f.formedList[i]), limit);
        }
    return valueCount;
}

void EpochData::windUpValidity(int n) {
    // Four survivors make the mean valid. With two or three it stays in gfMean but is not marked
    // valid; with one or none there is no common behaviour, and the value saved before the loop
    // returns.
    windUpValid = n > 3 ? 1 : 0;
    if (n <= 1)
        gfMean = savedMean;
}

void EpochData::gfGetWindUp() {
    // Saved first, because the loop overwrites gfMean in each round.
    savedMean = gfMean;
    collectWindUp(0.1);
    double mean[kSystems];
    // Here the tight limit only refines the mean: outliers leave the table one band at a time and
    // no channel is reset.
    windUpValidity(runOutlierLoop(false, false, false, mean, &gfMean));
}

void EpochData::gfCatchSlow() {
    savedMean = gfMean;
    // A wider limit than in gfGetWindUp, since exceeding it costs the channel its reset.
    collectWindUp(0.8);
    double mean[kSystems];
    const int n = runOutlierLoop(false, true, true, mean, &gfMean);
    if (n > 0)
        for (int i = 0; i < valueCount; ++i) {
            const DetectorValue& d = values[i];
            SysData& y = *sysData[d.sys];
            // Between 0.4 and 0.8 a channel is kept but marked: 0.6 is suspicious, 0.9 has already
            // been reset.
            if (d.live && std::fabs(d.v - gfMean) > 0.4 && y.suspicionMark)
                y.suspicionMark[d.channel] = 1;
        }
    windUpValidity(n);
}

// ---- delta phase ----

void EpochData::dpVarianceOf(bool perSystem) {
    double mean[kSystems];
    const int n = runOutlierLoop(perSystem, true, true, mean, nullptr);
    // With no value left, dpVariance keeps its earlier content.
    if (n == 0)
        return;
    double sum = 0.0;
    for (int i = 0; i < valueCount; ++i)
        if (values[i].live) {
            const double r = values[i].v - mean[perSystem ? values[i].sys : 0];
            sum += r * r;
        }
    // Divided by the count itself, so a single survivor gives 0.
    dpVariance = sum / n;
}

void EpochData::dpCatchFast() {
    valueCount = 0;
    for (int s = 0; s < kSystems; ++s) {
        FreqData& f = freq(s, TYPES::L1);
        if (!f.status)
            continue;
        for (int i = 0; i < f.presentCount; ++i)
            addValue(s, TYPES::L1, f.presentList[i], f.phaseSd[f.presentList[i]], settings.dpThreshold);
    }
    // With a mean per system, a change common to one system alone is not taken for slips of its
    // channels.
    dpVarianceOf(settings.dpPerSystemMean != 0);
}

void EpochData::dpCatchSlowRover() {
    valueCount = 0;
    for (int s = 0; s < kSystems; ++s) {
        FreqData& f = freq(s, TYPES::L1);
        // getDpcResSlow needs the stored phase-minus-range, so records without it are skipped.
        if (!f.status || !f.roverPhaseGeomPrev || !sysData[s]->iodPrev)
            continue;
        f.formInd(TYPES::Steady, TYPES::Own);
        for (int i = 0; i < f.formedCount; ++i)
            addValue(s, TYPES::L1, f.formedList[i], f.getDpcResSlow(f.formedList[i]), settings.dpThreshold);
    }
    dpVarianceOf(settings.dpPerSystemMean != 0);
}

// ---- scintillation ----

int EpochData::scinFilterNew(TYPES::SolutionType sol) {
    const int dt = ENGINE::elapsedOfDay(epochTimeMs, prevScinTimeMs);
    // The same epoch again: no time has passed, so the histories are left untouched and the window
    // below is not divided by zero.
    if (dt == 0) {
        scinMean = savedMean;
        return 0;
    }
    prevScinTimeMs = epochTimeMs;
    savedMean = scinMean;
    // Averaging length in epochs, rounded: 30 s at 1000 ms gives 30, at 120000 ms it gives 0.
    const int window = static_cast<int>(settings.scinWindowSec / (dt * 0.001) + 0.5);

    // The ionosphere values of bands 1 and 2 and their change since the last epoch.
    valueCount = 0;
    for (int s = 0; s < kSystems; ++s) {
        SysData& y = *sysData[s];
        for (int k = TYPES::L2; k <= TYPES::L3; ++k) {
            FreqData& f = freq(s, k);
            Gefs* gefs = y.gefs[k - 1].get();
            if (!f.status || !gefs)
                continue;
            TYPES::ChanType kind = TYPES::Present;
            // The better set is used only with more than five used channels; otherwise all present
            // ones take part.
            if (sol == TYPES::SolFixed && f.usedCount > 5)
                kind = TYPES::Fixed;
            else if (sol == TYPES::SolFloat && f.usedCount > 5)
                kind = TYPES::Used;
            f.formMeasMat(kind, OPT::Phase5, false, OPT::Ionosphere);
            for (int g = 0; g < y.slotCount; ++g)
                slotMark[g] = 0;
            // Histories are kept per slot, not per channel, so they stay with the satellite when
            // its channel number changes.
            for (int i = 0; i < f.formedCount; ++i)
                slotMark[y.slotOf[f.formedList[i]]] = 1;
            // A satellite missing this epoch starts anew when it returns, so no change is formed
            // across the gap. A window of one epoch or less leaves no history at all.
            for (int g = 0; g < y.slotCount; ++g)
                if (window <= 1 || (!slotMark[g] && gefs[g].count > 0))
                    gefs[g].reset();
            for (int i = 0; i < f.formedCount; ++i) {
                const int c = f.formedList[i];
                Gefs& e = gefs[y.slotOf[c]];
                const double lam0 = freq(s, TYPES::L1).evalLamda(c), lamk = f.evalLamda(c);
                // Row i of the measurement matrix belongs to entry i of the formed list.
                const double t = meas(i, 0);
                e.diff = e.count > 1 ? static_cast<float>(t - e.last) : 0.0f;
                e.last = static_cast<float>(t);
                if (e.count < 1)
                    e.rate = 0.0f;
                else
                    e.rate += static_cast<float>(((lam0 + lamk) * e.diff / (lam0 * lam0) - e.rate) /
                                                 std::min<int>(e.count, 5));
                if (e.count > 0)
                    addValue(s, k, c, e.rate, 0.8, std::min<int>(e.count, 5));
                else
                    addValue(s, k, c, 0.0, 0.8, 0.0);
            }
        }
    }
    const int formedTotal = valueCount;

    // The common rate of change over the channels already followed.
    for (int i = 0; i < valueCount; ++i)
        values[i].live = values[i].w > 0.0 ? 1 : 0;
    double mean[kSystems];
    // Outliers only lose their say in the mean; their entries remain for the detection pass, which
    // goes through the whole table.
    const int n = runOutlierLoop(false, false, false, mean, nullptr);
    if (n == 0) {
        scinMean = savedMean;
        scinValid = 0;
    } else {
        // Three or fewer survivors are no common motion, so the previous mean is used.
        scinMean = n > 3 ? mean[0] : savedMean;
        scinValid = n > 3 ? 1 : 0;
    }
    if (window < 1)
        return 0;

    // Detection: the detrended ionosphere of each channel and its running variance.
    const double low = settings.scinThrLow * settings.scinThrLow;
    // Squared, because they are compared with a variance.
    const double high = settings.scinThrHigh * settings.scinThrHigh;
    bool detected = false;
    int marked = 0;
    for (int s = 0; s < kSystems; ++s)
        if (sysData[s]->scinMark)
            for (int g = 0; g < sysData[s]->slotCount; ++g)
                sysData[s]->scinMark[g] = 0;
    for (int i = 0; i < formedTotal; ++i) {
        const DetectorValue& d = values[i];
        SysData& y = *sysData[d.sys];
        const int c = d.channel;
        Gefs& e = y.gefs[d.type - 1][y.slotOf[c]];
        const double lam0 = freq(d.sys, TYPES::L1).evalLamda(c), lamk = freq(d.sys, d.type).evalLamda(c);
        // Sums the common rate with opposite sign, so a steady drift shared by all channels
        // cancels in x: at 0.02 per epoch the offset runs -0.02, -0.04 and so on.
        e.offset = static_cast<float>(e.offset - scinMean);
        // The inverse of the rate's factor takes the offset back to the unit of the measurement.
        const double x = lam0 * lam0 * e.offset / (lam0 + lamk) + e.last;
        if (e.count < 32766)
            ++e.count;
        // A first value or a jump above 0.1 restarts the average but not the variance, so a slip
        // does not pass for scintillation.
        if (e.count <= 1 || std::fabs(x - e.avg) > 0.1) {
            e.avg = static_cast<float>(x);
        } else {
            // The divisor grows up to the window. At count 2 it is 1, so the average becomes x and
            // the residual 0, which is why the variance skips that epoch. At count 3, x = 0.04
            // after an average of 0 gives an average of 0.02 and a variance moved halfway to
            // 0.0004.
            const int m = std::min<int>(e.count - 1, window);
            e.avg = static_cast<float>(e.avg + (x - e.avg) / m);
            const double r = x - e.avg;
            if (e.count != 2) {
                const double sinEl = y.rover.sinElevation[c];
                // Noisier low satellites count less: at 45 degrees the weight is about 0.71 in
                // mode 1 and 0.5 with the square.
                const double w = settings.scinWeightMode == 0   ? 1.0
                                 : settings.scinWeightMode == 1 ? sinEl
                                                                : sinEl * sinEl;
                e.var = static_cast<float>(e.var + (r * r * w - e.var) / m);
            }
        }
        // No break after a detection, because the remaining channels still need their histories
        // updated above.
        if (detected || e.count == 0 || e.var <= low || y.rover.sinElevation[c] <= kSinThirtyDegrees)
            continue;
        const int slot = y.slotOf[c];
        // Marked per slot, so a satellite disturbed on both bands counts once.
        if (y.scinMark && !y.scinMark[slot]) {
            y.scinMark[slot] = 1;
            ++marked;
        }
        // One channel above the high threshold is enough, as are several satellites above the low
        // one.
        if (e.var > high || marked >= settings.scinMinSats)
            detected = true;
    }
    return detected ? 1 : 0;
}

void EpochData::scinDetector(TYPES::SolutionType sol) {
    if (extendedTask) {
        scinDetected = 0;
        return;
    }
    if (!settings.scinOn) {
        for (SysData* y : sysData)
            y->scinReset();
        scinDetected = 0;
        return;
    }
    // Matters for a repeated epoch, where the filter takes the mean back from savedMean; otherwise
    // the filter overwrites it.
    if (!scinValid)
        savedMean = scinMean;
    const int d = scinFilterNew(sol);
    // scinLatched keeps the finding even when report-only mode clears scinDetected.
    scinDetected = scinLatched = static_cast<uint8_t>(d);
    if (settings.scinReportOnly)
        scinDetected = 0;
}

// ---- spoofing ----

bool EpochData::checkSpoofing(double& ratio) {
    int examined = 0, consistent = 0, largest = 0;
    for (int s = 0; s < kSystems; ++s) {
        int most = 0;
        for (int t = TYPES::L1; t <= TYPES::L3; ++t) {
            int c = 0, e = 0;
            freq(s, t).checkSpoofing(c, e);
            consistent += c;
            examined += e;
            most = std::max(most, e);
        }
        // The best band of each system approximates its satellites, not its signals. With 4 and 3
        // compared on two bands of one system and 3 and 3 of another, largest is 7 and examined
        // 13; 10 consistent ones give a ratio of 0.77.
        largest += most;
    }
    ratio = largest > 0 && examined > 0 ? static_cast<double>(consistent) / examined : 0.0;
    return largest > 4;
}
