/*
 * Turns a float vector and its information factor into the closest integer vectors. import factors
 * the input and keeps a pointer to the caller's R; exec decorrelates, searches and maps the best
 * two results back. D changes meaning on the way: information weights after import, conditional
 * variances during reOrder, weights again for search and calculateADOP. Candidates live in
 * transformed coordinates, so Z and ak must stay intact until backTransform or prepareCandidates
 * has used them.
 */
#include "mathadv/LambdaMinimization.h"

#include <cmath>

namespace {
constexpr double kSingular = 1e-10;
constexpr double kStartChi2 = 1e11;

double sign(double v) {
    return v < 0.0 ? -1.0 : 1.0;
}
}  // namespace

LambdaMinimization::LambdaMinimization(int n, int m) : cands(n, m, false), Z(n, n, true), capN(n), capM(m) {
    const int nn = n > 0 ? n : 1;
    amb = new double[nn]();
    amb2 = new double[nn]();
    // A failed import writes two quadratic forms even when only one candidate is kept.
    qf = new double[m > 2 ? m : 2]();
    ak = new double[nn]();
    D = new double[nn]();
    D1 = new double[nn]();
    v1 = new double[nn]();
    dist = new double[nn]();
    e = new double[nn]();
    right = new double[nn]();
    left = new double[nn]();
    memory = Z.memory() + 80 * n + 16 * m + cands.memory();
}

LambdaMinimization::~LambdaMinimization() {
    delete[] amb;
    delete[] amb2;
    delete[] qf;
    delete[] ak;
    delete[] D;
    delete[] D1;
    delete[] v1;
    delete[] dist;
    delete[] e;
    delete[] right;
    delete[] left;
}

void LambdaMinimization::run(Matrix3& R, const Matrix3& a, int m) {
    numOfAmb = 0;
    numOfCandidates = 0;
    if (m < 0) {
        m = capM;
    }
    if (import(R, a)) {
        exec(m);
    } else {
        // Equal norms give a second-to-best ratio of 1, so a failed import cannot look like a
        // clear fix; amb and amb2 both keep the float values.
        qf[0] = 1.0;
        qf[1] = 1.0;
    }
}

bool LambdaMinimization::import(Matrix3& R, const Matrix3& a) {
    const int n = R.nRow;
    // exec works through this pointer, so the caller's matrix must outlive it, and n must not
    // exceed the constructor's n, which sized the arrays.
    L = &R;
    Z.reset(n, n);
    for (int i = 0; i < capN; ++i) {
        amb[i] = amb2[i] = ak[i] = D[i] = D1[i] = v1[i] = dist[i] = e[i] = right[i] = left[i] = 0.0;
    }
    for (int i = 0; i < (capM > 2 ? capM : 2); ++i) {
        qf[i] = 0.0;
    }
    cands.reset(n, capM);
    for (int i = 0; i < n; ++i) {
        amb[i] = amb2[i] = a(i, 0);
    }
    // N = R^T R = L diag(D) L^T with L unit lower triangular.
    for (int j = 0; j < n; ++j) {
        const double x = R(j, j);
        // The limit applies to the diagonal of R, hence to the square root of D. By now R may be
        // partly overwritten.
        if (std::fabs(x) < kSingular) {
            return false;
        }
        // R = [2 1; 0 3] gives D = 4, 9 and L(1, 0) = 1 / 2 = 0.5. The upper triangle is zeroed
        // because search reads its last column as the starting shifts.
        D[j] = x * x;
        R(j, j) = 1.0;
        for (int k = j + 1; k < n; ++k) {
            R(k, j) = R(j, k) / x;
            R(j, k) = 0.0;
        }
    }
    numOfAmb = n;
    return true;
}

void LambdaMinimization::exec(int m) {
    if (m < 0 || m > capM) {
        m = capM;
    }
    const int n = numOfAmb;
    numOfCandidates = m;
    cands.nCol = m;
    if (n == 0) {
        return;
    }
    for (int i = 0; i < n; ++i) {
        // Only the fraction in [0, 1) is searched, which keeps the numbers small: -2.3 splits into
        // -3 and 0.7. The integer part returns in backTransform.
        ak[i] = std::floor(amb[i]);
        amb[i] = v1[i] = amb[i] - ak[i];
    }
    // Covariance form Q = L^T diag(D) L with the inverted unit lower L.
    L->getIMatFromLowTrian();
    for (int i = 0; i < n; ++i) {
        D[i] = 1.0 / D[i];
    }
    Z.eye(n);
    reOrder();
    // Back to weights, since search sums squared distances times D.
    for (int i = 0; i < n; ++i) {
        D[i] = 1.0 / D[i];
    }
    const int b = search(m);
    for (int i = 0; i < n; ++i) {
        v1[i] = cands(i, b);
    }
    backTransform(b, amb);
    if (b != 0) {
        cands.swapCols(0, b);
        const double t = qf[0];
        qf[0] = qf[b];
        qf[b] = t;
    }
    if (m <= 1) {
        for (int i = 0; i < n; ++i) {
            amb2[i] = 0.0;
        }
        return;
    }
    int c = 1;
    for (int k = 2; k < m; ++k) {
        if (qf[k] < qf[c]) {
            c = k;
        }
    }
    backTransform(c, amb2);
    if (c != 1) {
        cands.swapCols(1, c);
        const double t = qf[1];
        qf[1] = qf[c];
        qf[c] = t;
    }
}

void LambdaMinimization::backTransform(int column, double* out) {
    const int n = numOfAmb;
    for (int i = 0; i < n; ++i) {
        // ak and the rows of Z stay in the caller's order; only columns of Z are swapped.
        double s = ak[i];
        for (int j = 0; j < n; ++j) {
            s += Z(i, j) * cands(j, column);
        }
        out[i] = s;
    }
}

void LambdaMinimization::ztransi(int k0, int k1) {
    Matrix3& l = *L;
    const int n = numOfAmb;
    for (int k = k1; k >= k0; --k) {
        // Rows go downwards because subtracting column i alters column k only from row i on, so
        // entries already reduced stay reduced.
        for (int i = k + 1; i < n; ++i) {
            // Rounds to the nearest integer: 1.7 gives mu = 2 and leaves -0.3.
            const double mu = std::floor(l(i, k) + 0.5);
            if (mu != 0.0) {
                for (int r = i; r < n; ++r) {
                    l(r, k) -= mu * l(r, i);
                }
                // Column i of Z gains what column k of L loses, so Z times the transformed vector
                // still gives the original one.
                Z.saxpyCol(i, mu, k, 0, n);
                amb[k] -= mu * amb[i];
            }
        }
    }
}

void LambdaMinimization::reOrder() {
    Matrix3& l = *L;
    const int n = numOfAmb;
    int i1 = n - 2;
    int k = n - 2;
    while (k >= 0) {
        if (i1 >= k) {
            ztransi(k, k);
        }
        const double lk = l(k + 1, k);
        // Variance that would stand at k + 1 after swapping the two ambiguities. Swapping only on
        // a strict decrease leaves ties alone and moves precise ambiguities to the end, where the
        // search starts.
        const double delta = D[k] + lk * lk * D[k + 1];
        if (delta < D[k + 1]) {
            const double eta = D[k] / delta;
            const double lambda = D[k + 1] * lk / delta;
            // The product of the two variances is kept: D = 1, 4 with lk = 0.5 gives delta = 2,
            // eta = 0.5 and D = 2, 2.
            D[k] = eta * D[k + 1];
            D[k + 1] = delta;
            for (int q = 0; q < k; ++q) {
                const double a0 = l(k, q), a1 = l(k + 1, q);
                l(k, q) = a1 - lk * a0;
                l(k + 1, q) = eta * a0 + lambda * a1;
            }
            l(k + 1, k) = lambda;
            for (int r = k + 2; r < n; ++r) {
                const double t = l(r, k);
                l(r, k) = l(r, k + 1);
                l(r, k + 1) = t;
            }
            Z.swapCols(k, k + 1);
            const double t = amb[k];
            amb[k] = amb[k + 1];
            amb[k + 1] = t;
            // Columns above k are still reduced after the swap, so the restart from the end skips
            // ztransi until it is back at k.
            i1 = k;
            k = n - 2;
        } else {
            --k;
        }
    }
}

int LambdaMinimization::search(int m) {
    Matrix3& l = *L;
    const int n = numOfAmb;
    double chi2 = kStartChi2;
    int stored = 0;
    int repl = m - 1;
    int k = n - 1;
    dist[k] = 0.0;
    left[k] = amb[k];
    right[k] = std::round(left[k]);
    e[k] = left[k] - right[k] >= 0.0 ? 1.0 : -1.0;
    double y = left[k] - right[k];
    for (;;) {
        // dist[k] holds the cost of the levels above k, so t is the cost of the partial vector
        // including this integer.
        const double t = dist[k] + y * y * D[k];
        if (t < chi2) {
            if (k > 0) {
                dist[k - 1] = t;
                // Conditional shifts of level k-1 live in the free upper triangle: S(k, j) at (j, k).
                const double delta = right[k] - left[k];
                for (int j = 0; j < k - 1; ++j) {
                    l(j, k - 1) = l(j, k) + delta * l(k, j);
                }
                D1[k - 1] = l(k - 1, k) + delta * l(k, k - 1);
                --k;
                left[k] = amb[k] + D1[k];
                right[k] = std::round(left[k]);
                e[k] = left[k] - right[k] >= 0.0 ? 1.0 : -1.0;
                y = left[k] - right[k];
            } else {
                int col;
                // Until m candidates are stored chi2 stays at its start value, so early vectors
                // are not pruned against each other. After that a new vector overwrites the worst
                // one.
                if (stored < m - 1) {
                    col = stored++;
                } else {
                    col = repl;
                }
                for (int i = 0; i < n; ++i) {
                    cands(i, col) = right[i];
                }
                qf[col] = t;
                if (col == repl) {
                    // The largest norm kept is the next to go; the first of equal values.
                    repl = 0;
                    for (int c = 1; c < m; ++c) {
                        if (qf[c] > qf[repl]) {
                            repl = c;
                        }
                    }
                    chi2 = qf[repl];
                }
                // Integers are tried in order of growing distance from left: for 2.3 they are 2,
                // 3, 1, 4, as the step runs 1, -2, 3.
                right[0] += e[0];
                y = left[0] - right[0];
                e[0] = -e[0] - sign(e[0]);
            }
        } else {
            // The next integers on this level lie at least as far away, so the whole level is
            // finished. Failing at the top level ends the search.
            if (k == n - 1) {
                break;
            }
            ++k;
            right[k] += e[k];
            y = left[k] - right[k];
            e[k] = -e[k] - sign(e[k]);
        }
    }
    int best = 0;
    for (int c = 1; c < m; ++c) {
        if (qf[c] < qf[best]) {
            best = c;
        }
    }
    return best;
}

void LambdaMinimization::prepareCandidates() {
    const int m = cands.nCol;
    // exec has already put the best candidate in column 0, so sorting starts at column 1. Call
    // this once per exec: a second call would apply Z and ak again.
    for (int i = 1; i < m; ++i) {
        int best = i;
        for (int c = i + 1; c < m; ++c) {
            if (qf[c] < qf[best]) {
                best = c;
            }
        }
        if (best != i) {
            cands.swapCols(i, best);
            const double t = qf[i];
            qf[i] = qf[best];
            qf[best] = t;
        }
    }
    cands.multLeft(Z);
    for (int c = 0; c < m; ++c) {
        for (int i = 0; i < cands.nRow; ++i) {
            cands(i, c) += ak[i];
        }
    }
}

double LambdaMinimization::calculateADOP() const {
    const int n = numOfAmb;
    if (n <= 0) {
        return 100.0;
    }
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
        // D holds inverse variances here, so the result is the geometric mean of the conditional
        // standard deviations: D = 16, 1 gives 16^(-1/4) = 0.5. The floor keeps the logarithm
        // finite.
        s += std::log(D[i] > 1e-10 ? D[i] : 1e-10);
    }
    return std::exp(-s / (2.0 * n));
}
