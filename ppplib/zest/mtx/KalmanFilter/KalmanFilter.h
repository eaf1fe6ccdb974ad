#pragma once

// Kalman filter states with sequential scalar updates of pre-whitened rows, grown and shrunk one
// variable at a time, and a position-velocity-acceleration model with a Gauss-Markov acceleration.

#include "mtx/Matrix/containers/Matrix.h"

#include <cmath>

namespace mtx::kalman {

// The variance of an unknown state (888888.888888 squared).
inline constexpr double kUnknownVariance = 790123456788.5433;

// P <- P - s w w^T.
inline void updateCovariation(const MatrixM& P, const SliceC& w, double s) {
    for (int j = 0; j < P.numCols(); ++j) {
        const double swj = s * w(j);
        for (int i = 0; i < P.numRows(); ++i) {
            P(i, j) -= w(i) * swj;
        }
    }
}

struct StateR {
    MatrixR P;
    SliceR x;
    double sumRes = 0.0;

    int dim() const { return x.length(); }
};

struct UpdatePolicy_Any {};

template <class Policy = UpdatePolicy_Any>
struct Updater {
    double dy = 0.0;
    double s = 0.0;
    double dSumRes = 0.0;
    SliceR w;

    // One observation y of unit variance with the row h over the first h.length() states.
    void update(StateR& st, const SliceC& h, double y) {
        const int n = st.dim(), m = h.length();
        w.redim(n);
        for (int i = 0; i < n; ++i) {
            double t = 0.0;
            for (int j = 0; j < m; ++j) {
                t += st.P(i, j) * h(j);
            }
            w(i) = t;
        }
        double q = 1.0, hx = 0.0;
        for (int j = 0; j < m; ++j) {
            q += h(j) * w(j);
            hx += h(j) * st.x(j);
        }
        s = q < 1e-10 ? 1e10 : 1.0 / q;
        dy = y - hx;
        dSumRes = dy * (dy * s);
        st.sumRes += dSumRes;
        const double g = dy * s;
        for (int i = 0; i < n; ++i) {
            st.x(i) += g * w(i);
        }
        updateCovariation(st.P, w, s);
    }
};

template <class U = Updater<>>
class KalmanFilterR : public StateR {
public:
    U updater;

    KalmanFilterR() = default;
    KalmanFilterR(const KalmanFilterR&) = delete;
    KalmanFilterR& operator=(const KalmanFilterR&) = delete;
    virtual ~KalmanFilterR() = default;

    // n states of unknown value, uncorrelated.
    void reset(int n) {
        P.reset(n, n);
        P.diag().fill(kUnknownVariance);
        x.reset(n);
        updater.w.reset(n);
        sumRes = 0.0;
    }
    // A new uncorrelated state at k with standard deviation sigma; later states move up.
    void insert(int k, double sigma) {
        P.insertRow(k);
        P.insertCol(k);
        x.insert(k);
        x(k) = 0.0;
        P(k, k) = sigma * sigma;
        updater.w.redim(dim());
    }
    // State k restarts at 0 with variance sigma^2 and no correlation.
    void clear(int k, double sigma) {
        x(k) = 0.0;
        P.row(k).fill(0.0);
        P.col(k).fill(0.0);
        P(k, k) = sigma * sigma;
    }
    void remove(int k) {
        P.removeRow(k);
        P.removeCol(k);
        x.remove(k);
        updater.w.redim(dim());
    }
    void update(const SliceC& h, double y) { updater.update(*this, h, y); }
    // Whitened rows applied one after the other.
    void update(const MatrixC& H, const SliceC& y) {
        for (int r = 0; r < H.numRows(); ++r) {
            update(H.row(r), y(r));
        }
    }
};

// An owning filter: one block of n (n + 2) doubles holds P (column by column), x and the work vector.
template <class Ator, class U = Updater<>>
class KalmanFilterA : public KalmanFilterR<U> {
public:
    explicit KalmanFilterA(int capacity) : capacity_(capacity) {
        if (capacity_ <= 0) {
            return;
        }
        const int n = capacity_;
        data_ = Ator::template allocate<double>(blockCount());
        this->P = utx::kernel::attach(MatrixR(data_, n, n, layout::colwise{}));
        this->P.redim(0, 0);
        this->x = utx::kernel::attach(SliceR(data_ + n * n, n, 0, 1));
        this->updater.w = utx::kernel::attach(SliceR(data_ + n * n + n, n, 0, 1));
    }
    KalmanFilterA() : KalmanFilterA(0) {}
    ~KalmanFilterA() override { Ator::template free<double>(data_, blockCount()); }

    int capacity() const { return capacity_; }

private:
    utx::allocation::size_t blockCount() const { return static_cast<utx::allocation::size_t>(capacity_) * (capacity_ + 2); }

    double* data_ = nullptr;
    int capacity_ = 0;
};

template <int N, class Model>
struct Index;

template <class Model>
struct Index<3, Model> {
    int index1 = 0;
    int index2 = 1;
    int index3 = 2;
};

template <int N>
struct GaussMarkov;

// Position, velocity and a first-order Gauss-Markov acceleration (correlation time tau, rate sigma).
template <>
struct GaussMarkov<3> : Index<3, GaussMarkov<3>> {
    double correlationTime = 1.0;
    double noiseRate = 1.0;
    double f12 = 0.0, f13 = 0.0, f23 = 0.0, f33 = 1.0;
    double q11 = 0.0, q12 = 0.0, q13 = 0.0, q22 = 0.0, q23 = 0.0, q33 = 0.0;

    // The transition follows the signed step; the noise is that of |dt|, so that a step back in
    // time still adds a positive semi-definite noise.
    GaussMarkov& withTimeStep(double dt) {
        const double tau = correlationTime, s2 = noiseRate * noiseRate;
        const double e = std::exp(-dt / tau), b = dt / tau;
        f12 = dt;
        f13 = tau * tau * (e - 1 + b);
        f23 = tau * (1 - e);
        f33 = e;
        const double ea = std::exp(-std::fabs(dt) / tau), ba = std::fabs(dt) / tau;
        const double t2 = tau * tau, t3 = t2 * tau, t4 = t2 * t2;
        q11 = (ba + 0.5 - ba * ba + ba * ba * ba / 3 - (2 * ba + 0.5 * ea) * ea) * t4 * s2;
        q12 = 0.5 * t3 * (ea - 1 + ba) * (ea - 1 + ba) * s2;
        q13 = (0.5 * (1 - ea * ea) - ba * ea) * t2 * s2;
        q22 = (ba - 1.5 + 2 * ea - 0.5 * ea * ea) * t2 * s2;
        q23 = 0.5 * tau * (1 - ea) * (1 - ea) * s2;
        q33 = 0.5 * (1 - ea * ea) * s2;
        return *this;
    }

    void predict(StateR& st) const {
        const int p = index1, v = index2, a = index3;
        SliceR& x = st.x;
        const MatrixM P = st.P;
        x(p) += f13 * x(a) + f12 * x(v);
        x(v) += f23 * x(a);
        x(a) *= f33;
        saxpy(P.row(p), f12, P.row(v));
        saxpy(P.row(p), f13, P.row(a));
        saxpy(P.row(v), f23, P.row(a));
        P.row(a).scale(f33);
        saxpy(P.col(p), f12, P.col(v));
        saxpy(P.col(p), f13, P.col(a));
        saxpy(P.col(v), f23, P.col(a));
        P.col(a).scale(f33);
        P(p, p) += q11;
        P(v, v) += q22;
        P(a, a) += q33;
        P(v, p) = P(p, v) += q12;
        P(a, p) = P(p, a) += q13;
        P(a, v) = P(v, a) += q23;
    }
};

}  // namespace mtx::kalman
