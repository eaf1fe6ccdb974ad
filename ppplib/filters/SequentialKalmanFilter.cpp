/*
 * Runs a Kalman measurement update in two halves that communicate through the updater's fields.
 * evaluateFrom leaves the gain vector w, innovation dy, weight s and normalised square dSumRes
 * there without touching the filter; applyTo then corrects x and P from them. The halves must run
 * in that order and on the same state layout, because w has one entry per state. The update
 * overloads pair them, and the remaining methods resize or reinitialise the state between updates.
 */
#include "filters/SequentialKalmanFilter.h"

#include <algorithm>
#include <cmath>

namespace {
// Weight of a singular predicted variance: the largest double below 1e9, signed as the variance.
constexpr double kHugeWeight = 999999999.9999999;
constexpr double kAnomalyThreshold = 9.0;
constexpr double kClearedVariance = 100500.0;
}  // namespace

SequentialKalmanFilter::Updater::Updater(int capacity) : w(capacity, 1, false) {
    w.contiguousReset(0, 1);
    memory = w.memory();
}

void SequentialKalmanFilter::Updater::resizeGain(int n) {
    if (w.nRow != n) {
        w.contiguousReset(n, 1);
    }
}

// Steps 2 (after the variance sum) to 5: weight, innovation, normalised squared innovation, check.
double SequentialKalmanFilter::Updater::finish(double v, double r, double predicted, double z) {
    // Avoids dividing by a vanishing variance. The sign comes from r because v itself may have
    // cancelled to zero, as with a predicted variance of 2 and r = -2.
    if (std::fabs(v) < 1e-9) {
        s = r >= 0.0 ? kHugeWeight : -kHugeWeight;
    } else {
        s = 1.0 / v;
    }
    dy = z - predicted;
    dSumRes = dy * s * dy;
    // The check may lower s, but dSumRes keeps the value from before it. A null pointer turns
    // checking off.
    if (checkAnomaly != nullptr) {
        checkAnomaly(s, dSumRes);
    }
    return dSumRes;
}

double SequentialKalmanFilter::Updater::evaluateFrom(Matrix3 const& P, Matrix3 const& x, Matrix3 const& H, int row,
                                                     double z, double r, int begin, int end) {
    const int n = P.nRow;
    resizeGain(n);
    const int cols = std::min(H.nCol, n);
    // w = P H' is formed over all usable columns; begin and end limit just the variance and
    // prediction sums below.
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int k = 0; k < cols; ++k) {
            sum += H(row, k) * P(k, i);
        }
        w(i, 0) = sum;
    }
    // A negative end means no upper limit, which is what reset sets up.
    const int e = end < 0 ? cols : std::min(end, cols);
    double v = r;
    double predicted = 0.0;
    for (int k = begin; k < e; ++k) {
        v += H(row, k) * w(k, 0);
        predicted += H(row, k) * x(k, 0);
    }
    return finish(v, r, predicted, z);
}

double SequentialKalmanFilter::Updater::evaluateFrom(Matrix3 const& P, Matrix3 const& x, PackedMatrix const& H,
                                                     int row, double z, double r) {
    const int n = P.nRow;
    resizeGain(n);
    for (int i = 0; i < n; ++i) {
        w(i, 0) = H.multRowCol(row, P, i);
    }
    // This product reads w, so the loop above must have filled every entry first.
    const double v = H.multRowCol(row, w, 0) + r;
    return finish(v, r, H.multRowCol(row, x, 0), z);
}

double SequentialKalmanFilter::Updater::evaluateFrom(Matrix3 const& P, Matrix3 const& x, int i, double z, double r) {
    const int n = P.nRow;
    resizeGain(n);
    // Observing state i directly makes H a unit row, so P H' is simply column i and no products
    // are needed.
    for (int k = 0; k < n; ++k) {
        w(k, 0) = P(k, i);
    }
    return finish(P(i, i) + r, r, x(i, 0), z);
}

double SequentialKalmanFilter::Updater::evaluateFrom(SequentialKalmanFilter const& f, Matrix3 const& H, int row,
                                                     double z, double r) {
    return evaluateFrom(f.P, f.x, H, row, z, r, f.restrictBegin, f.restrictEnd);
}

double SequentialKalmanFilter::Updater::evaluateFrom(SequentialKalmanFilter const& f, int i, double z, double r) {
    return evaluateFrom(f.P, f.x, i, z, r);
}

double SequentialKalmanFilter::Updater::evaluateFrom(SequentialKalmanFilter const& f, PackedMatrix const& H, int row,
                                                     double z, double r, int, int) {
    return evaluateFrom(f.P, f.x, H, row, z, r);
}

void SequentialKalmanFilter::Updater::applyTo(Matrix3& P, Matrix3& x, double& sumRes) const {
    // A zero weight marks a rejected measurement, which must not count in sumRes either.
    if (s == 0.0) {
        return;
    }
    sumRes += dSumRes;
    const int n = w.nRow;
    const double* wv = w.access_data();  // contiguous
    // For P = diag(4, 5), H = [1 1] and r = 1, w is (4, 5) and s is 0.1. An innovation of 2 then
    // moves x by 0.8 and 1.0, and P becomes 2.4 and 2.5 on the diagonal with -2 beside it.
    // Computing the upper half and mirroring it keeps P symmetric.
    for (int i = 0; i < n; ++i) {
        const double g = s * wv[i];
        x(i, 0) += g * dy;
        P(i, i) -= g * wv[i];
        for (int j = i + 1; j < n; ++j) {
            const double pij = P(i, j) - g * wv[j];
            P(i, j) = pij;
            P(j, i) = pij;
        }
    }
}

void SequentialKalmanFilter::Updater::applyTo(SequentialKalmanFilter& f) const {
    applyTo(f.P, f.x, f.sumRes);
}

double SequentialKalmanFilter::Updater::checkAnomalyWeightReduce(double& s, double t) {
    // With t = 36 the weight drops to a quarter. Negative weights, which arise when a negative r
    // outweighs the predicted variance, pass unchanged.
    if (s >= 0.0 && t > kAnomalyThreshold) {
        s = s * kAnomalyThreshold / t;
    }
    return t;
}

double SequentialKalmanFilter::Updater::checkAnomalyIgnore(double& s, double t) {
    if (s >= 0.0 && t > kAnomalyThreshold) {
        s = 0.0;
    }
    return t;
}

// Starts with no states although storage is requested for N, so reset has to set the size before
// the first update.
SequentialKalmanFilter::SequentialKalmanFilter(int N) : P(N, N, false), x(N, 1, false), capacity(N), updater(N) {
    P.contiguousReset(0, 0);
    x.contiguousReset(0, 1);
    memory = P.memory() + x.memory() + updater.memory;
}

void SequentialKalmanFilter::reset(int n, double sigma) {
    // An out-of-range n selects full capacity: with room for 12 states, -1 gives 12, while 0 stays
    // 0.
    size = n < 0 || n > capacity ? capacity : n;
    P.reset(size, size);
    for (int i = 0; i < size; ++i) {
        P(i, i) = sigma * sigma;
    }
    x.reset(size, 1);
    sumRes = 0.0;
    // Lifts any earlier restrict; the chosen anomaly check stays in force.
    restrictBegin = 0;
    restrictEnd = -1;
}

// A full filter is left unchanged: the matrices have no spare row to take the new state.
void SequentialKalmanFilter::insertVariable(int i) {
    size = std::min(size, capacity);
    // i == size is allowed and appends the state at the end.
    if (i < 0 || i > size || size >= capacity) {
        return;
    }
    P.insRow(i);
    P.insCol(i);
    x.insRow(i);
    ++size;
}

void SequentialKalmanFilter::clearVariable(int i) {
    if (i <= 0 || i >= size) {
        return;
    }
    x(i, 0) = 0.0;
    // Dropping the row and column removes every correlation, so the old estimate no longer
    // influences other states. The large variance, about 317 squared, lets the next measurement
    // dominate.
    for (int k = 0; k < size; ++k) {
        P(i, k) = 0.0;
        P(k, i) = 0.0;
    }
    P(i, i) = kClearedVariance;
}

void SequentialKalmanFilter::deleteVariable(int i) {
    // State 0 can be neither deleted nor cleared. Later states move down by one, so indices held
    // by owners must follow.
    if (i <= 0 || i >= size) {
        return;
    }
    P.delRow(i);
    P.delCol(i);
    x.delRow(i);
    --size;
}

void SequentialKalmanFilter::update(int i, double z, double r) {
    updater.evaluateFrom(*this, i, z, r);
    updater.applyTo(*this);
}

void SequentialKalmanFilter::update(Matrix3 const& H, int row, double z, double r) {
    updater.evaluateFrom(*this, H, row, z, r);
    updater.applyTo(*this);
}

void SequentialKalmanFilter::update(Matrix3 const& H, Matrix3 const& z) {
    // Each row is evaluated against the state already corrected by the rows before it. The fixed
    // variance of 1.0 requires rows and z to be scaled to unit noise beforehand.
    for (int k = 0; k < z.nRow; ++k) {
        update(H, k, z(k, 0), 1.0);
    }
}

void SequentialKalmanFilter::update(Matrix3 const& H, Matrix3 const& z, Matrix3 const& r) {
    for (int k = 0; k < z.nRow; ++k) {
        update(H, k, z(k, 0), r(k, 0));
    }
}

// The two indices only zero gain entries that the evaluation forms anew: the plain update, as callers
// rely on.
void SequentialKalmanFilter::update(Matrix3 const& H, Matrix3 const& z, int, int) {
    update(H, z);
}

void SequentialKalmanFilter::update(PackedMatrix const& H, int row, double z, double r) {
    // The restrict window has no effect on packed rows.
    updater.evaluateFrom(P, x, H, row, z, r);
    updater.applyTo(*this);
}

void SequentialKalmanFilter::update(PackedMatrix const& H, Matrix3 const& z) {
    for (int k = 0; k < z.nRow; ++k) {
        update(H, k, z(k, 0), 1.0);
    }
}

void SequentialKalmanFilter::update(PackedMatrix const& H, Matrix3 const& z, int, int) {
    update(H, z);
}
