/*
 * Turns a filter state into the solution record and estimates how accurate it really is.
 * checkPosSolutionQuality gates the state, tryIntegerResolution may fix it and writes the fixed
 * flag and position, and fillSolution then fills position, residuals, dilution and covariances.
 * Formal covariances are too optimistic with time-correlated errors, so fillSolution scales them
 * by a factor blended from RMSModel and an empirical rule over the convergence time. It ends with
 * fillSolutionFr and fillSvUsingStatus, which read the record filled before them. The model, the
 * smoothed variance and the convergence time carry over from epoch to epoch.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "ztk/main/ztk/task/AmbiguityEstimation/AmbiguityEstimationTask.h"
#include "ztk/main/ztk/task/DebugSelector.h"

namespace pppTask {

namespace {

void resetMatrix(Matrix3& M) {
    M.contiguousReset(0, 0);
    M.reset(M.maxNRow, M.maxNCol);
}

// System code of the solution record: SBAS and QZSS numbers ride on system 0.
int systemCodeOf(int system, int number) {
    // On system 0 number 12 gives 0, 131 gives 2 and 195 gives 5. Systems 2 and 3 do not keep
    // their numbers but become 4 and 3.
    switch (system) {
        case 0:
            if ((number >= 120 && number <= 158) || (number >= 183 && number <= 192)) {
                return 2;
            }
            return number >= 193 && number <= 202 ? 5 : 0;
        case 1:
            return 1;
        case 2:
            return 4;
        case 3:
            return 3;
        default:
            return -1;
    }
}

// 2 x 2 inverse in place; false when singular.
bool invert2(Matrix3& M) {
    // The four elements are read first because the result overwrites them. A singular matrix is
    // left unchanged.
    const double a = M(0, 0), b = M(0, 1), c = M(1, 0), d = M(1, 1);
    const double det = a * d - b * c;
    if (det == 0.0 || !std::isfinite(det)) {
        return false;
    }
    M(0, 0) = d / det;
    M(0, 1) = -b / det;
    M(1, 0) = -c / det;
    M(1, 1) = a / det;
    return true;
}

// C := A B (2 x 2), C distinct from A and B.
void mul2(Matrix3& C, Matrix3 const& A, Matrix3 const& B) {
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            C(i, j) = A(i, 0) * B(0, j) + A(i, 1) * B(1, j);
        }
    }
}

// C := A B^T (2 x 2).
void mul2T(Matrix3& C, Matrix3 const& A, Matrix3 const& B) {
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            C(i, j) = A(i, 0) * B(j, 0) + A(i, 1) * B(j, 1);
        }
    }
}

void copy2(Matrix3& D, Matrix3 const& S) {
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            D(i, j) = S(i, j);
        }
    }
}

}  // namespace

// ---- the record ----

Solution::Solution() {
    for (Matrix3* M :
         {&state5, &covariance5, &rotation, &positionCovariance, &localCovariance, &dop, &localDop, &work}) {
        resetMatrix(*M);
    }
    clear();
}

int Solution::memory() const {
    int bytes = static_cast<int>(sizeof(Solution));
    for (Matrix3 const* M :
         {&state5, &covariance5, &rotation, &positionCovariance, &localCovariance, &dop, &localDop, &work}) {
        bytes += M->memory();
    }
    return bytes;
}

void Solution::clear() {
    epochTime = gpsWeek = 0;
    epochSeconds = 0.0;
    solutionType = 1;
    valid = fixed = false;
    position = antennaOffset = displacement = fixedPosition = velocity = Vect3d(0, 0, 0);
    clock = clockDrift = wetDelay = zenithDelay = biasSystem1 = biasSystem2 = biasSystem3 = phaseOffset = 0.0;
    for (Matrix3* M :
         {&state5, &covariance5, &rotation, &positionCovariance, &localCovariance, &dop, &localDop, &work}) {
        M->reset(M->maxNRow, M->maxNCol);
    }
    measurementCount = modelParameters = redundancy = anomalies = 0;
    sumSquaredResiduals = 0.0;
    epochCount = satelliteCount = 0;
    std::fill(satelliteId, satelliteId + SATELLITES, 0);
    std::fill(fixedSatelliteId, fixedSatelliteId + SATELLITES, 0);
    // -1 marks an empty entry, since 0 is a real system code.
    std::fill(systemCode, systemCode + SATELLITES, -1);
    satelliteCounters[0] = satelliteCounters[1] = 0;
    errorCode = 0;
    // By the formula in fillSolution, 5 stands for systems 0 and 1 in kinematic mode: (3 - 1) * 2
    // + 1.
    systemMode = 5;
    ambiguityVarianceSum = 0.0;
    for (double* a : {weight, phaseResidual, codeResidual, satelliteAngleA, satelliteAngleB}) {
        std::fill(a, a + SATELLITES, 0.0);
    }
    ionosphereFixedAvailable = troposphereValid = kinematic = false;
    for (auto& f : fixedIonosphere) {
        f = FixedIonosphere{};
    }
    wetZenith = dryZenith = troposphereSigma = wetZenithSeaLevel = dryZenithSeaLevel = 0.0;
    for (auto& u : usedSatellites) {
        u = UsedSatellite{};
    }
    usedCount = 0;
}

// ---- accuracy model ----

PPP_AmbiguityEstimationTask::RMSModel::RMSModel() {
    for (Matrix3* M :
         {&covariance, &trueCovariance, &crossCovariance, &work, &information, &gain, &transition}) {
        resetMatrix(*M);
    }
    initialize(0.0);
    // Weights are inverse variances: sigma 1 for code and 0.01 for phase.
    codeWeight = 1.0;
    phaseWeight = 10000.0;
}

// State 0 is a position error, state 1 an ambiguity error. The covariance -x ties them so that
// their sum has only the variance 1e-4 of one phase measurement. With x = 0 the matrix is
// singular, so fillSolution initializes again at the first valid epoch, before it asks for a
// coefficient.
void PPP_AmbiguityEstimationTask::RMSModel::initialize(double x) {
    count = 0;
    for (Matrix3* M :
         {&covariance, &trueCovariance, &crossCovariance, &work, &information, &gain, &transition}) {
        M->reset(2, 2);
    }
    covariance(0, 0) = x;
    covariance(0, 1) = covariance(1, 0) = -x;
    covariance(1, 1) = x + 1e-4;
    copy2(trueCovariance, covariance);
}

// Runs a filter of two states twice: covariance is what a filter believes that takes measurement
// noise as white, trueCovariance is the error the same gains leave when the noise is correlated in
// time. The result is the ratio of the two position sigmas, 2 when the true variance is four times
// the believed one. The first argument is ignored; t is the convergence time of the caller.
double PPP_AmbiguityEstimationTask::RMSModel::getCoefficient(double, double t, double qp, double qa,
                                                             double seedSigma) {
    ++count;
    Matrix3& P = covariance;
    P(0, 0) += qp;
    P(1, 1) += qa;
    copy2(information, P);
    invert2(information);  // I_prev
    // A seed acts as a direct measurement of the position; a sigma of 0 or less means none.
    const double s = seedSigma > 0.0 ? 1.0 / (seedSigma * seedSigma) : 0.0;
    const double wc = codeWeight, wp = phaseWeight;
    copy2(P, information);
    // Code sees the position alone, phase the sum of position and ambiguity, so wp enters all four
    // elements and wc only the first.
    P(0, 0) += wc + wp + s;
    P(0, 1) += wp;
    P(1, 0) += wp;
    P(1, 1) += wp;
    invert2(P);
    // New covariance times old information: the share of the earlier error that survives the
    // update.
    mul2(transition, P, information);
    // Design transposed times weights, with code and seed in column 0 and phase in column 1. Times
    // the new covariance it gives the gain.
    information(0, 0) = wc + s;
    information(0, 1) = wp;
    information(1, 0) = 0.0;
    information(1, 1) = wp;
    mul2(gain, P, information);
    Matrix3& T = trueCovariance;
    T(0, 0) += qp;
    T(1, 1) += qa;
    mul2(work, transition, T);
    mul2T(T, work, transition);
    // G: the gain with its columns divided by the weights; G gain^T is the measurement noise passed through.
    for (int i = 0; i < 2; ++i) {
        work(i, 0) = gain(i, 0) / wc;
        work(i, 1) = gain(i, 1) / wp;
    }
    Matrix3& tmp = information;  // free again until the next call
    mul2T(tmp, work, gain);
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            T(i, j) += tmp(i, j);
        }
    }
    // White noise would end here. Correlated noise also links the earlier state error to the
    // present measurement, which adds this term and its transpose.
    mul2(tmp, transition, crossCovariance);
    mul2T(work, tmp, gain);
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            T(i, j) += work(i, j) + work(j, i);
        }
    }
    // Copies one half over the other so that rounding cannot make the matrix asymmetric over many
    // epochs.
    T(1, 0) = T(0, 1);
    // Both correlations are 1 at t = 0. At t = 10 the code value rc is already about 0.013, while
    // the phase value rp is still 0.37.
    const double e100 = std::exp(-100.0 * t);
    const double q = (t / 500.0) * (t / 500.0);
    const double rc =
        (e100 + 0.07 * (1.0 - std::exp(-t / 15.0)) * (std::exp(-t / 10.0) - e100)) * std::exp(-q) +
        (1.0 - std::exp(-q)) * std::exp(-t / 100.0);
    const double rp = std::exp(-t / 10.0);
    // From here on gain is scratch: each column becomes gain times noise variance times
    // correlation. This has to follow the update of T, which needs the plain gain.
    for (int i = 0; i < 2; ++i) {
        gain(i, 0) *= rc / wc;
        gain(i, 1) *= rp / wp;
    }
    mul2(tmp, transition, crossCovariance);
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            crossCovariance(i, j) = gain(i, j) + tmp(i, j);
        }
    }
    // information is restored as the last step's measurement information.
    information(0, 0) = wc + s;
    information(0, 1) = wp;
    information(1, 0) = 0.0;
    information(1, 1) = wp;
    return std::sqrt(T(0, 0) / P(0, 0));
}

// ---- gates ----

bool PPP_AmbiguityEstimationTask::checkPosSolutionQuality() {
    AmbiguityTaskSettings const& st = *settings;
    const int n = solution->measurementCount;
    const double dt = epochInterval;
    if (st.IsBaseEstimation && st.useContBaseEst) {
        // Continuous base estimation bridges a short lack of satellites. With a slowTaskPeriod of
        // 1000 the failure comes once the interval exceeds 20, or at once when no epoch has been
        // solved yet.
        if (n <= 3 && (st.slowTaskPeriod * 0.001 * 20.0 < dt || solution->epochCount == 0)) {
            errorCode = 4;
            return false;
        }
    } else if (n <= 3) {
        errorCode = 4;
        return false;
    }
    if (std::isnan(dt) || (solution->epochCount >= 1 && dt <= 1e-6)) {
        errorCode = 16;
        return false;
    }
    // Only an epoch before the first valid solution can get here without a positive interval. The
    // rate test below would divide by it.
    if (!(dt > 0.0)) {
        return true;
    }
    const int p = filter.positionIndex;
    const double b = Vect3d(filter.x(p, 0), filter.x(p + 1, 0), filter.x(p + 2, 0)).norm2();
    const double c = filter.P(p, p) + filter.P(p + 1, p + 1) + filter.P(p + 2, p + 2);
    // NaN compares false with any limit, so it needs its own test here and below.
    if (std::isnan(b) || b / dt > 50.0) {
        errorCode = 5;
        return false;
    }
    // A variance sum of 1000 is a 3D sigma of about 31.6.
    if (std::isnan(c) || c > 1000.0) {
        errorCode = 6;
        return false;
    }
    return true;
}

bool PPP_AmbiguityEstimationTask::achievedFloatAccuracy(Matrix3 const& M, int n) const {
    AmbiguityTaskSettings const& st = *settings;
    // Kinematic mode widens the limits by 30 percent: 0.10 becomes 0.13.
    const double k = st.isKinematic ? 1.3 : 1.0;
    bool ok = false;
    if (n > 2) {
        ok = std::sqrt(M(0, 0) + M(1, 1)) < k * st.floatAccuracyHorizontal &&
             std::sqrt(M(2, 2)) < k * st.floatAccuracyVertical;
    }
    double trace = 0.0;
    for (int i = 0; i < n; ++i) {
        trace += M(i, i);
    }
    // Either test suffices: horizontal and vertical both within their limits, or the 3D sigma
    // alone. Fewer than three axes leave only the second.
    return ok || std::sqrt(trace) < k * st.floatAccuracy3d;
}

bool PPP_AmbiguityEstimationTask::tryIntegerResolution() {
    AmbiguityTaskSettings const& st = *settings;
    PPP_IntegerResolution& r = resolution;
    r.strictRatio = st.resolutionLevel <= 1 && (st.correctionSource == 1 || st.correctionSource == 2);
    r.convergenceTime = convergenceTime;
    r.basePosition = solution->position;
    r.kinematic = st.isKinematic;
    r.knownPosition = st.isSeeding && st.useKnownPos;
    int n = 0;
    for (int s = 0; s < 4; ++s) {
        // mwSets holds groups of four sets, one per system. The group from 12 on is counted here,
        // for the systems whose bit is set in replacementSystems.
        mm::Residuals const* ewl = solution->mwSets[12 + s];
        if (!((st.replacementSystems >> s) & 1) || !ewl) {
            continue;
        }
        for (int k = 0; k < ewl->capacity(); ++k) {
            n += (ewl->status[k] & mm::Residuals::FIXED) ? 1 : 0;
        }
    }
    // With enough fixed entries the position limit is ten times wider and the coasting limit four
    // times narrower.
    if (st.useWideLaneSeeding && n >= minimumFixedForReplacement) {
        r.positionRmsLimit = st.resolutionThresholdA * 10.0;
        r.coastingDifferenceLimit = st.resolutionThresholdB * 0.25;
        r.wideLaneAided = true;
    } else {
        r.positionRmsLimit = st.resolutionThresholdA;
        r.coastingDifferenceLimit = st.resolutionThresholdB;
        r.wideLaneAided = false;
    }
    r.append(*input, manager, inputs);
    const bool ok = r.run(firstAmbiguity, filter);
    if (ok) {
        // Writes the integers back into the float filter, so later epochs start from them. Without
        // a new fix the filter stays as it is.
        if (r.fixedCount > 0) {
            r.exportFixedTo(filter);
        }
        // A fix with enough first-band integers ends the reconvergence early, but not during its
        // epochs 1 to 19. The reset values are those of tryFastReconvergence.
        if (st.fastReconvergence && r.numberOfResolvedL1() >= st.minResolvedL1 &&
            (reconvergenceEpochs == 0 || reconvergenceEpochs > 19)) {
            reconvergencePending = false;
            restoreQuality = 1000.0;
            restoreQualitySum = 0.0;
            reconvergenceEpochs = 0;
        }
    }
    // Copied on success as well, so a reason left by an earlier gate does not survive.
    errorCode = r.failureReason;
    solution->fixed = r.fixed;
    solution->fixedPosition = r.fixedPosition;
    return ok;
}

// ---- output ----

void PPP_AmbiguityEstimationTask::fillSolution(PPP_Filter const& f, int) {
    AmbiguityTaskSettings const& st = *settings;
    Solution& sol = *solution;
    mm::ReceiverData& rec = *manager.receiver;
    sol.epochTime = rec.epochTime;
    sol.gpsWeek = rec.gpsWeek;
    sol.epochSeconds = rec.epochSeconds;
    sol.velocity = rec.velocity;
    // State order: 0 clock, 1 to 3 position correction, 4 wet delay, 5 to 7 system biases, 8 phase
    // offset, ambiguities from firstAmbiguity on.
    for (int i = 0; i < 5; ++i) {
        sol.state5(i, 0) = f.x(i, 0);
        for (int j = 0; j < 5; ++j) {
            sol.covariance5(i, j) = f.P(i, j);
        }
    }
    sol.clock = f.x(0, 0);
    // The state is a correction to the position used so far. A second call with the same state
    // would add it twice.
    sol.position = sol.position + Vect3d(f.x(1, 0), f.x(2, 0), f.x(3, 0));
    sol.ambiguityVarianceSum = 0.0;
    for (int i = f.firstAmbiguity; i < f.size; ++i) {
        sol.ambiguityVarianceSum += f.P(i, i);
    }
    sol.anomalies = sol.satelliteCount = 0;
    sol.satelliteCounters[0] = sol.satelliteCounters[1] = 0;
    sol.sumSquaredResiduals = 0.0;
    sol.wetDelay = f.x(4, 0);
    sol.biasSystem1 = f.x(5, 0);
    sol.biasSystem3 = f.x(7, 0);
    sol.biasSystem2 = f.x(6, 0);
    // Geometry has to follow the new position before makeResiduals below, or the residuals would
    // still refer to the old one.
    input->iteratorA.updateGeometry(sol.position);
    input->iteratorB.updateGeometry(sol.position);
    sol.zenithDelay = rec.zenithTroposphere + sol.wetDelay;
    sol.displacement = displacement;
    sol.phaseOffset = f.x(8, 0);
    sol.antennaOffset = Vect3d(rec.phaseOffset[0][0][0], rec.phaseOffset[0][0][1], rec.phaseOffset[0][0][2]);
    std::fill(sol.satelliteId, sol.satelliteId + Solution::SATELLITES, 0);
    std::fill(sol.fixedSatelliteId, sol.fixedSatelliteId + Solution::SATELLITES, 0);
    std::fill(sol.systemCode, sol.systemCode + Solution::SATELLITES, -1);

    // System 0 defines the clock and has no bias; the others are offsets to it.
    const double bias[4] = {0.0, f.x(5, 0), f.x(6, 0), f.x(7, 0)};
    int i = 0;  // running satellite index; its ambiguity state is firstAmbiguity + i
    int systemsSeen = 0;
    AmbiguityGroup const* fixedSet = outputs.second;
    for (int n = 0; n < input->iteratorA.count; ++n) {
        mm::InterfaceAbstract& A = *input->iteratorA.interfaces[n];
        mm::InterfaceAbstract* B = n < input->iteratorB.count ? input->iteratorB.interfaces[n] : nullptr;
        const int s = A.systemType();
        systemsSeen |= 1 << s;
        A.makeResiduals();
        if (A.floatAmbiguities) {
            A.floatAmbiguities->clear();
        }
        const double channelDelay = bias[s];
        if (A.channelDelay) {
            *A.channelDelay = channelDelay;
        }
        if (st.useCodeReplacement && B) {
            B->makeResiduals();
            alignCodeReplacement(s, fixedSet);
            for (int k = 0; k < B->residuals.valid.count; ++k) {
                const int slot = B->residuals.valid[k];
                // Code carries no ambiguity, so only the bias, the clock and the mapped wet delay
                // are taken off.
                B->residuals.value[slot] -=
                    channelDelay + f.x(0, 0) + B->tropoWetMappingFunction(slot) * f.x(4, 0);
            }
        }
        mm::Residuals const* wlFixed = input->wideLaneFixedSets[s];
        // i runs on across all systems and is raised in the loop header, so the continue below
        // cannot break the link between satellite and ambiguity state.
        for (int k = 0; k < A.residuals.valid.count; ++k, ++i) {
            const int slot = A.residuals.valid[k];
            const int state = f.firstAmbiguity + i;
            const double amb = state < f.size ? f.x(state, 0) : 0.0;
            if (A.floatAmbiguities && state < f.size) {
                mm::Residuals& fa = *A.floatAmbiguities;
                fa.value[slot] = amb;
                fa.sigma[slot] = std::sqrt(f.P(state, state));
                fa.status[slot] |= mm::Residuals::WIDE_LANE_PHASE;
                fa.valid.push(slot);
            }
            ++sol.satelliteCount;
            ++sol.satelliteCounters[0];
            ++sol.satelliteCounters[1];
            const double r = A.residuals.value[slot] -
                             (channelDelay + f.x(0, 0) + A.tropoWetMappingFunction(slot) * f.x(4, 0) + amb);
            A.residuals.value[slot] = r;
            sol.sumSquaredResiduals += r * r;
            // The per-satellite arrays hold the first 35 satellites.
            if (i >= Solution::SATELLITES) {
                continue;
            }
            const int number = A.satelliteId(slot);
            sol.satelliteId[i] = number;
            sol.systemCode[i] = systemCodeOf(s, number);
            // A satellite counts as fixed only when the whole solution is fixed and its own wide
            // lane is too.
            sol.fixedSatelliteId[i] = st.isInteger && sol.fixed && wlFixed && slot < wlFixed->capacity() &&
                                              (wlFixed->status[slot] & mm::Residuals::FIXED)
                                          ? number
                                          : 0;
            sol.phaseResidual[i] = r;
            sol.weight[i] = 1.0 / (A.residuals.sigma[slot] * A.residuals.sigma[slot]);
            if (st.useCodeReplacement) {
                mm::Satellite const& sat = A.system->satellites.satellites[slot];
                sol.satelliteAngleA[i] = sat.azimuth;
                sol.satelliteAngleB[i] = sat.elevation;
                // NaN marks a satellite without a code measurement, since 0 would read as a
                // perfect residual.
                sol.codeResidual[i] = B && (B->residuals.status[slot] & mm::Residuals::MEASURED)
                                          ? B->residuals.value[slot]
                                          : std::numeric_limits<double>::quiet_NaN();
            }
        }
        if (A.floatAmbiguities) {
            A.floatAmbiguities->flags.assign(A.floatAmbiguities->valid.count ? mm::Residuals::WIDE_LANE_PHASE
                                                                             : 0);
        }
        if (A.fixedAmbiguities) {
            *A.fixedAmbiguities = resolution.l1Fixed[s];
        }
        if (mm::SystemCorrections* store = A.system->corrections) {
            const int ft =
                input->phaseIonoFree[s] ? input->phaseIonoFree[s]->frequencyType(0) : A.frequencyType(0);
            if (store->ambiguities[ft] && A.floatAmbiguities) {
                store->ambiguities[ft]->residuals = *A.floatAmbiguities;
            }
            if (store->integerAmbiguities[ft] && A.fixedAmbiguities) {
                store->integerAmbiguities[ft]->residuals = *A.fixedAmbiguities;
            }
        }
        errorCode = resolution.failureReason;
    }
    // Systems 0 and 1 set the bits 3, giving 4 when static and 5 when kinematic; system 0 alone
    // gives 0 or 1.
    sol.systemMode = (systemsSeen - 1) * 2 + (st.isKinematic ? 1 : 0);
    if (sol.fixed) {
        ++fixedEpochs;
    }
    // Counted before the accuracy part below, which recognises the first valid epoch by the count
    // 1.
    if (sol.valid) {
        ++sol.epochCount;
    } else {
        sol.fixed = false;
    }
    sol.modelParameters = modelParameters;
    sol.measurementCount = sol.satelliteCount;
    sol.anomalies = manager.numAnomalies();
    // Fewer satellites than parameters count as no redundancy, not as a negative one.
    sol.redundancy = std::max(0, sol.measurementCount - sol.modelParameters);
    sol.phaseIterator = &input->iteratorA;
    sol.model = &model;

    Matrix3& R = sol.rotation;
    R.reset(4, 4);
    // The rows north, east and up turn a global vector into the local frame. The 1 in the last
    // corner passes the clock through.
    Vect3d const* axes[3] = {&rec.north, &rec.east, &rec.up};
    for (int a = 0; a < 3; ++a) {
        R(a, 0) = axes[a]->x;
        R(a, 1) = axes[a]->y;
        R(a, 2) = axes[a]->z;
    }
    R(3, 3) = 1.0;
    Matrix3& dop = sol.dop;
    dop.reset(4, 4);
    sol.evaluateDOP(dop);
    model.firstColumn = 0;
    model.hasTroposphere = true;
    model.weighted = true;
    model.formDesign = model.formVector = true;
    Matrix3& W = sol.work;
    W.reset(4, 4);
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            for (int c = 0; c < 4; ++c) {
                W(a, b) += R(a, c) * dop(c, b);
            }
        }
    }
    // Completes R dop R^T. The sums rely on reset leaving zeros.
    sol.localDop.reset(4, 4);
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            for (int c = 0; c < 4; ++c) {
                sol.localDop(a, b) += W(a, c) * R(b, c);
            }
        }
    }
    // The filter has the clock first, the dilution matrix has it last. Reordering makes both
    // matrices match element by element.
    Matrix3& PC = sol.positionCovariance;
    PC.reset(4, 4);
    static constexpr int kOrder[4] = {1, 2, 3, 0};  // X, Y, Z, clock
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            PC(a, b) = f.P(kOrder[a], kOrder[b]);
        }
    }
    // Both sums leave out the clock: D is the squared position dilution, S the formal position
    // variance.
    const double D = dop(0, 0) + dop(1, 1) + dop(2, 2);
    const double S = PC(0, 0) + PC(1, 1) + PC(2, 2);

    double t;
    // The first valid epoch restarts the accuracy model from the formal variance and sets the
    // convergence time to 0.
    if (sol.epochCount == 1) {
        rmsModel.initialize(f.P(1, 1) + f.P(2, 2) + f.P(3, 3));
        t = 0.0;
    } else {
        t = convergenceTime + epochInterval;
    }
    convergenceTime = t;
    double o, m;
    if (st.isSeeding && st.useKnownPos) {
        noSeed = false;
    }
    if (noSeed) {
        o = 1000.0;
        m = 400.0;
    } else {
        // o is the time at which the model and the empirical rule weigh the same, m the width of
        // the change. A SeedSigma of 0.01 gives o = 1.4 and m = 0.4, one of 5 gives about 442 and
        // 126: the better the seed, the sooner the solution counts as converged.
        const double fs = std::exp(-st.SeedSigma * 0.01 / 0.05);
        o = 700.0 * (1.0 - fs);
        m = 200.0 * (1.0 - fs);
    }
    double w = 0.0;
    const double g = (t - o) / m;
    // Without a seed w falls from 0.92 at t = 0 over 0.5 at 1000 to 0.05 at 2200. Beyond the limit
    // on g it would be below 1e-15 and stays 0. A fixed solution with correctionSource 0 uses the
    // empirical rule alone.
    if ((!sol.fixed || st.correctionSource != 0) && g <= 36.04365338911715) {
        w = 1.0 / (std::exp(g) + 1.0);
    }
    // Called from the second epoch on even when w is 0, because each call moves the model forward
    // by one epoch.
    const double am = sol.epochCount < 2
                          ? 1.0
                          : rmsModel.getCoefficient(epochInterval, t, f.positionNoise, f.ambiguityNoise,
                                                    st.isSeeding ? st.SeedSigma : -1.0);
    double h, k;
    double Dk = D;
    if (st.isKinematic) {
        h = st.kinematicRmsFloor + 1.0;
        k = Dk > 2.5 ? 0.12 * st.kinematicDopFactor : 0.12;
    } else {
        if (st.IsBaseEstimation && st.useContBaseEst && t > 100.0) {
            // A static base that has run for more than 100 lowers its expected sigma by
            // sqrt(0.05), to about 22 percent.
            Dk *= 0.05;
        }
        h = 1.0;
        k = 0.12;
    }
    // k / sqrt(S / Dk) is the factor that brings the formal sigma per unit of dilution to k. With
    // S = 0.0004 and Dk = 4 it is 12, and h goes a quarter of the way from 1, to 3.75. For
    // correctionSource 3 it goes beyond the target, to 16.1.
    h += (k / std::sqrt(S / Dk) - h) * (st.correctionSource == 3 ? 1.375 : 0.25);
    const double rms = w * am + (1.0 - w) * h;
    const double V = S * rms * rms;
    // rmsSmoothed is a variance despite its name. It moves a tenth of the way per epoch, from 1.0
    // to 1.1 when V is 2.0. The first epoch and a seeded solution take V directly.
    const double start = sol.epochCount == 1 || st.isSeeding ? V : rmsSmoothed;
    rmsSmoothed = start + 0.1 * (V - start);
    // After this scaling the position variances add up to rmsSmoothed. A formal variance of 0
    // gives scale 0 and avoids the division.
    const double scale = S > 0.0 ? rmsSmoothed / S : 0.0;
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            PC(a, b) *= scale;
        }
    }
    for (int a = 0; a < 5; ++a) {
        for (int b = 0; b < 5; ++b) {
            sol.covariance5(a, b) *= scale;
        }
    }
    const double scaled3d = PC(0, 0) + PC(1, 1) + PC(2, 2);
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            // The local covariance takes its shape from the dilution matrix and its size from the
            // scaled 3D variance, which is spread over the axes in proportion to localDop.
            sol.localCovariance(a, b) = D > 0.0 ? sol.localDop(a, b) * scaled3d / D : 0.0;
        }
    }
    if ((st.IsBaseEstimation && dbi == 66666613) || (!st.IsBaseEstimation && dbi == 66666612)) {
        std::printf("Time: %ld, a: %f, b: %f, rms_: %f, pDopScaled: %f, rmsSmoothed: %f\n",
                    static_cast<long>(sol.epochTime), h, am, V, D, rmsSmoothed);
        std::printf("seedSigma: %f, seeding: %d, extSigma: %f, noSeed: %d, 3drms: %f\n",
                    st.isSeeding ? st.SeedSigma : -1.0, st.isSeeding ? 1 : 0, st.SeedSigma, noSeed ? 1 : 0,
                    scaled3d);
    }
    // Uses the scaled covariance, so it has to come after the smoothing. The result picks the
    // type: 8 fixed, 11 float within the limits, 9 float outside them.
    floatAccuracyAchieved = achievedFloatAccuracy(sol.localCovariance, 3);
    sol.solutionType = sol.fixed ? 8 : (floatAccuracyAchieved ? 11 : 9);
    // The stores take the troposphere estimate; their clock term only points at the receiver's clock
    // error (seconds), which the clock states (metres) must not overwrite.
    for (mm::SystemData* sd : manager.system) {
        if (sd && sd->corrections) {
            sd->corrections->troposphere.zenith = sol.wetDelay;
        }
    }
    fillSolutionFr();
    fillSvUsingStatus();
}

void PPP_AmbiguityEstimationTask::fillSolutionFr() {
    Solution& sol = *solution;
    sol.ionosphereFixedAvailable = false;
    sol.troposphereValid = false;
    if (!sol.valid) {
        return;
    }
    sol.kinematic = settings->isKinematic;
    mm::ReceiverData& rec = *manager.receiver;
    // The wet value is the filter state on top of the model. It is reported only when a seed kind
    // is set, as its sigma comes from the seed variance.
    if (tropoSeedKind != 0 && rec.troposphereModel) {
        mmtp::TroposphereDelayModel& tm = *rec.troposphereModel;
        sol.wetZenith = filter.x(4, 0) + tm.wetZenithDelay();
        sol.dryZenith = tm.dryZenithDelay();
        sol.troposphereSigma = std::sqrt(tropoSeedVariance);
        sol.troposphereValid = true;
        // The model is moved to height 0 for the sea-level values and has to be set back to the
        // true place afterwards, because it belongs to the receiver and others read it.
        tm.initialize(Vect3d(rec.geodetic.x, rec.geodetic.y, 0.0));
        sol.wetZenithSeaLevel = filter.x(4, 0) + tm.wetZenithDelay();
        sol.dryZenithSeaLevel = tm.dryZenithDelay();
        tm.initialize(rec.geodetic);
    }
    for (int s = 0; s < 4; ++s) {
        Solution::FixedIonosphere& block = sol.fixedIonosphere[s];
        block.count = 0;
        mm::SystemData* sd = manager.system[s];
        block.reference = sd ? sd->referenceTerm : 0.0;
        mm::BasicCorrections const* iono = sol.ionosphereSets[s];
        if (!sd || !iono || !iono->residuals.flags.test(mm::Residuals::AMBIGUITY_FREE)) {
            continue;
        }
        mm::Residuals const& r = iono->residuals;
        for (int k = 0; k < r.valid.count; ++k) {
            const int slot = r.valid[k];
            // Only entries flagged free of ambiguity are exported, although the whole set has
            // passed the same test above.
            if (!(r.status[slot] & mm::Residuals::AMBIGUITY_FREE) || slot >= sd->satellites.capacity) {
                continue;
            }
            sd->satellites.satellites[slot].extStatus.set(
                static_cast<mm::Satellite::ExtStatusEnum>(1u << 27));
            const int number = sd->satellites.map.slotNumbers[slot];
            if (number >= 1 && block.count < Solution::SATELLITES) {
                block.entries[block.count++] = {number, r.sigma[slot], r.value[slot]};
                sol.ionosphereFixedAvailable = true;
            }
        }
        if (dbi == 6666665) {
            for (int e = 0; e < block.count; ++e) {
                std::printf("system = %d, sv = %d, value=%f, sigma = %f\n", s, block.entries[e].number,
                            block.entries[e].value, block.entries[e].sigma);
            }
        }
    }
}

void PPP_AmbiguityEstimationTask::fillSvUsingStatus() {
    Solution& sol = *solution;
    for (auto& u : sol.usedSatellites) {
        u = Solution::UsedSatellite{};
    }
    sol.usedCount = 0;
    // Entries beyond the capacity are dropped without notice.
    auto add = [&](int s, int number, int used, int status) {
        if (sol.usedCount < Solution::USED_CAPACITY) {
            sol.usedSatellites[sol.usedCount++] = {static_cast<signed char>(systemCodeOf(s, number)), number,
                                                   used, status};
        }
    };
    for (int n = 0; n < input->iteratorA.count; ++n) {
        mm::InterfaceAbstract& A = *input->iteratorA.interfaces[n];
        const int s = A.systemType();
        mm::SystemData const& sd = *A.system;
        mm::Residuals const* wlAvg = sol.mwSets[s];
        mm::Residuals const* wlFix = sol.mwSets[4 + s];
        for (int k = 0; k < sd.satellites.visible.count; ++k) {
            const int slot = sd.satellites.visible[k];
            // The mask keeps the lower 24 bits, so the bits 24 to 26 set below can only come from
            // the wide-lane sets.
            int status = static_cast<int>(sd.satellites.satellites[slot].extStatus.word() & 0x00FFFFFFu);
            const unsigned short avg = wlAvg && slot < wlAvg->capacity() ? wlAvg->status[slot] : 0;
            const unsigned short fix = wlFix && slot < wlFix->capacity() ? wlFix->status[slot] : 0;
            status |= (avg & mm::Residuals::WIDE_LANE_PHASE) ? 1 << 24 : 0;
            status |= (fix & mm::Residuals::FIXED) ? 1 << 25 : 0;
            status |= ((avg | fix) & mm::Residuals::REFERENCE) ? 1 << 26 : 0;
            const int number = A.satelliteId(slot);
            // A measured satellite is listed as used even with status 0. A visible one without a
            // measurement is listed only when its status says something about it.
            if (A.residuals.status[slot] & mm::Residuals::MEASURED) {
                add(s, number, 1, status);
            } else if (status != 0 && number > 0) {
                add(s, number, 0, status);
            }
        }
        // Excluded satellites follow with their reasons in place of the status bits.
        for (int e = 0; e < sd.excludedCount; ++e) {
            add(s, sd.excluded[e].number, 0, static_cast<int>(sd.excluded[e].reasons));
        }
    }
    // Sorting comes last, as the entries were added system by system with the excluded ones
    // behind.
    sol.sortUsedSatellites();
}

}  // namespace pppTask
