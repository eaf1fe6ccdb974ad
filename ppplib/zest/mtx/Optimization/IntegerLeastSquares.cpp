/*
 * Finds the integer vectors closest to a float vector x, weighted by the inverse of its
 * covariance. An import factorises the matrix in the caller's storage and splits off the rounded
 * part of x. The reduction then reorders and decorrelates the factor while Z and a follow each
 * step, search collects the numCands nearest vectors, and a restore call sorts them and maps them
 * back. The steps share Q, a, Z and shift and must run in that order. Search overwrites the
 * diagonal of Q, so another run needs a new import.
 */
#include "mtx/Optimization/IntegerLeastSquares.h"

#include "mtx/Matrix/routines/decompositions.h"
#include "mtx/Matrix/routines/multReplace.h"
#include "mtx/Matrix/small/Vec.h"

#include <cmath>
#include <utility>

namespace mtx::optimization {

namespace {

// Smallest pivot that importCov accepts; a smaller one counts as not positive definite.
constexpr double kPivotTol = 1e-9;
// Bound on the squared distance until numCands candidates are stored; a vector at or beyond it is
// not taken.
constexpr double kInitialMaxDist = 1e11;

void swapQ(const MatrixM& Q, int i1, int j1, int i2, int j2) { swap(Q(i1, j1), Q(i2, j2)); }

}  // namespace

double min(const SliceC& s, int& imin) {
    imin = -1;
    double best = 0.0;
    for (int i = 0; i < s.length(); ++i) {
        if (imin < 0 || s(i) < best) {
            best = s(i);
            imin = i;
        }
    }
    return best;
}

void iota(utx::IndexR& index, int numEl, int i0, int step) {
    index.redim(numEl);
    for (int i = 0; i < numEl; ++i) {
        index[i] = i0 + i * step;
    }
}

// The same recurrence that search runs inline when it goes down a level, with k here equal to k -
// 1 there.
void update_Lz(const MatrixM& Q, int k, double dz) {
    for (int i = 0; i <= k; ++i) {
        Q(i, k) = Q(i, k + 1) + dz * Q(k + 1, i);
    }
}

IntegerLeastSquares::IntegerLeastSquares(int maxDim, int max_cands)
    : z(maxDim),
      cands(maxDim, max_cands),
      qf(max_cands),
      maxCands(max_cands),
      numCands(max_cands),
      a(maxDim),
      shift(maxDim),
      Z(maxDim, maxDim),
      D(maxDim),
      changeFlag(maxDim),
      dist(maxDim),
      z_(maxDim),
      step(maxDim),
      index(maxDim) {}

IntegerLeastSquares& IntegerLeastSquares::importCov(const MatrixM& P, const SliceC& x) {
    Q = utx::kernel::attach(P);
    const int n = P.numRows();
    iota(index, n);
    // U D U^T with pivots from the bottom-right, the smallest remaining diagonal element first.
    for (int j = n - 1; j >= 0; --j) {
        int r = 0;
        const double dmin = min(Q.diag(0, j + 1).rblock(0, j + 1), r);
        // The offset r counts back from j. Among equal minima the one nearest to j wins, which
        // avoids a needless exchange.
        const int t = j - r;
        if (dmin < kPivotTol) {
            // The import stops halfway: P may already be partly overwritten, and a, Z and shift
            // still belong to the previous import.
            valid = false;
            return *this;
        }
        if (t < j) {
            std::swap(index[t], index[j]);
            // Exchanges rows and columns t and j while touching only the upper triangle. With t =
            // 0 and j = 2, Q(0, 1) trades with Q(1, 2), the diagonal elements trade, and Q(0, 2)
            // stays. The last loop applies the exchange to the columns of U already finished.
            for (int i = 0; i < t; ++i) {
                swapQ(Q, i, t, i, j);
            }
            for (int i = t + 1; i < j; ++i) {
                swapQ(Q, t, i, i, j);
            }
            swapQ(Q, t, t, j, j);
            for (int k = j + 1; k < n; ++k) {
                swapQ(Q, t, k, j, k);
            }
        }
        const double d = Q(j, j);
        // Column j becomes a column u of U, then d * u * u^T is taken from the leading block. For
        // P = (4, 2; 2, 2), d is 2, u is 1 and the remaining element is 4 - 1 * 2 = 2.
        for (int i = 0; i < j; ++i) {
            Q(i, j) /= d;
        }
        for (int k = 0; k < j; ++k) {
            const double ukd = Q(k, j) * d;
            for (int i = 0; i <= k; ++i) {
                Q(i, k) -= Q(i, j) * ukd;
            }
        }
    }
    finishImport(x, true);
    return *this;
}

IntegerLeastSquares& IntegerLeastSquares::importCov0(const MatrixM& P, const SliceC& x) { return importUnpivoted(P, x, sympd2udl); }

IntegerLeastSquares& IntegerLeastSquares::importCI(const MatrixM& C, const SliceC& x) { return importUnpivoted(C, x, lu2ldu); }

IntegerLeastSquares& IntegerLeastSquares::importUnpivoted(const MatrixM& P, const SliceC& x, bool (*factorise)(MatrixM&)) {
    Q = utx::kernel::attach(P);
    valid = factorise(Q);
    if (valid) {
        iota(index, P.numRows());
        finishImport(x, false);
    }
    return *this;
}

// Brings every import to one common state: L = U^T in the strict lower triangle, D on the diagonal
// of Q, and x = shift + Z * a. The reduction preserves that equation, so the same map later
// restores the candidates.
void IntegerLeastSquares::finishImport(const SliceC& x, bool pivoted) {
    const int n = dim();
    valid = true;
    for (int i = 0; i < n; ++i) {
        for (int j = i + 1; j < n; ++j) {
            Q(j, i) = Q(i, j);
        }
    }
    shift.redim(n);
    D.redim(n);
    a.redim(n);
    for (int i = 0; i < n; ++i) {
        shift(i) = round(x(i));
        // D holds the fractions only for the moment; search refills it with reciprocal pivots.
        D(i) = x(i) - shift(i);
    }
    Z.reset(n, n);
    for (int k = 0; k < n; ++k) {
        Z(index[k], k) = 1.0;
        a(k) = pivoted ? D(index[k]) : D(k);
    }
}

IntegerLeastSquares& IntegerLeastSquares::withCandidates(int k) {
    // Takes effect at the next search, which sizes cands and qf from numCands.
    numCands = k < 1 ? 1 : (k > maxCands ? maxCands : k);
    return *this;
}

// Integer Gauss transformation of column k by row j.
void IntegerLeastSquares::gauss(int k, int j) {
    const int n = dim();
    const double m = round(Q(j, k));
    if (m == 0.0) {
        return;
    }
    // Row j is handled apart from the loop because the unit diagonal of L is not stored; Q(j, j)
    // holds D. An entry of 2.3 gives m = 2 and leaves 0.3.
    Q(j, k) -= m;
    for (int r = j + 1; r < n; ++r) {
        Q(r, k) -= m * Q(r, j);
    }
    // Z receives the inverse of the step applied to a, which leaves Z * a unchanged.
    for (int r = 0; r < Z.numRows(); ++r) {
        Z(r, j) += m * Z(r, k);
    }
    a(k) -= m * a(j);
}

void IntegerLeastSquares::ztransi(int first, int last) {
    for (int k = last; k >= first; --k) {
        // The rows must ascend: gauss(k, j) also alters column k below row j, so going the other
        // way would spoil entries already reduced.
        for (int j = k + 1; j < dim(); ++j) {
            gauss(k, j);
        }
    }
}

// Exchanges positions k and k + 1; l is the reduced L(k + 1, k), delta the new D(k + 1).
void IntegerLeastSquares::permute(int k, double l, double delta) {
    const int n = dim();
    // Both pivots are read before they are overwritten. With dk = 1, dk1 = 4 and l = 0.5, delta is
    // 2, eta 0.5 and lambda 1; the new pivots are 2 and 2, and their product stays 4.
    const double dk = Q(k, k), dk1 = Q(k + 1, k + 1);
    const double eta = dk / delta, lambda = l * dk1 / delta;
    Q(k, k) = eta * dk1;
    Q(k + 1, k + 1) = delta;
    if (k > 0) {
        leftMultWithReplace(Q.block(k, k + 2, 0, k), mtx_small::Mat2d(-l, 1.0, eta, lambda));
    }
    Q(k + 1, k) = lambda;
    for (int r = k + 2; r < n; ++r) {
        swapQ(Q, r, k, r, k + 1);
    }
    Z.swapCols(k, k + 1);
    a.swap(k, k + 1);
}

// Tests each pair as if L(k + 1, k) were reduced, but reduces column k only when an exchange
// follows, which saves work on the other columns.
void IntegerLeastSquares::preduction() {
    const int n = dim();
    if (n < 2) {
        return;
    }
    int k1 = n - 2, k = n - 2;
    double d = Q(k + 1, k + 1);
    for (;;) {
        const double mu = round(Q(k + 1, k));
        const double l = Q(k + 1, k) - mu;
        const double delta = Q(k, k) + l * l * d;
        if (d > delta) {
            if (k <= k1 && mu != 0.0) {
                for (int j = k + 1; j < n; ++j) {
                    gauss(k, j);
                }
            }
            // Without the transformation L(k + 1, k) keeps its unreduced value, and the exchange
            // must use the value that is stored.
            const double lk = Q(k + 1, k);
            permute(k, lk, Q(k, k) + lk * lk * d);
            k1 = k;
            // The exchange changed D(k + 1), which the next higher pair also uses, so that pair is
            // tested again.
            if (k < n - 2) {
                ++k;
            }
            d = Q(k + 1, k + 1);
        } else {
            if (k == 0) {
                return;
            }
            d = Q(k, k);
            --k;
        }
    }
}

// Does more work than preduction: it reduces whole columns up to k1 whether or not an exchange
// follows, and restarts at the last pair after each exchange.
void IntegerLeastSquares::lreduction() {
    const int n = dim();
    if (n < 2) {
        return;
    }
    int k1 = n - 2, k = n - 2;
    while (k >= 0) {
        if (k <= k1) {
            for (int j = k + 1; j < n; ++j) {
                gauss(k, j);
            }
        }
        const double l = Q(k + 1, k);
        const double delta = Q(k, k) + l * l * Q(k + 1, k + 1);
        if (Q(k + 1, k + 1) > delta) {
            permute(k, l, delta);
            k1 = k;
            k = n - 2;
        } else {
            --k;
        }
    }
}

void IntegerLeastSquares::search() {
    const int n = dim();
    z.reset(n);
    z_.reset(n);
    dist.reset(n);
    step.reset(n);
    cands.reset(n, numCands);
    qf.reset(numCands);
    qf.fill(1.0);
    if (n == 0) {
        return;
    }
    D.redim(n);
    // The reciprocals must be taken first, because the partial sums of the search overwrite the
    // diagonal of Q.
    for (int i = 0; i < n; ++i) {
        D(i) = invert(Q(i, i));
    }
    Q.col(n - 1).fill(0.0);
    // From here S(k, r) lives at Q(r, k), r <= k; L stays in the strict lower triangle.
    z_.copy(a);
    z.copy(a);
    z(n - 1) = round(z_(n - 1));
    double y = z_(n - 1) - z(n - 1);
    step(n - 1) = sign(y);
    int k = n - 1, count = 0, imax = numCands - 1;
    double maxDist = kInitialMaxDist;
    for (;;) {
        // The loop writes dist(k - 1) but not dist(n - 1), which therefore has to be 0 from the
        // start.
        const double newDist = dist(k) + y * y * D(k);
        if (newDist < maxDist) {
            if (k > 0) {
                dist(k - 1) = newDist;
                const double dz = z(k) - z_(k);
                for (int r = 0; r < k; ++r) {
                    Q(r, k - 1) = Q(r, k) + dz * Q(k, r);
                }
                --k;
                z_(k) = a(k) + Q(k, k);
                // The conditional estimate must fit an int.
                z(k) = static_cast<int>(round(z_(k)));
                y = z_(k) - z(k);
                step(k) = sign(y);
            } else {
                // The first numCands - 1 vectors leave the bound alone. The next one fills the
                // last slot; from then on the bound is the largest stored distance, and each
                // newcomer replaces the vector that had it.
                if (count < numCands - 1) {
                    cands.col(count).copy(z);
                    qf(count) = newDist;
                    ++count;
                } else {
                    cands.col(imax).copy(z);
                    qf(imax) = newDist;
                    imax = 0;
                    maxDist = qf(0);
                    for (int i = 1; i < numCands; ++i) {
                        if (qf(i) > maxDist) {
                            maxDist = qf(i);
                            imax = i;
                        }
                    }
                }
                // Visits the integers by growing distance from the centre: for z_(0) = 2.3, z runs
                // through 2, 3, 1, 4 while step goes 1, -2, 3. Since sign does not return 0, the
                // walk cannot stall.
                z(0) += step(0);
                y = z_(0) - z(0);
                step(0) = -step(0) - sign(step(0));
            }
        } else {
            // Integers at a level come nearest first, so once one fails, the rest of that level
            // fails too; at the top level this ends the search.
            if (k == n - 1) {
                return;
            }
            ++k;
            z(k) += step(k);
            y = z_(k) - z(k);
            step(k) = -step(k) - sign(step(k));
        }
    }
}

void IntegerLeastSquares::orderCandidates(int count) {
    for (int i = 0; i < count; ++i) {
        int r = 0;
        // Selection sort in which r is relative to i; the columns of cands must move along with
        // qf.
        const double m = min(qf.block(i, qf.length()), r);
        if (m < qf(i)) {
            qf.swap(i, i + r);
            cands.swapCols(i, i + r);
        }
    }
}

void IntegerLeastSquares::restoreInto(const SliceM& target, const SliceC& cand) {
    for (int r = 0; r < Z.numRows(); ++r) {
        // The target must not share storage with cand, whose elements are still needed for later
        // rows.
        double s = shift(r);
        for (int c = 0; c < Z.numCols(); ++c) {
            s += Z(r, c) * cand(c);
        }
        target(r) = s;
    }
}

IntegerLeastSquares& IntegerLeastSquares::restoreFirst(int n) {
    orderCandidates(n);
    z.redim(Z.numRows());
    // z may still hold the search's last vector; the best candidate is read from cands.
    restoreInto(z, cands.col(0));
    return *this;
}

void IntegerLeastSquares::restoreAll() {
    // Sorting all but the last place is enough, as the largest distance is then left there.
    orderCandidates(numCands - 1);
    const int n = Z.numRows();
    z.redim(n);
    for (int c = 0; c < cands.numCols(); ++c) {
        const SliceM col = cands.col(c);
        // Here z is scratch space. The columns of cands are replaced by their restored values, so
        // a second restore would transform them again.
        z.copy(col);
        restoreInto(col, z);
    }
    z.copy(cands.col(0));
}

bool IntegerLeastSquares::operator()(const MatrixM& P, const SliceC& x) {
    importCov(P, x);
    if (!valid) {
        // After a failed import z and cands keep the results of the previous call.
        return false;
    }
    run();
    restoreAll();
    return true;
}

}  // namespace mtx::optimization
