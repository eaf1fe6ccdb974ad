/*
 * Averages each satellite's Melbourne-Wuebbena value in cycles and turns the means into integer
 * differences against one reference satellite. Each epoch the residuals are rebuilt per system;
 * processSatDiff then divides them by the wavelength, updates the means and sorts the usable
 * satellites by variance, and fix tries the best few as reference and keeps the highest-scoring
 * trial. The extra-wide lane runs before the wide lane, and both write the same candidate list,
 * sort table, trial and reference members, so these describe the pair fixed last. In the averages
 * and candidates the sigma field holds a variance, not a standard deviation.
 */
#include "ztk/main/ztk/task/ByMeasurement/processor/MelbourneWoubbenaProcessor.h"

#include <algorithm>
#include <cmath>

#include "ztk/main/ztk/task/AmbiguityEstimation/Bootstrapping.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/ProcessorInterface.h"

namespace {

constexpr double kDegree = 0.017453292519943295;
constexpr unsigned short kFixed = mm::Residuals::FIXED;

}  // namespace

using Averaging = MelbourneWoubbenaProcessor::SystemProcessorAveraging;

Averaging::SystemProcessorAveraging(int capacity)
    : averagedWL(capacity),
      averagedEWL(capacity),
      fixedEWL(capacity),
      fixedWL(capacity),
      candidates(capacity),
      trial(capacity),
      slots(capacity) {
    sortTable = new SortEntry[static_cast<std::size_t>(capacity)]();
    // The parentheses zero the counts, and a count of 0 is what makes the next value start a new
    // mean.
    epochsWL = new int[static_cast<std::size_t>(capacity)]();
    epochsEWL = new int[static_cast<std::size_t>(capacity)]();
    for (auto* r : {&averagedWL, &averagedEWL, &fixedEWL, &fixedWL, &candidates, &trial}) {
        memory += mm::policy::clearAll(*r);
    }
    memory += capacity * static_cast<int>(sizeof(SortEntry) + 2 * sizeof(int));
}

Averaging::~SystemProcessorAveraging() {
    delete[] sortTable;
    delete[] epochsWL;
    delete[] epochsEWL;
}

void Averaging::clear() {
    for (auto* r : {&averagedWL, &averagedEWL, &fixedEWL, &fixedWL, &candidates, &trial}) {
        mm::policy::clearAll(*r);
    }
    // Zeroing the counts discards the old means: the next value arrives with N = 1 and overwrites
    // both mean and variance.
    std::fill(epochsWL, epochsWL + slots, 0);
    std::fill(epochsEWL, epochsEWL + slots, 0);
    referenceFraction = 0.0;
    referenceIndex = referenceSlot = -1;
    zeroDiffEpochs = 0;
}

// Used as "less than zero", this gives the strict ordering std::sort needs; entries of equal
// variance may come out in either order.
int Averaging::cmpPairFunc(SortEntry const& a, SortEntry const& b) {
    return a.variance < b.variance ? -1 : (a.variance > b.variance ? 1 : 0);
}

// Works on residuals the caller has already built and not yet divided by the wavelength, since no
// makeResiduals call is made on this path.
bool Averaging::process(mm::InterfaceCombinations2* wideLane, mm::InterfaceCombinations2* extraWideLane) {
    bool ok = false;
    if (extraWideLane) {
        ok = processSatDiff(*extraWideLane, averagedEWL, fixedEWL, epochsEWL, true) || ok;
    }
    if (wideLane) {
        // The call stands left of || so that it runs even when the extra-wide lane has already set
        // ok.
        ok = processSatDiff(*wideLane, averagedWL, fixedWL, epochsWL, false) || ok;
    }
    return ok;
}

bool Averaging::processSatDiff(mm::InterfaceCombinations2& I, mm::Residuals& A, mm::Residuals& F, int* N,
                               bool e) {
    const unsigned short flags = I.residuals.flags.word();
    // When the whole interface has no data, counts and means survive untouched, whereas a single
    // satellite without data is restarted in the loop below.
    if (!N || flags == 0) {
        return false;
    }
    A.valid.clear();
    candidates.clear();
    referenceIndex = -1;
    const double mask = (e ? elevationMaskEWL : elevationMaskWL) * kDegree;
    // Caps the count so that a long mean still follows slow changes: with varianceScale 1 the
    // weight of a new value stops falling at 1/4800.
    const int window = static_cast<int>(4800 / varianceScale);
    mm::Residuals& in = I.residuals;
    mm::Satellite* sats = I.system->satellites.satellites;
    const int n = std::min(slots, in.capacity());
    for (int i = 0; i < n; ++i) {
        // The large variance pushes slots without a candidate to the end of the table, and fix
        // stops trying at the first -1.
        sortTable[i] = {1e10, -1};
        if (in.status[i] == 0 || (in.status[i] & mm::Residuals::BIAS_RESET)) {
            N[i] = 0;
            A.status[i] = 0;
            continue;
        }
        if (N[i] < window) {
            ++N[i];
        }
        const double lambda = I.length.at(i);
        // Converted in place, so a second call on the same residuals would divide twice. The fabs
        // keeps sigma positive even for a negative wavelength.
        in.value[i] /= lambda;
        in.sigma[i] /= std::fabs(lambda);
        const double y = in.value[i];
        if (N[i] == 1) {
            A.value[i] = y;
            A.sigma[i] = 4.0 * in.sigma[i] * in.sigma[i];
        } else {
            const double d = y - A.value[i];
            // Both sides are squared, which makes this a five-sigma test. A first sigma of 0.1
            // cycles gives a variance of 4 * 0.01 = 0.04 and a limit of 25 * 0.04 = 1, so the
            // second value may differ by up to one cycle.
            if (d * d > 25.0 * A.sigma[i]) {
                // A wide-lane jump is a cycle slip of the satellite; the extra-wide lane only restarts.
                if (!e) {
                    I.anomaly(i, static_cast<mm::Satellite::ExtStatusEnum>(1));
                }
                // The jumping value is not used itself; the new mean starts with the next epoch's
                // value.
                N[i] = 0;
                A.status[i] = 0;
                continue;
            }
            A.value[i] += d / N[i];
            A.sigma[i] += (d * d - A.sigma[i]) / N[i];
        }
        A.status[i] = static_cast<unsigned short>(flags | mm::Residuals::WIDE_LANE_PHASE);
        A.valid.push(i);
        // A satellite without an integer correction, or below the elevation mask, keeps its
        // running mean but cannot become a candidate.
        if (!I.hasIntegerCorrection(i)) {
            sats[i].extStatus.set(static_cast<mm::Satellite::ExtStatusEnum>(e ? 2 : 4));
            continue;
        }
        if (sats[i].elevation < mask) {
            continue;
        }
        // Variance of the mean: 0.04 after 16 epochs with varianceScale 1 gives 0.0025. The table
        // stores the position the satellite is about to take in candidates.valid, so the count
        // must be read before add.
        const double v = A.sigma[i] / (N[i] * varianceScale);
        sortTable[i] = {v, candidates.valid.count};
        candidates.add(i, A.value[i], v, flags);
    }
    std::sort(sortTable, sortTable + n,
              [](SortEntry const& a, SortEntry const& b) { return cmpPairFunc(a, b) < 0; });
    return fix(I, F);
}

// A false result concerns the integers only; processSatDiff has already updated the means by then.
bool Averaging::fix(mm::InterfaceCombinations2& I, mm::Residuals& F) {
    const bool ok = I.hasIntegerCorrections();
    if (!ok) {
        return false;
    }
    referenceIndex = sortTable[0].candidate;
    referenceSlot = -1;
    if (referenceIndex == -1) {
        return ok;
    }
    // The member itself is lowered to the slot count. It starts at 0, so it has to be raised
    // before integers can come out.
    if (slots < maxReferenceTries) {
        maxReferenceTries = slots;
    }
    if (maxReferenceTries < 1) {
        mm::policy::clearAll(F);
        return false;
    }
    double best = 0.0;
    int kept = 0;
    for (int t = 0;;) {
        trial = candidates;
        referenceSlot = candidates.valid[referenceIndex];
        const int n = fillTempCombinationBootstrap(referenceSlot, I.residuals.flags.word());
        const double q = pppTask::bootstrapping::criterion(trial);
        if (q > best) {
            // Signed distance to the nearest integer: a mean of 7.3 gives 0.3, and 7.8 gives -0.2.
            const double m = candidates.value[referenceSlot];
            referenceFraction = m - std::round(m);
            F = trial;
            // n includes the reference, so equality means that all candidates were fixed and no
            // other reference could fix more.
            if (n == candidates.valid.count) {
                kept = n;
                break;
            }
            best = q;
            kept = n;
        }
        ++t;
        if (t >= maxReferenceTries || t >= slots || sortTable[t].candidate < 0) {
            break;
        }
        referenceIndex = sortTable[t].candidate;
    }
    if (kept > 0) {
        // Trials are compared in the bootstrapping's native representation; only the one kept is
        // converted.
        pppTask::bootstrapping::native2standard(F);
        return ok;
    }
    mm::policy::clearAll(F);
    return false;
}

int Averaging::fillTempCombinationBootstrap(int r, unsigned short flags) {
    trial.clear();
    trial.status[r] = flags;
    trial.valid.push(r);
    const double b = candidates.value[r];
    for (int k = 0; k < candidates.valid.count; ++k) {
        const int i = candidates.valid[k];
        if (i == r || candidates.status[i] == 0) {
            continue;
        }
        trial.add(i, candidates.value[i] - b, candidates.sigma[i], candidates.status[i]);
    }
    pppTask::bootstrapping::fixBootstrapping_NativeRepresentation(trial);
    // Rebuilds the list with the reference first and then the slots marked FIXED, so satellites
    // the bootstrapping left unfixed drop out of the count.
    trial.valid.clear();
    trial.valid.push(r);
    for (int i = 0; i < trial.capacity(); ++i) {
        if (i != r && (trial.status[i] & kFixed)) {
            trial.valid.push(i);
        }
    }
    // The reference entry carries its float mean, not an integer.
    trial.value[r] = b;
    trial.status[r] |= mm::Residuals::REFERENCE;
    trial.flags.assign(flags);
    return trial.valid.count;
}

MelbourneWoubbenaProcessor::MelbourneWoubbenaProcessor(mm::MeasurementManager& m) : manager(&m) {
    for (int s = 0; s < 4; ++s) {
        wideLanes[s] = mm::policy::createWholeSatelliteInterface(
            m, s, types::Combination::MELBOURNE_WUEBBENA, 0, 1, 0, 1, &mm::policy::makeMelbourneWubbena);
        // The averager and the extra-wide lane are made only where a wide lane exists, so a null
        // averager tells process() to skip the system.
        if (!wideLanes[s]) {
            continue;
        }
        averagers[s] = new SystemProcessorAveraging(wideLanes[s]->residuals.capacity());
        memory += averagers[s]->memory;
        extraWideLanes[s] = mm::policy::createWholeSatelliteInterface(
            m, s, types::Combination::MELBOURNE_WUEBBENA, 1, 2, 1, 0, &mm::policy::makeMelbourneWubbena);
    }
}

MelbourneWoubbenaProcessor::~MelbourneWoubbenaProcessor() {
    for (int s = 0; s < 4; ++s) {
        delete averagers[s];
        delete wideLanes[s];
        delete extraWideLanes[s];
    }
}

bool MelbourneWoubbenaProcessor::process() {
    bool ok = false;
    for (int s = 0; s < 4; ++s) {
        SystemProcessorAveraging* a = averagers[s];
        if (!a) {
            continue;
        }
        if (mm::InterfaceCombinations2* ewl = extraWideLanes[s]) {
            mm::SystemCorrections* store = ewl->system->corrections;
            mm::Ambiguities* averaged =
                store ? store->combinationAmbiguities[types::Combination::MELBOURNE_WUEBBENA] : nullptr;
            mm::Ambiguities* fixed =
                store ? store->combinationIntegerAmbiguities[types::Combination::MELBOURNE_WUEBBENA]
                      : nullptr;
            // Emptied before the attempt, so an epoch without a usable result does not leave the
            // previous one's values in the store.
            if (averaged) {
                averaged->residuals.clear();
            }
            if (fixed) {
                fixed->residuals.clear();
            }
            ewl->makeResiduals();
            if (a->processSatDiff(*ewl, a->averagedEWL, a->fixedEWL, a->epochsEWL, true)) {
                ok = true;
                if (averaged) {
                    averaged->residuals = a->averagedEWL;
                }
                if (fixed) {
                    fixed->residuals = a->fixedEWL;
                }
            }
        }
        if (mm::InterfaceCombinations2* wl = wideLanes[s]) {
            wl->makeResiduals();
            ok = a->processSatDiff(*wl, a->averagedWL, a->fixedWL, a->epochsWL, false) || ok;
        }
    }
    return ok;
}

// Changes only the divisor for later residuals. Means already held are not rescaled; the
// averager's clear() drops them.
void MelbourneWoubbenaProcessor::updateWavelength() {
    for (int s = 0; s < 4; ++s) {
        const auto sys = static_cast<types::System>(s);
        if (wideLanes[s]) {
            wideLanes[s]->length = manager->waveLength(sys, types::Combination::MELBOURNE_WUEBBENA, 0, 1);
        }
        if (extraWideLanes[s]) {
            extraWideLanes[s]->length =
                manager->waveLength(sys, types::Combination::MELBOURNE_WUEBBENA, 1, 2);
        }
    }
}
