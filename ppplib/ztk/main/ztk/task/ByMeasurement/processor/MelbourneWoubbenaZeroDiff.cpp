/*
 * Offers further ways to fix wide-lane ambiguities: rounding each satellite's mean by itself, with
 * or without a common fraction removed, rounding differences to a given reference one by one, and
 * a filter that separates a constant ambiguity from a decaying multipath term before rounding. The
 * three process methods start with cycles, which rebuilds the residuals, so their callers need not
 * do so. The zero-difference methods use the same counts, means and fixes as the wide lane in
 * processSatDiff, so mixing them on one object continues the same averages. Input sigmas are
 * standard deviations, but averagedWL, candidates and filteredSet keep variances in that field.
 */
#include <algorithm>
#include <cmath>

#include "ztk/main/ztk/task/AmbiguityEstimation/Bootstrapping.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/MelbourneWoubbenaProcessor.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/ProcessorInterface.h"

namespace {

using pppTask::bootstrapping::dnormpdf;
constexpr auto kAnomaly = static_cast<mm::Satellite::ExtStatusEnum>(1);

// Builds the residuals and turns them into cycles; false when the interface has nothing this epoch.
bool cycles(mm::InterfaceCombinations2& I) {
    I.makeResiduals();
    if (I.residuals.flags.word() == 0) {
        return false;
    }
    mm::Residuals& r = I.residuals;
    for (int i = 0; i < r.capacity(); ++i) {
        if (r.status[i] != 0) {
            const double l = I.length.at(i);
            r.value[i] /= l;
            r.sigma[i] /= std::fabs(l);
        }
    }
    return true;
}

// Pushes the slot without checking whether it is listed already, so callers clear the list first
// and put a slot at most once per pass.
void put(mm::Residuals& r, int i, double v, double s, unsigned short st) {
    r.value[i] = v;
    r.sigma[i] = s;
    r.status[i] = st;
    r.valid.push(i);
}

}  // namespace

using Averaging = MelbourneWoubbenaProcessor::SystemProcessorAveraging;
using MultipathKF = MelbourneWoubbenaProcessor::SystemProcessorMultipathKF;

// Updates value and variance in averagedWL but leaves setting the status and the valid list to the
// caller. After a true return N[i] is at least 1, which the callers rely on when they divide by
// it.
bool Averaging::averageZeroDiff(mm::InterfaceCombinations2& I, int i, int window, double scale) {
    mm::Residuals const& in = I.residuals;
    int* N = epochsWL;
    if (in.status[i] == 0) {
        N[i] = 0;
        averagedWL.status[i] = fixedWL.status[i] = 0;
        return false;
    }
    const bool first = N[i] == 0;
    // Beyond the window the count stands still, and the mean turns into an exponential average
    // with weight 1/window.
    N[i] = std::min(N[i] + 1, window);
    double& mean = averagedWL.value[i];
    double& variance = averagedWL.sigma[i];
    if (first) {
        mean = in.value[i];
        // The scale sets how tight the first jump test is: with scale 0.3 and sigma 0.2 the
        // variance is 0.09 * 0.04 = 0.0036, the limit 25 * 0.0036 = 0.09, and so a second value
        // more than 0.3 cycles away counts as a jump.
        variance = scale * scale * in.sigma[i] * in.sigma[i];
        return true;
    }
    const double d = in.value[i] - mean;
    if (d * d > 25.0 * variance) {
        I.anomaly(i, kAnomaly);
        // Only the count and the statuses are reset; the old mean stays in its slot until the next
        // value overwrites it as a first one.
        N[i] = 0;
        averagedWL.status[i] = fixedWL.status[i] = 0;
        return false;
    }
    mean += d / N[i];
    variance += (d * d - variance) / N[i];
    return true;
}

// True means that the averages were updated, even if no satellite could be fixed.
bool Averaging::processZeroDiff(mm::InterfaceCombinations2& I) {
    if (!cycles(I)) {
        return false;
    }
    mm::Residuals const& in = I.residuals;
    const unsigned short flags = in.flags.word();
    averagedWL.valid.clear();
    fixedWL.valid.clear();
    referenceIndex = -1;
    double best = 1e10;
    int* N = epochsWL;
    const int n = std::min(slots, in.capacity());
    for (int i = 0; i < n; ++i) {
        if (!averageZeroDiff(I, i, 1200, 0.3)) {
            continue;
        }
        double const& mean = averagedWL.value[i];
        double const& variance = averagedWL.sigma[i];
        averagedWL.status[i] = flags;
        averagedWL.valid.push(i);
        if (!I.hasIntegerCorrections()) {
            continue;
        }
        if (in.sigma[i] < best) {
            best = in.sigma[i];
            // The position this satellite takes in the fixed list if it passes the test below,
            // hence the count before put.
            referenceIndex = fixedWL.valid.count;
        }
        const double t = std::round(mean);
        const double f = std::fabs(mean - t);
        const double v = variance / N[i];
        // Both conditions must hold for a fix. A mean of 12.2 lies 0.2 from 12 and passes the
        // distance limit, while 12.35 lies 0.35 away and is rejected whatever its variance.
        if (f > 0.3 || dnormpdf(f, v) > 0.001) {
            fixedWL.status[i] = 0;
        } else {
            put(fixedWL, i, t, v, flags);
        }
    }
    referenceSlot = -1;
    if (fixedWL.valid.count == 0) {
        fixedWL.clear();
        return true;
    }
    fixedWL.flags.assign(flags);
    // The position recorded for the most precise satellite may lie past the fixed ones: then no reference.
    if (referenceIndex >= 0 && referenceIndex < fixedWL.valid.count) {
        referenceSlot = fixedWL.valid[referenceIndex];
    }
    return true;
}

// Needs two passes: the first updates the means and gathers their fractions, the second rounds
// with the common fraction removed, which is not known until every satellite has been seen.
bool Averaging::processZeroDiff2(mm::InterfaceCombinations2& I) {
    if (!cycles(I)) {
        return false;
    }
    mm::Residuals const& in = I.residuals;
    const unsigned short flags = in.flags.word();
    averagedWL.valid.clear();
    fixedWL.valid.clear();
    const bool h = I.hasIntegerCorrections();
    ++zeroDiffEpochs;
    double s = 0.0;
    int c = 0;
    int* N = epochsWL;
    const int n = std::min(slots, in.capacity());
    for (int i = 0; i < n; ++i) {
        if (!averageZeroDiff(I, i, 4800, 0.4)) {
            continue;
        }
        double const& mean = averagedWL.value[i];
        averagedWL.status[i] = static_cast<unsigned short>(flags | mm::Residuals::WIDE_LANE_PHASE);
        averagedWL.valid.push(i);
        // Means of 60 epochs or fewer are still too noisy to contribute to the common fraction,
        // yet they may be fixed below.
        if (I.hasIntegerCorrection(i) && N[i] > 60) {
            ++c;
            // Running mean of the fractions without storing them: 0.10 and then 0.20 give 0.10 and
            // then 0.15.
            s += ((mean - std::round(mean)) - s) / c;
        }
    }
    referenceFraction = (referenceFraction + s) / zeroDiffEpochs;
    fixedWL.clear();
    if (h) {
        for (int i = 0; i < std::min(n, averagedWL.capacity()); ++i) {
            // The WIDE_LANE_PHASE bit was set in the first pass for satellites with a mean; one
            // that is missing or has just jumped has status 0 and is passed over.
            if (!(averagedWL.status[i] & mm::Residuals::WIDE_LANE_PHASE) || !I.hasIntegerCorrection(i)) {
                continue;
            }
            // Removing the fraction can change the integer: 7.62 would round to 8, but with a
            // fraction of 0.4 it becomes 7.22 and rounds to 7.
            const double u = averagedWL.value[i] - referenceFraction;
            const double t = std::round(u);
            const double f = std::fabs(u - t);
            const double v = averagedWL.sigma[i] / N[i];
            if (f > 0.25 || dnormpdf(f, v) > 0.001) {
                fixedWL.status[i] = 0;
            } else {
                put(fixedWL, i, t, 0.001, static_cast<unsigned short>(flags | mm::Residuals::FIXED));
            }
        }
    }
    if (fixedWL.valid.count > 0) {
        fixedWL.flags.assign(flags);
    } else {
        fixedWL.clear();
    }
    // Each satellite is fixed on its own here, so there is no reference slot to report.
    referenceSlot = -1;
    return true;
}

// Reads the candidates and writes the trial. Unlike the bootstrapping variant, each difference is
// rounded independently, so one fix does not influence the next.
int Averaging::fillTempCombination(int r,
                                   rtkppp_utils::BitSet<mm::Residuals::StatusEnum, unsigned short> flags) {
    const double b = candidates.value[r];
    const double vr = candidates.sigma[r];
    const unsigned short fl = flags.word();
    trial.status[r] = fl;
    trial.valid.clear();
    trial.valid.push(r);
    for (int i = 0; i < candidates.capacity(); ++i) {
        if (i == r || candidates.status[i] == 0) {
            continue;
        }
        const double d = candidates.value[i] - b;
        const double t = std::round(d);
        const double f = std::fabs(d - t);
        // The variance of a difference is the sum of both satellites' variances. With b = 3.4 and
        // a value of 8.5 the difference is 5.1, which rounds to 5 with a distance of 0.1.
        if (f > 0.25 || dnormpdf(f, vr + candidates.sigma[i]) > 0.001) {
            trial.status[i] = 0;
        } else {
            put(trial, i, t, 0.001, static_cast<unsigned short>(fl | mm::Residuals::FIXED));
        }
    }
    const int c = trial.valid.count;
    // A count of 1 is the reference alone; with no difference fixed it is not marked as a
    // reference.
    if (c > 1) {
        trial.value[r] = b;
        trial.status[r] |= mm::Residuals::REFERENCE;
    }
    trial.flags.assign(fl);
    return c;
}

// ---- multipath filter ----

MultipathKF::SystemProcessorMultipathKF(int capacity)
    : filteredSet(capacity), fixedSet(capacity), multipathSet(capacity), slots(capacity) {
    slotStates = new MultipathSlotState[static_cast<std::size_t>(capacity)];
    for (auto* r : {&filteredSet, &fixedSet, &multipathSet}) {
        memory += mm::policy::clearAll(*r);
    }
    memory += capacity * static_cast<int>(sizeof(MultipathSlotState));
}

MultipathKF::~SystemProcessorMultipathKF() {
    delete[] slotStates;
}

// Leaves the filter states and covariances as they are, because the epoch == 1 branch of process
// sets them anew.
void MultipathKF::restart(int i) {
    fixedSet.status[i] = filteredSet.status[i] = multipathSet.status[i] = 0;
    multipathSet.value[i] = multipathSet.sigma[i] = 0.0;
    MultipathSlotState& R = slotStates[i];
    R.epochs = R.gapEpochs = R.outliers = 0;
}

// Returns false only when the epoch has no data at all; true does not promise that a reference or
// any fix was found.
bool MultipathKF::process(mm::InterfaceCombinations2& I) {
    if (!cycles(I)) {
        return false;
    }
    mm::Residuals const& in = I.residuals;
    const unsigned short flags = in.flags.word();
    filteredSet.valid.clear();
    fixedSet.valid.clear();
    // A position left from the previous call would name a slot of another epoch's list.
    referenceIndex = -1;
    double best = 100000.0;
    const int n = std::min(slots, in.capacity());
    for (int i = 0; i < n; ++i) {
        MultipathSlotState& R = slotStates[i];
        if (in.status[i] == 0) {
            // A satellite already started coasts through up to nine missing epochs on prediction
            // alone, and the tenth restarts it. One that has not started is simply kept cleared.
            if (R.epochs <= 0 || ++R.gapEpochs > 9) {
                restart(i);
            } else {
                const double phi = R.decay;
                // Prediction without a measurement: the multipath state decays towards zero and
                // its variance moves towards residualSigma squared, while the ambiguity is
                // constant and keeps its value and variance.
                R.multipathState *= phi;
                R.pAM *= phi;
                R.pMM = phi * phi * R.pMM + (1.0 - phi * phi) * R.residualSigma * R.residualSigma;
                filteredSet.value[i] = R.ambiguityState;
            }
            continue;
        }
        const int epoch = ++R.epochs;
        const double z = in.value[i];
        const double sigma = in.sigma[i];
        if (epoch == 1) {
            put(filteredSet, i, z, 0.09 * sigma * sigma, flags);
            R.weightCount = 0.0;
            multipathSet.value[i] = multipathSet.sigma[i] = 0.0;
            multipathSet.status[i] = in.status[i];
            R.ambiguityState = z;
            R.multipathState = 0.0;
            R.pAM = 0.0;
            R.pAA = R.pMM = sigma * sigma;
            // The first epoch only initialises the filter, so a satellite can be fixed or serve as
            // reference from its second accepted epoch on.
            continue;
        }
        double V = filteredSet.sigma[i];
        R.multipathState *= 0.9900498337491681;
        R.pAM *= 0.9900498337491681;
        R.pMM = 0.9801986733067554 * R.pMM + 0.019801326693244636 * V * V;
        const double y = z - R.ambiguityState - R.multipathState;
        // Three-sigma test in squared form. Up to four outliers without an accepted value in
        // between are skipped, with the epoch count put back so that they do not dilute the
        // averages; the fifth is reported as an anomaly and the filter starts again at the next
        // value.
        if (y * y > 9.0 * (V + R.pAA + R.pMM)) {
            if (++R.outliers <= 4) {
                R.epochs = epoch - 1;
                continue;
            }
            I.anomaly(i, kAnomaly);
            R.epochs = R.gapEpochs = R.outliers = 0;
            filteredSet.status[i] = fixedSet.status[i] = 0;
            continue;
        }
        filteredSet.status[i] = flags;
        filteredSet.valid.push(i);
        // V is updated before the gain is formed, so a large innovation raises the assumed
        // measurement noise and weakens its own effect on the states.
        V += (y * y - V) / epoch;
        filteredSet.sigma[i] = V;
        const double S = V + R.pAA + 2.0 * R.pAM + R.pMM;
        // Both gains are taken from the predicted covariance and must be computed before the
        // updates below change it. With V = 0.02, pAA = pMM = 0.04 and pAM = 0, S is 0.1, and an
        // innovation of 0.1 moves each state by 0.04.
        const double ka = R.pAA + R.pAM, km = R.pAM + R.pMM;
        R.ambiguityState += ka * y / S;
        R.multipathState += km * y / S;
        R.pAA -= ka * ka / S;
        R.pAM -= ka * km / S;
        R.pMM -= km * km / S;
        filteredSet.value[i] = R.ambiguityState;
        R.gapEpochs = R.outliers = 0;
        const double e = z - R.ambiguityState;
        const double q = std::max(y * y - V, 0.0) / V;
        // The effective count grows by one per ordinary epoch and shrinks after a large
        // innovation, which makes the statistics forget faster: 99 with q = 10 becomes 100 / 1.1,
        // about 90.9.
        R.weightCount = (R.weightCount + 1.0) / (1.0 + 0.001 * q * q);
        const double W = R.residualVariance + (e * e - R.residualVariance) / R.weightCount;
        // Lag-one covariance of the residuals, so lastResidual must still hold the previous value
        // here and is replaced only afterwards.
        const double C = R.residualCovariance + (e * R.lastResidual - R.residualCovariance) / R.weightCount;
        R.residualVariance = W;
        R.residualCovariance = C;
        R.residualSigma = std::sqrt(W);
        R.lastResidual = e;
        multipathSet.value[i] = R.multipathState;
        multipathSet.sigma[i] = (2.0 * (W * W - C * C) / W) / (1.0 - (C / W) * (C / W));
        multipathSet.status[i] = in.status[i];
        fixedSet.value[i] = R.ambiguityState;
        fixedSet.sigma[i] = V / epoch;
        fixedSet.status[i] = flags;
        if (sigma < best) {
            best = sigma;
            referenceIndex = fixedSet.valid.count;
        }
        fixedSet.valid.push(i);
    }
    referenceSlot = -1;
    if (referenceIndex < 0 || referenceIndex >= fixedSet.valid.count) {
        referenceIndex = -1;
        return true;
    }
    const int r = fixedSet.valid[referenceIndex];
    referenceSlot = r;
    // Value and variance of the reference are copied first, since the loop below overwrites
    // entries of the same set.
    const double b = fixedSet.value[r];
    const double u = fixedSet.sigma[r];
    fixedSet.status[r] = flags;
    fixedSet.valid.clear();
    fixedSet.valid.push(r);
    for (int i = 0; i < fixedSet.capacity(); ++i) {
        if (i == r || fixedSet.status[i] == 0) {
            continue;
        }
        const double d = fixedSet.value[i] - b;
        const double t = std::round(d);
        const double f = std::fabs(d - t);
        if (f > 0.35 || dnormpdf(f, u + fixedSet.sigma[i]) > 1e-5) {
            fixedSet.status[i] = 0;
        } else {
            // Stored as the reference's float value plus an integer, so differences between fixed
            // satellites are whole: b = 3.2 and a value of 8.25 give t = 5 and 8.2. The filter's
            // own ambiguityState is not touched, so a fix does not feed back into later epochs.
            fixedSet.value[i] = b + t;
            fixedSet.status[i] = flags;
            fixedSet.valid.push(i);
        }
    }
    // The reference was pushed first into the rebuilt list, so its old position no longer applies.
    referenceIndex = 0;
    fixedSet.flags.assign(flags);
    return true;
}
