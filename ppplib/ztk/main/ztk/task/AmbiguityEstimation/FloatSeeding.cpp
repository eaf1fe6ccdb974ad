/*
 * Feeds prior knowledge into the float filter and hands its state on. The capture methods choose a
 * troposphere seed, tropoSeeding applies it, and tryFastReconvergence adds stored ionosphere-free
 * ambiguities as satellite differences until their collected quality suffices. tropoSeedKind links
 * these steps: 0 is no seed, 1 an own estimate applied at each call, 2 an external one applied
 * once. storeSelfSeeding and sendSeed go the other way and pass position and filter information to
 * the settings and to an output record.
 */
#include <cmath>
#include <cstdio>

#include "ztk/main/ztk/task/AmbiguityEstimation/AmbiguityEstimationTask.h"
#include "ztk/main/ztk/task/DebugSelector.h"
#include "ztk/main/ztk/task/FixingProbabilities.h"
#include "ztk/main/ztk/task/TaskTime.h"
#include "ztk/main/ztk/task/ztk_Seeding.h"

namespace pppTask {

// ---- decorrelated ambiguity rows ----

template <typename X>
double PPP_AmbiguityEstimationTask::AmbSeedingMatrixDecorrelated::product(X x) const {
    // One row of the factored information matrix of the differences: the current one with its
    // weight, plus c times the weighted sum of all later ones. The reference is subtracted from
    // each, so an offset common to all ambiguities of the system cancels.
    const double xr = x(base + reference);
    double rest = 0.0;
    for (int k = current + 1; k < rows.count; ++k) {
        rest += weights[k] * (x(base + rows.data[k]) - xr);
    }
    return c * rest + weights[current] * (x(base + rows.data[current]) - xr);
}

double PPP_AmbiguityEstimationTask::AmbSeedingMatrixDecorrelated::multRowCol(int, Matrix3 const& m,
                                                                             int column) const {
    return product([&](int i) { return m(i, column); });
}

double PPP_AmbiguityEstimationTask::AmbSeedingMatrixDecorrelated::multRowCol(int, double const* x) const {
    return product([&](int i) { return x[i]; });
}

// ---- seeding ----

bool PPP_AmbiguityEstimationTask::applySeeding(Seeding* seeding) {
    if (!seeding) {
        return false;
    }
    seedDesign.reset(9, seedDesign.nCol > 0 ? seedDesign.nCol : seedDesign.maxNCol);
    seedVector.reset(9, 1);
    // On failure the filter has not been touched.
    if (!seeding->apply(manager.receiver->epochTime, solution->position, seedDesign, seedVector)) {
        return false;
    }
    filter.update(seedDesign, seedVector);
    return true;
}

void PPP_AmbiguityEstimationTask::captureOwnTroposphere() {
    tropoSeed = filter.x(filter.tropoIndex, 0);
    tropoSeedVariance = filter.P(filter.tropoIndex, filter.tropoIndex);
    tropoSeedKind = 1;
}

void PPP_AmbiguityEstimationTask::fillTropoForFastReconvergence() {
    if (settings->useExternalTropo) {
        fillExternalTropoForFastReconvergence();
    } else if (!reconvergencePending) {
        captureOwnTroposphere();
    }
}

void PPP_AmbiguityEstimationTask::captureTroposphereSeed() {
    if (!settings->fastReconvergence) {
        tropoSeedKind = 0;
        return;
    }
    fillTropoForFastReconvergence();
}

void PPP_AmbiguityEstimationTask::fillExternalTropoForFastReconvergence() {
    mm::ReceiverData const& rec = *manager.receiver;
    if (rec.externalTroposphereValid) {
        // A valid external value gives the seed 0 with the receiver's variance when reconvergence
        // is pending. Otherwise the own estimate is captured, unless an external seed has already
        // gone into the filter.
        if (reconvergencePending) {
            tropoSeed = 0.0;
            tropoSeedVariance = rec.troposphereSigma * rec.troposphereSigma;
            tropoSeedKind = 2;
        } else if (!tropoSeeded) {
            captureOwnTroposphere();
        }
        return;
    }
    // The external source dropped out after seeding: the filter goes on from its own state with
    // sigma 0.1, and clearing tropoSeeded lets a later external value seed again.
    if (tropoSeeded) {
        tropoSeed = filter.x(filter.tropoIndex, 0);
        tropoSeedVariance = 0.1 * 0.1;
        tropoSeedKind = 1;
        tropoSeeded = false;
    } else if (!reconvergencePending) {
        captureOwnTroposphere();
    }
}

int PPP_AmbiguityEstimationTask::tropoSeeding() {
    mm::ReceiverData const& rec = *manager.receiver;
    if (dbi == 6666665) {
        std::printf(
            "Self Seeding!!! GPSTime = %ld\nTropo Type = %d, TropoEstimate = %8.3f, TropoCov = %8.3f\n",
            static_cast<long>(rec.epochTime), tropoSeedKind, tropoSeed, tropoSeedVariance);
    }
    if (tropoSeedKind == 0) {
        // With nothing captured the callback may supply a seed, which then counts as an own
        // estimate. Without one the filter stays as it is.
        if (!frTropo || !frTropo(rec.gpsWeek, rec.epochSeconds, tropoSeed, tropoSeedVariance)) {
            return 0;
        }
        tropoSeedKind = 1;
    }
    if (tropoSeedKind == 1) {
        filter.update(filter.tropoIndex, tropoSeed, tropoSeedVariance);
    } else if (tropoSeedKind == 2 && !tropoSeeded) {
        filter.update(filter.tropoIndex, tropoSeed, tropoSeedVariance);
        tropoSeeded = true;
    }
    return tropoSeedKind;
}

int PPP_AmbiguityEstimationTask::tryFastReconvergence() {
    tropoSeeding();
    if (restoredAmbiguities < 4) {
        return 0;
    }
    for (int n = 0; n < input->iteratorA.count; ++n) {
        mm::InterfaceAbstract& E = *input->iteratorA.interfaces[n];
        const int j = E.systemType();
        mm::Residuals const* R = input->ionoFreeAmbiguities[j];
        if (!R || R->valid.count <= 1) {
            continue;
        }
        mm::Residuals const& used = E.residuals;
        auto positionOf = [&](int slot, int from) {
            for (int p = from; p < used.valid.count; ++p) {
                if (used.valid.data[p] == slot) {
                    return p;
                }
            }
            return -1;
        };
        AmbSeedingMatrixDecorrelated M(*R, ambiguityIndexList);
        // The first listed slot is the reference, and the values of the others are differences to
        // it.
        const int r = R->valid[0];
        M.reference = positionOf(r, 0);
        // A reference without a phase state gives no differences.
        if (M.reference < 0) {
            continue;
        }
        M.base = firstAmbiguity[j];
        ambiguityIndexList.clear();
        double W = 0.0, S = 0.0;
        // The search for the next slot starts behind the last hit, so both lists have to name
        // their common slots in the same order.
        int from = 0;
        for (int e = 1; e < R->valid.count && ambiguityIndexList.count < ROWS; ++e) {
            const int k = R->valid[e];
            const int p = positionOf(k, from);
            if (p < 0) {
                continue;
            }
            from = p + 1;
            const double w = 1.0 / (R->sigma[k] * R->sigma[k]);
            M.weights[ambiguityIndexList.count] = w;
            ambiguityIndexList.push(p);
            W += w;
            S += w * R->value[k];
        }
        const double sr2 = R->sigma[r] * R->sigma[r];
        // Differences to one reference share its noise, so their information matrix is diag(w) + u
        // w w^T. The loop below factors it into independent scalar measurements. With all sigmas
        // 0.1 and two differences, W = 200 and u = -0.01 / 3 = -0.0033.
        M.u = -sr2 / (1.0 + sr2 * W);
        double wSum = 0.0, waSum = 0.0;
        for (int i = 0; i < ambiguityIndexList.count; ++i) {
            const int slot = used.valid.data[ambiguityIndexList.data[i]];
            const double wi = M.weights[i];
            const double ai = R->value[slot];
            wSum += wi;
            waSum += wi * ai;
            M.current = i;
            M.restWeight = W - wSum;
            M.term = wi * ai;
            M.restValue = S - waSum;
            // g stays positive because u is smaller in size than 1 / W, and so than this variance.
            // In the example the first g is 0.0067 and c is -0.5.
            M.g = M.u + R->sigma[slot] * R->sigma[slot];
            M.c = M.u / M.g;
            E.system->satellites.satellites[slot].extStatus.set(
                static_cast<mm::Satellite::ExtStatusEnum>(1u << 31));
            if (dbi == 6666665) {
                std::printf("Sys = %d, SvID = %d, NIF = %f, SIF = %8.3f\n", j, E.satelliteId(slot), ai,
                            R->sigma[slot]);
            }
            filter.update(M, 0, M.term + M.c * M.restValue, 1.0 / M.g);
            // Removes the row just used from the common term. The example goes on with u = -0.005
            // and g = 0.005; the last row 100 (x - xr) gets variance 200, which is 0.02 for the
            // difference, the sum of both variances.
            M.u = (1.0 - M.c) * M.u;
        }
    }
    // A fading sum, which a constant quality q drives towards 1000 q. A sum of 1000 gives the
    // sigma 1 / sqrt(400) = 0.05 for the test against 0.25.
    restoreQualitySum = restoreQuality + 0.999 * restoreQualitySum;
    const double p = falsePositives(0.25, 1.0 / std::sqrt(0.4 * restoreQualitySum));
    ++reconvergenceEpochs;
    // Reconvergence ends at the 20th epoch at the earliest, and the counters return to their start
    // values for the next one.
    if (p < 1e-4 && reconvergenceEpochs > 19) {
        reconvergencePending = false;
        restoreQuality = 1000.0;
        restoreQualitySum = 0.0;
        reconvergenceEpochs = 0;
    }
    return 0;
}

bool PPP_AmbiguityEstimationTask::storeSelfSeeding(Vect3d const& position) {
    // The 3D sigma has a floor of 0.01: variances of 1e-5 per axis give 0.0055 and are stored as
    // 0.01. fillSolution divides by a width that shrinks to 0 with SeedSigma.
    const int p = filter.positionIndex;
    settings->SeedSigma =
        std::max(std::sqrt(filter.P(p, p) + filter.P(p + 1, p + 1) + filter.P(p + 2, p + 2)), 0.01);
    settings->SeedPosition[0] = position.x;
    settings->SeedPosition[1] = position.y;
    settings->SeedPosition[2] = position.z;
    settings->isSeeding = true;
    return true;
}

void PPP_AmbiguityEstimationTask::sendSeed() {
    SeedRecord* seed = outputs.seed;
    if (!seed) {
        return;
    }
    seed->time = timeOfDay(manager.receiver->epochTime);
    seed->flag = 0;
    Matrix3& R = seed->information;
    R.reset(8, 8);
    // Cutting the block out of the covariance, before any inversion, keeps the uncertainty that
    // the states left out add to these eight.
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            R(i, j) = filter.P(i, j);
        }
    }
    if (!R.cholUL()) {
        // A failed factorisation is marked by -1 in time and flag; the remaining fields are still
        // filled.
        seed->time = seed->flag = -1;
    }
    R.invertTriU();
    mtx::zerosTriL(R);
    seedVector.reset(8, 1);
    for (int i = 0; i < 8; ++i) {
        // States 1 to 3 are position corrections. They go out as 0 because seed->position carries
        // the full position.
        seedVector(i, 0) = i >= 1 && i <= 3 ? 0.0 : filter.x(i, 0);
    }
    seed->state.reset(8, 1);
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            seed->state(i, 0) += R(i, j) * seedVector(j, 0);
        }
    }
    seed->position = solution->position;
    seed->biasIndex[0] = filter.biasIndex[0];
    seed->biasIndex[1] = filter.biasIndex[2];
    seed->biasIndex[2] = filter.biasIndex[1];
}

}  // namespace pppTask
