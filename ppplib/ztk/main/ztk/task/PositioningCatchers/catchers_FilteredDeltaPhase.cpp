/*
 * Estimates the displacement between epochs in four ways that carry knowledge from one epoch to
 * the next: scalar filters behind the least squares, a Kalman prediction used as a prior, a weak
 * prior from the last solution, and a Kalman filter that replaces the least squares. The unknowns
 * are wind-up, clock and three displacement components, Cartesian in the first and last way and
 * north, east, up in the others. Where epochsProcessed is tested, it separates the first epoch,
 * which has nothing to build on, from later ones.
 */
#include "ztk/main/ztk/task/PositioningCatchers/catchers_FilteredDeltaPhase.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "statistics/rtkmath.h"

namespace catchers {

namespace {

constexpr double kLightSpeed = 299792458.0;
// Half a millisecond of light travel: beyond it a clock difference between epochs is a millisecond step.
constexpr double kHalfMillisecond = 149896.229;

double receiverClock(InputData const& in) {
    return in.iterator.clockError ? *in.iterator.clockError : 0.0;
}

void clearMotion(Solution& s) {
    s.dPos = Vect3d(0.0, 0.0, 0.0);
    s.localDPos[0] = s.localDPos[1] = s.localDPos[2] = 0.0;
    s.clockError = 0.0;
    s.windUp = 0.0;
}

// The wind-up is pinned when fewer than two interfaces take part.
void pinWindUp(Matrix3& N, Solution& s, int inUse) {
    if (inUse < 2) {
        N(0, 0) *= 1000.0;
        s.degreesOfFreedom += 1;
    }
}

// Diagonal pseudo-measurements W * unknown = W * value of the five unknowns.
void addPrior(Matrix3& N, Matrix3& b, Matrix3 const& W, Matrix3 const& value, Solution& s) {
    // value has to arrive already multiplied by its weight, since these terms alone solve to value
    // / W.
    for (int i = 0; i < 5; ++i) {
        N(i, i) += W(i, i) * W(i, i);
        b(i, 0) += W(i, i) * value(i, 0);
    }
    s.numMeasurements += 5;
    s.degreesOfFreedom += 5;
}

void copyFilter(SequentialKalmanFilter& to, SequentialKalmanFilter const& from) {
    to.size = from.size;
    to.P = from.P;
    to.x = from.x;
    to.sumRes = from.sumRes;
    to.restrictBegin = from.restrictBegin;
    to.restrictEnd = from.restrictEnd;
}

}  // namespace

double clockJumpCorrection(double previous, double current, double estimate) {
    // Clocks are in metres. A step from 0 to 299792.458 gives a diff of -299792.458 and, with
    // estimate 0, a result of +299792.458. Beyond the threshold only the sign of the diff matters,
    // so the correction is one millisecond however large the step; a diff of exactly half a
    // millisecond still gives 0.
    const double diff = previous - current;
    if (std::fabs(diff) <= kHalfMillisecond) {
        return 0.0;
    }
    const double sign = diff > 0.0 ? 1.0 : -1.0;
    return -sign * (1.0 - estimate / kLightSpeed) * 0.001 * kLightSpeed;
}

// Rate-filtered least squares.

VelocityProcessorFilter::VelocityProcessorFilter() {
    debugCode = 0;
    filteredDelta.reset(5, 1);
}

bool VelocityProcessorFilter::initialize() {
    VelocityProcessor::initialize();
    // The five scalar filters are not reset here; they carry over from epoch to epoch.
    clearMotion(*solution);
    return true;
}

bool VelocityProcessorFilter::estimate() {
    solution->clockError = receiverClock(*input);
    solution->valid = false;
    return solve(5);
}

void VelocityProcessorFilter::condition() {
    pinWindUp(workspace->normal, *solution, input->iterator.count == 0 ? 0 : interfacesInUse());
}

bool VelocityProcessorFilter::update(Matrix3 const& x, Vect3d& dp) {
    if (!VelocityProcessor::update(x, dp)) {
        return false;
    }
    // The state must be stored first, because filterLSMSolution reads it and its covariance. The
    // position has already moved by the unfiltered step; only dPos takes the filtered one.
    storeState(x);
    solution->dPos = filterLSMSolution(workspace->normal);
    return true;
}

Vect3d VelocityProcessorFilter::filterLSMSolution(Matrix3&) {
    Solution& s = *solution;
    const double dt = input->deltaTime;
    double d[5];
    for (int i = 0; i < 5; ++i) {
        DeltaPhaseFilter& f = filters[i];
        f.update(s.state(i, 0), s.stateCov(i, i), dt);
        filteredDelta(i, 0) = dt * f.rate - 0.5 * dt * dt * f.acceleration;
        d[i] = dt * f.rate;
    }
    filterState = true;
    return Vect3d(d[2], d[3], d[4]);
}

double VelocityProcessorFilter::getResidual(Matrix3 const& A, int row, double y) const {
    double p = 0.0;
    for (int k = 0; k < 5; ++k) {
        p += A(row, k) * filteredDelta(k, 0);
    }
    return std::fabs(y - input->deltaTime * p);
}

int VelocityProcessorFilter::detectAndMarkAnomaly() {
    mm::MeasurementIterator& it = input->iterator;
    MeasurementModel& m = workspace->model;
    int count = 0;
    for (int k = 0; k < it.count; ++k) {
        mm::InterfaceAbstract& i = *it.interfaces[k];
        if (!rebuildResiduals(i)) {
            continue;
        }
        // Rows in the frame of the filtered unknowns (ECEF).
        formRows(i);
        for (int r = 0; r < m.design.nRow; ++r) {
            // Design rows cover valid measurements only, so valid.data turns row r back into its
            // slot. The negated test below also catches a sigma that is NaN.
            const int slot = i.residuals.valid.data[r];
            if (!(i.residuals.sigma[slot] > 0.0) ||
                getResidual(m.design, r, m.vector(r, 0)) >= residualThreshold) {
                i.reset(slot);
                ++count;
            }
        }
    }
    return count;
}

void VelocityProcessorFilter::applyChange(Matrix3 const& delta) {
    Processor::applyChange(delta);
    solution->dPos += Vect3d(delta(2, 0), delta(3, 0), delta(4, 0));
}

// Local-frame least squares with a prior.

LocalDeltaPhaseProcessor::LocalDeltaPhaseProcessor() {
    firstColumn = 1;
    prior.reset(5, 1);
    priorWeights.reset(5, 5);
}

void LocalDeltaPhaseProcessor::condition() {
    Matrix3& N = workspace->normal;
    // The prior goes in before the pin, so the factor of 1000 acts on its wind-up weight as well:
    // 3 + 1 becomes 4000 and not 3001.
    if (priorAdded) {
        addPrior(N, workspace->rhs, priorWeights, prior, *solution);
    }
    pinWindUp(N, *solution, interfacesInUse());
}

bool LocalDeltaPhaseProcessor::takeLocal(Matrix3 const& x) {
    Solution& s = *solution;
    const double n = x(2, 0), e = x(3, 0), u = x(4, 0);
    if (std::sqrt(n * n + e * e + u * u) > VelocityProcessor::MAX_DISPLACEMENT) {
        return false;
    }
    s.localDPos[0] = n;
    s.localDPos[1] = e;
    s.localDPos[2] = u;
    return true;
}

// The estimate's unknowns are north, east and up, so the removal step works in the same frame.
void LocalDeltaPhaseProcessor::applyChange(Matrix3 const& delta) {
    Solution& s = *solution;
    for (int k = 0; k < 3; ++k) {
        s.localDPos[k] += delta(2 + k, 0);
    }
    addLocalChange(delta(2, 0), delta(3, 0), delta(4, 0));
    s.clockError += delta(1, 0);
    s.windUp += delta(0, 0);
}

// Kalman-filter prior in the local frame.

VelocityProcessorFilter2::VelocityProcessorFilter2() {
    axis[0].setDynamics(1.0, 3.0);
    axis[1].setDynamics(1.0, 3.0);
    axis[2].setDynamics(1.0, 0.2);
    clockModel.setDynamics(500.0, 10.0);
    // States 0 to 4 are the solved unknowns. Each axis model ties displacement 2 + k to state 6 +
    // k, and the clock model ties 1 to 5, so these pairs must match the order of the variances in
    // reset.
    for (int k = 0; k < 3; ++k) {
        axis[k].index[0] = 2 + k;
        axis[k].index[1] = 6 + k;
    }
    clockModel.index[0] = 1;
    clockModel.index[1] = 5;
    reset();
}

void VelocityProcessorFilter2::reset() {
    filter.reset(9, 100500.0);
    const double variance[9] = {10.0, 1e6, 1e5, 1e5, 1e5, 1e4, 100.0, 100.0, 100.0};
    for (int i = 0; i < 9; ++i) {
        filter.P(i, i) = variance[i];
    }
    filterState = false;
    useFilter = true;
    previousClock = clockJump = 0.0;
}

bool VelocityProcessorFilter2::initialize() {
    fillIterator(*input, *settings, false);
    clearMotion(*solution);
    solution->clearEpoch();
    useFilter = true;
    return true;
}

bool VelocityProcessorFilter2::estimate() {
    Solution& s = *solution;
    s.valid = false;
    s.clockError = receiverClock(*input);
    clockJump = 0.0;
    priorAdded = false;
    const double current = receiverClock(*input) * kLightSpeed;
    // The first epoch has no prediction. Once applyChange has cleared useFilter, a repeated
    // estimate skips this block, so the filter is not predicted again for the same epoch.
    if (s.epochsProcessed > 0 && useFilter) {
        clockJump = clockJumpCorrection(previousClock, current, filter.x(1, 0));
        const double dt = input->deltaTime;
        for (PVZingerModel& a : axis) {
            a.initialize(dt);
            a.predict(filter.x, filter.P);
        }
        clockModel.initialize(dt);
        clockModel.predict(filter.x, filter.P);
        // Neither model covers the wind-up, so its variance is raised here; without this its prior
        // would grow ever tighter.
        filter.P(0, 0) += 0.5;
        priorWeights.reset(5, 5);
        for (int i = 0; i < 5; ++i) {
            // Scaling for addPrior: x = 3 with variance 4 gives sigma 2, prior 1.5 and weight 0.5.
            // These add 0.25 to the normal matrix and 0.75 to the right side, and 0.75 / 0.25 is 3
            // again. The variance must be positive.
            const double sigma = std::sqrt(filter.P(i, i));
            prior(i, 0) = filter.x(i, 0) / sigma;
            priorWeights(i, i) = 1.0 / sigma;
        }
        priorAdded = true;
    }
    if (useFilter) {
        previousClock = current;
    }
    iteration = 0;
    return solve(5);
}

bool VelocityProcessorFilter2::adjust(mm::InterfaceAbstract& i, int) {
    // The millisecond step is common to all residuals; left in, it would go into the clock unknown
    // and contradict the prior.
    i.residuals += -clockJump;
    return true;
}

bool VelocityProcessorFilter2::update(Matrix3 const& x, Vect3d& dp) {
    Solution& s = *solution;
    if (!takeLocal(x)) {
        return false;
    }
    // Cleared so that dPos, and dp with it, holds the displacement of this solve alone.
    s.dPos = Vect3d(0.0, 0.0, 0.0);
    addLocalChange(x(2, 0), x(3, 0), x(4, 0));
    dp = s.dPos;
    s.clockError += x(1, 0);
    s.windUp += x(0, 0);
    s.numVariables = 5;
    storeState(x);
    // Later iterations solve the same measurements again, so feeding them to the filter would
    // count the epoch more than once. storeState comes first because the filter reads the state it
    // fills.
    if (iteration == 0 && useFilter) {
        const Vect3d filtered = filterLSMSolution(workspace->normal);
        s.localDPos[0] = filtered.x;
        s.localDPos[1] = filtered.y;
        s.localDPos[2] = filtered.z;
    }
    ++iteration;
    return true;
}

Vect3d VelocityProcessorFilter2::filterLSMSolution(Matrix3&) {
    Solution const& s = *solution;
    for (int i = 0; i < 5; ++i) {
        filter.update(i, s.state(i, 0), s.stateCov(i, i));
    }
    return Vect3d(filter.x(2, 0), filter.x(3, 0), filter.x(4, 0));
}

void VelocityProcessorFilter2::finalize() {
    solution->epochsProcessed += 1;
}

void VelocityProcessorFilter2::removeSolutionTerms(mm::InterfaceAbstract& i, int) {
    i.residuals += -(solution->clockError + clockJump);
    // adjust takes off the jump only, so clock and wind-up are removed here; the wind-up is scaled
    // by the interface's length.
    i.residuals.saxpy(-solution->windUp, i.length);
}

void VelocityProcessorFilter2::applyChange(Matrix3 const& delta) {
    LocalDeltaPhaseProcessor::applyChange(delta);
    // The solution no longer matches what the filter was given, so the filter stays out until
    // initialize switches it on for the next epoch.
    useFilter = false;
}

double VelocityProcessorFilter2::getResidual(Matrix3 const& A, int row, double y) const {
    double p = 0.0;
    for (int k = 0; k < 5; ++k) {
        p += A(row, k) * filter.x(k, 0);
    }
    return std::fabs(y - p);
}

int VelocityProcessorFilter2::detectAndMarkAnomaly() {
    mm::MeasurementIterator& it = input->iterator;
    MeasurementModel& m = workspace->model;
    int count = 0;
    for (int k = 0; k < it.count; ++k) {
        mm::InterfaceAbstract& i = *it.interfaces[k];
        if (!rebuildResiduals(i)) {
            continue;
        }
        // The step that adjust removes must come off here too, and the rows must be in north,
        // east, up to fit filter.x.
        i.residuals += -clockJump;
        m.formDesign = m.formVector = m.weighted = true;
        m.firstColumn = firstColumn;
        i.form(m, true);
        for (int r = 0; r < m.design.nRow; ++r) {
            double aPa = 0.0;
            for (int a = 0; a < 5; ++a) {
                for (int b = 0; b < 5; ++b) {
                    aPa += m.design(r, a) * filter.P(a, b) * m.design(r, b);
                }
            }
            // The limit is the standard deviation expected of the residual: variance 1 for the
            // weighted measurement plus aPa for the filter state. With aPa = 3 it is 2, so 2.5 is
            // rejected and 1.5 kept. fabs keeps the root defined if rounding makes the sum
            // negative.
            if (getResidual(m.design, r, m.vector(r, 0)) > std::sqrt(std::fabs(1.0 + aPa))) {
                i.reset(i.residuals.valid.data[r]);
                ++count;
            }
        }
    }
    return count;
}

// Screened least squares with the previous solution as prior.

VelocityProcessorAdaptive::VelocityProcessorAdaptive() {
    debugCode = 6666664;
    solveLine = false;
}

bool VelocityProcessorAdaptive::initialize() {
    fillIterator(*input, *settings, false);
    Solution& s = *solution;
    s.clearEpoch();
    // Later epochs keep clockError, windUp and dPos, since the screening and the corrections start
    // from them.
    if (s.epochsProcessed == 0) {
        s.windUp = s.clockError = 0.0;
        s.dPos = Vect3d(0.0, 0.0, 0.0);
        previousClock = 0.0;
        prior.reset(5, 1);
        priorWeights.reset(5, 5);
        std::fill(std::begin(previousValues), std::end(previousValues), 0.0);
    }
    return true;
}

bool VelocityProcessorAdaptive::estimate() {
    Solution& s = *solution;
    const double current = receiverClock(*input) * kLightSpeed;
    // Needs previousClock and clockError of the last epoch, so it runs before previousClock is
    // replaced.
    clockJump = s.epochsProcessed > 0 ? clockJumpCorrection(previousClock, current, s.clockError) : 0.0;
    previousClock = current;
    s.valid = false;
    dropWindUp = dropVertical = false;
    priorAdded = s.epochsProcessed > 0;
    return solve(5);
}

bool VelocityProcessorAdaptive::hasAnomaly() {
    // Without redundancy there is nothing to test, and the base test is not reached.
    return solution->degreesOfFreedom > 0 && Processor::hasAnomaly();
}

void VelocityProcessorAdaptive::beginIteration() {
    calcValideMeas(input->iterator, clockJump);
}

int VelocityProcessorAdaptive::calcValideMeas(mm::MeasurementIterator& it, double jump) {
    Solution const& s = *solution;
    const double limit = 0.5 * input->deltaTime;
    int count = 0;
    for (int k = 0; k < it.count; ++k) {
        mm::InterfaceAbstract& i = *it.interfaces[k];
        i.makeResiduals();
        mm::Residuals& r = i.residuals;
        if (r.valid.count == 0) {
            i.enabled = 0;
            continue;
        }
        // There is no earlier clock or wind-up to compare with yet, so every valid measurement
        // passes.
        if (s.epochsProcessed == 0) {
            count += r.valid.count;
            continue;
        }
        r += -(jump + s.clockError + s.windUp);
        for (int n = 0; n < r.valid.count; ++n) {
            const int slot = r.valid.data[n];
            if (r.sigma[slot] > 0.0 && std::fabs(r.value[slot]) > limit) {
                r.value[slot] = 0.0;
                r.sigma[slot] = 100.0;
                i.reset(slot);
                r.status[slot] |= 0x0400;
            } else {
                ++count;
            }
        }
    }
    return count;
}

bool VelocityProcessorAdaptive::update(Matrix3 const& x, Vect3d& dp) {
    Solution& s = *solution;
    if (!takeLocal(x)) {
        return false;
    }
    // The receiver must be set here: its north, east and up vectors turn the solved step into
    // Cartesian axes.
    mm::ReceiverData const& r = *input->iterator.receiver;
    s.dPos += r.north * x(2, 0) + r.east * x(3, 0) + r.up * x(4, 0);
    s.position += s.dPos;
    s.clockError += x(1, 0);
    s.windUp += x(0, 0);
    s.numVariables = 5;
    dp = s.dPos;
    return true;
}

void VelocityProcessorAdaptive::finalize() {
    Solution& s = *solution;
    storeState(workspace->rhs);
    // The unknowns are corrections to the carried clock, wind-up and displacement, so a zero prior
    // means no change since the last epoch.
    prior.reset(5, 1);
    priorWeights.reset(5, 5);
    for (int i = 0; i < 5; ++i) {
        // The last sigma is enlarged tenfold: a variance of 0.04 gives sigma 0.2 and weight 1 / 2
        // = 0.5. Each variance must be positive.
        priorWeights(i, i) = 1.0 / (10.0 * std::sqrt(s.stateCov(i, i)));
        previousValues[i] = s.state(i, 0);
    }
    if (priorAdded) {
        // Takes back the five pseudo-measurements of addPrior, so that the counts cover real
        // measurements.
        s.numMeasurements -= 5;
        s.degreesOfFreedom -= 5;
    }
    s.epochsProcessed += 1;
}

// Kalman filter in place of the least squares.

VelocityProcessorWithKFFilter::VelocityProcessorWithKFFilter() {
    firstColumn = 1;
    motion.setDynamics(1.0, 3.0);
    clockModel.setDynamics(1.0);
    updater.checkAnomaly = &SequentialKalmanFilter::Updater::checkAnomalyWeightReduce;
}

void VelocityProcessorWithKFFilter::resetCovariance() {
    filter.reset(12, 100500.0);
    const double variance[12] = {0.0, 1e5, 100.0, 100.0, 100.0, 10.0, 10.0, 10.0, 10.0, 0.01, 0.01, 0.01};
    for (int i = 0; i < 12; ++i) {
        filter.P(i, i) = variance[i];
    }
}

void VelocityProcessorWithKFFilter::reset() {
    resetCovariance();
    previousClock = clockJump = 0.0;
    varianceFactor = 1.0;
    Processor::reset();
}

// The prediction happens here and not in estimate, so this must run once per epoch; a second call
// would advance the filter again.
bool VelocityProcessorWithKFFilter::initialize() {
    fillIterator(*input, *settings, false);
    Solution& s = *solution;
    s.clearEpoch();
    s.windUp = s.clockError = 0.0;
    if (s.epochsProcessed == 0) {
        resetCovariance();
    }
    clockJump = 0.0;
    const double current = receiverClock(*input) * kLightSpeed;
    if (s.epochsProcessed > 0) {
        clockJump = clockJumpCorrection(previousClock, current, filter.x(1, 0));
    }
    previousClock = current;
    const double dt = input->deltaTime;
    motion.initialize(dt);
    clockModel.dt = dt;
    // One motion model serves all three axes: for k = 0 it acts on states 2, 6 and 9, for k = 1 on
    // 3, 7 and 10.
    for (int k = 0; k < 3; ++k) {
        motion.index[0] = 2 + k;
        motion.index[1] = 6 + k;
        motion.index[2] = 9 + k;
        motion.predict(filter.x, filter.P);
    }
    clockModel.index[0] = 1;
    clockModel.index[1] = 5;
    clockModel.predict(filter.x, filter.P);
    // Keeps the state before any measurement of this epoch, to which detectAndRemoveAnomalies
    // returns when it exceeds its limit.
    copyFilter(backup, filter);
    s.epochsProcessed += 1;
    estimated = false;
    return true;
}

void VelocityProcessorWithKFFilter::takeStates() {
    Solution& s = *solution;
    s.clockError = filter.x(1, 0);
    s.windUp = filter.x(0, 0);
}

bool VelocityProcessorWithKFFilter::estimate() {
    // The measurements are already in the filter, and processing them again would count them
    // twice. A removal changes the filter directly and needs no new run.
    if (estimated) {
        return true;
    }
    Solution& s = *solution;
    mm::MeasurementIterator& it = input->iterator;
    MeasurementModel& m = workspace->model;
    s.valid = false;
    s.clockError = receiverClock(*input) * kLightSpeed;
    if (it.receiver) {
        it.updateGeometry(s.position);
    }
    s.numMeasurements = s.degreesOfFreedom = 0;
    s.sumResidualSquares = 0.0;
    filter.sumRes = 0.0;
    // The design rows cover the five unknowns only.
    filter.restrict(5);
    for (int k = 0; k < it.count; ++k) {
        mm::InterfaceAbstract& i = *it.interfaces[k];
        if (!rebuildResiduals(i)) {
            continue;
        }
        i.residuals += -clockJump;
        formRows(i);
        i.enabled = 1;
        for (int r = 0; r < m.design.nRow; ++r) {
            filter.update(m.design, r, m.vector(r, 0), 1.0);
        }
        s.numMeasurements += m.design.nRow;
        // No unknowns are subtracted, because the predicted state already supplies a value for
        // each of them.
        s.degreesOfFreedom += m.design.nRow;
    }
    filter.restrict(-1);
    if (it.count == 0 || interfacesInUse() < 2) {
        // Pins the wind-up with a measurement of 0 and variance 0.01, the counterpart of
        // pinWindUp.
        filter.update(0, 0.0, 0.01);
        s.degreesOfFreedom += 1;
    }
    s.sumResidualSquares = filter.sumRes;
    const Vect3d d(filter.x(2, 0), filter.x(3, 0), filter.x(4, 0));
    if (d.norm2() > VelocityProcessor::MAX_DISPLACEMENT) {
        return false;
    }
    s.dPos = d;
    s.position += d;
    takeStates();
    s.numVariables = 5;
    s.state.reset(5, 1);
    s.stateCov.reset(5, 5);
    s.state.copy(filter.x, 0, 0, 0, 5, 0, 1);
    s.stateCov.copy(filter.P, 0, 0, 0, 5, 0, 5);
    s.measurements = &it;
    s.model = &m;
    s.valid = true;
    estimated = true;
    return true;
}

bool VelocityProcessorWithKFFilter::hasAnomaly() {
    Solution& s = *solution;
    if (Processor::hasAnomaly()) {
        return true;
    }
    lastSumResidualSquares = s.sumResidualSquares;
    if (s.degreesOfFreedom > 0) {
        // Moves a tenth of the way to the epoch's value: from 1.0, a sum of 30 over 15 degrees of
        // freedom leads to 1.1. Epochs that fail the test do not take part.
        varianceFactor += 0.1 * (s.sumResidualSquares / s.degreesOfFreedom - varianceFactor);
    }
    return false;
}

bool VelocityProcessorWithKFFilter::detectAndRemoveAnomalies() {
    Solution& s = *solution;
    mm::MeasurementIterator& it = input->iterator;
    MeasurementModel& m = workspace->model;
    const Vect3d before(filter.x(2, 0), filter.x(3, 0), filter.x(4, 0));
    filter.updater.s = 0.0;
    filter.updater.dSumRes = 0.0;
    if (it.count == 0) {
        return false;
    }
    // The better evaluation is kept in `kept`; the other updater takes the next trial.
    SequentialKalmanFilter::Updater* trial = &updater;
    SequentialKalmanFilter::Updater* kept = &filter.updater;
    double best = 0.0;
    mm::InterfaceAbstract* bestInterface = nullptr;
    int bestSlot = -1;
    filter.restrict(5);
    for (int k = 0; k < it.count; ++k) {
        mm::InterfaceAbstract& i = *it.interfaces[k];
        if (!i.enabled) {
            continue;
        }
        if (!rebuildResiduals(i)) {
            continue;
        }
        i.residuals += -clockJump;
        formRows(i);
        for (int r = 0; r < m.design.nRow; ++r) {
            // A noise variance of -1 takes out a row that +1 brought in. The result is the change
            // of the residual sum; since best starts at 0, only a removal that lowers the sum
            // counts. The removal reaches the filter's states through applyTo below.
            const double e = trial->evaluateFrom(filter, m.design, r, m.vector(r, 0), -1.0);
            if (e < best) {
                best = e;
                std::swap(trial, kept);
                bestInterface = &i;
                bestSlot = i.residuals.valid.data[r];
            }
        }
    }
    filter.restrict(-1);
    if (!bestInterface) {
        return false;
    }
    const unsigned dof = static_cast<unsigned>(s.degreesOfFreedom > 0 ? s.degreesOfFreedom : 0);
    // Both sums are divided by varianceFactor first: a sum of 40 and a best of -10 at factor 2
    // enter as 20 and 5.
    s.falseNegativesProbability =
        rtkmath::ncx2cdf(dof, -best / varianceFactor, s.sumResidualSquares / varianceFactor);
    if (s.falseNegativesProbability < settings->minNoncentralProbability) {
        return false;
    }
    if (++s.numAnomalies > settings->maxAnomalies) {
        // Past the limit the filter returns to its prediction, which drops all measurements of the
        // epoch from it.
        copyFilter(filter, backup);
        return false;
    }
    s.sumResidualSquares += best;
    kept->applyTo(filter);
    bestInterface->anomaly(bestSlot);
    const Vect3d after(filter.x(2, 0), filter.x(3, 0), filter.x(4, 0));
    s.dPos = after;
    // The position already contains the displacement before, so only the difference is applied:
    // 1.00 before and 0.90 after move it by -0.10.
    s.position += after - before;
    takeStates();
    return true;
}

}  // namespace catchers
