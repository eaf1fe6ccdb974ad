/*
 * Runs an epoch-by-epoch filter whose states are clock (0), position correction (1 to 3),
 * troposphere (4), system biases (5 to 7) and, from index 9, one ambiguity per satellite. An epoch
 * goes through initialize(), updateMeasurements() and fillSolution(), in that order. The sets in
 * seeds record which satellites owned an ambiguity state after the last solution, and
 * firstAmbiguity tells where each system's block starts; both must agree with the filter's layout.
 * A failed epoch returns the filter to its starting state.
 */
#include "ztk/main/ztk/task/PPP_SelfSeedEngine.h"

#include <cmath>

#include "ztk/main/ztk/task/AmbiguityEstimation/Bootstrapping.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/TaskInterfaces.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/MelbourneWoubbenaProcessor.h"
#include "ztk/main/ztk/task/TaskTime.h"

namespace pppTask {

namespace {

void prepare(Matrix3& M) {
    M.contiguousReset(0, 0);
    M.reset(M.maxNRow, M.maxNCol);
}

void empty(mm::Residuals& r) {
    r.clear();
}

}  // namespace

ExcludedSatellites getExcluded(types::System) {
    return {};
}

// Returns the interface's system number and changes nothing in the interface.
int excludeWLIF(mm::InterfaceAbstract& interface) {
    return interface.systemType();
}

// The interfaces handed out by the manager belong to this object. Slots of systems without an
// interface are null, for which delete does nothing.
InputDataWL::~InputDataWL() {
    for (int s = 3; s >= 0; --s) {
        delete phaseIonoFree[s];
        delete wideLaneIonoFree[s];
        delete codeIonoFree[s];
    }
}

// The order matters: memAlloc() creates input, which the loop over the systems fills, and
// filterReset() comes after the seeds exist so that it empties them too. The output groups, the
// manager and the seed record are borrowed and must outlive the engine.
PPP_SelfSeedEngine::PPP_SelfSeedEngine(mm::MeasurementManager& m, InputConnectors in, OutputConnectors out,
                                       MelbourneWoubbenaProcessor const* mw)
    : manager(m), seedRecord(in.seed) {
    for (int g = 0; g < 4; ++g) {
        groups[g] = out.groups[g];
    }
    for (Matrix3* M : {&dirInfo, &dirGain, &dirState, &seedVector, &seedDesign}) {
        prepare(*M);
        workspaceMemory += M->memory();
    }
    modelMemory = model.design.memory() + model.vector.memory();
    filter.reset(9, 100500.0);
    kinematic = true;
    epochInterval = 1.0;
    memAlloc(m);
    for (int s = 0; s < 4; ++s) {
        MelbourneWoubbenaProcessor::SystemProcessorAveraging const* a = mw ? mw->averaging(s) : nullptr;
        if (!a) {
            continue;
        }
        // These are addresses of the processor's own sets, so the engine reads their current
        // contents each epoch and the processor must outlive it. With no processor the pointers
        // stay null and wideLaneSets() returns early.
        input->mwSets[0][s] = &a->averagedEWL;
        input->mwSets[1][s] = &a->fixedEWL;
        input->mwSets[2][s] = &a->averagedWL;
        input->mwSets[3][s] = &a->fixedWL;
        // The seed set gets the same satellite capacity as the wide-lane averages; with a capacity
        // of 0 the system has no seed set, which the other methods test for.
        const int n = a->averagedWL.capacity();
        if (n != 0) {
            seeds[s] = new mm::Residuals(n);
            memory += seeds[s]->allocated;
        }
    }
    if (allocated) {
        filterReset();
    }
    memory += modelMemory + workspaceMemory + filter.memory;
}

PPP_SelfSeedEngine::~PPP_SelfSeedEngine() {
    for (auto* s : seeds) {
        delete s;
    }
    delete input;
}

// Creates input and its interfaces once; later calls return at once. A system without a code
// interface gets no phase interface either, and the iterators are sized by the number of systems
// having both.
void PPP_SelfSeedEngine::memAlloc(mm::MeasurementManager& m) {
    if (allocated) {
        return;
    }
    input = new InputDataWL;
    int systems = 0;
    for (int s = 0; s < 4; ++s) {
        const auto sys = static_cast<types::System>(s);
        mm::InterfaceCombinations2* code =
            m.createInterface(sys, twoBandAccess(types::Combination::MELBOURNE_WUEBBENA), false);
        wholeSatellitePolicies(code, &mm::policy::makeCodeIonoFreeWithBiase);
        input->codeIonoFree[s] = code;
        if (!code) {
            continue;
        }
        mm::InterfaceCombinations2* phase =
            m.createInterface(sys, twoBandAccess(types::Combination::MELBOURNE_WUEBBENA), false);
        wholeSatellitePolicies(phase, &mm::policy::makePhaseIonoFreeWithBias);
        input->phaseIonoFree[s] = phase;
        if (!phase) {
            continue;
        }
        ++systems;
        // The wide-lane phase needs a third band. A system with two bands keeps its code interface
        // but adds no phase rows and no ambiguity states.
        if (m.system[s]->bands[2]) {
            mm::InterfaceCombinations3* wl = m.createInterface(sys, threeBandAccess(), false);
            wholeSatellitePolicies(wl, &mm::policy::makePhaseWideLaneIonoFreeWBiases_NoAmb);
            input->wideLaneIonoFree[s] = wl;
        }
    }
    memory += input->phaseIterator.memAlloc(systems, *m.receiver) +
              input->codeIterator.memAlloc(systems, *m.receiver);
    allocated = true;
}

// Brings the engine back to the state before its first solution: 9 states, no ambiguities, empty
// seeds and the receiver's own position. With solutionCount at 0, the next updateMeasurements()
// skips both the millisecond check and the prediction.
void PPP_SelfSeedEngine::filterReset() {
    filter.reset(9, 100500.0);
    epochInterval = 1.0;
    solutionCount = 0;
    position = manager.receiver->position;
    for (auto* s : seeds) {
        if (s) {
            empty(*s);
        }
    }
    // Index 9 for every system means that all ambiguity blocks are empty.
    for (int& f : firstAmbiguity) {
        f = 9;
    }
    clockVariance0 = 1e10;
    positionVariance0 = 2.9999999999999996;
    tropoVariance0 = 0.25;
    biasVariance0 = 10000.0;
    ambiguityVariance0 = 1e10;
    filter.initializeCovariation(clockVariance0, positionVariance0, tropoVariance0, biasVariance0);
    // The clock state is in metres: a receiver clock error of 0.001 s becomes 299792.458.
    filter.x(filter.clockIndex, 0) = manager.receiver->clockError * types::SPEED_OF_LIGHT;
}

void PPP_SelfSeedEngine::reset() {
    if (allocated) {
        filterReset();
    }
}

// Starts an epoch from a given clock in metres and, if p is not null, a given position; a null p
// keeps the present one. Returns false when the code measurements are too few, after the filter
// has been reset.
bool PPP_SelfSeedEngine::initializeEpoch(double clock, Vect3d const* p) {
    if (p) {
        position = *p;
    }
    // This loop sees the phase iterator as the previous epoch left it, because initialize()
    // refills it further down.
    for (int n = 0; n < input->phaseIterator.count; ++n) {
        const int s = input->phaseIterator.interfaces[n]->systemType();
        if (seeds[s]) {
            empty(*seeds[s]);
        }
    }
    filter.initializeCovariation(clockVariance0, positionVariance0, tropoVariance0, biasVariance0);
    filter.x(filter.clockIndex, 0) = clock;
    epochInterval = input->epochInterval = 0.0;
    filter.flag = true;
    initialize();
    const bool ok = updateMeasurements();
    if (ok) {
        fillSolution();
    } else if (allocated) {
        filterReset();
    }
    return ok;
}

// Carries the state forward by steps computed elsewhere; the time argument is ignored. The
// displacement goes into position and not into states 1 to 3, which are corrections relative to
// position. When the engine is not kinematic, just the two clock-like states move.
void PPP_SelfSeedEngine::predict(double, Vect3d const& d, double clockStep, double phaseOffsetStep,
                                 Matrix3 const* covariance) {
    filter.x(filter.clockIndex, 0) += clockStep;
    filter.x(filter.phaseOffsetIndex, 0) += phaseOffsetStep;
    if (!kinematic) {
        return;
    }
    position = position + d;
    if (covariance) {
        dirInfo.reset(3, 3);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                dirInfo(i, j) = (*covariance)(i, j);
                // Rows and columns 1 to 3 of P belong to the position correction, so the
                // displacement's 3 by 3 covariance is added there.
                filter.P(1 + i, 1 + j) += dirInfo(i, j);
            }
        }
    }
}

// Processes one epoch, dt after the last. The two outputs are written on success alone, so after
// false the caller still holds its old values. The variance is the sum over the three axes: 0.01,
// 0.01 and 0.04 give 0.06.
bool PPP_SelfSeedEngine::run(double dt, Vect3d& positionOut, double& variance) {
    epochInterval = input->epochInterval = dt;
    initialize();
    const bool ok = updateMeasurements();
    if (ok) {
        fillSolution();
        positionOut = position;
        variance = filter.P(1, 1) + filter.P(2, 2) + filter.P(3, 3);
    } else if (allocated) {
        filterReset();
    }
    return ok;
}

// Switches a system to other signals and drops its ambiguities, which belonged to the old ones.
// Expects at least two entries in signals; the third band of the wide-lane interface keeps its
// kind.
void PPP_SelfSeedEngine::systemReset(types::System s, types::Signal const* signals) {
    if (solutionCount > 0 && seeds[s]) {
        mm::Residuals& seed = *seeds[s];
        for (int k = 0; k < seed.capacity(); ++k) {
            if (seed.status[k] & mm::Residuals::WIDE_LANE_PHASE) {
                // The index stays the same for each deletion, because removing a state moves the
                // following ones down by one.
                filter.deleteVariable(firstAmbiguity[s]);
            }
        }
        empty(seed);
        if (s < 3) {
            // The block length is taken before the loop changes firstAmbiguity[s + 1]. With starts
            // 9, 14, 20, 20 and s = 1, it is 6 and the starts become 9, 14, 14, 14.
            const int d = firstAmbiguity[s + 1] - firstAmbiguity[s];
            for (int t = s + 1; t < 4; ++t) {
                firstAmbiguity[t] -= d;
            }
        }
    }
    for (mm::InterfaceAbstract* i : {static_cast<mm::InterfaceAbstract*>(input->codeIonoFree[s]),
                                     static_cast<mm::InterfaceAbstract*>(input->phaseIonoFree[s])}) {
        if (auto* c = static_cast<mm::InterfaceCombinations2*>(i)) {
            c->access.kind[0] = signals[0];
            c->access.kind[1] = signals[1];
        }
    }
    if (mm::InterfaceCombinations3* wl = input->wideLaneIonoFree[s]) {
        wl->access.kind[0] = signals[0];
        wl->access.kind[1] = signals[1];
    }
}

// Refills both iterators and computes the geometry at the current position; it has to run before
// updateMeasurements(), which walks these iterators. Systems are added in ascending order, and the
// ambiguity blocks in the filter follow that same order.
void PPP_SelfSeedEngine::initialize() {
    for (mm::MeasurementIterator* it : {&input->phaseIterator, &input->codeIterator}) {
        it->count = 0;
        for (auto*& sys : it->systems) {
            sys = nullptr;
        }
    }
    for (int s = 0; s < 4; ++s) {
        if (mm::InterfaceCombinations2* code = input->codeIonoFree[s]) {
            code->parameters(2)->sigmaRangeZenith = 0.0;
            input->codeIterator << *code;
        }
        if (mm::InterfaceCombinations3* wl = input->wideLaneIonoFree[s]) {
            // BeiDou and Galileo take their own combination sigma; 0 lets the builder derive it.
            wl->parameters(3)->sigmaPhaseZenith =
                s == types::BEIDOU ? 0.6326 : (s == types::GALILEO ? 0.4217 : 0.0);
            input->phaseIterator << *wl;
        }
    }
    model.formVector = true;
    input->phaseIterator.updateGeometry(position);
    input->codeIterator.updateGeometry(position);
}

// Matches the ambiguity states to the satellites measured now. The index i walks through the
// states in system and satellite order while the old seeds tell who owned one. With satellites 3
// and 7 before and 3 and 5 now, state 9 is kept for 3, a new state 10 is inserted for 5, and the
// state of 7, pushed to 11, is deleted.
void PPP_SelfSeedEngine::checkSatellitesConstellation(PPP_Filter& f) {
    int i = firstAmbiguity[0];
    int counts[4] = {0, 0, 0, 0};
    for (int n = 0; n < input->phaseIterator.count; ++n) {
        mm::InterfaceAbstract& phase = *input->phaseIterator.interfaces[n];
        const int s = phase.systemType();
        if (input->codeIonoFree[s]) {
            input->codeIonoFree[s]->makeResiduals();
        }
        phase.makeResiduals();
        counts[s] = phase.residuals.valid.count;
        mm::Residuals* seed = seeds[s];
        for (int k = 0; k < phase.residuals.capacity(); ++k) {
            const unsigned short m = phase.residuals.status[k];
            const bool measured = (m & mm::Residuals::MEASURED) != 0;
            const bool had =
                seed && k < seed->capacity() && (seed->status[k] & mm::Residuals::WIDE_LANE_PHASE);
            if (measured && !had) {
                f.insertVariable(i);
                // A new ambiguity starts at 0 with a huge variance, so the first phase measurement
                // determines it.
                f.P(i, i) = ambiguityVariance0;
                f.x(i, 0) = 0.0;
                ++i;
            } else if (measured) {
                if (m & mm::Residuals::BIAS_RESET) {
                    // After a bias reset the state keeps its place and value, but the added
                    // variance lets the new phase override the old estimate.
                    f.P(i, i) += ambiguityVariance0;
                }
                ++i;
            } else if (had) {
                // Here i does not advance, since the next satellite's state has just moved into
                // this index.
                f.deleteVariable(i);
            }
        }
    }
    // The block starts are rebuilt from the valid counts: 5, 6, 0 and 4 satellites give 9, 14, 20
    // and 20.
    firstAmbiguity[0] = 9;
    for (int s = 1; s < 4; ++s) {
        firstAmbiguity[s] = firstAmbiguity[s - 1] + counts[s - 1];
    }
}

double PPP_SelfSeedEngine::checkMillisecondCorrection(double clock) {
    double& x0 = filter.x(filter.clockIndex, 0);
    if (std::fabs(x0 - clock) > 149896.229) {
        x0 += clock < x0 ? -299792.458 : 299792.458;
    }
    return clock;
}

// Updates the filter with the code rows of each system and then the phase rows. The ambiguity
// states are matched first, so that the rows formed later meet the right columns. The updates are
// applied even when the result is false, which is why the callers then reset the filter.
bool PPP_SelfSeedEngine::updateMeasurements() {
    checkSatellitesConstellation(filter);
    if (solutionCount > 0) {
        checkMillisecondCorrection(manager.receiver->clockError * types::SPEED_OF_LIGHT);
        filter.predict(epochInterval, 0.0, true, false, true, false, false, false);
    }
    // Counts spare code rows: 5 pay for clock, position and troposphere, and each further system
    // with rows pays one for its bias. Systems with 4 and 3 rows give -5 + 4 + 2 = 1, enough; a
    // single system with 4 rows gives -1. Phase rows do not count, as each brings its own
    // ambiguity.
    int a = -5, systems = 0;
    for (int n = 0; n < input->codeIterator.count; ++n) {
        formCodeMeasurementModel(*input->codeIterator.interfaces[n], seedDesign, seedVector, false);
        const int r = seedDesign.nRow;
        if (r > 0) {
            filter.update(seedDesign, seedVector);
            ++systems;
            a += r - (systems > 1 ? 1 : 0);
        }
    }
    for (int n = 0; n < input->phaseIterator.count; ++n) {
        formPhaseMeasurementModel(*input->phaseIterator.interfaces[n], seedDesign, seedVector, false);
        if (seedDesign.nRow > 0) {
            filter.update(seedDesign, seedVector);
        }
    }
    return a >= 0;
}

// Turns an interface's weighted rows into filter rows. Model columns 0 to 4 go to the states of
// the same index, and with append the rows go below those already in H and z.
void PPP_SelfSeedEngine::formModel(mm::InterfaceAbstract& interface, Matrix3& H, Matrix3& z, bool append,
                                   bool phase) {
    if (!append) {
        H.reset(0, H.nCol);
        z.reset(0, 1);
    }
    model.formDesign = model.formVector = true;
    model.firstColumn = 0;
    model.hasTroposphere = true;
    model.weighted = true;
    interface.form(model, false);
    const int n = model.design.nRow;
    const int first = append ? H.nRow : 0;
    if (append) {
        H.addRows(n);
        z.addRows(n);
    } else {
        H.reset(n, filter.size);
        z.reset(n, 1);
    }
    if (n == 0) {
        return;
    }
    // System 0 defines the common clock and so has no bias state; for the others the clock
    // coefficient is repeated in the column of their bias.
    static constexpr int kBias[4] = {-1, 5, 6, 7};
    const int s = interface.systemType();
    mm::Residuals const& r = interface.residuals;
    for (int row = 0; row < n; ++row) {
        for (int c = 1; c <= 4; ++c) {
            H(first + row, c) = model.design(row, c);
        }
        H(first + row, 0) = model.design(row, 0);
        if (kBias[s] >= 0) {
            H(first + row, kBias[s]) = model.design(row, 0);
        }
        z(first + row, 0) = model.vector(row, 0);
        if (phase && firstAmbiguity[s] + row < filter.size) {
            // The rows are already divided by their sigmas, so the ambiguity's coefficient is 1 /
            // sigma: a sigma of 0.5 gives 2. Row number and state offset correspond because both
            // follow the order of the valid list.
            H(first + row, firstAmbiguity[s] + row) = 1.0 / r.sigma[r.valid[row]];
        }
    }
}

void PPP_SelfSeedEngine::formCodeMeasurementModel(mm::InterfaceAbstract& interface, Matrix3& H, Matrix3& z,
                                                  bool append) {
    formModel(interface, H, z, append, false);
}

void PPP_SelfSeedEngine::formPhaseMeasurementModel(mm::InterfaceAbstract& interface, Matrix3& H, Matrix3& z,
                                                   bool append) {
    formModel(interface, H, z, append, true);
}

// Publishes a successful epoch: moves the correction into position, rebuilds the seeds from the
// filter and fills the output groups. The seeds written here are what the next
// checkSatellitesConstellation() compares with.
void PPP_SelfSeedEngine::fillSolution() {
    position = position + Vect3d(filter.x(1, 0), filter.x(2, 0), filter.x(3, 0));
    // The correction is now part of position; left in the state, it would be applied a second
    // time.
    filter.x(1, 0) = filter.x(2, 0) = filter.x(3, 0) = 0.0;
    const int t = timeOfDay(manager.receiver->epochTime);
    for (AmbiguityGroup* g : groups) {
        if (g) {
            for (auto& r : g->sets) {
                empty(r);
            }
            g->time = t;
            g->flag = 0;
        }
    }
    input->phaseIterator.updateGeometry(position);
    int offset = 0;
    for (int n = 0; n < input->phaseIterator.count; ++n) {
        mm::InterfaceAbstract& phase = *input->phaseIterator.interfaces[n];
        const int s = phase.systemType();
        mm::Residuals const& used = phase.residuals;
        if (mm::Residuals* seed = seeds[s]) {
            empty(*seed);
            for (int k = 0; k < used.valid.count; ++k) {
                const int L = used.valid[k];
                // Ambiguities lie in the filter in iterator order, then valid order. offset holds
                // the satellites of the systems already passed, so with 5 of them the next system
                // starts at state 14.
                const int state = 9 + offset + k;
                if (state < filter.size && L < seed->capacity()) {
                    seed->add(L, filter.x(state, 0), std::sqrt(filter.P(state, state)),
                              mm::Residuals::WIDE_LANE_PHASE);
                }
            }
            seed->flags.assign(seed->valid.count ? mm::Residuals::WIDE_LANE_PHASE : 0);
            if (groups[0]) {
                groups[0]->sets[s] = *seed;
            }
            wideLaneSets(s);
        }
        offset += used.valid.count;
    }
    ++solutionCount;
}

// Groups 2, 3 and 1 of system s from the float ambiguities and the fixed extra-wide lanes.
void PPP_SelfSeedEngine::wideLaneSets(int s) {
    // A float ambiguity is modelled as V * extra-wide lane + W * wide lane. Subtracting the fixed
    // extra-wide part yields the float wide lane, which is then fixed by bootstrapping and put
    // back into the sum.
    mm::Residuals const* q = input->mwSets[1][s];
    mm::Residuals const& seed = *seeds[s];
    if (!q || !groups[2] || !groups[3] || !groups[1]) {
        // On this return the three groups that are present stay empty, since fillSolution()
        // cleared them; group 0 has already been filled.
        return;
    }
    mm::SystemData const& sd = *manager.system[s];
    if (!sd.bands[0] || !sd.bands[1] || !sd.bands[2]) {
        return;
    }
    mm::Residuals& J = groups[2]->sets[s];
    mm::Residuals& M = groups[3]->sets[s];
    mm::Residuals& Q = groups[1]->sets[s];
    auto coefficients = [&](int j, double& V, double& W) {
        const double l0 = sd.bands[0]->waveLength.at(j), l1 = sd.bands[1]->waveLength.at(j),
                     l2 = sd.bands[2]->waveLength.at(j);
        // Wavelengths of 0.2, 0.25 and 0.3 give b = 1.2 and rho = 1.25, hence V = -3 and W = 3.
        // They are read per satellite, so satellites may differ in frequency.
        const double b = l2 / l1, rho = l1 / l0;
        V = l1 * b / ((b - 1.0) * (1.0 - rho * b));
        W = l0 * (rho / (rho - 1.0)) * (rho * b / (rho * b - 1.0));
    };
    const int n = std::min({J.capacity(), seed.capacity(), q->capacity()});
    int reference = -1;
    double best = 0.0;
    for (int j = 0; j < n; ++j) {
        if (!(seed.status[j] & mm::Residuals::WIDE_LANE_PHASE) || !(q->status[j] & mm::Residuals::FIXED)) {
            continue;
        }
        double V, W;
        coefficients(j, V, W);
        // With V = -3, W = 3, a float ambiguity of 6.3 and an extra-wide lane of 2, the wide lane
        // is (6.3 + 6) / 3 = 4.1.
        J.value[j] = (seed.value[j] - V * q->value[j]) / W;
        J.sigma[j] = std::hypot(seed.sigma[j], V * q->sigma[j]) / std::fabs(W);
        J.status[j] |= mm::Residuals::WIDE_LANE_PHASE;
        const double e = sd.satellites.satellites[j].sinElevation;
        if (e > best) {
            best = e;
            reference = j;
        }
    }
    // The highest satellite goes to the front of the valid list as the reference and the rest
    // follow in ascending order: 4, 9 and 12 with 9 highest become 9, 4, 12.
    J.valid.clear();
    if (reference >= 0) {
        J.valid.push(reference);
    }
    for (int j = 0; j < n; ++j) {
        if (j != reference && (J.status[j] & mm::Residuals::WIDE_LANE_PHASE)) {
            J.valid.push(j);
        }
    }
    J.flags.assign(J.valid.count ? mm::Residuals::WIDE_LANE_PHASE : 0);
    // Fixing works on a copy, so group 2 keeps the float values while group 3 receives the fixed
    // ones.
    M = J;
    // Without a reference the differences have nothing to refer to.
    if (reference >= 0 && M.valid.count >= 2) {
        bootstrapping::standard2native(M);
        bootstrapping::fixBootstrapping_NativeRepresentation(M);
        bootstrapping::native2standard(M);
    }
    for (int j = 0; j < std::min(n, Q.capacity()); ++j) {
        if (!(M.status[j] & mm::Residuals::FIXED) || !(q->status[j] & mm::Residuals::FIXED)) {
            continue;
        }
        double V, W;
        coefficients(j, V, W);
        // Continuing the example, a wide lane fixed to 4 gives -3 * 2 + 3 * 4 = 6. Satellites
        // lacking either fix were skipped, so this set holds no half-fixed values.
        Q.add(j, V * q->value[j] + W * M.value[j], std::hypot(W * M.sigma[j], V * q->sigma[j]),
              mm::Residuals::FIXED);
    }
    Q.flags.assign(Q.valid.count ? mm::Residuals::FIXED : 0);
}

// Feeds another estimate of the first 8 states into the filter as 8 measurement rows. A record
// that is absent, flagged or of another time of day is ignored.
void PPP_SelfSeedEngine::receiveSeed() {
    const int t = timeOfDay(manager.receiver->epochTime);
    if (!seedRecord || seedRecord->flag != 0 || seedRecord->time != t) {
        return;
    }
    seedDesign.reset(8, filter.size);
    seedVector.reset(8, 1);
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 8; ++j) {
            seedDesign(i, j) = seedRecord->information(i, j);
        }
        seedVector(i, 0) = seedRecord->state(i, 0);
    }
    // The record's corrections refer to its own position, so its right-hand side is moved to this
    // engine's position: a coefficient of 2 and an offset of 0.5 add 1. Column i + 1 is read down
    // to its diagonal, as for an upper triangular matrix.
    const Vect3d d = seedRecord->position - position;
    const double delta[3] = {d.x, d.y, d.z};
    for (int i = 0; i < 3; ++i) {
        for (int r = 0; r <= i + 1; ++r) {
            seedVector(r, 0) += delta[i] * seedDesign(r, i + 1);
        }
    }
    // The seed rows cover clock, position, troposphere and system biases, so restrict() brackets
    // the update to leave out the states from 8 on.
    filter.restrict(8);
    filter.update(seedDesign, seedVector);
    filter.restrict(filter.size);
    position = position + Vect3d(filter.x(1, 0), filter.x(2, 0), filter.x(3, 0));
    filter.x(1, 0) = filter.x(2, 0) = filter.x(3, 0) = 0.0;
}

// Turns the interfaces' residuals into post-fit ones in place, using the filter's current states.
// The raw residuals are overwritten, and the receiver data are moved to the engine's position as
// well.
void PPP_SelfSeedEngine::logResiduals() {
    mm::ReceiverData& rec = *manager.receiver;
    rec.update(position);
    static constexpr int kBias[4] = {-1, 5, 6, 7};
    for (int s = 0; s < 4; ++s) {
        mm::InterfaceCombinations2* code = input->codeIonoFree[s];
        mm::InterfaceCombinations3* wl = input->wideLaneIonoFree[s];
        mm::InterfaceCombinations2* phase = input->phaseIonoFree[s];
        if (!code || !wl || !phase) {
            continue;
        }
        code->makeResiduals();
        wl->makeResiduals();
        phase->makeResiduals();
        const double clock = filter.x(0, 0) + (kBias[s] >= 0 ? filter.x(kBias[s], 0) : 0.0);
        for (int k = 0; k < phase->residuals.capacity(); ++k) {
            const bool both = phase->residuals.status[k] && wl->residuals.status[k];
            // This difference must be taken before the wide-lane residual is reduced below;
            // satellites missing in either set get 0.
            phase->residuals.value[k] = both ? wl->residuals.value[k] - phase->residuals.value[k] : 0.0;
            const double tropo = filter.x(4, 0) * code->tropoWetMappingFunction(k);
            code->residuals.value[k] -= clock + tropo;
            wl->residuals.value[k] -=
                clock + tropo + (seeds[s] && k < seeds[s]->capacity() ? seeds[s]->value[k] : 0.0);
        }
    }
}

}  // namespace pppTask
