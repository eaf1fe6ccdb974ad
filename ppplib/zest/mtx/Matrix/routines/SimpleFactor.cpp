/*
 * Builds the factor of a diagonal plus rank-one matrix in linear time and applies it in place to
 * vectors or matrix columns. Both `initialize` overloads run one recurrence that fills a and b
 * from w, so `withOuter` comes before them and the products after.
 */
#include "mtx/Matrix/routines/SimpleFactor.h"

#include <algorithm>
#include <cmath>

namespace mtx::routines {

template <class RFn>
SimpleFactorR& SimpleFactorR::factorise(RFn r, double Q) {
    const int N = w.length();
    if (iLast_ < 0) {
        iLast_ = N;
    }
    a.redim(N);
    b.redim(N > 0 ? N - 1 : 0);
    if (N == 0) {
        return *this;
    }
    // q is the weight of the rank-one term left for the trailing block after i eliminations.
    double q = Q;
    double d = r(0) + q * w(0) * w(0);
    a(0) = d;
    // Divides by the previous pivot, which must be nonzero. With r = 1, Q = 1, w = (1, 2): d = 2,
    // b(0) = 0.5, q = 0.5, a(1) = 1 + 4 * 0.5 = 3.
    for (int i = 1; i < N; ++i) {
        b(i - 1) = (q / d) * w(i - 1);
        q = q * r(i - 1) / d;
        d = r(i) + w(i) * w(i) * q;
        a(i) = d;
    }
    return *this;
}

SimpleFactorR& SimpleFactorR::initialize(double R, double Q) {
    return factorise([R](int) { return R; }, Q);
}

SimpleFactorR& SimpleFactorR::initialize(const SliceC& dR, double Q) {
    return factorise([&dR](int i) { return dR(i); }, Q);
}

SimpleFactorR& SimpleFactorR::toCholessky() {
    // Needs pivots that are not negative, and one call per `initialize`, since a second would take
    // the root again.
    for (int i = 0; i < a.length(); ++i) {
        a(i) = std::sqrt(a(i));
    }
    return *this;
}

namespace {

struct FactorSpan {
    int f, n;
};

FactorSpan factorSpan(int iFirst, int iLastMember, int iLast, int length) {
    // A negative end stands for the target's length and the smaller end wins; n can come out zero
    // or negative.
    const int last = std::min(iLastMember < 0 ? length : iLastMember, iLast < 0 ? length : iLast);
    return FactorSpan{iFirst, last - iFirst};
}

}  // namespace

void SimpleFactorR::multiplyTriU(const SliceM& x, int iLast) const {
    const FactorSpan s = factorSpan(iFirst_, iLast_, iLast, x.length());
    if (s.n <= 1) {
        return;
    }
    double h = w(s.n - 1) * x(s.f + s.n - 1);
    // Going backwards, h sums w(i) * x(i) over the old elements after k, so t is saved before x is
    // overwritten. With w = (1, 2), b(0) = 0.5, x = (1, 1): h = 2 and x(0) = 2.
    for (int k = s.n - 2; k >= 0; --k) {
        const double t = x(s.f + k);
        x(s.f + k) = t + h * b(k);
        h += t * w(k);
    }
}

void SimpleFactorR::multiply(const SliceM& x, int iLast) const {
    const FactorSpan s = factorSpan(iFirst_, iLast_, iLast, x.length());
    if (s.n <= 0) {
        return;
    }
    // Unlike in `multiplyTriU`, the last element changes too, scaled by its pivot.
    double t = x(s.f + s.n - 1);
    x(s.f + s.n - 1) = a(s.n - 1) * t;
    double h = w(s.n - 1) * t;
    for (int k = s.n - 2; k >= 0; --k) {
        t = x(s.f + k);
        x(s.f + k) = (t + h * b(k)) * a(k);
        h += t * w(k);
    }
}

void SimpleFactorR::multiplyTriU(const MatrixM& X, int iLast) const {
    const int last = iLast < 0 ? X.numRows() : iLast;
    for (int j = 0; j < X.numCols(); ++j) {
        multiplyTriU(X.col(j), last);
    }
}

void SimpleFactorR::multiply(const MatrixM& X, int iLast) const {
    const int last = iLast < 0 ? X.numRows() : iLast;
    for (int j = 0; j < X.numCols(); ++j) {
        multiply(X.col(j), last);
    }
}

void SimpleFactorR::to(MatrixR& X) const {
    const int N = w.length();
    X.reset(N, N);
    if (N == 0) {
        return;
    }
    for (int j = 0; j + 1 < N; ++j) {
        X(j, j) = a(j);
        for (int i = j + 1; i < N; ++i) {
            X(j, i) = w(i) * b(j);
        }
    }
    X(N - 1, N - 1) = a(N - 1);
}

void tightenNonZero(const SliceC& w, int& f, int& l) {
    if (f >= l) {
        return;
    }
    // Small elements between larger ones stay; if all are small, l drops to f and the range is
    // empty.
    while (l - 1 >= f && std::fabs(w(l - 1)) < 1e-10) {
        --l;
    }
    while (f < l && std::fabs(w(f)) < 1e-10) {
        ++f;
    }
}

}  // namespace mtx::routines
