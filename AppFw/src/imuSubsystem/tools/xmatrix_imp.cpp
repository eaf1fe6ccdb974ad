/*
 * Dense linear algebra on row-major double arrays that the caller owns: element (i, j) of a matrix
 * with C columns sits at i * C + j. The routines share no state, and apart from qr, which uses mul
 * to build Q, each stands alone. Numeric checks report through assert_failed, which returns, so
 * the code after a report must itself leave a usable result. The factorisations and the inversion
 * do this by putting zeros where a division would have had no valid divisor.
 */
#include "imuSubsystem/tools/xmatrix_imp.h"

#include <cmath>

#include "imuSubsystem/tools/xmhost.h"

namespace {
const char* const kImpFile = "AppFw/src/imuSubsystem/tools/xmatrix_imp";
const char* const kMatrix2File = "AppFw/src/imuSubsystem/tools/xmatrix2";
// Absolute limit, not scaled to the matrix: ltchol treats a smaller diagonal as zero, and invSelf
// a smaller pivot.
constexpr double kTiny = 8.881784197001252e-16;  // 2^-50
// Sizes the bookkeeping arrays that invSelf keeps on the stack; for a larger n it returns with the
// matrix untouched.
constexpr int kMaxInvert = 16;
}  // namespace

// out must not overlap A or B, because elements are written while both inputs are still being
// read. With K = 0 the sums are empty and out becomes all zeros.
void IMatrixImpl::mul(double* out, const double* A, const double* B, int R, int K, int C) {
    if (C <= 0) {
        return;
    }
    for (int i = 0; i < R; ++i) {
        for (int j = 0; j < C; ++j) {
            double s = 0.0;
            for (int k = 0; k < K; ++k) {
                s += A[i * K + k] * B[k * C + j];
            }
            out[i * C + j] = s;
        }
    }
}

// Each element depends only on its own position, so out may be the same array as in.
void IMatrixImpl::minus(double* out, const double* in, int n) {
    for (int i = 0; i < n; ++i) {
        out[i] = -in[i];
    }
}

void IMatrixImpl::normalize(double* v, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
        s += v[i] * v[i];
    }
    // A vector already of unit length keeps its exact bits, so repeated calls do not pile up
    // rounding.
    if (std::fabs(s - 1.0) < 1e-12) {
        return;
    }
    if (s <= 1e-12) {
        assert_failed(kImpFile, 146, "normalize faild");
    }
    // Needed although the case was just reported, since assert_failed comes back here: a zero
    // vector would otherwise be multiplied by infinity and turn into NaN.
    if (s < 1e-12) {
        return;
    }
    const double k = 1.0 / std::sqrt(s);
    for (int i = 0; i < n; ++i) {
        v[i] *= k;
    }
}

// The result has R columns, hence the stride R in out. For a 2 x 3 input, element (0, 2) moves
// from index 2 to index 2 * 2 + 0 = 4. The arrays must be distinct.
void IMatrixImpl::transpose(double* out, const double* in, int R, int C) {
    for (int i = 0; i < R; ++i) {
        for (int j = 0; j < C; ++j) {
            out[j * R + i] = in[i * C + j];
        }
    }
}

// For P = {5, 2, 2, 4} the last column comes first: U(1,1) = sqrt(4) = 2, U(0,1) = 2 / 2 = 1, then
// U(0,0) = sqrt(5 - 1 * 1) = 2. The return value speaks of the shape only: a pivot that is not
// positive is reported and set to zero, and the result is still true. U must not be P, as it is
// cleared before P is read.
bool IMatrixImpl::utchol(double* U, const double* P, int R, int C) {
    if (R != C) {
        assert_failed(kImpFile, 188, "IMatrixImpl::utchol:  matrix is not square ");
        return false;
    }
    const int n = R;
    for (int i = 0; i < n * n; ++i) {
        U[i] = 0.0;
    }
    // Columns run from right to left because s subtracts products of the columns right of j. Rows
    // start at the diagonal, since the entries above it are divided by it.
    for (int j = n - 1; j >= 0; --j) {
        for (int i = j; i >= 0; --i) {
            double s = P[i * n + j];
            for (int k = j + 1; k < n; ++k) {
                s -= U[i * n + k] * U[j * n + k];
            }
            if (i == j) {
                // Written as a negation so that NaN also lands in the failure branch.
                if (!(s > 0.0)) {
                    assert_failed(kImpFile, 200, "IMatrixImpl::utchol: sigma <= ZERO ");
                    U[i * n + j] = 0.0;
                } else {
                    U[i * n + j] = std::sqrt(s);
                }
            } else {
                const double d = U[j * n + j];
                U[i * n + j] = d == 0.0 ? 0.0 : s / d;
            }
        }
    }
    return true;
}

// Builds L by columns from the left; in the main loop i is the column and j the row. For P = {4,
// 2, 2, 5}: L(0,0) = 2, L(1,0) = 2 / 2 = 1, L(1,1) = sqrt(5 - 1) = 2. As in utchol, a bad pivot is
// reported and zeroed but does not make the result false.
bool IMatrixImpl::ltchol(double* L, const double* P, int R, int C) {
    if (R != C) {
        assert_failed(kImpFile, 227, " ");
        return false;
    }
    const int n = R;
    for (int i = 0; i < n * n; ++i) {
        L[i] = 0.0;
    }
    if (n < 1) {
        return true;
    }
    if (!(P[0] > 0.0)) {
        assert_failed(kImpFile, 239, "sigma > ZERO");
        L[0] = 0.0;
    } else {
        L[0] = std::sqrt(P[0]);
    }
    // The first column has no earlier products to subtract. P[i] is element (0, i), the mirror
    // image of (i, 0), which keeps the reads in the upper triangle.
    for (int i = 1; i < n; ++i) {
        L[i * n] = std::fabs(L[0]) < kTiny ? 0.0 : P[i] / L[0];
    }
    for (int i = 1; i < n; ++i) {
        // Starting at j = i puts the diagonal in place before the entries below divide by it.
        for (int j = i; j < n; ++j) {
            double s = P[i * n + j];
            for (int k = 0; k < i; ++k) {
                s -= L[i * n + k] * L[j * n + k];
            }
            if (j == i) {
                if (!(s > 0.0)) {
                    assert_failed(kImpFile, 239, "sigma > ZERO");
                    L[i * n + i] = 0.0;
                } else {
                    L[i * n + i] = std::sqrt(s);
                }
            } else {
                const double d = L[i * n + i];
                L[j * n + i] = std::fabs(d) < kTiny ? 0.0 : s / d;
            }
        }
    }
    return true;
}

// While it runs, column k of R from the diagonal down holds the reflector u, d[k] the true
// diagonal of R, and c[k] half of u's squared length. Needs n >= 1; w1 and w2 hold n * n values,
// w3 holds n. Column (3, 4) gives scale 4, scaled values (0.75, 1), sigma 1.25, u = (2, 1), c =
// 2.5 and d = -5, which the sign pass at the end turns into 5.
bool IMatrixImpl::qr(const double* A, double* R, double* c, double* d, int n, double* Q, double* w1, double* w2,
                     double* w3) {
    for (int i = 0; i < n * n; ++i) {
        R[i] = A[i];
    }
    bool singular = false;
    for (int k = 0; k < n - 1; ++k) {
        double scale = 0.0;
        for (int i = k; i < n; ++i) {
            scale = std::fmax(scale, std::fabs(R[i * n + k]));
        }
        // A zero column needs no reflector. c[k] = 0 marks it for the Q loop, which would
        // otherwise divide by it.
        if (scale == 0.0) {
            singular = true;
            c[k] = d[k] = 0.0;
            continue;
        }
        double sum = 0.0;
        for (int i = k; i < n; ++i) {
            R[i * n + k] /= scale;
            sum += R[i * n + k] * R[i * n + k];
        }
        double sigma = std::sqrt(sum);
        // Giving sigma the sign of the leading element makes the addition below grow in magnitude
        // instead of cancelling, so c[k] stays positive.
        if (R[k * n + k] < 0.0) {
            sigma = -sigma;
        }
        R[k * n + k] += sigma;
        c[k] = sigma * R[k * n + k];
        d[k] = -scale * sigma;
        // Applies I - u * u^T / c to the remaining columns without forming the matrix.
        for (int j = k + 1; j < n; ++j) {
            double t = 0.0;
            for (int i = k; i < n; ++i) {
                t += R[i * n + k] * R[i * n + j];
            }
            t /= c[k];
            for (int i = k; i < n; ++i) {
                R[i * n + j] -= t * R[i * n + k];
            }
        }
    }
    d[n - 1] = R[(n - 1) * n + (n - 1)];
    const bool formQ = Q != nullptr && w1 != nullptr && w2 != nullptr && w3 != nullptr;
    // Q has to be built before the final diagonal is written and the lower triangle cleared,
    // because the reflectors still live there.
    if (formQ) {
        for (int i = 0; i < n * n; ++i) {
            Q[i] = (i / n == i % n) ? 1.0 : 0.0;
        }
        for (int k = 0; k < n - 1; ++k) {
            if (c[k] == 0.0) {
                continue;  // zero column: the reflector is the identity
            }
            for (int i = 0; i < n; ++i) {
                w3[i] = i < k ? 0.0 : R[i * n + k];
            }
            // w1 = I - u u^T / c
            for (int i = 0; i < n; ++i) {
                for (int j = 0; j < n; ++j) {
                    w1[i * n + j] = (i == j ? 1.0 : 0.0) - w3[i] * w3[j] / c[k];
                }
            }
            // The product goes through w2 since mul cannot write into one of its own inputs.
            mul(w2, Q, w1, n, n, n);
            for (int i = 0; i < n * n; ++i) {
                Q[i] = w2[i];
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        R[i * n + i] = d[i];
        for (int j = 0; j < i; ++j) {
            R[i * n + j] = 0.0;
        }
    }
    // Negating row k of R together with column k of Q leaves Q * R unchanged. d is not updated, so
    // it keeps the signs from before this pass.
    for (int k = 0; k < n; ++k) {
        if (R[k * n + k] < 0.0) {
            for (int j = k; j < n; ++j) {
                R[k * n + j] = -R[k * n + j];
            }
            if (formQ) {
                for (int i = 0; i < n; ++i) {
                    Q[i * n + k] = -Q[i * n + k];
                }
            }
        }
    }
    return !singular && d[n - 1] != 0.0;
}

// Takes the square root of the largest suitable sum, so the divisor stays well away from zero for
// a rotation matrix. The identity has t = 3, s = 2 and gives (1, 0, 0, 0); diag(-1, 1, -1) has t =
// -1, takes the c11 branch with s = 2 and gives (0, 0, 1, 0).
void IMatrixImpl::dcm2qua_(double* q, const double* C) {
    const double c00 = C[0], c01 = C[1], c02 = C[2];
    const double c10 = C[3], c11 = C[4], c12 = C[5];
    const double c20 = C[6], c21 = C[7], c22 = C[8];
    const double t = c00 + c11 + c22;
    if (t > 0.0) {
        const double s = std::sqrt(t + 1.0);
        q[0] = s / 2.0;
        q[1] = (c12 - c21) / (2.0 * s);
        q[2] = (c20 - c02) / (2.0 * s);
        q[3] = (c01 - c10) / (2.0 * s);
        return;
    }
    // Same factor as 1 / (2 * s) above, but a vanishing s is handed back as is instead of being
    // divided by.
    auto gain = [](double s) { return s > 1e-12 ? 0.5 / s : s; };
    // Together the two tests select the largest diagonal element; on a tie either choice is valid.
    if (c00 < c11 && c11 > c22) {
        const double s = std::sqrt(c11 - c00 - c22 + 1.0);
        const double g = gain(s);
        q[2] = s / 2.0;
        q[0] = (c20 - c02) * g;
        q[1] = (c01 + c10) * g;
        q[3] = (c12 + c21) * g;
    } else if (c00 < c22) {
        const double s = std::sqrt(c22 - c00 - c11 + 1.0);
        const double g = gain(s);
        q[3] = s / 2.0;
        q[0] = (c01 - c10) * g;
        q[1] = (c02 + c20) * g;
        q[2] = (c12 + c21) * g;
    } else {
        const double s = std::sqrt(c00 - c11 - c22 + 1.0);
        const double g = gain(s);
        q[1] = s / 2.0;
        q[0] = (c12 - c21) * g;
        q[2] = (c01 + c10) * g;
        q[3] = (c20 + c02) * g;
    }
}

void IMatrixImpl::invSelf(double* A, int n) {
    if (n <= 0 || n > kMaxInvert) {
        return;
    }
    // Both arrays are marked at the same index, since each pivot is moved to the diagonal. Row
    // jved is therefore still free whenever column jved is, and the swap never disturbs a finished
    // row.
    int rowUsed[kMaxInvert] = {};
    int colUsed[kMaxInvert] = {};
    int pivRow[kMaxInvert];
    int pivCol[kMaxInvert];
    int steps = 0;
    for (int step = 0; step < n; ++step) {
        // Starts below any magnitude so that even an all-zero remainder yields a position; only
        // NaN entries leave kved at -1.
        double big = -1.0;
        int kved = -1;
        int jved = -1;
        for (int r = 0; r < n; ++r) {
            if (rowUsed[r]) {
                continue;
            }
            for (int c = 0; c < n; ++c) {
                if (colUsed[c]) {
                    continue;
                }
                const double v = std::fabs(A[r * n + c]);
                if (v > big) {
                    big = v;
                    kved = r;
                    jved = c;
                }
            }
        }
        if (kved < 0) {
            assert_failed(kMatrix2File, 813, "kved >= 0");
        }
        if (jved < 0) {
            assert_failed(kMatrix2File, 814, "jved >= 0");
        }
        if (kved < 0 || jved < 0) {
            break;
        }
        if (!(big > kTiny)) {
            assert_failed(kMatrix2File, 803, "matrix2 invSelf faild #5234 ");
        }
        // Rows and columns without a pivot are zeroed and the search ends, so diag(2, 0) becomes
        // diag(0.5, 0). The interchanges made so far are still undone below.
        if (big < kTiny) {
            for (int r = 0; r < n; ++r) {
                if (!rowUsed[r]) {
                    for (int c = 0; c < n; ++c) {
                        A[r * n + c] = 0.0;
                    }
                }
            }
            for (int c = 0; c < n; ++c) {
                if (!colUsed[c]) {
                    for (int r = 0; r < n; ++r) {
                        A[r * n + c] = 0.0;
                    }
                }
            }
            break;
        }
        // Bring the pivot to the diagonal by swapping rows kved and jved.
        if (kved != jved) {
            for (int c = 0; c < n; ++c) {
                const double t = A[kved * n + c];
                A[kved * n + c] = A[jved * n + c];
                A[jved * n + c] = t;
            }
        }
        const int p = jved;
        pivRow[steps] = kved;
        pivCol[steps] = jved;
        ++steps;
        rowUsed[p] = 1;
        colUsed[p] = 1;
        const double inv = 1.0 / A[p * n + p];
        // The inverse grows in the place of the eliminated column: putting 1 here before scaling
        // leaves 1 / pivot on the diagonal, and the zero stored below leaves -f / pivot in the
        // other rows. f must be read before that zero is written.
        A[p * n + p] = 1.0;
        for (int c = 0; c < n; ++c) {
            A[p * n + c] *= inv;
        }
        for (int r = 0; r < n; ++r) {
            if (r == p) {
                continue;
            }
            const double f = A[r * n + p];
            A[r * n + p] = 0.0;
            for (int c = 0; c < n; ++c) {
                A[r * n + c] -= A[p * n + c] * f;
            }
        }
    }
    // Undo the interchanges on the columns, last first.
    for (int s = steps - 1; s >= 0; --s) {
        // Swapped rows of the input show up as swapped columns of its inverse. For {0, 1, 2, 0}
        // the pivot 2 swaps rows 1 and 0, elimination gives {0.5, 0, 0, 1}, and swapping the
        // columns back gives {0, 0.5, 1, 0}.
        if (pivRow[s] != pivCol[s]) {
            for (int r = 0; r < n; ++r) {
                const double t = A[r * n + pivRow[s]];
                A[r * n + pivRow[s]] = A[r * n + pivCol[s]];
                A[r * n + pivCol[s]] = t;
            }
        }
    }
}
