/*
 * Brings matrices to Hessenberg, symmetric tridiagonal or bidiagonal form by orthogonal
 * transformations, then shrinks the remaining off-diagonal entries with shifted sweeps. A public
 * solver function builds a solver object, sets its tolerance and calls solve, which enters
 * AlgorithmBase::run; the base picks the rows to work on and calls back into the solver for each
 * step. M and the accumulators are shared by reference and change together, so V M V^T (U M V^T
 * for singular values) is kept up to rounding and dropped entries. The reductions must run first,
 * because the solvers assume the reduced form.
 */
#include "mtx/Matrix/routines/spectral.h"

#include "mtx/Matrix/routines/Givens.h"
#include "mtx/Matrix/routines/Householder.h"
#include "utx/Algorithm.h"

#include <algorithm>
#include <cmath>

namespace mtx::routines {

namespace {

using GivensPod = kernel::pod::Givens;
using HouseholderPod = kernel::pod::Householder;

// Columns k and k + 1 of T, for every row: T := T G.
void givensToCols(const GivensPod& g, const MatrixM& T, int k, int k1, int row0, int row1) {
    if (row1 > row0) {
        g.to(&T(row0, k), T.stepRow(), &T(row0, k1), T.stepRow(), row1 - row0);
    }
}
// Rows k and k1 over columns col0 .. col1 - 1: T := G T.
void givensToRows(const GivensPod& g, const MatrixM& T, int k, int k1, int col0, int col1) {
    if (col1 > col0) {
        g.to(&T(k, col0), T.stepCol(), &T(k1, col0), T.stepCol(), col1 - col0);
    }
}
// H (attached to `length_` elements) from the left on columns col0 .. col1 - 1 starting at row r0.
void reflectRows(const HouseholderPod& h, const MatrixM& T, int r0, int col0, int col1) {
    // bidiag reaches its last column, k = n - 1, with col0 = col1 = n; without this test T(r0, n)
    // would be addressed outside the matrix.
    if (col1 > col0) {
        h.to(&T(r0, col0), T.stepRow(), col1 - col0, T.stepCol());
    }
}
// H from the right on the columns starting at c0, rows row0 .. row1 - 1.
void reflectCols(const HouseholderPod& h, const MatrixM& T, int c0, int row0, int row1) {
    if (row1 > row0) {
        h.to(&T(row0, c0), T.stepCol(), row1 - row0, T.stepRow());
    }
}

// Three-element reflector of the double-shift sweep; no reflection only when the tail is exactly 0.
struct Householder3 {
    // The reflector is I + beta v v^T; beta = 0 makes it the identity whatever v holds.
    double v[3] = {0.0, 0.0, 0.0};
    double beta = 0.0;
    double norm = 0.0;
    bool with(double x, double y, double z) {
        const double tail = y * y + z * z;
        if (tail == 0.0) {
            beta = 0.0;
            norm = x;
            return false;
        }
        const double sigma = std::sqrt(x * x + tail);
        // norm takes the sign opposite to x, so x - norm adds magnitudes and cannot cancel. For
        // (1, 2, 2): sigma = 3, norm = -3, beta = -1/12, v = (4, 2, 2), and to() turns (1, 2, 2)
        // into (-3, 0, 0).
        norm = x > 0.0 ? -sigma : sigma;
        beta = -1.0 / ((std::fabs(x) + sigma) * sigma);
        v[0] = x - norm;
        v[1] = y;
        v[2] = z;
        return true;
    }
    void to(double& a, double& b, double& c) const {
        const double t = beta * (v[0] * a + v[1] * b + v[2] * c);
        a += t * v[0];
        b += t * v[1];
        c += t * v[2];
    }
};

// The eigenvalue of [[a, e], [e, b]] nearer to b; hypot keeps the square from overflowing.
double shiftNearSecond(double a, double b, double e) {
    // The eigenvalues are b + delta +- hypot(delta, e). Giving h the sign of delta makes the
    // denominator a sum of like signs, which avoids cancellation. a = 4, b = 1, e = 2 gives delta
    // = 1.5, h = 2.5 and 1 - 4 / 4 = 0; the other eigenvalue is 5.
    const double delta = (a - b) / 2.0;
    double h = std::hypot(delta, e);
    if (delta <= 0.0) {
        h = -h;
    }
    return b - e * e / (delta + h);
}

// Inclusive row numbers: f .. m is the first block without a negligible off-diagonal entry, l the
// last row still to solve. m == l means one single block, f >= l nothing left.
struct SpecRange {
    int f, m, l;
};

// The iteration engine shared by the solvers: deflation, splitting, main and exceptional steps.
template <class Solver>
class AlgorithmBase {
public:
    // Compared strictly, so at the default 0 not even an exact zero is negligible; applyPrecision
    // has to set it before solve.
    double precision = 0.0;
    int maxIterations = 10;
    int maxAttempts = 5;

    bool run(int n) {
        if (n <= 1) {
            self().onSuccess();
            return true;
        }
        const bool ok = process(0, n - 1, 0);
        ok ? self().onSuccess() : self().onFailure();
        return ok;
    }

protected:
    Solver& self() { return static_cast<Solver&>(*this); }

    bool negligible(int k) {
        double& e = self().offDiag(k);
        if (std::fabs(e) < precision) {
            e = 0.0;
            return true;
        }
        return false;
    }

    // Expects f <= l. Off-diagonal entries 0, 1, 0, 1, 0 on rows 0 .. 5 give f = 1, m = 2, l = 4:
    // rows 0 and 5 are finished, and the zero at k = 2 separates block 1 .. 2 from rows 3 .. 4.
    SpecRange deflate(int f, int l) {
        while (f < l && negligible(f)) {
            ++f;
        }
        int m = f;
        while (m < l && !negligible(m)) {
            ++m;
        }
        while (l > f && negligible(l - 1)) {
            --l;
        }
        return SpecRange{f, std::min(m, l), l};
    }

    // Deflates while the range shrinks, solving two-row parts at either end directly.
    SpecRange smarterDeflate(int f, int l) {
        for (;;) {
            SpecRange r = deflate(f, l);
            if (r.f >= r.l) {
                return r;
            }
            // The range moves past the pair whether or not step2x2 cleared its entry:
            // SpecSchurHessReal leaves conjugate pairs standing, and looking at such a pair again
            // would loop forever.
            if (r.m == r.f + 1) {
                self().step2x2(r.f);
                f = r.m + 1;
                l = r.l;
            } else if (r.m < r.l && r.l == r.m + 2) {
                self().step2x2(r.m + 1);
                f = r.f;
                l = r.m;
            } else if (r.f > f || r.l < l) {
                f = r.f;
                l = r.l;
            } else {
                // With f < l the first block has at least three rows here. The sweep of
                // SpecSchurHessReal relies on that when it reads M(f + 2, f + 1) and column l - 2.
                return r;
            }
            if (f >= l) {
                return SpecRange{f, f, f};
            }
        }
    }

    bool process(int f, int l, int level) {
        for (int attempt = 0; attempt < maxAttempts; ++attempt) {
            for (int iter = 0; iter < maxIterations; ++iter) {
                const SpecRange r = smarterDeflate(f, l);
                if (r.f >= r.l) {
                    return true;
                }
                // A smaller range gets a fresh budget. Without progress the range is given up
                // after maxAttempts rounds of maxIterations main steps and one exceptional step.
                if (r.f > f || r.l < l) {
                    f = r.f;
                    l = r.l;
                    iter = 0;
                    attempt = 0;
                }
                if (r.m != r.l) {
                    // Both parts are solved even if the first fails, since && only sees the stored
                    // results.
                    const bool first = process(r.f, r.m, level + 1);
                    const bool second = process(r.m + 1, r.l, level + 1);
                    return first && second;
                }
                self().mainStep(f, l);
            }
            self().exceptionalStep(f, l);
            const SpecRange r = smarterDeflate(f, l);
            if (r.f >= r.l) {
                return true;
            }
            if (r.f > f || r.l < l) {
                f = r.f;
                l = r.l;
                // The loop's ++attempt turns this into 0, a full set of attempts for the smaller
                // range.
                attempt = -1;
            }
        }
        return false;
    }
};

// Symmetric tridiagonal: diagonal d_k = M(k, k), off-diagonal e_k = M(k + 1, k).
class SpecSchurSymTridiag : public AlgorithmBase<SpecSchurSymTridiag> {
public:
    SpecSchurSymTridiag(MatrixM& M, MatrixM& V) : M_(M), V_(V), dim_(M.maxDim()) {}
    bool solve() { return run(dim_); }

    // Only the entry below the diagonal is kept current while iterating; the one above is stale
    // until onSuccess clears it or onFailure mirrors the lower one into it.
    double& offDiag(int k) { return M_(k + 1, k); }
    void step2x2(int k) {
        double& dk = M_(k, k);
        double& ek = M_(k + 1, k);
        double& dk1 = M_(k + 1, k + 1);
        // (dk - lambda, ek) is an eigenvector for the other eigenvalue, so one rotation
        // diagonalises the block. For dk = 4, ek = 2, dk1 = 1, lambda is 0, the vector is (4, 2)
        // and its eigenvalue 5. Clearing ek afterwards removes the rounding residue.
        const double lambda = shiftNearSecond(dk, dk1, ek);
        g_.with(dk - lambda, ek);
        g_.toSym(dk, ek, dk1);
        givensToCols(g_, V_, k, k + 1, 0, V_.numRows());
        ek = 0.0;
    }
    void mainStep(int f, int l) { sweep(f, l, true, shiftNearSecond(M_(l - 1, l - 1), M_(l, l), M_(l, l - 1))); }
    void exceptionalStep(int f, int l) {
        sweep(f, l, true, shiftNearSecond(M_(f, f), M_(f + 1, f + 1), M_(f + 1, f)));
        sweep(f, l, false, shiftNearSecond(M_(f + 1, f + 1), M_(f, f), M_(f + 1, f)));
    }
    void onSuccess() {
        for (int k = 0; k + 1 < dim_; ++k) {
            M_(k, k + 1) = 0.0;
        }
    }
    void onFailure() {
        for (int k = 0; k + 1 < dim_; ++k) {
            M_(k, k + 1) = M_(k + 1, k);
        }
    }

private:
    // One implicit sweep with shift mu: QR from f down to l, or QL from l up to f.
    void sweep(int f, int l, bool down, double mu) {
        const int len = l - f;
        // Maps step t to a row, so one loop serves both directions; e puts the larger index first
        // to stay below the diagonal.
        auto at = [&](int t) { return down ? f + t : l - t; };
        auto d = [&](int t) -> double& { return M_(at(t), at(t)); };
        auto e = [&](int t) -> double& {
            const int a = at(t), b = at(t + 1);
            return M_(std::max(a, b), std::min(a, b));
        };
        double bulge = 0.0;
        for (int t = 0; t < len; ++t) {
            if (t == 0) {
                g_.with(d(0) - mu, e(0));
            } else {
                g_.withShrink(e(t - 1), bulge);
            }
            g_.toSym(d(t), e(t), d(t + 1));
            // The rotation also splits the entry linking t + 1 to t + 2, leaving a bulge two
            // places off the diagonal. bulge needs the old value of next, so it is computed first;
            // the next turn's withShrink folds it into e(t).
            if (t + 1 < len) {
                double& next = e(t + 1);
                bulge = g_.sin * next;
                next = -g_.cos * next;
            }
            givensToCols(g_, V_, at(t), at(t + 1), 0, V_.numRows());
        }
    }

    MatrixM& M_;
    MatrixM& V_;
    int dim_;
    GivensPod g_;
};

// Upper Hessenberg to real Schur form; the whole matrix is updated along.
class SpecSchurHessReal : public AlgorithmBase<SpecSchurHessReal> {
public:
    SpecSchurHessReal(MatrixM& M, MatrixM& V) : M_(M), V_(V), dim_(M.numRows()) {}
    bool solve() { return run(dim_); }

    double& offDiag(int k) { return M_(k + 1, k); }
    void step2x2(int k) {
        const double a = M_(k, k), b = M_(k, k + 1), c = M_(k + 1, k), d = M_(k + 1, k + 1);
        // a + h is the mean of the two eigenvalues and q their squared half distance. [[0, -1],
        // [1, 0]] has h = 0 and q = -1, a conjugate pair.
        const double h = (d - a) / 2.0;
        const double q = h * h + b * c;
        if (q < 0.0) {
            // A complex-conjugate pair: the block stays.
            return;
        }
        const double lambda = a + h - std::sqrt(q);
        // With lambda subtracted the block is singular, so the rotation that clears its lower left
        // entry empties the whole lower row; adding lambda back puts the eigenvalues on the
        // diagonal. Rows above and columns to the right are rotated too, because the full Schur
        // form is kept.
        M_(k, k) -= lambda;
        M_(k + 1, k + 1) -= lambda;
        g_.withShrink(M_(k, k), M_(k + 1, k));
        givensToRows(g_, M_, k, k + 1, k + 1, dim_);
        givensToCols(g_, M_, k, k + 1, 0, k + 2);
        givensToCols(g_, V_, k, k + 1, 0, V_.numRows());
        M_(k, k) += lambda;
        M_(k + 1, k + 1) += lambda;
        M_(k + 1, k) = 0.0;
    }
    void mainStep(int f, int l) {
        // First column of (M - s1)(M - s2), where s1 and s2 are the eigenvalues of the trailing 2
        // x 2 block. They enter only through their sum and product, so a conjugate pair needs no
        // complex arithmetic.
        const double x = (M_(l - 1, l - 1) - M_(f, f)) * (M_(l, l) - M_(f, f)) + M_(f + 1, f) * M_(f, f + 1) -
                         M_(l, l - 1) * M_(l - 1, l);
        const double y = M_(f + 1, f) * (M_(f, f) + M_(f + 1, f + 1) - M_(l - 1, l - 1) - M_(l, l));
        const double z = M_(f + 1, f) * M_(f + 2, f + 1);
        sweep(f, l, x, y, z);
    }
    // From (0, 0, 1) the first reflector gets v = (-1, 0, 1) and beta = -1, which swaps rows and
    // columns f and f + 2, a start that does not depend on the shifts.
    void exceptionalStep(int f, int l) { sweep(f, l, 0.0, 0.0, 1.0); }
    void onSuccess() {}
    void onFailure() {}

private:
    // Francis double-shift sweep on rows f .. l started from the first column (x, y, z) of the shift
    // polynomial; the bulge is chased down with three-element reflectors and a last 2 x 2 step.
    void sweep(int f, int l, double x, double y, double z) {
        for (int p = f; p + 2 <= l; ++p) {
            if (p > f) {
                x = M_(p, p - 1);
                y = M_(p + 1, p - 1);
                z = M_(p + 2, p - 1);
            }
            if (!h3_.with(x, y, z)) {
                continue;
            }
            if (p > f) {
                M_(p, p - 1) = h3_.norm;
                M_(p + 1, p - 1) = 0.0;
                M_(p + 2, p - 1) = 0.0;
            }
            for (int j = p; j < dim_; ++j) {
                h3_.to(M_(p, j), M_(p + 1, j), M_(p + 2, j));
            }
            // Column p + 2 has an entry in row p + 3, which spreads into columns p and p + 1 as
            // the next bulge; further down these columns are zero.
            const int rowEnd = std::min(p + 3, l) + 1;
            for (int i = 0; i < rowEnd; ++i) {
                h3_.to(M_(i, p), M_(i, p + 1), M_(i, p + 2));
            }
            for (int i = 0; i < V_.numRows(); ++i) {
                h3_.to(V_(i, p), V_(i, p + 1), V_(i, p + 2));
            }
        }
        // The last step: rows l - 1 and l, eliminating the entry below the sub-diagonal of column l - 2.
        g_.withShrink(M_(l - 1, l - 2), M_(l, l - 2));
        givensToRows(g_, M_, l - 1, l, l - 1, dim_);
        givensToCols(g_, M_, l - 1, l, 0, l + 1);
        givensToCols(g_, V_, l - 1, l, 0, V_.numRows());
    }

    MatrixM& M_;
    MatrixM& V_;
    int dim_;
    Householder3 h3_;
    GivensPod g_;
};

// Upper bidiagonal m x n (m >= n): diagonal d_k = M(k, k), super-diagonal e_k = M(k, k + 1).
class SvdBidiag : public AlgorithmBase<SvdBidiag> {
public:
    SvdBidiag(MatrixM& M, MatrixM& U, MatrixM& V) : M_(M), U_(U), V_(V), dim_(M.numCols()) {}
    bool solve() { return run(dim_); }

    double& offDiag(int k) { return M_(k, k + 1); }
    void step2x2(int k) {
        const double a = M_(k, k), b = M_(k, k + 1), c = M_(k + 1, k + 1);
        const double lambda = gramShift(a, b, c);
        // The right rotation comes from the first column of the shifted Gram matrix and fills the
        // zero at (k + 1, k), held in below. The left rotation clears it again, and as lambda is
        // an eigenvalue the super-diagonal entry vanishes too.
        g_.with(a * a - lambda, a * b);
        double below = 0.0;
        g_.to(M_(k, k), M_(k, k + 1));
        g_.to(below, M_(k + 1, k + 1));
        givensToCols(g_, V_, k, k + 1, 0, V_.numRows());
        g_.withShrink(M_(k, k), below);
        g_.to(M_(k, k + 1), M_(k + 1, k + 1));
        givensToCols(g_, U_, k, k + 1, 0, U_.numRows());
        M_(k, k + 1) = 0.0;
    }
    void mainStep(int f, int l) { sweep(f, l, gramShift(M_(l - 1, l - 1), M_(l - 1, l), M_(l, l))); }
    void exceptionalStep(int f, int l) { sweep(f, l, gramShift(M_(f, f), M_(f, f + 1), M_(f + 1, f + 1))); }
    void onSuccess() {
        // Negating the column of V makes up for the changed sign, so U M V^T stays the same. The
        // values are left unsorted; ordDiag can order them.
        for (int k = 0; k < dim_; ++k) {
            if (M_(k, k) < 0.0) {
                M_(k, k) = -M_(k, k);
                V_.col(k).negate();
            }
        }
    }
    void onFailure() {}

private:
    // The eigenvalue of the Gram matrix of [[a, b], [0, c]] nearer to b^2 + c^2.
    static double gramShift(double a, double b, double c) { return shiftNearSecond(a * a, b * b + c * c, a * b); }

    // Golub-Kahan sweep: right records (V) and left records (U) chase the bulge from f to l.
    void sweep(int f, int l, double mu) {
        double below = 0.0;  // the bulge at (k + 1, k)
        double right = 0.0;  // the bulge at (k - 1, k + 1)
        for (int k = f; k < l; ++k) {
            if (k == f) {
                g_.with(M_(f, f) * M_(f, f) - mu, M_(f, f) * M_(f, f + 1));
            } else {
                g_.withShrink(M_(k - 1, k), right);
            }
            below = 0.0;
            g_.to(M_(k, k), M_(k, k + 1));
            g_.to(below, M_(k + 1, k + 1));
            givensToCols(g_, V_, k, k + 1, 0, V_.numRows());

            g_.withShrink(M_(k, k), below);
            g_.to(M_(k, k + 1), M_(k + 1, k + 1));
            // The left rotation also reaches column k + 2, where row k held zero: right takes that
            // fill-in and the next turn folds it into M(k, k + 1). At k = l - 1 the range has no
            // further column, so the chase ends.
            if (k + 1 < l) {
                right = 0.0;
                g_.to(right, M_(k + 1, k + 2));
            }
            givensToCols(g_, U_, k, k + 1, 0, U_.numRows());
        }
    }

    MatrixM& M_;
    MatrixM& U_;
    MatrixM& V_;
    int dim_;
    GivensPod g_;
};

template <class Solver>
void applyPrecision(Solver& s, double precision) {
    s.precision = precision;
    s.maxIterations = 10;
    s.maxAttempts = 5;
}

}  // namespace

void hess(MatrixM& M, MatrixM& V) {
    const int n = M.numCols();
    if (n < 3) {
        return;
    }
    HouseholderPod h;
    // Reflectors serve the columns with two or more entries to clear; the last one, with a single
    // entry, is left to the rotation below. n = 5 gives reflectors for k = 0 and 1 and a rotation
    // for column 2.
    for (int k = 0; k + 3 < n; ++k) {
        h.with(&M(k + 1, k), n - k - 1, M.stepRow());
        if (h.isrefl()) {
            reflectRows(h, M, k + 1, k + 1, n);
            reflectCols(h, M, k + 1, 0, n);
            reflectCols(h, V, k + 1, 0, V.numRows());
        }
        // h stays attached to column k while it is applied, so writing the reduced column comes
        // last.
        h.toSelf();
    }
    GivensPod g;
    g.withShrink(M(n - 2, n - 3), M(n - 1, n - 3));
    givensToRows(g, M, n - 2, n - 1, n - 2, n);
    givensToCols(g, M, n - 2, n - 1, 0, n);
    givensToCols(g, V, n - 2, n - 1, 0, V.numRows());
}

void hessSym(MatrixM& M, MatrixM& V) {
    const int n = M.numCols();
    if (n < 3) {
        return;
    }
    HouseholderPod h;
    for (int k = 0; k + 3 < n; ++k) {
        h.with(&M(k + 1, k), n - k - 1, M.stepRow());
        if (h.isrefl()) {
            reflectRows(h, M, k + 1, k + 1, n);
            // Unlike in hess the rows start at k + 1: by symmetry row k is simply copied from the
            // reduced column below.
            reflectCols(h, M, k + 1, k + 1, n);
            reflectCols(h, V, k + 1, 0, V.numRows());
        }
        h.toSelf();
        // The reduced column mirrored into its row.
        M(k, k + 1) = M(k + 1, k);
        for (int j = k + 2; j < n; ++j) {
            M(k, j) = 0.0;
        }
    }
    GivensPod g;
    g.withShrink(M(n - 2, n - 3), M(n - 1, n - 3));
    M(n - 3, n - 2) = M(n - 2, n - 3);
    M(n - 3, n - 1) = 0.0;
    g.toSym(M(n - 2, n - 2), M(n - 1, n - 2), M(n - 1, n - 1));
    M(n - 2, n - 1) = M(n - 1, n - 2);
    givensToCols(g, V, n - 2, n - 1, 0, V.numRows());
}

void bidiag(MatrixM& M, MatrixM& U, MatrixM& V) {
    const int m = M.numRows(), n = M.numCols();
    if (m == 0 || n == 0) {
        return;
    }
    if (m < n) {
        // M = U B V^T means M^T = V B^T U^T, hence the swapped accumulators. M itself ends up
        // lower bidiagonal, which svdBidiag matches by transposing a wide matrix in the same way.
        MatrixM T = M.transposed();
        bidiag(T, V, U);
        return;
    }
    HouseholderPod h;
    for (int k = 0; k < n; ++k) {
        if (k + 1 < m) {
            h.with(&M(k, k), m - k, M.stepRow());
            if (h.isrefl()) {
                reflectRows(h, M, k, k + 1, n);
                reflectCols(h, U, k, 0, U.numRows());
            }
            h.toSelf();
        }
        // A row step needs two entries right of the diagonal, as a single one is the
        // super-diagonal itself. A 4 x 3 matrix takes column steps for k = 0, 1, 2 and a row step
        // for k = 0 only.
        if (k + 2 < n) {
            h.with(&M(k, k + 1), n - k - 1, M.stepCol());
            if (h.isrefl()) {
                reflectCols(h, M, k + 1, k + 1, m);
                reflectCols(h, V, k + 1, 0, V.numRows());
            }
            h.toSelf();
        }
    }
}

bool eigSymTridiag(MatrixM& M, MatrixM& V, double precision) {
    SpecSchurSymTridiag s(M, V);
    applyPrecision(s, precision);
    return s.solve();
}

bool schurHessReal(MatrixM& M, MatrixM& V, double precision) {
    SpecSchurHessReal s(M, V);
    applyPrecision(s, precision);
    return s.solve();
}

bool schurReal(MatrixM& M, MatrixM& V, double precision) {
    // V must be the identity before hess adds its reflections, and schurHessReal then continues on
    // the same V.
    V.scalar(1.0);
    hess(M, V);
    return schurHessReal(M, V, precision);
}

bool svdBidiag(MatrixM& M, MatrixM& U, MatrixM& V, double precision) {
    if (M.numRows() == 0 || M.numCols() == 0) {
        return true;
    }
    if (M.numRows() < M.numCols()) {
        MatrixM T = M.transposed();
        return svdBidiag(T, V, U, precision);
    }
    SvdBidiag s(M, U, V);
    applyPrecision(s, precision);
    return s.solve();
}

void ordDiag(SliceM& D, MatrixM& U, bool descending) {
    if (D.length() < 2) {
        return;
    }
    // Moves an entry and its column together, so column i keeps belonging to entry i of D. The
    // bounds handed to qsort are inclusive, hence length - 1.
    auto swp = [&](int i, int j) {
        D.swap(i, j);
        U.swapCols(i, j);
    };
    using Traits = utx::default_algorithm_traits<double>;
    descending ? utx::qsort(D.data(), D.step(), 0, D.length() - 1, Traits::Descending{}, swp)
               : utx::qsort(D.data(), D.step(), 0, D.length() - 1, Traits::Ascending{}, swp);
}

void ordDiag(SliceM& D, MatrixM& U, MatrixM& V, bool descending) {
    if (D.length() < 2) {
        return;
    }
    auto swp = [&](int i, int j) {
        D.swap(i, j);
        U.swapCols(i, j);
        V.swapCols(i, j);
    };
    using Traits = utx::default_algorithm_traits<double>;
    descending ? utx::qsort(D.data(), D.step(), 0, D.length() - 1, Traits::Descending{}, swp)
               : utx::qsort(D.data(), D.step(), 0, D.length() - 1, Traits::Ascending{}, swp);
}

}  // namespace mtx::routines
