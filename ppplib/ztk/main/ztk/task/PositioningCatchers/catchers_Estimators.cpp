/*
 * Supplies the parts in which the code, fixed-phase and delta-phase solutions differ, on top of
 * the solve they share. For each epoch initialize fills the iterator from the masks and clears the
 * epoch's results, then estimate sets the starting values and starts the solve with its number of
 * unknowns. The other overrides correct residuals, shape the normal equations and carry the solved
 * vector into the solution. The unknowns are ordered clock, x, y, z in the first two and wind-up,
 * clock, x, y, z in delta phase.
 */
#include "ztk/main/ztk/task/PositioningCatchers/catchers_Estimators.h"

namespace catchers {

namespace {

// Position correction and clock of a solve whose unknowns begin with clock, x, y, z.
void takeClockAndPosition(Solution& s, Matrix3 const& x, Vect3d& dp) {
    // x is a correction: position and clock add up over the iterations, while dPos keeps the
    // latest step.
    dp = Vect3d(x(1, 0), x(2, 0), x(3, 0));
    s.dPos = dp;
    s.position += dp;
    s.clockError += x(0, 0);
}

}  // namespace

void fillIterator(InputData& in, ProcessorSettings const& s, bool clearCombinationParameters) {
    mm::MeasurementIterator& it = in.iterator;
    it.count = 0;
    for (auto*& system : it.systems) {
        system = nullptr;
    }
    for (int sys = 0; sys < 4; ++sys) {
        for (int k = 0; k < 6; ++k) {
            // Bit k selects slot k: a mask of 5 takes slots 0 and 2. A selected slot without an
            // interface is passed over.
            if ((s.measurementMask[sys] >> k & 1) && in.measurements[sys][k]) {
                it << *in.measurements[sys][k];
            }
        }
        for (int k = 0; k < 7; ++k) {
            mm::InterfaceCombinations2* c = in.combinations[sys][k];
            if ((s.combinationMask[sys] >> k & 1) && c) {
                if (clearCombinationParameters) {
                    *c->parameters_[2] = mm::MeasurementParameters{0.0, 0.0, 0, 0.0, nullptr, nullptr};
                }
                it << *c;
            }
        }
    }
}

// Code.

bool CodeProcessor::initialize() {
    fillIterator(*input, *settings, true);
    solution->clearEpoch();
    return true;
}

bool CodeProcessor::estimate() {
    Solution& s = *solution;
    s.clockError = 0.0;
    if (input->iterator.clockError) {
        input->iterator.setClockError(0.0);
    }
    s.valid = false;
    for (double& o : offsets) {
        o = 0.0;
    }
    snoopDrops = 0;
    return solve(4);
}

bool CodeProcessor::hasAnomaly() {
    // Called first, so the base test runs even when anomaly testing is off and only its verdict is
    // dropped.
    const bool failed = Processor::hasAnomaly();
    return settings->anomalyTestEnabled && failed;
}

bool CodeProcessor::adjust(mm::InterfaceAbstract& i, int j) {
    // Interface 0 opens a new pass, so the map is cleared here; an entry left at -1 means that no
    // interface holds that place.
    if (j == 0) {
        for (int& k : inUse) {
            k = -1;
        }
    }
    // Beyond three offsets the shared solve has no room: the interface stays out.
    if (j > MAX_OFFSETS) {
        return false;
    }
    mm::MeasurementIterator const& it = input->iterator;
    int k = 0;
    while (k < it.count && it.interfaces[k] != &i) {
        ++k;
    }
    inUse[j] = k;
    // Interface 0 defines the clock and has no offset. Offsets are stored by iterator position k
    // and not by j, because j shifts when an earlier interface drops out between iterations.
    i.residuals += -(solution->clockError + (j >= 1 ? offsets[k] : 0.0));
    return true;
}

void CodeProcessor::addUnknowns(int j) {
    if (j < 1) {
        return;
    }
    Matrix3& N = workspace->normal;
    Matrix3& b = workspace->rhs;
    Matrix3 const& A = workspace->model.design;
    Matrix3 const& y = workspace->model.vector;
    // The offset of interface j gets row 3 + j, so j = 1 extends a 4 x 4 matrix to 5 x 5. Its
    // design column equals the clock column for this interface's rows and is zero elsewhere, so
    // the clock coefficient a0 forms all products. The sums rely on the added row and column
    // starting at zero.
    const int u = 3 + j;
    N.addRows(1);
    N.addCols(1);
    b.addRows(1);
    for (int r = 0; r < A.nRow; ++r) {
        const double a0 = A(r, 0);
        N(u, u) += a0 * a0;
        for (int c = 0; c < 4; ++c) {
            N(u, c) += a0 * A(r, c);
        }
        b(u, 0) += a0 * y(r, 0);
    }
}

void CodeProcessor::condition() {
    Solution& s = *solution;
    s.numVariables = workspace->normal.nRow;
    // The matrix size includes the offsets: 12 measurements with one offset leave 12 - 5 = 7.
    s.degreesOfFreedom = s.numMeasurements - s.numVariables;
}

bool CodeProcessor::update(Matrix3 const& x, Vect3d& dp) {
    takeClockAndPosition(*solution, x, dp);
    const int n = input->iterator.count < 24 ? input->iterator.count : 24;
    bool used[24] = {};
    for (int j = 1; j < x.nRow - 3; ++j) {
        if (inUse[j] >= 0) {
            offsets[inUse[j]] += x(3 + j, 0);
            used[inUse[j]] = true;
        }
    }
    for (int k = 0; k < n; ++k) {
        // An offset not solved this time is cleared, so a stale value cannot return when its
        // interface comes back into use.
        if (!used[k]) {
            offsets[k] = 0.0;
        }
    }
    return true;
}

void CodeProcessor::finalize() {
    // The snooping step reads the offsets at rows 3 + j of the state.
    Solution& s = *solution;
    s.state.reset(s.numVariables, 1);
    s.state(0, 0) = s.clockError;
    s.state(1, 0) = s.position.x;
    s.state(2, 0) = s.position.y;
    s.state(3, 0) = s.position.z;
    for (int j = 1; 3 + j < s.numVariables; ++j) {
        s.state(3 + j, 0) = inUse[j] >= 0 ? offsets[inUse[j]] : 0.0;
    }
}

void CodeProcessor::removeSolutionTerms(mm::InterfaceAbstract& i, int j) {
    Solution const& s = *solution;
    // Reads the offset from state and not from offsets, because dropped deletes state rows and so
    // keeps them in step with the new numbering.
    i.residuals += -(s.clockError + (j >= 1 && 3 + j < s.state.nRow ? s.state(3 + j, 0) : 0.0));
}

void CodeProcessor::snoopCoefficients(Matrix3 const& design, int r, int j, Matrix3& a) const {
    for (int c = 0; c < a.nRow; ++c) {
        a(c, 0) = c < 4 ? design(r, c) : 0.0;
    }
    // The factor keeps the columns of interfaces dropped since the solve.
    const int u = 3 + j + snoopDrops;
    if (j >= 1 && u < a.nRow) {
        a(u, 0) = design(r, 0);
    }
}

void CodeProcessor::dropped(int j) {
    Solution& s = *solution;
    if (j >= 1 && 3 + j < s.state.nRow) {
        s.state.delRow(3 + j);
        --s.numVariables;
        ++snoopDrops;
    }
}

void CodeProcessor::applyChange(Matrix3 const& delta) {
    Solution& s = *solution;
    s.position += Vect3d(delta(1, 0), delta(2, 0), delta(3, 0));
    s.clockError += delta(0, 0);
}

// Fixed phase.

bool PhaseProcessor::initialize() {
    ProcessorSettings& p = *settings;
    for (int sys = 0; sys < 2; ++sys) {
        // Set anew for each epoch, so these two systems use combinations and no single bands,
        // whatever the caller chose; other combination bits are kept.
        p.measurementMask[sys] = 0;
        p.combinationMask[sys] |= 2;
    }
    fillIterator(*input, p, false);
    solution->clearEpoch();
    return true;
}

bool PhaseProcessor::estimate() {
    Solution& s = *solution;
    s.clockError = input->iterator.clockError ? *input->iterator.clockError : 0.0;
    s.valid = false;
    return solve(4);
}

// The fixed-phase residuals carry the whole receiver clock, and the solve corrects the running clock, so
// the running clock comes off first (as the data-snooping step takes it off too).
bool PhaseProcessor::adjust(mm::InterfaceAbstract& i, int) {
    i.residuals += -solution->clockError;
    return true;
}

bool PhaseProcessor::update(Matrix3 const& x, Vect3d& dp) {
    takeClockAndPosition(*solution, x, dp);
    if (input->iterator.clockError) {
        input->iterator.setClockError(solution->clockError);
    }
    return true;
}

void PhaseProcessor::finalize() {
    solution->numVariables = 4;
    storeState(workspace->rhs);
}

void PhaseProcessor::applyChange(Matrix3 const& delta) {
    Solution& s = *solution;
    s.position += Vect3d(delta(1, 0), delta(2, 0), delta(3, 0));
    s.clockError += delta(0, 0);
}

// Delta phase.

bool VelocityProcessor::initialize() {
    fillIterator(*input, *settings, false);
    solution->clearEpoch();
    solution->clockError = 0.0;
    solution->windUp = 0.0;
    return true;
}

bool VelocityProcessor::estimate() {
    Solution& s = *solution;
    s.clockError = input->iterator.clockError ? *input->iterator.clockError : 0.0;
    s.valid = false;
    return solve(5);
}

void VelocityProcessor::condition() {
    Matrix3& N = workspace->normal;
    // A wind-up that cannot be told from the clock change is pinned.
    if (!canObserveClockAndWindUp(N)) {
        // Wind-up is unknown 0. Raising its diagonal, say from 4 to 4000, pulls it towards zero,
        // and the pin counts as one more degree of freedom.
        N(0, 0) *= 1000.0;
        solution->degreesOfFreedom += 1;
    }
}

bool VelocityProcessor::update(Matrix3 const& x, Vect3d& dp) {
    Solution& s = *solution;
    dp = Vect3d(x(2, 0), x(3, 0), x(4, 0));
    if (dp.norm2() > VelocityProcessor::MAX_DISPLACEMENT) {
        // Returns before anything is stored, so a refused solve leaves position, clock and wind-up
        // unchanged.
        return false;
    }
    s.dPos = dp;
    s.position += dp;
    // Clock and wind-up are replaced by each solve, while the position accumulates.
    s.clockError = x(1, 0);
    s.windUp = x(0, 0);
    s.numVariables = 5;
    return true;
}

void VelocityProcessor::finalize() {
    storeState(workspace->rhs);
}

}  // namespace catchers
