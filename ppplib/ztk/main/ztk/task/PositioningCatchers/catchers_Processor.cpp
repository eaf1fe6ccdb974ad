/*
 * Fits the unknowns to the measurement residuals by weighted normal equations, tests the fit and
 * drops the worst measurement until the test passes or removal stops. process() drives the cycle,
 * and derived processors shape it through hooks such as adjust, condition and update. The stages
 * share the workspace: solve() leaves the Cholesky factor in normal, which storeState() and
 * detectAndRemoveAnomalies() read, so both need a completed factorisation first. Results collect
 * in Solution, whose position also serves by default as the point for the next linearisation.
 */
#include "ztk/main/ztk/task/PositioningCatchers/catchers_Processor.h"

#include <cstdio>

#include "ztk/main/ztk/task/DebugSelector.h"
#include "statistics/rtkmath.h"
#include "ztk/main/ztk/task/GeometryNormals.h"

namespace catchers {

// InputData owns the interfaces in both tables, which is why the header forbids copying it. The
// loops take each pointer by reference so that the table entry itself becomes null.
InputData::~InputData() {
    for (auto& system : measurements) {
        for (auto*& i : system) {
            delete i;
            i = nullptr;
        }
    }
    for (auto& system : combinations) {
        for (auto*& i : system) {
            delete i;
            i = nullptr;
        }
    }
}

Solution::Solution() : state(STATE_CAPACITY, 1, false), stateCov(5, 5, false) {
    state.reset(5, 1);
    stateCov.reset(5, 5);
    memory = state.memory() + stateCov.memory();
}

// Fails until a solve has completed, because reset() clears both pointers and solve() sets them
// only at its successful end.
bool Solution::evaluateRMS(Matrix3& out) const {
    if (!measurements || !model) {
        return false;
    }
    pppTask::geometryNormals(out, *measurements, *model, true, false, true);
    return mtx::informationToCovariation(out);
}

bool Solution::evaluateDOP(Matrix3& out) const {
    if (!measurements || !model) {
        return false;
    }
    pppTask::geometryNormals(out, *measurements, *model, false, true, true);
    // The normals come with the clock first; rolling column 0 and then row 0 to index 3 gives x,
    // y, z, clock.
    out.ltRolCol(0, 3);
    out.upRolRow(0, 3);
    return mtx::informationToCovariation(out);
}

// Tests one minus the squared correlation. With N00 = 4, N11 = 9 and N10 = 6 it is 1 - 36/36 = 0,
// so false; with N10 = 3 it is 0.75, so true. Only the lower triangle is read, so it also works
// before N is mirrored.
bool canObserveClockAndWindUp(Matrix3 const& N) {
    return 1.0 - N(1, 0) * N(1, 0) / (N(0, 0) * N(1, 1)) > 1e-5;
}

// windUp is not cleared here, so its value carries over a reset.
void Processor::reset() {
    Solution& s = *solution;
    s.valid = false;
    s.numAnomalies = 0;
    s.position = Vect3d(0.0, 0.0, 0.0);
    s.dPos = Vect3d(0.0, 0.0, 0.0);
    s.localDPos[0] = s.localDPos[1] = s.localDPos[2] = 0.0;
    s.clockError = 0.0;
    s.state.reset(0, 1);
    s.stateCov.reset(0, 0);
    s.measurements = nullptr;
    s.model = nullptr;
}

// The result can be true while the solution is invalid: exceeding the removal limit clears valid
// and ends the loop, but leaves ok as the last estimate set it.
bool Processor::process() {
    initialize();
    bool ok = estimate();
    while (ok && hasAnomaly() && detectAndRemoveAnomalies()) {
        ok = estimate();
    }
    return ok;
}

bool Processor::hasAnomaly() {
    Solution& s = *solution;
    s.threshold_sumResidualSquares = rtkmath::chi2inv(s.degreesOfFreedom, settings->confidenceLevel);
    s.falsePositivesProbability = 1.0 - rtkmath::chi2level(settings->confidenceLevel);
    return s.sumResidualSquares > s.threshold_sumResidualSquares;
}

void Processor::formRows(mm::InterfaceAbstract& i) {
    // The model is shared through the workspace, so every flag is set again before the rows are
    // formed.
    MeasurementModel& m = workspace->model;
    m.formDesign = true;
    m.formVector = true;
    m.weighted = true;
    m.hasTroposphere = false;
    m.firstColumn = firstColumn;
    i.form(m, localRows());
}

bool Processor::adjust(mm::InterfaceAbstract&, int) {
    return true;
}

void Processor::addUnknowns(int) {}

bool Processor::solve(int base) {
    Solution& s = *solution;
    mm::MeasurementIterator& it = input->iterator;
    Matrix3& N = workspace->normal;
    Matrix3& b = workspace->rhs;
    MeasurementModel& m = workspace->model;
    for (int iteration = 0;;) {
        const bool debug = debugCode != 0 && dbi == debugCode;
        if (debug) {
            std::printf("FAST TASK DEBUG\n");
        }
        if (it.receiver) {
            // Each pass linearises again around the position the previous pass corrected.
            it.updateGeometry(geometryPosition());
        }
        beginIteration();
        s.numMeasurements = 0;
        s.sumResidualSquares = 0.0;
        // Starts at minus the unknowns and gains one per row: 5 unknowns and 7 rows leave 2.
        s.degreesOfFreedom = -base;
        N.reset(base, base);
        b.reset(base, 1);
        // j numbers only the interfaces in use while k runs over all of them, so hooks that keep
        // something per interface see no gaps.
        int j = 0;
        for (int k = 0; k < it.count; ++k) {
            mm::InterfaceAbstract& i = *it.interfaces[k];
            i.makeResiduals();
            if (i.residuals.valid.count == 0 || !adjust(i, j)) {
                i.enabled = 0;
                continue;
            }
            formRows(i);
            i.enabled = 1;
            Matrix3 const& A = m.design;
            Matrix3 const& y = m.vector;
            if (debug) {
                std::printf("FAST TASK DEBUG\n");
                std::printf("m = %d numMeas = %d\n", k, A.nRow);
                y.print();
                A.print();
            }
            for (int r = 0; r < A.nRow; ++r) {
                for (int c = 0; c < base; ++c) {
                    b(c, 0) += A(r, c) * y(r, 0);
                    // Only the lower triangle is summed; the upper half is filled in after
                    // condition().
                    for (int d = 0; d <= c; ++d) {
                        N(c, d) += A(r, c) * A(r, d);
                    }
                }
                s.sumResidualSquares += y(r, 0) * y(r, 0);
            }
            addUnknowns(j);
            s.numMeasurements += A.nRow;
            s.degreesOfFreedom += A.nRow;
            ++j;
        }
        // Runs once all rows are in and before mirroring and factoring, so an override can still
        // change N and b, with N's changes belonging in the lower triangle.
        condition();
        mtx::symmetrizeFromTriL(N);
        if (s.degreesOfFreedom < minDegreesOfFreedom() || !N.cholLU()) {
            return false;
        }
        // After forward substitution b holds z = L^-1 b, and y'y - z'z is the residual sum at the
        // solution. The subtraction must therefore come before the backward substitution
        // overwrites z.
        N.fwSubs(b);
        for (int r = 0; r < b.nRow; ++r) {
            s.sumResidualSquares -= b(r, 0) * b(r, 0);
        }
        N.bwSubs(b);
        if (debug && solveLine && b.nRow >= 5) {
            std::printf("SumRes = %f, dPosX = %f, dPosY = %f, dPosZ = %f, dT = %f\n", s.sumResidualSquares,
                        b(2, 0), b(3, 0), b(4, 0), b(1, 0));
        }
        Vect3d dp;
        if (!update(b, dp)) {
            return false;
        }
        // At least one solve always runs; with maxIterations = 1 the loop ends after it whatever
        // the size of dp.
        if (dp.norm2() < settings->convergenceThreshold || ++iteration >= settings->maxIterations) {
            break;
        }
    }
    finalize();
    s.measurements = &it;
    s.model = &m;
    s.valid = true;
    return true;
}

bool Processor::rebuildResiduals(mm::InterfaceAbstract& i) {
    i.makeResiduals();
    if (i.residuals.valid.count == 0) {
        i.enabled = 0;
        return false;
    }
    return true;
}

int Processor::interfacesInUse() const {
    int n = 0;
    mm::MeasurementIterator const& it = input->iterator;
    for (int k = 0; k < it.count; ++k) {
        n += it.interfaces[k]->enabled != 0;
    }
    return n;
}

// Call only while normal holds the factor, since the copy is inverted as a Cholesky factor.
void Processor::storeState(Matrix3 const& x) {
    Solution& s = *solution;
    Matrix3 const& N = workspace->normal;
    s.state.reset(x.nRow, 1);
    s.state.copy(x);
    s.stateCov.reset(N.nRow, N.nCol);
    s.stateCov.copy(N);
    mtx::cholesskyInformationToCovariation(s.stateCov);
}

// Position needs no term here because the geometry was already updated to the solved position.
// windUp is in cycles, so i.length scales it to metres.
void Processor::removeSolutionTerms(mm::InterfaceAbstract& i, int) {
    i.residuals += -solution->clockError;
    i.residuals.saxpy(-solution->windUp, i.length);
}

void Processor::snoopCoefficients(Matrix3 const& design, int r, int, Matrix3& a) const {
    for (int c = 0; c < a.nRow; ++c) {
        a(c, 0) = c < design.nCol ? design(r, c) : 0.0;
    }
}

// Expects the order wind-up, clock, x, y, z; a processor with other unknowns must override this.
void Processor::applyChange(Matrix3 const& delta) {
    Solution& s = *solution;
    s.windUp += delta(0, 0);
    s.clockError += delta(1, 0);
    s.position += Vect3d(delta(2, 0), delta(3, 0), delta(4, 0));
}

void Processor::addLocalChange(double n, double e, double u) {
    mm::ReceiverData const& r = *input->iterator.receiver;
    const Vect3d d = r.north * n + r.east * e + r.up * u;
    solution->position += d;
    solution->dPos += d;
}

// Finds the row whose removal lowers the residual sum most, using the last factor instead of
// solving again for each candidate.
bool Processor::detectAndRemoveAnomalies() {
    Solution& s = *solution;
    mm::MeasurementIterator& it = input->iterator;
    if (it.count == 0) {
        return false;
    }
    it.updateGeometry(s.position);
    Matrix3 const& N = workspace->normal;
    Matrix3& g = workspace->candidate;
    MeasurementModel& m = workspace->model;
    // The factor is that of the last solve; its order is the number of unknowns it solved for.
    const int n = N.nRow;
    g.reset(n, 1);
    double best = 0.0, bestE = 0.0, bestScale = 0.0, bestG[Solution::STATE_CAPACITY] = {};
    mm::InterfaceAbstract* bestInterface = nullptr;
    int bestSlot = -1;
    int j = 0;
    for (int k = 0; k < it.count; ++k) {
        mm::InterfaceAbstract& i = *it.interfaces[k];
        if (!i.enabled) {
            continue;
        }
        if (!rebuildResiduals(i)) {
            // j does not advance here, so the next interface takes over this number.
            dropped(j);
            continue;
        }
        removeSolutionTerms(i, j);
        formRows(i);
        for (int r = 0; r < m.design.nRow; ++r) {
            snoopCoefficients(m.design, r, j, g);
            N.fwSubs(g);
            double h = 0.0;
            for (int c = 0; c < n; ++c) {
                h += g(c, 0) * g(c, 0);
            }
            const double e = m.vector(r, 0);
            // h is a'N^-1 a, the row's leverage, and w2 is the drop in the residual sum if the row
            // goes. For e = 3 and h = 0.25, w2 = 9 / 0.75 = 12.
            const double w2 = e * e / (1.0 - h);
            if (w2 > best) {
                best = w2;
                bestE = e;
                bestScale = 1.0 / (1.0 - h);
                for (int c = 0; c < n; ++c) {
                    // g is overwritten by the next row, so the best candidate's vector is kept
                    // aside.
                    bestG[c] = g(c, 0);
                }
                bestInterface = &i;
                bestSlot = i.residuals.valid.data[r];
            }
        }
        ++j;
    }
    if (!bestInterface) {
        return false;
    }
    // The last estimate succeeded, so its degrees of freedom are positive.
    s.falseNegativesProbability =
        rtkmath::ncx2cdf(static_cast<unsigned>(s.degreesOfFreedom), best, s.sumResidualSquares);
    if (s.falseNegativesProbability < settings->minNoncentralProbability) {
        return false;
    }
    for (int c = 0; c < n; ++c) {
        g(c, 0) = bestG[c];
    }
    N.bwSubs(g);
    // With maxAnomalies = 3, the fourth removal is refused and the solution marked invalid.
    if (++s.numAnomalies > settings->maxAnomalies) {
        s.valid = false;
        return false;
    }
    s.sumResidualSquares -= best;
    // Turns N^-1 a into the parameter change caused by the removal, -e / (1 - h) times that
    // vector; e = 3 and h = 0.25 give a factor of -4.
    g.scale(-bestE * bestScale);
    bestInterface->anomaly(bestSlot);
    applyChange(g);
    return true;
}

}  // namespace catchers
