/*
 * Runs the PPP filter epoch by epoch: it keeps one float ambiguity state per satellite with a
 * measured phase, updates the filter with code and then phase rows of each system, and attempts
 * integer resolution on the result. An epoch passes through initialize(), which picks the
 * interfaces and refreshes geometry, then updateMeasurements(), which aligns the states with the
 * satellites, predicts and updates. Between epochs predictFilter() moves the position and clock.
 * The order of the ambiguity states, by system and then by slot, is shared by the state
 * bookkeeping, firstAmbiguity and the design rows, and has to stay the same in all three. A failed
 * update ends in fullReset().
 */
#include "ztk/main/ztk/task/AmbiguityEstimation/AmbiguityEstimationTask.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ztk/main/ztk/task/AmbiguityEstimation/TaskInterfaces.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/GeometryFreeProcessor.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/MelbourneWoubbenaProcessor.h"
#include "ztk/main/ztk/task/DebugSelector.h"
#include "ztk/main/ztk/task/TaskTime.h"

namespace pppTask {

namespace {

// Clears the slot's status and compacts the valid list in place, keeping its order. The write
// index never passes the read index, so no entry is overwritten before it has been read. A slot
// beyond the set's capacity is ignored, as the sets may differ in size.
void dropSlot(mm::Residuals& r, int slot) {
    if (slot >= r.capacity()) {
        return;
    }
    r.status[slot] = 0;
    int w = 0;
    for (int k = 0; k < r.valid.count; ++k) {
        if (r.valid.data[k] != slot) {
            r.valid.data[w++] = r.valid.data[k];
        }
    }
    r.valid.count = w;
}

void printFilter(PPP_Filter const& f) {
    for (int i = 0; i < f.size; ++i) {
        std::printf("%d: %f %f\n", i, f.x(i, 0), f.P(i, i));
    }
}

}  // namespace

// ---- design rows ----

double PPP_AmbiguityEstimationTask::MeasMatrix::multRowCol(int row, Matrix3 const& m, int column) const {
    // Multiplies one design row by a column of m without building the full-width row. Dense column
    // c belongs to state c; the other terms reuse a design column as the coefficient of a state
    // further down, and an index of -1 switches a term off.
    double sum = 0.0;
    for (int c = 0; c < denseColumns; ++c) {
        sum += design(row, c) * m(c, column);
    }
    if (biasColumn >= 0) {
        sum += design(row, biasColumn) * m(biasState, column);
    }
    if (rowColumn >= 0) {
        sum += design(row, rowColumn) * m(rowState + row, column);
    }
    // The state moves with the row, so row r meets ambiguityState + r. This holds only while the
    // design rows and the ambiguity states follow the same satellite order.
    if (ambiguityColumn >= 0) {
        sum += design(row, ambiguityColumn) * m(ambiguityState + row, column);
    }
    return sum;
}

// Same sparse product against a state vector; both overloads must cover the same terms, or the
// predicted measurement and its covariance would disagree.
double PPP_AmbiguityEstimationTask::MeasMatrix::multRowCol(int row, double const* x) const {
    double sum = 0.0;
    for (int c = 0; c < denseColumns; ++c) {
        sum += design(row, c) * x[c];
    }
    if (biasColumn >= 0) {
        sum += design(row, biasColumn) * x[biasState];
    }
    if (rowColumn >= 0) {
        sum += design(row, rowColumn) * x[rowState + row];
    }
    if (ambiguityColumn >= 0) {
        sum += design(row, ambiguityColumn) * x[ambiguityState + row];
    }
    return sum;
}

// ---- structure ----

PPP_AmbiguityEstimationTask::PPP_AmbiguityEstimationTask(mm::MeasurementManager& m,
                                                         MainAmbiguityTaskConnectors::InputConnectors in,
                                                         MainAmbiguityTaskConnectors::OutputConnectors out,
                                                         MelbourneWoubbenaProcessor const* mw,
                                                         GeometryFreeProcessor_IF const* gf)
    : inputs(in), outputs(out), manager(m) {
    // Each workspace is opened to its maximum size before its memory is added up.
    for (Matrix3* M :
         {&dirInfo, &dirGain, &dirState, &seedVector, &seedDesign, &savedCovariance, &savedState}) {
        M->contiguousReset(0, 0);
        M->reset(M->maxNRow, M->maxNCol);
        workspaceMemory += M->memory();
    }
    savedMemory = savedCovariance.memory() + savedState.memory();
    ambiguityIndexList.allocate(STATES);
    modelMemory = model.design.memory() + model.vector.memory();
    filter.reset(9, 100500.0);
    // Creates input and solution, which the loop below fills and fullReset() clears, so it has to
    // come before both.
    memAlloc(m);
    // The processors' sets are linked by address, not copied, so later updates in the processors
    // are seen here and the processors must outlive this task. mwSets is laid out in blocks of
    // four systems: averaged wide lane, fixed wide lane, averaged extra-wide lane, fixed
    // extra-wide lane; the fixed wide lane of system 2 is entry 6.
    for (int s = 0; s < 4; ++s) {
        MelbourneWoubbenaProcessor::SystemProcessorAveraging* a = mw ? mw->averaging(s) : nullptr;
        if (a) {
            input->wideLaneAveraged[s] = &a->averagedWL;
            input->wideLaneCounts[s] = a->epochsWL;
            input->wideLaneFixedSets[s] = &a->fixedWL;
            solution->mwSets[s] = &a->averagedWL;
            solution->mwSets[4 + s] = &a->fixedWL;
            solution->mwSets[8 + s] = &a->averagedEWL;
            solution->mwSets[12 + s] = &a->fixedEWL;
        }
        if (gf && gf->filters[s]) {
            input->ionoFreeAmbiguities[s] = &gf->IFAmbiguities(static_cast<types::System>(s));
            solution->ionosphereSets[s] = &gf->getIonoEstimates(static_cast<types::System>(s));
        }
    }
    fullReset();
    tropoSeedKind = 0;
    minimumFixedForReplacement = 3;
    memoryTotal += modelMemory + workspaceMemory + filter.memory + resolution.memory;
}

PPP_AmbiguityEstimationTask::~PPP_AmbiguityEstimationTask() {
    // The interfaces referenced by input were created through the manager and are not deleted
    // here.
    delete solution;
    delete settings;
    delete input;
}

// Builds the interfaces for the systems the manager holds. The allocated flag makes a second call
// a no-op, which keeps the owned objects from being created twice.
void PPP_AmbiguityEstimationTask::memAlloc(mm::MeasurementManager& m) {
    if (allocated) {
        return;
    }
    solution = new Solution;
    memoryTotal += solution->memory();
    settings = new AmbiguityTaskSettings;
    input = new InputData;
    int systems = 0;
    for (int s = 0; s < 4; ++s) {
        const auto sys = static_cast<types::System>(s);
        if (!m.system[s]) {
            continue;
        }
        auto* codeIF = m.createInterface(sys, twoBandAccess(types::Combination::IONO_FREE), false);
        wholeSatellitePolicies(codeIF, &mm::policy::makeCodeIonoFreeWithBiase);
        auto* phaseIF = m.createInterface(sys, twoBandAccess(types::Combination::IONO_FREE), false);
        wholeSatellitePolicies(phaseIF, &mm::policy::makePhaseIonoFreeWithBias);
        auto* codeL1 = m.createInterface(sys, mm::policy::FrequencyAccess<1>(0, 0), false);
        wholeSatellitePolicies(codeL1, &mm::policy::makeCodeWithBiase);
        auto* phaseL1 = m.createInterface(sys, mm::policy::FrequencyAccess<1>(0, 0), false);
        wholeSatellitePolicies(phaseL1, &mm::policy::makePhaseWithBiase);
        mm::InterfaceCombinations3* phase3 = nullptr;
        mm::InterfaceCombinations3* code3 = nullptr;
        // The three-band combinations exist only where the system has a third band; users of these
        // two pointers must therefore test for null.
        if (m.system[s]->bands[2]) {
            phase3 = m.createInterface(sys, threeBandAccess(), false);
            wholeSatellitePolicies(phase3, &mm::policy::makePhaseWideLaneIonoFreeWBiases_NoAmb);
            code3 = m.createInterface(sys, threeBandAccess(), false);
            wholeSatellitePolicies(code3, &mm::policy::makeCodeIonoFree3_optimalWithBiase);
        }
        input->codeIonoFree[s] = codeIF;
        input->phaseIonoFree[s] = phaseIF;
        input->codeSingle[s] = codeL1;
        input->phaseSingle[s] = phaseL1;
        input->phaseWideLaneIonoFree3[s] = phase3;
        input->codeIonoFree3[s] = code3;
        resolution.allocateForSystem(sys, m.numSlots(sys));
        // Counts systems with at least one interface, which is the room the two iterators need.
        if (codeIF || phaseIF || codeL1 || phaseL1) {
            ++systems;
        }
    }
    memoryTotal +=
        input->iteratorA.memAlloc(systems, *m.receiver) + input->iteratorB.memAlloc(systems, *m.receiver);
    allocated = true;
}

// Restarts the estimation from nothing: filter, solution, a priori variances, speed statistics and
// reconvergence state. Unlike softReset() it also discards a saved troposphere and bias block.
void PPP_AmbiguityEstimationTask::fullReset() {
    filter.reset(9, 100500.0);
    solution->clear();
    epochInterval = 1.0;
    phaseOffsetStep = 0.0;
    fixedEpochs = 0;
    errorCode = 0;
    noSeed = true;
    fewSatellites = veryFewSatellites = false;
    clockVariance0 = 1e10;
    positionVariance0 = 2.9999999737806395;
    tropoVariance0 = 0.25;
    biasVariance0 = 10000.0;
    ambiguityVariance0 = 1e10;
    filter.initializeCovariation(clockVariance0, positionVariance0, tropoVariance0, biasVariance0);
    meanSquaredSpeed = 0.0;
    speedCount = 0;
    rmsSmoothed = 0.0;
    // With no ambiguities yet, all systems start at state 9, the first one after the fixed part of
    // the filter.
    std::fill(firstAmbiguity, firstAmbiguity + 4, 9);
    reconvergencePending = true;
    restoreQuality = 1000.0;
    restoreQualitySum = 0.0;
    reconvergenceEpochs = 0;
    tropoSeeded = false;
    // A block saved by an earlier soft reset belongs to the estimation restarted here.
    savedValid = restorePending = false;
}

// Restarts the filter but keeps what was learned about the troposphere and the inter-system
// biases. The block is copied out here, before the filter is reset, and initializeEpoch() puts it
// back once.
void PPP_AmbiguityEstimationTask::softReset() {
    solution->clear();
    // Troposphere and the inter-system biases: the block from the troposphere up to the phase offset.
    const int first = filter.tropoIndex;
    const int capacity = savedCovariance.maxNRow;
    // If the phase offset index is negative or the block would exceed the workspace, the size
    // falls back to the workspace's capacity.
    int n = filter.phaseOffsetIndex - first;
    if (n < 0 || n > capacity) {
        n = capacity;
    }
    savedValid = true;
    savedCount = n;
    savedCovariance.reset(n, n);
    for (int i = 0; i < n; ++i) {
        savedCovariance(i, i) = 100500.0 * 100500.0;
    }
    savedState.reset(n, 1);
    // Limits the copy to states that exist: it stops at the phase offset, or at the end of the
    // filter when there is no such index.
    const int end = std::min(filter.phaseOffsetIndex < 0 ? filter.size : filter.phaseOffsetIndex, filter.size);
    const int copied = std::max(0, std::min(n, end - first));
    for (int i = 0; i < copied; ++i) {
        savedState(i, 0) = filter.x(first + i, 0);
        for (int j = 0; j < copied; ++j) {
            savedCovariance(i, j) = filter.P(first + i, first + j);
        }
    }
    for (int i = copied; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            savedCovariance(i, j) = savedCovariance(j, i) = 0.0;
        }
    }
    restorePending = true;
    savedTime = timeOfDay(manager.receiver ? manager.receiver->epochTime : 0);

    // Shrinks the filter to the states ahead of the first ambiguity, so all ambiguities are
    // dropped.
    filter.reset(filter.firstAmbiguity, 100500.0);
    filter.initializeCovariation(clockVariance0, positionVariance0, tropoVariance0, biasVariance0);
    errorCode = 0;
    std::fill(firstAmbiguity, firstAmbiguity + 4, 9);
    noSeed = true;
    reconvergencePending = true;
    restoreQuality = 1000.0;
    restoreQualitySum = 0.0;
    reconvergenceEpochs = 0;
}

// Forgets a satellite in the float and fixed sets of the resolution, so that an old ambiguity
// isn't combined with a state that was deleted or restarted.
void PPP_AmbiguityEstimationTask::removeFromResolution(int s, int slot) {
    for (auto* sets :
         {&resolution.ifFloat, &resolution.ifFixed, &resolution.l1FloatDifferences, &resolution.l1Fixed}) {
        dropSlot((*sets)[s], slot);
    }
}

// Switches one system to other signals. Ambiguities belong to a particular signal, so the system's
// states and sets are dropped before the access tables change. The result is the three-band phase
// interface, null for a system without a third band.
mm::InterfaceCombinations3* PPP_AmbiguityEstimationTask::systemReset(types::System s,
                                                                     types::Signal const* signals) {
    mm::InterfaceAbstract* phase = settings->UseL1only
                                       ? static_cast<mm::InterfaceAbstract*>(input->phaseSingle[s])
                                       : input->phaseIonoFree[s];
    if (solution->epochCount >= 1 && phase && phase->floatAmbiguities) {
        mm::Residuals& fa = *phase->floatAmbiguities;
        for (int k = 0; k < fa.capacity(); ++k) {
            if (fa.status[k] & mm::Residuals::WIDE_LANE_PHASE) {
                // The index stays the same on purpose: after a deletion the system's next state
                // moves into this place, so repeating it removes the whole block.
                filter.deleteVariable(firstAmbiguity[s]);
                fa.status[k] = 0;
                removeFromResolution(s, k);
            }
        }
        // The later systems' ambiguities moved down by the states deleted.
        if (s < 3) {
            // The old distance to the next system is the number of states removed. Example: starts
            // {9, 17, 22, 30} with system 1 reset give d = 5 and become {9, 17, 17, 25}.
            const int d = firstAmbiguity[s + 1] - firstAmbiguity[s];
            for (int t = s + 1; t < 4; ++t) {
                firstAmbiguity[t] -= d;
            }
        }
    }
    if (phase) {
        if (phase->floatAmbiguities) {
            phase->floatAmbiguities->clear();
        }
        if (phase->fixedAmbiguities) {
            phase->fixedAmbiguities->clear();
        }
    }
    for (auto* i : {input->codeIonoFree[s], input->phaseIonoFree[s]}) {
        if (i) {
            i->access.kind[0] = signals[0];
            i->access.kind[1] = signals[1];
        }
    }
    for (auto* i : {input->codeSingle[s], input->phaseSingle[s]}) {
        if (i) {
            i->access.kind = signals[0];
        }
    }
    mm::InterfaceCombinations3* phase3 = input->phaseWideLaneIonoFree3[s];
    if (phase3) {
        phase3->access.kind[0] = signals[0];
        phase3->access.kind[1] = signals[1];
    }
    if (mm::InterfaceCombinations3* code3 = input->codeIonoFree3[s]) {
        code3->access.kind[0] = signals[0];
        code3->access.kind[1] = signals[1];
        if (phase3) {
            // The code combination follows the phase combination on the third band, so both read
            // the same signal there.
            code3->access.kind[2] = phase3->access.kind[2];
        }
    }
    return phase3;
}

// ---- epoch flow ----

int PPP_AmbiguityEstimationTask::epochTimeOfDay() const {
    return timeOfDay(manager.receiver->epochTime);
}

// Returns the second output group only if it counts for the current epoch time; callers take null
// as having no fixed set.
AmbiguityGroup const* PPP_AmbiguityEstimationTask::countingFixedSet() const {
    AmbiguityGroup const* g = outputs.second;
    return g && g->counts(epochTimeOfDay()) ? g : nullptr;
}

// Starts an estimation: takes over the given position, empties ambiguity sets left from before,
// sets the starting covariance and clock, and runs the first epoch with a time step of 0. That
// step can never trip the data gap test in processEpoch().
bool PPP_AmbiguityEstimationTask::initializeEpoch(double clock, Vect3d const* initialPosition,
                                                  Seeding* seeding) {
    if (initialPosition) {
        solution->position = *initialPosition;
        solution->valid = true;
        solution->solutionType = 1;
        int n = 0;
        for (int s = 0; s < 4; ++s) {
            if (manager.system[s]) {
                n += manager.numSatellites(static_cast<types::System>(s));
            }
        }
        solution->satelliteCount = solution->measurementCount = n;
    }
    for (int k = 0; k < input->iteratorA.count; ++k) {
        mm::InterfaceAbstract& phase = *input->iteratorA.interfaces[k];
        for (mm::Residuals* r : {phase.floatAmbiguities, phase.fixedAmbiguities}) {
            if (r) {
                r->clear();
            }
        }
        // The correction store keeps its own float and integer ambiguities per frequency type;
        // they are emptied too, so the new estimation doesn't start from old ones.
        if (mm::SystemCorrections* store = phase.system->corrections) {
            for (int f = 0; f < 6; ++f) {
                for (mm::Ambiguities* a : {store->ambiguities[f], store->integerAmbiguities[f]}) {
                    if (a) {
                        a->residuals.clear();
                    }
                }
            }
        }
    }
    resolution.reset();
    modelParameters = measurementCount = 0;
    // Has to precede the restore below, which overwrites part of this covariance.
    filter.initializeCovariation(clockVariance0, positionVariance0, tropoVariance0, biasVariance0);
    if (savedValid && restorePending) {
        // The block starts at state 4 and spans at most five states, fewer if the filter is
        // shorter; with 9 states all of 4 to 8 can be restored.
        const int n = std::min(savedCount, std::max(0, std::min(5, filter.size - 4)));
        for (int i = 0; i < n; ++i) {
            filter.x(4 + i, 0) = savedState(i, 0);
            for (int j = 0; j < n; ++j) {
                filter.P(4 + i, 4 + j) = savedCovariance(i, j);
            }
            // The saved block knows nothing about the new position and ambiguities, so its
            // covariances with states 0 to 2 and with those behind it are cleared.
            for (int r = 0; r < 3; ++r) {
                filter.P(r, 4 + i) = filter.P(4 + i, r) = 0.0;
            }
            for (int r = 4 + n; r < filter.size; ++r) {
                filter.P(r, 4 + i) = filter.P(4 + i, r) = 0.0;
            }
        }
        // Keeps later calls from putting the same block back; another soft reset is needed to arm
        // it again.
        restorePending = false;
    }
    filter.x(filter.clockIndex, 0) = clock;
    filter.flag = true;
    return processEpoch(0.0, seeding);
}

// Applies the pseudo-measurement "the displacement along u is zero" with standard deviation sigma
// as a Kalman update of d and C. Motion along u is damped, while uncorrelated motion across it
// stays. Example: with C the identity, u = (0, 0, 1) and sigma = 0.1, s is 1.01, and both C(2,2)
// and a d.z of 1 shrink to about 0.0099. A nonzero sigma keeps s above zero even when C is zero.
void PPP_AmbiguityEstimationTask::restrictToDirection(Vect3d const& u, Vect3d& d, Matrix3& C, double sigma) {
    const double uv[3] = {u.x, u.y, u.z};
    double g[3];
    for (int i = 0; i < 3; ++i) {
        g[i] = C(i, 0) * uv[0] + C(i, 1) * uv[1] + C(i, 2) * uv[2];
    }
    const double s = uv[0] * g[0] + uv[1] * g[1] + uv[2] * g[2] + sigma * sigma;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            C(i, j) -= g[i] * g[j] / s;
        }
    }
    const double ud = uv[0] * d.x + uv[1] * d.y + uv[2] * d.z;
    d.x -= g[0] * ud / s;
    d.y -= g[1] * ud / s;
    d.z -= g[2] * ud / s;
}

// Carries position and clock to the next epoch before processEpoch() runs. dt must not be zero, as
// the clock drift and the velocity are divided by it. Clock step and velocity are applied for a
// static receiver too; the displacement is not.
void PPP_AmbiguityEstimationTask::predictFilter(double dt, Vect3d const& d, double clockStep,
                                                double offsetStep, Matrix3 const* covariance) {
    displacement = d;
    filter.x(filter.clockIndex, 0) += clockStep;
    solution->clockDrift = clockStep / dt;
    phaseOffsetStep = offsetStep;
    manager.receiver->velocity = d * (1.0 / dt);
    AmbiguityTaskSettings& st = *settings;
    // Static case: the position stays where it is and the phase offset step is withdrawn, so the
    // next prediction gets 0 for it.
    const auto stop = [&] {
        displacementTrace = 0.0;
        phaseOffsetStep = 0.0;
    };
    if (st.adaptKinamtic) {
        Vect3d const& v = manager.receiver->velocity;
        const double v2 = v.x * v.x + v.y * v.y + v.z * v.z;
        if (speedCount == 0) {
            meanSquaredSpeed = v2;
            speedCount = 1;
        } else {
            meanSquaredSpeed += (v2 - meanSquaredSpeed) / speedCount;
            // Capping the count keeps the weight of a new sample from falling below 1/speedWindow,
            // so the mean goes on following recent motion instead of freezing.
            speedCount = std::min(speedCount + 1, speedWindow);
        }
        // The mean is of squared speeds, so the threshold is in squared units as well. In adaptive
        // mode this decision overwrites isKinematic on each call, and a value set from outside
        // doesn't last.
        if (st.kinematicSpeedThreshold < meanSquaredSpeed) {
            st.isKinematic = true;
        } else {
            st.isKinematic = false;
            stop();
            return;
        }
    } else if (!st.isKinematic) {
        stop();
        return;
    }
    // Without a covariance the displacement is applied as given, and the position uncertainty
    // isn't widened here.
    if (covariance) {
        dirInfo.reset(3, 3);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                dirInfo(i, j) = (*covariance)(i, j);
            }
        }
        // Taken before the restriction below, so it describes the uncertainty of the displacement
        // as delivered.
        displacementTrace = dirInfo(0, 0) + dirInfo(1, 1) + dirInfo(2, 2);
        if (st.restrictToGivenDirection) {
            restrictToDirection(manager.receiver->up, displacement, dirInfo, 0.1);
        }
        const int p = filter.positionIndex;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // The moved position is as uncertain as before plus the uncertainty of the move.
                filter.P(p + i, p + j) += dirInfo(i, j);
            }
        }
    }
    // This becomes the linearisation point: initialize() computes the geometry of the next epoch
    // from it.
    solution->position = solution->position + displacement;
}

// Runs one epoch and reports whether the solution passed its quality check. The order matters:
// interfaces and geometry first, then the filter update, then integer resolution on the updated
// filter, and last the solution.
bool PPP_AmbiguityEstimationTask::processEpoch(double dt, Seeding* seeding) {
    epochInterval = dt;
    input->timeStep = dt;
    // slowTaskPeriod is in milliseconds, so a period of 1000 allows gaps up to 30 s. A longer gap
    // returns error 3 before the filter has been touched.
    if (dt > settings->slowTaskPeriod * 0.001 * 30.0) {
        errorCode = 3;
        solution->errorCode = 3;
        return false;
    }
    initialize();
    const bool ok = updateMeasurements();
    if (ok) {
        applySeeding(seeding);
        solution->valid = true;
        if (dbi == 6666661) {
            std::printf("IntResolution = %d ", settings->isInteger ? 1 : 0);
        }
        // Cleared before the attempt, so an epoch without integer resolution can't keep the fixed
        // mark of the previous one.
        solution->fixed = false;
        // With fewer than four phases updateMeasurements() adds no measurements, so there is
        // nothing new to resolve.
        if (settings->isInteger && !veryFewSatellites) {
            tryIntegerResolution();
        }
        captureTroposphereSeed();
        fillSolution(filter, measurementCount);
    } else if (allocated) {
        // The reset clears the error code; the epoch still reports why it failed.
        const int reason = errorCode;
        fullReset();
        errorCode = reason;
    }
    solution->errorCode = errorCode;
    return ok;
}

// Prepares the epoch: rebuilds both interface lists, decides which systems may have their code
// replaced, and links the input sets that count now. The lists are rebuilt each time because
// UseL1only may have changed.
void PPP_AmbiguityEstimationTask::initialize() {
    for (mm::MeasurementIterator* it : {&input->iteratorA, &input->iteratorB}) {
        it->count = 0;
        std::fill(it->systems, it->systems + 4, nullptr);
    }
    errorCode = 0;
    AmbiguityTaskSettings const& st = *settings;
    if (dbi == 6666664) {
        std::printf("UseL1 = %d, LinPos: X = %f, Y = %f, Z = %f\n", st.UseL1only ? 1 : 0,
                    solution->position.x, solution->position.y, solution->position.z);
    }
    AmbiguityGroup const* fixedSet = countingFixedSet();
    resolution.connectorSystems = st.wideLaneSystems;
    resolution.wideLaneAided = st.useWideLaneSeeding;
    input->counters[0] = input->counters[1] = 0;
    const int now = epochTimeOfDay();
    for (int s = 0; s < 4; ++s) {
        if (input->codeIonoFree[s]) {
            input->codeIonoFree[s]->parameters(2)->sigmaRangeZenith = 0.0;
        }
        if (input->phaseIonoFree[s]) {
            input->phaseIonoFree[s]->parameters(2)->sigmaPhaseZenith = 0.0;
        }
        for (auto* i : {input->phaseWideLaneIonoFree3[s], input->codeIonoFree3[s]}) {
            if (i) {
                i->parameters(3)->sigmaPhaseZenith = 0.0;
            }
        }
        // replacementSystems has one bit per system: the value 12 selects systems 2 and 3, BeiDou
        // and Galileo.
        if (input->phaseWideLaneIonoFree3[s] && fixedSet && ((st.replacementSystems >> s) & 1)) {
            mm::Residuals const& F = fixedSet->sets[s];
            int fixedCount = 0;
            for (int k = 0; k < F.capacity(); ++k) {
                fixedCount += (F.status[k] & mm::Residuals::FIXED) ? 1 : 0;
            }
            if (fixedCount >= minimumFixedForReplacement) {
                // Used as a bit mask, not as a count; alignCodeReplacement() tests the system's
                // bit.
                input->counters[0] |= 1 << s;
            }
        }
        mm::InterfaceAbstract* code =
            st.UseL1only ? static_cast<mm::InterfaceAbstract*>(input->codeSingle[s]) : input->codeIonoFree[s];
        mm::InterfaceAbstract* phase = st.UseL1only
                                           ? static_cast<mm::InterfaceAbstract*>(input->phaseSingle[s])
                                           : input->phaseIonoFree[s];
        // Code goes to iterator B and phase to iterator A, both in system order.
        // updateMeasurements() pairs them by position, entry n with entry n, so the two lists must
        // stay parallel.
        if (code) {
            input->iteratorB << *code;
        }
        if (phase) {
            input->iteratorA << *phase;
        }
        solution->inputSets[s] = inputs.first && inputs.first->counts(now) ? &inputs.first->sets[s] : nullptr;
        solution->inputSets[4 + s] =
            inputs.second && inputs.second->counts(now) ? &inputs.second->sets[s] : nullptr;
    }
    // Stays false until the measurement update succeeds; processEpoch() then sets it.
    solution->valid = false;
    solution->redundancy = 0;
    solution->solutionType = 1;
    solution->measurementCount = 0;
    solution->modelParameters = 0;
    model.formDesign = model.formVector = true;
    model.firstColumn = 0;
    model.hasTroposphere = true;
    model.weighted = true;
    // Must follow the filling of the iterators, since it works on the interfaces they hold.
    input->iteratorA.updateGeometry(solution->position);
    input->iteratorB.updateGeometry(solution->position);
}

// Brings the filter's ambiguity states in line with the satellites measured now. i walks through
// the states in step with the slots. Example: slots 2 and 5 own states 9 and 10, and now 2 and 7
// are measured: slot 2 keeps 9, the state of slot 5 is deleted at 10, and slot 7 gets a new state
// at 10.
void PPP_AmbiguityEstimationTask::checkSatellitesConstellation(PPP_Filter& f) {
    int i = firstAmbiguity[0];
    int counts[4] = {0, 0, 0, 0};
    for (int n = 0; n < input->iteratorA.count; ++n) {
        mm::InterfaceAbstract& phase = *input->iteratorA.interfaces[n];
        if (n < input->iteratorB.count) {
            input->iteratorB.interfaces[n]->makeResiduals();
        }
        phase.makeResiduals();
        const int s = phase.systemType();
        counts[s] = phase.residuals.valid.count;
        mm::Residuals* fa = phase.floatAmbiguities;
        for (int k = 0; k < phase.residuals.capacity(); ++k) {
            const bool measured = (phase.residuals.status[k] & mm::Residuals::MEASURED) != 0;
            // The flag in the float ambiguity set is the record of which slots own a filter state;
            // losing it would shift the states that follow.
            const bool hadState = fa && (fa->status[k] & mm::Residuals::WIDE_LANE_PHASE);
            const int number = phase.svn(k);
            // Ages are kept for satellite numbers 1 to 64; others take part without one.
            uint16_t* age = number >= 1 && number <= 64 ? &resolution.ambiguityAge[s][number - 1] : nullptr;
            if (measured && hadState) {
                // After a phase bias reset the old ambiguity no longer holds for integer work, so
                // its variance is opened up again while the state keeps its place.
                if (settings->isInteger && (phase.residuals.status[k] & mm::Residuals::BIAS_RESET)) {
                    f.P(i, i) = ambiguityVariance0;
                }
                // Saturates, because a 16-bit age would otherwise wrap to 0 and make an old
                // ambiguity look new.
                if (age && *age != 65535) {
                    ++*age;
                }
                ++i;
            } else if (measured) {
                // The new state goes in at the slot's own place, not at the end, which preserves
                // the order the design rows rely on.
                f.insertVariable(i);
                f.P(i, i) = ambiguityVariance0;
                f.x(i, 0) = 0.0;
                if (age) {
                    *age = 1;
                }
                ++i;
            } else if (hadState) {
                // i isn't advanced, since the following state has just moved into this index.
                f.deleteVariable(i);
                removeFromResolution(s, k);
            }
        }
    }
    const int first = f.firstAmbiguity;
    firstAmbiguity[0] = first;
    for (int s = 1; s < 4; ++s) {
        // Running sum of the phase counts: from 9 with counts {8, 5, 0, 6} the starts are {9, 17,
        // 22, 22}. A system without satellites shares its start with the next one.
        firstAmbiguity[s] = firstAmbiguity[s - 1] + counts[s - 1];
    }
    if (dbi == 6666664) {
        for (int s = 0; s < 4; ++s) {
            std::printf("sys = %d, iAmb = %d, numSat = %d\n", s, firstAmbiguity[s], counts[s]);
        }
    }
    const int total = counts[0] + counts[1] + counts[2] + counts[3];
    // Four or five phases change the way updateModel() feeds the filter; fewer than four suppress
    // the measurement update.
    fewSatellites = total < 6;
    veryFewSatellites = total < 4;
    AmbiguityGroup const* fixedSet = countingFixedSet();
    for (int s = 0; s < 4; ++s) {
        alignCodeReplacement(s, fixedSet);
    }
}

// Replaces noisy code residuals with three-band phase residuals whose ambiguities are fixed. The
// phase still has an offset against the code common to the system, which is estimated as the mean
// difference over the satellites having all three values. Systems not marked in counters[0] are
// left alone.
void PPP_AmbiguityEstimationTask::alignCodeReplacement(int s, AmbiguityGroup const* fixedSet) {
    mm::InterfaceCombinations3* phase3 = input->phaseWideLaneIonoFree3[s];
    mm::InterfaceCombinations2* code = input->codeIonoFree[s];
    if (!((input->counters[0] >> s) & 1) || !fixedSet || !phase3 || !code) {
        return;
    }
    phase3->makeResiduals();
    mm::Residuals& W = phase3->residuals;
    mm::Residuals& C = code->residuals;
    mm::Residuals const& F = fixedSet->sets[s];
    const int n = std::min({W.capacity(), C.capacity(), F.capacity()});
    auto common = [&](int k) {
        return (W.status[k] & mm::Residuals::MEASURED) && (F.status[k] & mm::Residuals::FIXED) &&
               (C.status[k] & mm::Residuals::MEASURED);
    };
    int count = 0;
    double sum = 0.0;
    for (int k = 0; k < n; ++k) {
        if (common(k)) {
            ++count;
            sum += W.value[k] - F.value[k] - C.value[k];
        }
    }
    // Too few satellites give no reliable mean; leaving here also avoids a division by zero.
    if (count < minimumFixedForReplacement) {
        return;
    }
    for (int k = 0; k < n; ++k) {
        if (common(k)) {
            // Removes the satellite's ambiguity and the common offset. Example: phase 105.0,
            // ambiguity 2.0 and a mean offset of 3.0 give 100.0, to be compared with a code value
            // of, say, 100.1.
            W.value[k] -= sum / count + F.value[k];
            W.status[k] |= mm::Residuals::FIXED;
        }
    }
    for (int k = 0; k < n; ++k) {
        // The code is replaced only if the levelled phase lies within one combination wavelength
        // of it; a larger difference points to a wrong ambiguity, and the code value stays.
        if ((W.status[k] & mm::Residuals::FIXED) &&
            std::fabs(C.value[k] - W.value[k]) <= phase3->length.value) {
            C.value[k] = W.value[k];
            C.sigma[k] = W.sigma[k];
            C.status[k] |= mm::Residuals::FIXED;
        }
    }
}

// Follows millisecond jumps of the receiver clock. The clock state is in metres, and 299792.458 m
// is one light-millisecond; a difference above half of that moves the state by one millisecond
// towards the measured clock. Example: state 100 and clock 300000 give 299892.458. A clock of
// exactly 0 is not compared, and one call shifts by at most one millisecond.
double PPP_AmbiguityEstimationTask::checkMillisecondCorrection(double clock) {
    const double b = clock;
    double& x0 = filter.x(filter.clockIndex, 0);
    if (b != 0.0 && std::fabs(x0 - b) > 149896.229) {
        x0 += b < x0 ? -299792.458 : 299792.458;
    }
    return clock;
}

// Forms the rows of one interface and describes in M how they map to filter states. z points to
// the shared model vector, so the rows must be used before the next interface is formed.
void PPP_AmbiguityEstimationTask::formCodeMeasurementModel(mm::InterfaceAbstract& interface, MeasMatrix& M,
                                                           Matrix3*& z) {
    M.biasColumn = M.biasState = M.rowColumn = M.rowState = M.ambiguityColumn = M.ambiguityState = -1;
    model.formDesign = model.formVector = true;
    interface.form(model, false);
    z = &model.vector;
    // No usable satellite: updateModel() sees the empty vector and skips the system.
    if (model.design.nRow == 0) {
        M.denseColumns = 0;
        return;
    }
    M.denseColumns = model.design.nCol;
    // GPS is the reference and has no bias state; GLONASS, BeiDou and Galileo use states 5, 6 and
    // 7. The bias takes its coefficient from design column 0.
    static constexpr int kBiasState[4] = {-1, 5, 6, 7};
    const int s = interface.systemType();
    if (s >= 1 && s <= 3) {
        M.biasColumn = 0;
        M.biasState = kBiasState[s];
    }
}

// Same rows as for code, plus one ambiguity per row. With a system start of 17, row 3 belongs to
// state 20, which works because checkSatellitesConstellation() ordered the states that way.
void PPP_AmbiguityEstimationTask::formPhaseMeasurementModel(mm::InterfaceAbstract& interface, MeasMatrix& M,
                                                            Matrix3*& z) {
    formCodeMeasurementModel(interface, M, z);
    M.ambiguityColumn = 0;
    M.ambiguityState = firstAmbiguity[interface.systemType()];
}

void PPP_AmbiguityEstimationTask::updateModel(MeasMatrix const& M, Matrix3 const& z) {
    if (z.nRow == 0) {
        return;
    }
    // With fewer than six phases after the first epoch the same rows go through three updates with
    // different index arguments, and the parameter count drops from 7 to 4.
    if (fewSatellites && solution->epochCount >= 1) {
        filter.update(M, z, 8, 4);
        filter.update(M, z, 7, 6);
        filter.update(M, z, 5, 0);
        modelParameters = 4;
    } else if (settings->isModePPP || solution->epochCount == 0) {
        filter.update(M, z);
    } else {
        filter.update(M, z, 8, 8);
    }
}

// Does the filter work of one epoch. The states are matched to the satellites first, because both
// the prediction and the design rows depend on their number and order.
bool PPP_AmbiguityEstimationTask::updateMeasurements() {
    checkSatellitesConstellation(filter);
    AmbiguityTaskSettings const& st = *settings;
    // The first epoch has nothing to predict from and uses the starting state and covariance as
    // they are.
    if (solution->epochCount >= 1) {
        const double b = manager.receiver->clockError * types::SPEED_OF_LIGHT;
        if (dbi == 6666664) {
            std::printf("clockError = %f\n", b);
        }
        // Has to happen before the prediction, so that a clock jump isn't taken for an error of
        // the measurements.
        checkMillisecondCorrection(b);
        if (dbi == 6666664) {
            std::printf("deltaTime = %f, fstWindUp = %f, Kinematic = %d, L1 = %d\n", epochInterval,
                        phaseOffsetStep, st.isKinematic ? 1 : 0, st.UseL1only ? 1 : 0);
        }
        filter.predict(epochInterval, phaseOffsetStep, st.isKinematic, st.UseL1only, st.isModePPP,
                       st.isInteger, st.isSeeding && st.useKnownPos, fewSatellites);
    }
    modelParameters = 7;
    measurementCount = 0;
    if (dbi == 6666664) {
        printFilter(filter);
    }
    if (!veryFewSatellites) {
        MeasMatrix M(model.design);
        Matrix3* z = nullptr;
        for (int n = 0; n < input->iteratorB.count; ++n) {
            formCodeMeasurementModel(*input->iteratorB.interfaces[n], M, z);
            updateModel(M, *z);
            if (n < input->iteratorA.count) {
                // Overwrites the code rows in the shared model, so the row counts added below are
                // those of the phase alone.
                formPhaseMeasurementModel(*input->iteratorA.interfaces[n], M, z);
                updateModel(M, *z);
                measurementCount += z->nRow;
                solution->measurementCount += z->nRow;
            }
        }
    }
    if (dbi == 6666664) {
        printFilter(filter);
        // One-shot switch: the detailed print covers a single epoch.
        dbi = 0;
    }
    // Tried after the update, so it works on a filter that already contains this epoch.
    if (st.fastReconvergence && reconvergencePending) {
        tryFastReconvergence();
    }
    // A false result makes processEpoch() restart the whole estimation.
    return checkPosSolutionQuality();
}

}  // namespace pppTask
