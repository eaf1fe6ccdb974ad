#pragma once

#include <cstdint>
#include <mutex>

struct NBEAM_PARAMS;

namespace nbeam {
// Seconds within the hour of a time in seconds of the GPS week.
double hourTime(double t);
// a - b of two hour times, a difference below -1800 s taken as a wrap of the hour.
double hourDiff(double a, double b);
}  // namespace nbeam

// Two-state Kalman filter of one scalar: the value and its rate, the rate a first-order
// Gauss-Markov process. No lock: its owner uses it on one thread.
class NBeamKF {
  public:
    NBeamKF() = default;
    // P = F P F' + Q; of Q only Q00, Q10 and Q11 are read.
    void covar_update(double (*F)[2], double (*Q)[2]);
    // Moves the state to hour time t; false (nothing changed) beyond 10 s.
    bool project(double t, double q, const NBEAM_PARAMS& params);
    // Takes measurement z of variance r at time t (seconds of the week); the new value.
    double update(double t, double z, double r, const NBEAM_PARAMS& params, bool reject);

    double value = 0.0;
    double rate = 0.0;
    double lastTime = -1.0;  // hour time of the state; negative: none
    std::int32_t updates = 0;
    double P[2][2] = {{0.0, 0.0}, {0.0, 0.0}};

  private:
    void restart(double th, double z, double r);
};

// The beam-angle filter of one transmitter: fed on the sensor thread, asked on the epoch thread.
class NBeamAKF {
  public:
    static constexpr int kRing = 30;

    NBeamAKF() = default;
    void update(double t, double angle, double r, const NBEAM_PARAMS& params);
    bool last(double& out) const;
    bool last(double& out, double t, double maxAge) const;
    // The angle for epoch time t: extrapolated from the filter, the last raw angle, or
    // interpolated in the ring of raw angles.
    bool estimate(double t, double& out, bool extrap, const NBEAM_PARAMS& params);

  private:
    mutable std::mutex mutex;
    std::int32_t head = 0;
    double values[kRing] = {};
    double times[kRing] = {};
    double lastValue = -99.0;
    NBeamKF kf;
};

// Dense row-major matrix of doubles with a Cholesky factorisation, for the calibration solve.
class MatNB {
  public:
    MatNB(int rows, int cols);
    ~MatNB();
    MatNB(const MatNB&) = delete;

    void ident();
    double* operator()(int i, int j) const { return data + i * cols + j; }
    // Copies this matrix's size of elements from o.
    MatNB& operator=(const MatNB& o);
    // Lower-triangular factor into L; false when the matrix is not positive definite.
    bool chol(MatNB& L) const;
    // With this the factor L: B := (L L')^-1 B, column by column.
    void invFromChol(MatNB& B) const;

    int rowCount() const { return rows; }
    int colCount() const { return cols; }

  private:
    double* data;
    std::int32_t rows;
    std::int32_t cols;
};
