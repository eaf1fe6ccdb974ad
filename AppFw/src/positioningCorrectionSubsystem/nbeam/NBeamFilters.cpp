/*
 * Filters time-stamped scalar measurements and solves small symmetric linear systems. Week times
 * are folded to seconds within the hour before they are compared or stored. NBeamKF predicts its
 * state to the measurement time and then corrects it; NBeamAKF keeps one such filter and a ring of
 * raw angles behind one mutex and answers from either. MatNB stands apart: chol gives a factor,
 * and invFromChol is called on that factor to solve in place.
 */
#include "positioningCorrectionSubsystem/nbeam/NBeamFilters.h"

#include <cmath>
#include <new>

#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"

namespace nbeam {

// The hour counts as begun 1e-5 s early, so a time a rounding error short of it lands next to 0,
// not 3600: 7205.5 gives 5.5, 3599.999995 gives -0.000005.
double hourTime(double t) {
    return t - std::trunc((t + 1e-5) / 3600.0) * 3600.0;
}

double hourDiff(double a, double b) {
    double d = a - b;
    // Just after the hour turns, 1.0 - 3599.0 is -3598 and becomes 2 s.
    if (d < -1800.0)
        d += 3600.0;
    return d;
}

}  // namespace nbeam

// ---- NBeamKF ----------------------------------------------------------------------------------

void NBeamKF::covar_update(double (*F)[2], double (*Q)[2]) {
    // F P
    const double a00 = F[0][0] * P[0][0] + F[0][1] * P[1][0];
    const double a01 = F[0][0] * P[0][1] + F[0][1] * P[1][1];
    const double a10 = F[1][0] * P[0][0] + F[1][1] * P[1][0];
    const double a11 = F[1][0] * P[0][1] + F[1][1] * P[1][1];
    // (F P) F' + Q
    const double p00 = a00 * F[0][0] + a01 * F[0][1] + Q[0][0];
    const double p10 = a10 * F[0][0] + a11 * F[0][1] + Q[1][0];
    const double p11 = a10 * F[1][0] + a11 * F[1][1] + Q[1][1];
    // P is overwritten only after the products that read it; p10 fills both off-diagonal places,
    // which keeps P symmetric.
    P[0][0] = p00;
    P[0][1] = p10;
    P[1][0] = p10;
    P[1][1] = p11;
}

bool NBeamKF::project(double t, double q, const NBEAM_PARAMS& params) {
    const double dt = nbeam::hourDiff(t, lastTime);
    if (dt > 10.0)
        return false;
    // Over dt the rate decays by f and the value moves by the integral of that decay: with tcor 2
    // s and dt 0.1 s, f is about 0.951 and the value gains about 0.0975 times the rate. For dt 0,
    // F is the identity and Q is zero.
    const double beta = 1.0 / params.tcor;
    const double f = std::exp(-beta * dt);
    const double g = std::exp(-2.0 * beta * dt);
    const double s = params.gain * params.gain * q;
    double F[2][2] = {{1.0, (1.0 - f) / beta}, {0.0, f}};
    double Q[2][2] = {{0.0, 0.0}, {0.0, 0.0}};
    Q[0][0] = (2.0 * s / beta) * (dt - 1.5 / beta + 2.0 * f / beta - 0.5 * g / beta);
    Q[1][0] = (2.0 * s / beta) * (0.5 - f + 0.5 * g);
    Q[1][1] = (1.0 - g) * s;
    covar_update(F, Q);
    lastTime = t;
    value += (1.0 - f) / beta * rate;
    rate *= f;
    return true;
}

void NBeamKF::restart(double th, double z, double r) {
    value = z;
    rate = 0.0;
    P[0][0] = r;
    P[0][1] = P[1][0] = 0.0;
    // One sample says nothing of the rate, hence the large variance.
    P[1][1] = 1e5;
    lastTime = th;
    updates = 0;
}

double NBeamKF::update(double t, double z, double r, const NBEAM_PARAMS& params, bool reject) {
    const double th = nbeam::hourTime(t);
    // r is also the noise scale in project, so gain weighs process noise against measurement
    // variance.
    if (lastTime < 0.0 || !project(th, r, params)) {
        restart(th, z, r);
        return z;
    }
    ++updates;
    const double S = P[0][0] + r;
    const double K0 = P[0][0] / S;
    const double K1 = P[1][0] / S;
    double nu = z - value;
    // From the eleventh update after a restart, a deviation beyond angthr moves the value to z at
    // once and leaves the rate alone.
    if (reject && updates > 10 && std::fabs(nu) > params.angthr) {
        value = z;
        nu = 0.0;
    }
    value += K0 * nu;
    rate += K1 * nu;
    // Joseph form, (I - KH) P (I - KH)' + K r K', which tolerates rounding better than the short
    // form.
    double F[2][2] = {{1.0 - K0, 0.0}, {-K1, 1.0}};
    double Q[2][2] = {{K0 * K0 * r, 0.0}, {K0 * K1 * r, K1 * K1 * r}};
    covar_update(F, Q);
    return value;
}

// ---- NBeamAKF ---------------------------------------------------------------------------------

void NBeamAKF::update(double t, double angle, double r, const NBEAM_PARAMS& params) {
    std::lock_guard<std::mutex> lock(mutex);
    kf.update(t, angle, r, params, true);
    lastValue = angle;
    // The ring takes the raw angle, not the filtered one; head is the next slot to write, the
    // oldest once the ring is full.
    values[head] = angle;
    times[head] = nbeam::hourTime(t);
    head = (head + 1) % kRing;
}

bool NBeamAKF::last(double& out) const {
    std::lock_guard<std::mutex> lock(mutex);
    if (kf.lastTime < 0.0) {
        out = 0.0;
        return false;
    }
    out = lastValue;
    return true;
}

bool NBeamAKF::last(double& out, double t, double maxAge) const {
    std::lock_guard<std::mutex> lock(mutex);
    // Written as a negated comparison so that a NaN difference is refused too.
    if (kf.lastTime < 0.0 || !(std::fabs(nbeam::hourDiff(nbeam::hourTime(t), kf.lastTime)) < maxAge)) {
        out = 0.0;
        return false;
    }
    out = lastValue;
    return true;
}

bool NBeamAKF::estimate(double t, double& out, bool extrap, const NBEAM_PARAMS& params) {
    std::lock_guard<std::mutex> lock(mutex);
    if (kf.lastTime < 0.0)
        return false;
    const double th = nbeam::hourTime(t);
    double dt = nbeam::hourDiff(th, kf.lastTime);
    // Dropping the state here makes last() fail as well, until the next update restarts the
    // filter.
    if (std::fabs(dt) > 60.0) {
        kf.lastTime = -1.0;
        return false;
    }
    if (extrap) {
        if (dt <= -0.02)
            dt += 0.1;  // one record period
        if (params.extr) {
            if (std::fabs(dt) > params.extthr)
                return false;
            out = kf.value + (1.0 - std::exp(-dt / params.tcor)) * params.tcor * kf.rate;
            return true;
        }
        if (dt <= params.maxage) {
            out = lastValue;
            return true;
        }
        return false;
    }
    // Looks for neighbours p and j with times[p] <= th <= times[j]. With 1.0 at 10.0 s and 2.0 at
    // 10.1 s, th 10.025 gives a = 0.075, b = 0.025 and the angle 1.25.
    for (int i = 0; i < kRing; ++i) {
        const int j = (head + i) % kRing;
        const int p = j == 0 ? kRing - 1 : j - 1;
        const double a = nbeam::hourDiff(times[j], th);
        const double b = nbeam::hourDiff(th, times[p]);
        if (a >= 0.0 && b >= 0.0) {
            // Two samples of one time: no interval to interpolate in.
            out = a + b > 0.0 ? (b * values[j] + a * values[p]) / (a + b) : values[j];
            return true;
        }
    }
    return false;
}

// ---- MatNB ------------------------------------------------------------------------------------

namespace {
double* allocate(int rows, int cols) {
    // Multiplied in 64 bits so that the product cannot overflow before the limit is tested.
    const long long n = static_cast<long long>(rows) * cols;
    if (rows < 0 || cols < 0 || n > (1LL << 28) - 1)
        throw std::bad_array_new_length();
    return new double[static_cast<std::size_t>(n)]();
}
}  // namespace

MatNB::MatNB(int rows, int cols) : data(allocate(rows, cols)), rows(rows), cols(cols) {}

MatNB::~MatNB() {
    delete[] data;
}

void MatNB::ident() {
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            data[i * cols + j] = i == j ? 1.0 : 0.0;
}

MatNB& MatNB::operator=(const MatNB& o) {
    if (this != &o) {
        // Sizes stay as they are, so o must hold at least rows * cols elements.
        const int n = rows * cols;
        for (int i = 0; i < n; ++i)
            data[i] = o.data[i];
    }
    return *this;
}

bool MatNB::chol(MatNB& L) const {
    // The entries above the diagonal stay as copied; invFromChol does not read them.
    L = *this;
    const int n = L.rows;
    for (int k = 0; k < n; ++k) {
        for (int j = 0; j < k; ++j) {
            double s = *L(k, j);
            for (int m = 0; m < j; ++m)
                s -= *L(k, m) * *L(j, m);
            if (std::fabs(*L(j, j)) < 1e-9)
                return false;
            *L(k, j) = s / *L(j, j);
        }
        double d = *L(k, k);
        for (int j = 0; j < k; ++j)
            d -= *L(k, j) * *L(k, j);
        if (d < 1e-9) {
            *L(k, k) = d;
            return false;
        }
        *L(k, k) = std::sqrt(d);
    }
    return true;
}

void MatNB::invFromChol(MatNB& B) const {
    const int n = rows;
    auto diag = [this](int i) {
        const double d = *(*this)(i, i);
        return d == 0.0 ? 1e-9 : d;
    };
    // Forward substitution with L, then back substitution with L', read from the same lower
    // triangle as (m, i). An identity in B becomes the inverse.
    for (int c = 0; c < B.cols; ++c) {
        for (int i = 0; i < n; ++i) {
            double s = *B(i, c);
            for (int m = 0; m < i; ++m)
                s -= *(*this)(i, m) * *B(m, c);
            *B(i, c) = s / diag(i);
        }
        for (int i = n - 1; i >= 0; --i) {
            double s = *B(i, c);
            for (int m = i + 1; m < n; ++m)
                s -= *(*this)(m, i) * *B(m, c);
            *B(i, c) = s / diag(i);
        }
    }
}
