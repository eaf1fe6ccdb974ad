#pragma once

// Householder reflector H = I + beta v v^T that maps a vector onto a multiple of its first unit vector.
// The zero test on the tail is absolute (1e-9 on the sum of squares), as every factorisation built on it
// expects.

#include "mtx/Matrix/containers/Matrix.h"

#include <cmath>

namespace mtx {

namespace kernel::pod {

struct Householder {
    static constexpr double kTailTol = 1e-9;

    double norm_ = 0.0;
    double coefficient_ = 0.0;
    double* data_ = nullptr;
    int step_ = 0;
    int length_ = 0;

    bool isrefl() const { return coefficient_ != 0.0; }
    double norm() const { return norm_; }
    double coefficient() const { return coefficient_; }

    // Attaches x (n elements, `step` apart) and overwrites it by v.
    Householder& with(double* x, int n, int step) {
        data_ = x;
        step_ = step;
        length_ = n;
        const double tail = n > 1 ? sumSquares(x + step, n - 1, step) : 0.0;
        if (n == 1 || std::fabs(tail) < kTailTol) {
            coefficient_ = 0.0;
            norm_ = std::fabs(x[0]);
            return *this;
        }
        const double sigma = std::sqrt(x[0] * x[0] + tail);
        norm_ = x[0] > 0.0 ? -sigma : sigma;
        coefficient_ = -1.0 / ((std::fabs(x[0]) + sigma) * sigma);
        x[0] -= norm_;
        return *this;
    }
    // Takes x as a formed reflector vector; a vector without tail leaves the previous attachment.
    Householder& withReflector(double* v, int n, int step) {
        const double tail = n > 1 ? sumSquares(v + step, n - 1, step) : 0.0;
        if (n == 1 || tail == 0.0) {
            coefficient_ = 0.0;
            norm_ = v[0];
            return *this;
        }
        data_ = v;
        step_ = step;
        length_ = n;
        norm_ = 0.0;
        coefficient_ = -2.0 / (v[0] * v[0] + tail);
        return *this;
    }
    Householder& withReflector(double* v, int n, int step, double coef) {
        data_ = v;
        step_ = step;
        length_ = n;
        norm_ = 0.0;
        coefficient_ = coef;
        return *this;
    }

    // y := H y over length_ elements of y, `step` apart.
    void to(double* y, int step) const {
        if (!isrefl()) {
            return;
        }
        if (step == 1 && step_ == 1) {
            double s = 0.0;
            for (int k = 0; k < length_; ++k) {
                s += data_[k] * y[k];
            }
            const double t = coefficient_ * s;
            for (int k = 0; k < length_; ++k) {
                y[k] += t * data_[k];
            }
            return;
        }
        double s = 0.0;
        for (int k = 0; k < length_; ++k) {
            s += data_[k * step_] * y[k * step];
        }
        const double t = coefficient_ * s;
        for (int k = 0; k < length_; ++k) {
            y[k * step] += t * data_[k * step_];
        }
    }
    // H applied to `count` vectors starting `step2` apart (matrix rows or columns).
    void to(double* y, int step, int count, int step2) const {
        for (int c = 0; c < count; ++c) {
            to(y + c * step2, step);
        }
    }
    // Writes H x over the attached vector: the reduced value (or, for the identity, its own first
    // element) followed by zeros.
    void toSelf() const { writeReduced(data_, step_); }
    void writeReduced(double* s, int step) const {
        if (isrefl()) {
            s[0] = norm_;
        } else {
            s[0] = data_[0];
        }
        for (int k = 1; k < length_; ++k) {
            s[k * step] = 0.0;
        }
    }

    static double sumSquares(const double* x, int n, int step) {
        double s = 0.0;
        for (int k = 0; k < n; ++k) {
            s += x[k * step] * x[k * step];
        }
        return s;
    }
};

}  // namespace kernel::pod

namespace routines {

class Householder : public kernel::pod::Householder {
public:
    struct reflector {};

    Householder() = default;
    explicit Householder(SliceM s) { with(s); }
    Householder(SliceM s, reflector) { withReflector(s); }
    Householder(SliceM s, double coef) { withReflector(s, coef); }

    Householder& with(SliceM s) {
        kernel::pod::Householder::with(s.data(), s.length(), s.step());
        return *this;
    }
    Householder& withReflector(SliceM s) {
        kernel::pod::Householder::withReflector(s.data(), s.length(), s.step());
        return *this;
    }
    Householder& withReflector(SliceM s, double coef) {
        kernel::pod::Householder::withReflector(s.data(), s.length(), s.step(), coef);
        return *this;
    }

    // s := H s over the first length_ elements of s.
    Householder& to(SliceM s);
    // H applied to columns j0 .. j1 - 1 of M (j1 < 0: all), each over its first length_ rows.
    Householder& to(MatrixM M, int j0 = 0, int j1 = -1);
    // s := H x of the attached vector: the reduced value, then zeros.
    Householder& asToSelf(SliceM& s) {
        writeReduced(s.data(), s.step());
        return *this;
    }
};

}  // namespace routines

}  // namespace mtx
