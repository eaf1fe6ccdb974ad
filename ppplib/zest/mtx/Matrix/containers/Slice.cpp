/*
 * Holds the element loops behind the slice views: copying, filling, scaling, reordering,
 * appending, and sums over one or two slices. Where two slices take part, the length of one
 * governs the loop and the other must be at least as long. Capacity is not consulted, so push and
 * insert rely on the caller for free room.
 */
#include "mtx/Matrix/containers/Slice.h"

#include <cmath>
#include <utility>

namespace mtx {

// Each kernel has a unit-step path and a general one; both visit elements in the same order.

SliceM& SliceM::copy(const SliceC& rhs) {
    // Elements are copied in ascending order. Between overlapping slices of equal step, a copy
    // towards lower addresses is therefore sound for a positive step, while one towards higher
    // addresses reads elements already overwritten.
    const double* s = rhs.data();
    const int ss = rhs.step();
    if (step_ == 1 && ss == 1) {
        for (int i = 0; i < length_; ++i) {
            data_[i] = s[i];
        }
    } else {
        for (int i = 0; i < length_; ++i) {
            data_[i * step_] = s[i * ss];
        }
    }
    return *this;
}

SliceM& SliceM::fill(double val) {
    if (step_ == 1) {
        for (int i = 0; i < length_; ++i) {
            data_[i] = val;
        }
    } else {
        for (int i = 0; i < length_; ++i) {
            data_[i * step_] = val;
        }
    }
    return *this;
}

SliceM& SliceM::add(double val) {
    for (int i = 0; i < length_; ++i) {
        data_[i * step_] += val;
    }
    return *this;
}

SliceM& SliceM::negate() {
    for (int i = 0; i < length_; ++i) {
        data_[i * step_] = -data_[i * step_];
    }
    return *this;
}

SliceM& SliceM::scale(double a) {
    if (step_ == 1) {
        for (int i = 0; i < length_; ++i) {
            data_[i] *= a;
        }
    } else {
        for (int i = 0; i < length_; ++i) {
            data_[i * step_] *= a;
        }
    }
    return *this;
}

SliceM& SliceM::reverse(int first, int last) {
    // Only a negative last means the full length; 0 gives an empty range. last is exclusive.
    if (last < 0) {
        last = length_;
    }
    for (int i = first, j = last - 1; i < j; ++i, --j) {
        std::swap(data_[i * step_], data_[j * step_]);
    }
    return *this;
}

SliceM& SliceM::rotate(int n_first, int first, int last) {
    if (last < 0) {
        last = length_;
    }
    // The leading group is empty, so the order would not change.
    if (n_first == first) {
        return *this;
    }
    // Three reversals bring the elements from n_first on to the front without a buffer. For a b c
    // d e with n_first 2 they give b a c d e, then b a e d c, then c d e a b.
    reverse(first, n_first);
    reverse(n_first, last);
    return reverse(first, last);
}

SliceM& SliceM::swap(int i, int j) {
    std::swap(data_[i * step_], data_[j * step_]);
    return *this;
}

SliceR& SliceR::push(const SliceC& s) {
    const int n = s.length();
    for (int k = 0; k < n; ++k) {
        data_[(length_ + k) * step_] = s(k);
    }
    length_ += n;
    return *this;
}

SliceR& SliceR::insert(int i) {
    // Runs from the end down, so each element is moved before its place is overwritten. Slot i is
    // left for the caller to fill.
    for (int k = length_; k > i; --k) {
        data_[k * step_] = data_[(k - 1) * step_];
    }
    ++length_;
    return *this;
}

SliceR& SliceR::remove(int i) {
    // Runs upwards, because here each element moves one place down.
    for (int k = i + 1; k < length_; ++k) {
        data_[(k - 1) * step_] = data_[k * step_];
    }
    --length_;
    return *this;
}

void saxpy(const SliceM& y, double scalar, const SliceC& x) {
    for (int i = 0; i < y.length(); ++i) {
        y(i) += scalar * x(i);
    }
}

void swap(const SliceM& x, const SliceM& y) {
    for (int i = 0; i < y.length(); ++i) {
        std::swap(x(i), y(i));
    }
}

double sum(const SliceC& a) {
    return sum(a, 0, a.length());
}

double sum(const SliceC& a, int f, int l) {
    double s = 0.0;
    for (int i = f; i < l; ++i) {
        s += a(i);
    }
    return s;
}

double dot(const SliceC& a) {
    return dot(a, a);
}

double dot(const SliceC& a, const SliceC& b) {
    double s = 0.0;
    for (int i = 0; i < a.length(); ++i) {
        s += a(i) * b(i);
    }
    return s;
}

double distance(const SliceC& a, const SliceC& b) {
    double s = 0.0;
    for (int i = 0; i < a.length(); ++i) {
        const double d = a(i) - b(i);
        s += d * d;
    }
    return std::sqrt(s);
}

double distanceInf(const SliceC& a, const SliceC& b) {
    // Also the result for empty slices.
    double m = 0.0;
    for (int i = 0; i < a.length(); ++i) {
        m = std::max(m, std::fabs(a(i) - b(i)));
    }
    return m;
}

}  // namespace mtx
