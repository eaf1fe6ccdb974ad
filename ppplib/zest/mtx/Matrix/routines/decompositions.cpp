/*
 * Solves triangular systems, factors and inverts symmetric matrices, and maintains QR factors, all
 * by overwriting the caller's storage through strided views. The symmetric routines work in the
 * upper triangle: a factorisation leaves its factor there, with D on the diagonal for the
 * unit-triangular forms, and the solves, conversions and inversions take that packed result as
 * input. Most public functions check shapes, choose a pivot test and a scaling, and hand over to
 * shared bodies. The QR part is templated on a companion that receives the same rotations or
 * reflections as the matrix. A false return from a factorisation or solve can come after part of
 * the data has been overwritten.
 */
#include "mtx/Matrix/routines/decompositions.h"

#include "mtx/Matrix/routines/Givens.h"
#include "mtx/Matrix/routines/Householder.h"

#include <cmath>

namespace mtx {

namespace {

// An absolute bound on D entries and unrooted pivots, not one relative to the size of the matrix:
// a 1 x 1 matrix holding 1e-10 is refused. Square-root factors are held to kFactorTol, so that
// both forms of one matrix meet the same limit.
constexpr double kZeroTol = 1e-9;
constexpr double kFactorTol = 3.1622776601683795e-5;  // sqrt(kZeroTol)

// A vector right-hand side as a one-column matrix, so both forms share one body.
MatrixM asColumn(const SliceM& x, int n) {
    // The view must alias x, since the solvers return their result only by writing through it. The
    // row step is the slice's own step; with a single column the column step has no effect.
    return MatrixM(const_cast<double*>(x.data()), n, 1, x.step(), 1);
}

// None also tells the substitutions not to read the diagonal at all, which lets D be stored there.
// Squared and Factor set the same limit apart from rounding: for d = 3e-5, d * d = 9e-10 is below
// 1e-9 and d is below 3.16e-5, so both refuse it, while Zero accepts it.
enum class Pivot { None, Squared, Factor, Zero };
// The two ways may differ in the last bit, because Reciprocal rounds 1 / d once before
// multiplying. The vector and matrix forms of a solve can therefore give slightly different
// digits.
enum class Scale { Divide, Reciprocal };

bool pivotFails(Pivot test, double d) {
    switch (test) {
        case Pivot::None: return false;
        case Pivot::Squared: return d * d < kZeroTol;
        case Pivot::Factor: return std::fabs(d) < kFactorTol;
        case Pivot::Zero: return std::fabs(d) < kZeroTol;
    }
    return false;
}

void scaleRow(const MatrixM& X, int i, double d, Scale how) {
    if (how == Scale::Divide) {
        for (int c = 0; c < X.numCols(); ++c) {
            X(i, c) /= d;
        }
    } else {
        X.row(i).scale(1.0 / d);
    }
}

// Back substitution with the upper triangle of order n, column oriented.
bool backU(const MatrixC& M, const MatrixM& X, int n, Pivot test, Scale how) {
    // Row i is final once the rows below it have been subtracted, so the order must run upwards.
    // With M = [2 1; 0 4] and x = (4, 8): x1 = 8 / 4 = 2, then x0 = (4 - 1 * 2) / 2 = 1.
    for (int i = n - 1; i >= 0; --i) {
        if (test != Pivot::None) {
            const double d = M(i, i);
            // On failure the rows below i already hold solution values and the rows above have
            // been partly reduced, so X cannot be reused as the right-hand side.
            if (pivotFails(test, d)) {
                return false;
            }
            scaleRow(X, i, d, how);
        }
        for (int r = 0; r < i; ++r) {
            saxpy(X.row(r), -M(r, i), X.row(i));
        }
    }
    return true;
}

// Forward substitution with the lower triangle of order n (M(r, i), r > i).
bool forwardL(const MatrixC& M, const MatrixM& X, int n, Pivot test, Scale how) {
    // The mirror of backU: row i is final once the rows above it have been subtracted. With M = [2
    // 0; 1 4] and x = (4, 10): x0 = 2, then x1 = (10 - 1 * 2) / 4 = 2.
    for (int i = 0; i < n; ++i) {
        if (test != Pivot::None) {
            const double d = M(i, i);
            if (pivotFails(test, d)) {
                return false;
            }
            scaleRow(X, i, d, how);
        }
        for (int r = i + 1; r < n; ++r) {
            saxpy(X.row(r), -M(r, i), X.row(i));
        }
    }
    return true;
}

// Inverts an upper triangle in place, growing the finished inverse from the bottom-right corner.
// For [2 1; 0 4], step k = 1 gives M(1, 1) = 0.25 and M(0, 1) = -0.25, and step k = 0 gives M(0,
// 0) = 0.5 and M(0, 1) = -0.125. With unit set the diagonal is neither read nor written, so a D
// kept there survives, and the function cannot fail.
bool invertTriUBody(const MatrixM& M, int n, bool unit) {
    for (int k = n - 1; k >= 0; --k) {
        double inv = 1.0;
        if (!unit) {
            const double d = M(k, k);
            if (std::fabs(d) < kFactorTol) {
                return false;
            }
            inv = 1.0 / d;
            M(k, k) = inv;
        }
        // Right of column k, the rows up to k hold negated partial sums. Row k becomes final here
        // by its pivot, and the rows above it then take in the term for k.
        for (int j = k + 1; j < n; ++j) {
            if (!unit) {
                M(k, j) *= inv;
            }
            for (int i = 0; i < k; ++i) {
                M(i, j) -= M(k, j) * M(i, k);
            }
        }
        // This must follow the loop above, which still needs the original entries of column k.
        for (int i = 0; i < k; ++i) {
            M(i, k) *= -inv;
        }
    }
    return true;
}

// Extra rows below the square are allowed and left untouched; the order is the column count. An
// empty matrix is refused, which lets the factorisations read the last pivot without a further
// check.
bool symGuard(const MatrixC& M) {
    return M.numRows() >= M.numCols() && M.numCols() >= 1;
}

bool squareGuard(const MatrixC& M) {
    return M.numRows() == M.numCols() && M.numCols() >= 1;
}

// Pivots from the top-left; the last pivot is tested once the factor is complete.
bool ldu(const MatrixM& M, bool signedTest) {
    const int n = M.numCols();
    // With signedTest a negative pivot fails too, so only positive definite input passes. Without
    // it, indefinite matrices are accepted as long as no pivot comes near zero.
    auto fails = [signedTest](double p) { return signedTest ? p < kZeroTol : std::fabs(p) < kZeroTol; };
    for (int k = 0; k < n - 1; ++k) {
        const double p = M(k, k);
        if (fails(p)) {
            return false;
        }
        const double inv = 1.0 / p;
        for (int j = k + 1; j < n; ++j) {
            M(k, j) *= inv;
        }
        for (int i = k + 1; i < n; ++i) {
            // Row k is already divided by p, so multiplying by p brings back the unscaled entry
            // for the update U_ki d_k U_kj. For the upper triangle 4, 2, 5: U01 = 0.5, a = 2 and
            // the next pivot is 5 - 2 * 0.5 = 4.
            const double a = M(k, i) * p;
            for (int j = i; j < n; ++j) {
                M(i, j) -= a * M(k, j);
            }
        }
    }
    return !fails(M(n - 1, n - 1));
}

// Pivots from the bottom-right; the column above each pivot becomes U.
bool udl(const MatrixM& M, bool signedTest) {
    const int n = M.numCols();
    auto fails = [signedTest](double p) { return signedTest ? p < kZeroTol : std::fabs(p) < kZeroTol; };
    // Gives A = U D U^T, where ldu gives U^T D U; the two packed results look alike but need
    // different solves and conversions. For the upper triangle 5, 2, 4: U01 = 2 / 4 = 0.5 and D0 =
    // 5 - 2 * 0.5 = 4.
    for (int k = n - 1; k > 0; --k) {
        const double p = M(k, k);
        if (fails(p)) {
            return false;
        }
        const double inv = 1.0 / p;
        for (int i = 0; i < k; ++i) {
            M(i, k) *= inv;
        }
        for (int j = k - 1; j >= 0; --j) {
            const double a = M(j, k) * p;
            for (int i = 0; i <= j; ++i) {
                M(i, j) -= a * M(i, k);
            }
        }
    }
    return !fails(M(0, 0));
}

double squareRoot(double v) {
    // Only a negative argument needs the library's error handling.
    return v < 0.0 ? std::sqrt(v) : __builtin_sqrt(v);
}

}  // namespace

// An empty diagonal counts as nonsingular, and an entry whose size equals acc passes.
bool isNonsingularDiag(const SliceC& dg, double acc) {
    for (int i = 0; i < dg.length(); ++i) {
        if (std::fabs(dg(i)) < acc) {
            return false;
        }
    }
    return true;
}

bool isNonsingularDiag(const SliceC& dg) {
    return isNonsingularDiag(dg, kZeroTol);
}

bool isNonsingularUTD(const MatrixC& M) {
    return isNonsingularDiag(M.diag(), kZeroTol);
}

// The diagonal here holds square roots of pivots, hence the larger bound: a pivot of 1e-9 appears
// as about 3.16e-5.
bool isNonsingularChol(const MatrixC& M) {
    return isNonsingularDiag(M.diag(), kFactorTol);
}

bool solveDiag(const MatrixC& M, SliceM& x) {
    const int n = M.numCols();
    if (M.numRows() < n || x.length() < n) {
        return false;
    }
    for (int i = 0; i < n; ++i) {
        // The test runs element by element, so a false return leaves the entries before i already
        // divided.
        if (std::fabs(M(i, i)) < kZeroTol) {
            return false;
        }
        x(i) /= M(i, i);
    }
    return true;
}

bool solveDiag(const MatrixC& M, MatrixM& x) {
    const int n = M.numCols();
    if (M.numRows() < n || x.numRows() < n || x.numCols() < 1) {
        return false;
    }
    for (int i = 0; i < n; ++i) {
        if (std::fabs(M(i, i)) < kZeroTol) {
            return false;
        }
        x.row(i).scale(1.0 / M(i, i));
    }
    return true;
}

bool invertSlice(SliceM& S) {
    for (int i = 0; i < S.length(); ++i) {
        // Entries before a failing one have already been replaced by their reciprocals.
        if (std::fabs(S(i)) < kZeroTol) {
            return false;
        }
        S(i) = 1.0 / S(i);
    }
    return true;
}

void saxpyAndScale(SliceM& last, double a, SliceM& r, double s) {
    for (int i = 0; i < r.length(); ++i) {
        // last must take the old r(i), so this comes before the scaling. With last = 1, r = 2, a =
        // 3 and s = 0.5 the results are last = 7 and r = 1. The length is taken from r, so last
        // must be at least as long.
        last(i) += a * r(i);
        r(i) *= s;
    }
}

bool solveTriU(const MatrixC& M, SliceM& x) {
    const int n = M.numCols();
    if (M.numRows() < n || n < 1 || x.length() < n) {
        return false;
    }
    return backU(M, asColumn(x, n), n, Pivot::Squared, Scale::Divide);
}

bool solveTriU(const MatrixC& M, MatrixM& X) {
    const int n = M.numCols();
    if (M.numRows() < n || n < 1 || X.numRows() < n || X.numCols() < 1) {
        return false;
    }
    return backU(M, X, n, Pivot::Factor, Scale::Reciprocal);
}

// The diagonal is taken as 1 whatever is stored there, so the U part of a packed U and D can be
// passed directly.
bool solveUnitTriU(const MatrixC& M, SliceM& x) {
    const int n = M.numCols();
    if (M.numRows() < n || n < 1 || x.length() < n) {
        return false;
    }
    return backU(M, asColumn(x, n), n, Pivot::None, Scale::Divide);
}

bool solveUnitTriU(const MatrixC& M, MatrixM& X) {
    const int n = M.numCols();
    if (M.numRows() < n || n < 1 || X.numRows() < n || X.numCols() < 1) {
        return false;
    }
    return backU(M, X, n, Pivot::None, Scale::Reciprocal);
}

bool solveTriL(const MatrixC& M, SliceM& x) {
    // For the lower forms the order is the row count, so M may be wider than it is tall; the
    // columns past n are not read.
    const int n = M.numRows();
    if (n > M.numCols() || n < 1 || x.length() < n) {
        return false;
    }
    return forwardL(M, asColumn(x, n), n, Pivot::Factor, Scale::Reciprocal);
}

bool solveTriL(const MatrixC& M, MatrixM& X) {
    const int n = M.numRows();
    if (n > M.numCols() || n < 1 || X.numRows() < n) {
        return false;
    }
    return forwardL(M, X, n, Pivot::Factor, Scale::Reciprocal);
}

bool solveUnitTriL(const MatrixC& M, SliceM& x) {
    const int n = M.numRows();
    if (n > M.numCols() || n < 1 || x.length() < n) {
        return false;
    }
    return forwardL(M, asColumn(x, n), n, Pivot::None, Scale::Reciprocal);
}

bool solveUnitTriL(const MatrixC& M, MatrixM& X) {
    const int n = M.numRows();
    if (n > M.numCols() || n < 1 || X.numRows() < n || X.numCols() < 1) {
        return false;
    }
    return forwardL(M, X, n, Pivot::None, Scale::Reciprocal);
}

bool invertTriU(MatrixM& M) {
    if (M.numRows() < M.numCols() || M.numCols() < 1) {
        return false;
    }
    return invertTriUBody(M, M.numCols(), false);
}

bool invertTriL(MatrixM& M) {
    if (M.numRows() > M.numCols() || M.numRows() < 1) {
        return false;
    }
    // The inverse of a transpose is the transpose of the inverse, so running the upper-triangle
    // body on a transposed view of M inverts the lower triangle in place.
    return invertTriUBody(M.transposed(), M.numRows(), false);
}

bool invertUnitTriU(MatrixM& M) {
    if (M.numRows() < M.numCols() || M.numCols() < 1) {
        return false;
    }
    invertUnitTriU_(M);
    return true;
}

bool invertUnitTriL(MatrixM& M) {
    if (M.numRows() > M.numCols() || M.numRows() < 1) {
        return false;
    }
    // T is a named view because invertUnitTriU_ takes a non-const reference; the writes through it
    // have to land in M.
    MatrixM T = M.block(0, M.numRows(), 0, M.numRows()).transposed();
    invertUnitTriU_(T);
    return true;
}

void invertUnitTriU_(MatrixM& M) {
    // The result can be dropped because the unit form has no pivot to fail on. Shapes are not
    // checked here: M needs at least as many rows as columns.
    invertTriUBody(M, M.numCols(), true);
}

// Cholesky form A = U^T U. The upper triangle 4, 2, 5 becomes 2, 1, 2: the root of 4, then 2 / 2,
// then the root of 5 - 1 * 1. Entries below the diagonal keep their old values, so a caller must
// not read them as zeros.
bool sym2lu(MatrixM& _M) {
    if (!symGuard(_M)) {
        return false;
    }
    const int n = _M.numCols();
    for (int k = 0; k < n; ++k) {
        const double p = _M(k, k);
        // Refuses negative as well as tiny pivots, so the root below is at least kFactorTol and
        // the result passes isNonsingularChol, rounding aside.
        if (p < kZeroTol) {
            return false;
        }
        const double s = squareRoot(p);
        _M(k, k) = s;
        const double inv = 1.0 / s;
        for (int j = k + 1; j < n; ++j) {
            _M(k, j) *= inv;
        }
        for (int i = k + 1; i < n; ++i) {
            for (int j = i; j < n; ++j) {
                _M(i, j) -= _M(k, i) * _M(k, j);
            }
        }
    }
    return true;
}

bool lu2sym(MatrixM& _M) {
    if (!symGuard(_M)) {
        return false;
    }
    const int n = _M.numCols();
    // Runs from the last column back and upwards within a column, because entry (i, j) needs rows
    // 0 to i of columns i and j still in factor form. For the factor 2, 1, 2: A11 = 1 + 4 = 5, A01
    // = 2 * 1 = 2, A00 = 4.
    for (int j = n - 1; j >= 0; --j) {
        for (int i = j; i >= 0; --i) {
            double s = 0.0;
            for (int t = 0; t <= i; ++t) {
                s += _M(t, i) * _M(t, j);
            }
            _M(i, j) = s;
        }
    }
    return true;
}

// The counterpart of sym2lu with A = U U^T, eliminating from the last pivot upwards. The upper
// triangle 5, 2, 4 becomes 2, 1, 2: the root of 4, then 2 / 2, then the root of 5 - 1 * 1.
bool sym2ul(MatrixM& _M) {
    if (!symGuard(_M)) {
        return false;
    }
    const int n = _M.numCols();
    for (int k = n - 1; k >= 0; --k) {
        const double p = _M(k, k);
        if (p < kZeroTol) {
            return false;
        }
        const double s = squareRoot(p);
        _M(k, k) = s;
        const double inv = 1.0 / s;
        for (int i = 0; i < k; ++i) {
            _M(i, k) *= inv;
        }
        for (int j = 0; j < k; ++j) {
            for (int i = 0; i <= j; ++i) {
                _M(i, j) -= _M(i, k) * _M(j, k);
            }
        }
    }
    return true;
}

bool ul2sym(MatrixM& _M) {
    if (!symGuard(_M)) {
        return false;
    }
    const int n = _M.numCols();
    // The order is the reverse of lu2sym: entry (i, j) reads rows i and j from column j
    // rightwards, and these are still factor entries when going down the rows and left to right.
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            double s = 0.0;
            for (int t = j; t < n; ++t) {
                s += _M(i, t) * _M(j, t);
            }
            _M(i, j) = s;
        }
    }
    return true;
}

bool sym2ldu(MatrixM& _M) {
    return symGuard(_M) && ldu(_M, false);
}

bool sympd2ldu(MatrixM& _M) {
    return symGuard(_M) && ldu(_M, true);
}

bool ldu2sym(MatrixM& _M) {
    if (!symGuard(_M)) {
        return false;
    }
    const int n = _M.numCols();
    // Overwriting d_j with A_jj first is harmless, since the entries still to come in this and
    // earlier columns use only d_t with t < j.
    for (int j = n - 1; j >= 0; --j) {
        for (int i = j; i >= 0; --i) {
            // A_ij = sum over t <= i of U_ti d_t U_tj, with U_tt = 1.
            double s = _M(i, i) * (i == j ? 1.0 : _M(i, j));
            for (int t = 0; t < i; ++t) {
                s += _M(t, i) * _M(t, t) * _M(t, j);
            }
            _M(i, j) = s;
        }
    }
    return true;
}

bool sym2udl(MatrixM& _M) {
    return symGuard(_M) && udl(_M, false);
}

bool sympd2udl(MatrixM& _M) {
    return symGuard(_M) && udl(_M, true);
}

bool udl2sym(MatrixM& _M) {
    if (!symGuard(_M)) {
        return false;
    }
    const int n = _M.numCols();
    // Going down from the top keeps each d_t until it is no longer needed: later entries of row i
    // and later rows use only diagonal entries past i.
    for (int i = 0; i < n; ++i) {
        for (int j = i; j < n; ++j) {
            // A_ij = sum over t >= j of U_it d_t U_jt, with U_tt = 1.
            double s = (i == j ? 1.0 : _M(i, j)) * _M(j, j);
            for (int t = j + 1; t < n; ++t) {
                s += _M(i, t) * _M(t, t) * _M(j, t);
            }
            _M(i, j) = s;
        }
    }
    return true;
}

// Moves the root of D into the rows: U^T D U = (sqrt(D) U)^T (sqrt(D) U). A row with d = 4 and U01
// = 0.5 becomes 2 and 1. D must be positive, so a result of sym2ldu with a negative pivot is
// refused here.
bool ldu2lu(MatrixM& M) {
    const int n = M.numCols();
    for (int k = 0; k < n; ++k) {
        const double d = M(k, k);
        if (d < kZeroTol) {
            return false;
        }
        const double s = squareRoot(d);
        M(k, k) = s;
        for (int j = k + 1; j < n; ++j) {
            M(k, j) *= s;
        }
    }
    return true;
}

// Undoes ldu2lu: a row 2, 1 becomes d = 4 and U01 = 0.5. The test is signed, so a factor with a
// negative diagonal entry is refused.
bool lu2ldu(MatrixM& M) {
    const int n = M.numCols();
    for (int k = 0; k < n; ++k) {
        const double u = M(k, k);
        if (u < kFactorTol) {
            return false;
        }
        for (int j = k + 1; j < n; ++j) {
            M(k, j) /= u;
        }
        M(k, k) = u * u;
    }
    return true;
}

namespace {

// Forward pass with the unit lower triangle Uᵀ: row i of the factor is column i of Uᵀ.
void forwardUnitUt(const MatrixC& M, const MatrixM& X, int n) {
    for (int i = 0; i < n - 1; ++i) {
        for (int j = i + 1; j < n; ++j) {
            saxpy(X.row(j), -M(i, j), X.row(i));
        }
    }
}

bool divideByD(const MatrixC& M, const MatrixM& X, int n, Scale how, double* enorm) {
    for (int i = 0; i < n; ++i) {
        const double d = M(i, i);
        if (std::fabs(d) < kZeroTol) {
            return false;
        }
        // Must read X before the row is scaled. After the forward pass z = U^-T x, so the sum of
        // z_i^2 / d_i equals x^T A^-1 x. Only column 0 counts, and after a failure the sum covers
        // just the rows before the bad pivot.
        if (enorm != nullptr) {
            *enorm += X(i, 0) * X(i, 0) / d;
        }
        scaleRow(X, i, d, how);
    }
    return true;
}

// Solves U^T D U x = b in the order U^T, D, U. With U01 = 0.5, D = (4, 4) and b = (2, 5): the
// forward pass gives (2, 4), the division (0.5, 1) and the back pass (0, 1), while enorm = 4 / 4 +
// 16 / 4 = 5.
bool lduBody(const MatrixC& M, const MatrixM& X, Scale how, double* enorm) {
    const int n = M.numCols();
    forwardUnitUt(M, X, n);
    if (enorm != nullptr) {
        *enorm = 0.0;
    }
    if (!divideByD(M, X, n, how, enorm)) {
        return false;
    }
    return backU(M, X, n, Pivot::None, how);
}

// For U D U^T the two triangular passes swap places: U first, then D, then U^T. Taking a factor
// from sym2ldu here would solve a different system.
bool udlBody(const MatrixC& M, const MatrixM& X, Scale how) {
    const int n = M.numCols();
    backU(M, X, n, Pivot::None, how);
    if (!divideByD(M, X, n, how, nullptr)) {
        return false;
    }
    forwardUnitUt(M, X, n);
    return true;
}

}  // namespace

bool lduSolve(const MatrixC& M, SliceM& x) {
    if (!squareGuard(M) || x.length() < M.numCols()) {
        return false;
    }
    return lduBody(M, asColumn(x, M.numCols()), Scale::Divide, nullptr);
}

bool lduSolve(const MatrixC& M, MatrixM& x) {
    if (!squareGuard(M) || x.numRows() < M.numCols() || x.numCols() < 1) {
        return false;
    }
    return lduBody(M, x, Scale::Reciprocal, nullptr);
}

bool lduSolve(const MatrixC& M, SliceM& x, double& enorm) {
    if (!squareGuard(M) || x.length() < M.numCols()) {
        return false;
    }
    return lduBody(M, asColumn(x, M.numCols()), Scale::Divide, &enorm);
}

bool udlSolve(const MatrixC& M, SliceM& x) {
    if (!squareGuard(M) || x.length() < M.numCols()) {
        return false;
    }
    return udlBody(M, asColumn(x, M.numCols()), Scale::Divide);
}

bool udlSolve(const MatrixC& M, MatrixM& x) {
    if (!squareGuard(M) || x.numRows() < M.numCols() || x.numCols() < 1) {
        return false;
    }
    return udlBody(M, x, Scale::Reciprocal);
}

bool utdInvert(MatrixM& M) {
    const int n = M.numCols();
    // All of D is tested before anything is written, so a false return leaves M unchanged.
    for (int k = 0; k < n; ++k) {
        if (std::fabs(M(k, k)) < kZeroTol) {
            return false;
        }
    }
    utdInvert_nonsingular(M);
    return true;
}

void utdInvert_nonsingular(MatrixM& M) {
    // The unit inversion leaves the diagonal alone, so D is still intact for the loop below. If M
    // held U^T D U, it now holds the factors of the inverse in the U D U^T form.
    invertUnitTriU_(M);
    for (int k = 0; k < M.numCols(); ++k) {
        M(k, k) = 1.0 / M(k, k);
    }
}

// Chains the three steps: factor as U^T D U, invert both parts, multiply out as U D U^T. The upper
// triangle 4, 2, 5 gives U01 = 0.5 and D = (4, 4), then -0.5 and (0.25, 0.25), and finally 0.3125,
// -0.125, 0.25. The pivots need no second test, because sym2ldu has already refused those near
// zero.
bool invertSymU(MatrixM& M) {
    if (!sym2ldu(M)) {
        return false;
    }
    utdInvert_nonsingular(M);
    return udl2sym(M);
}

// Turns the factors of A = U D U^T into those of A + c X X^T without refactoring, and destroys X
// on the way. A negative last means the full order, otherwise only the leading block of that order
// changes. With U = I, D = (1, 1), X = (1, 1) and c = 1: D1 = 2, U01 = 0.5, c drops to 0.5 and D0
// = 1.5, which multiplies out to 2, 1, 2.
void symudlUpdate(MatrixM& _M, SliceM& X, double c, int last) {
    const int n = last < 0 ? _M.numCols() : last;
    for (int j = n - 1; j >= 1; --j) {
        const double s = X(j);
        for (int i = 0; i < j; ++i) {
            // X(i) must be reduced with the old U_ij, since the second loop uses the reduced value
            // to change that same entry.
            X(i) -= s * _M(i, j);
        }
        const double Dj = _M(j, j);
        const double d = Dj + c * s * s;
        // d is not tested, so with a negative c the caller must make sure that the updated pivots
        // stay away from zero.
        const double b = c / d;
        const double beta = s * b;
        for (int i = 0; i < j; ++i) {
            _M(i, j) += beta * X(i);
        }
        _M(j, j) = d;
        c = b * Dj;
    }
    if (n >= 1) {
        _M(0, 0) += c * X(0) * X(0);
    }
}


// QR factorisation and its Givens updates.

namespace {

using GivensRec = kernel::pod::Givens;
using HouseholderRec = kernel::pod::Householder;

// What receives the left transformations besides M.
struct QrNoCompanion {
    void pair(const GivensRec&, int, int) const {}
    void reflect(const HouseholderRec&, int) const {}
    void negate(int) const {}
};
// Holds a reference, so Y must outlive the call. Each row of M corresponds to one element of Y.
struct QrVecCompanion {
    SliceM& Y;
    void pair(const GivensRec& g, int j, int k) const { g.to(Y(j), Y(k)); }
    void reflect(const HouseholderRec& h, int k) const { h.to(&Y(k), Y.step()); }
    void negate(int k) const { Y(k) = -Y(k); }
};
// Has no negate, because the positive variants are instantiated only with the vector companion; a
// positive variant for a matrix Y would need one.
struct QrMatCompanion {
    MatrixM& Y;
    void pair(const GivensRec& g, int j, int k) const { g.to(&Y(j, 0), Y.stepCol(), &Y(k, 0), Y.stepCol(), Y.numCols()); }
    void reflect(const HouseholderRec& h, int k) const { h.to(&Y(k, 0), Y.stepRow(), Y.numCols(), Y.stepCol()); }
};

// Entries held apart from M: S_j at base[j * step].
struct QrStore {
    double* base;
    int step;
    double& operator[](int j) const { return base[j * step]; }
};
QrStore qrStore(SliceM& S) { return QrStore{S.data(), S.step()}; }
// Starts at M(1, 0) and steps along the diagonal, so S_j is M(j + 1, j). With a row step of 4 and
// a column step of 1 the offsets are 4, 9, 14.
QrStore subDiagonal(const MatrixM& M) { return QrStore{M.data() + M.stepRow(), M.stepRow() + M.stepCol()}; }

template <class Y>
void qrImpl(MatrixM& M, const Y& y) {
    const int m = M.numRows();
    const int n = M.numCols();
    // The last column receives the reflections but is not reduced itself: a 4 x 2 matrix gets one
    // reflection, and column 1 keeps its entries below the diagonal.
    for (int k = 0; k + 1 < n; ++k) {
        if (k >= m - 1) {
            // A single element (or none) below the diagonal: nothing to reduce.
            break;
        }
        HouseholderRec h;
        h.with(&M(k, k), m - k, M.stepRow());
        if (h.isrefl()) {
            h.to(&M(k, k + 1), M.stepRow(), n - k - 1, M.stepCol());
            y.reflect(h, k);
        }
        // Without a reflection the diagonal keeps its value and the small entries below are dropped.
        h.toSelf();
    }
}

// Eliminates the entries of row i from column first up to i - 1, each against the diagonal of row
// j. Row i is split: columns before i are in S, the rest in M. The loop reads M(j, j) up to j = i
// - 1, so i must not exceed the column count; i equal to it means a row lying wholly in S.
template <class Y>
void qrUpdateRowImpl(int i, MatrixM& M, const Y& y, int first, QrStore S) {
    if (i <= first) {
        return;
    }
    const int n = M.numCols();
    GivensRec g;
    for (int j = first; j < i; ++j) {
        g.with(M(j, j), S[j]);
        g.shrink(M(j, j), S[j]);
        // The columns before i must be rotated within S, so that S[j + 1] is up to date when the
        // next step eliminates it.
        for (int t = j + 1; t < i && t < n; ++t) {
            g.to(M(j, t), S[t]);
        }
        if (i < n) {
            g.to(&M(j, i), M.stepCol(), &M(i, i), M.stepCol(), n - i);
        }
        y.pair(g, j, i);
    }
}

// Removes one sub-diagonal entry per column, from first to last - 1, each rotation mixing rows j
// and j + 1. last is thus the index of the final row touched, and that row must exist.
template <bool Positive, class Y>
void qrUpdateHessImpl(MatrixM& M, const Y& y, int first, int last, QrStore h) {
    const int n = M.numCols();
    if (last < 0) {
        last = n - 1;
    }
    GivensRec g;
    for (int j = first; j < last; ++j) {
        if constexpr (Positive) {
            g.withPositiveShrink(M(j, j), h[j]);
        } else {
            g.withShrink(M(j, j), h[j]);
        }
        g.to(&M(j, j + 1), M.stepCol(), &M(j + 1, j + 1), M.stepCol(), n - j - 1);
        y.pair(g, j, j + 1);
    }
    if constexpr (Positive) {
        // No rotation ends on this row's diagonal, so its sign is still open. Flipping the whole
        // row together with its companion element is orthogonal and leaves R^T R unchanged: row
        // (-3, 2) with y = -1 becomes (3, -2) with y = 1. When last equals the column count there
        // is no such diagonal entry.
        if (last >= first && last < n && M(last, last) < 0.0) {
            y.negate(last);
            for (int t = last; t < n; ++t) {
                M(last, t) = -M(last, t);
            }
        }
    }
}

// Rotates the replaced column c (rows last - 1 up to jCol + 1) into row jCol + 1; the rows it touches
// gain sub-diagonal entries, kept in M or, with a store, in S_{k+1}.
template <class Y>
void qrColumnPass(int jCol, MatrixM& M, const Y& y, int last, QrStore c, bool stored) {
    const int n = M.numCols();
    GivensRec g;
    // Works from the bottom up, so each eliminated entry is folded into the row above. With jCol =
    // 0 and last = 4 it rotates rows 2 and 3, then 1 and 2; the Hessenberg sweep afterwards
    // rotates rows 0 and 1, 1 and 2, 2 and 3.
    for (int k = last - 2; k > jCol; --k) {
        g.withShrink(c[k], c[k + 1]);
        if (stored) {
            // The entry below M(k, k) counts as zero, so the rotation leaves just this fill. It
            // goes into the slot of the eliminated c[k + 1], which later steps of this pass do not
            // read, and has to be computed before M(k, k) changes.
            c[k + 1] = g.sin * M(k, k);
            M(k, k) = g.cos * M(k, k);
            g.to(&M(k, k + 1), M.stepCol(), &M(k + 1, k + 1), M.stepCol(), n - k - 1);
        } else {
            // Starting at column k puts the fill into M(k + 1, k). That element is read as well,
            // so it has to be zero on entry.
            g.to(&M(k, k), M.stepCol(), &M(k + 1, k), M.stepCol(), n - k);
        }
        y.pair(g, k, k + 1);
    }
}

// Restores the triangle after column jCol has been replaced, with last one past the lowest row the
// new column fills. With S, only its entries below jCol are read, so the caller must already have
// put the new column's rows 0 to jCol into M.
template <class Y>
void qrUpdateColImpl(int jCol, MatrixM& M, const Y& y, int last, SliceM* S) {
    if (last < 0) {
        last = M.numRows();
    }
    if (S != nullptr) {
        const QrStore c = qrStore(*S);
        qrColumnPass(jCol, M, y, last, c, true);
        // The pass left the entry below column k in S_{k+1}, while the sweep expects it at index
        // k, hence the shift by one element.
        qrUpdateHessImpl<false>(M, y, jCol, last - 1, QrStore{c.base + c.step, c.step});
    } else {
        qrColumnPass(jCol, M, y, last, QrStore{&M(0, jCol), M.stepRow()}, false);
        qrUpdateHessImpl<false>(M, y, jCol, last - 1, subDiagonal(M));
    }
}

QrStore rowStore(const MatrixM& M, int i) { return QrStore{M.data() + i * M.stepRow(), M.stepCol()}; }

}  // namespace

void qr(MatrixM& M) { qrImpl(M, QrNoCompanion{}); }
void qr(MatrixM& M, SliceM& Y) { qrImpl(M, QrVecCompanion{Y}); }
void qr(MatrixM& M, MatrixM& Y) { qrImpl(M, QrMatCompanion{Y}); }

// Without S the store is row i of M itself, so the leading entries are eliminated where they
// stand.
void qrUpdateRow(int i, MatrixM& M, int first) { qrUpdateRowImpl(i, M, QrNoCompanion{}, first, rowStore(M, i)); }
void qrUpdateRow(int i, MatrixM& M, SliceM& Y, int first) { qrUpdateRowImpl(i, M, QrVecCompanion{Y}, first, rowStore(M, i)); }
void qrUpdateRow(int i, MatrixM& M, MatrixM& Y, int first) { qrUpdateRowImpl(i, M, QrMatCompanion{Y}, first, rowStore(M, i)); }
void qrUpdateRow(int i, MatrixM& M, int first, SliceM& S) { qrUpdateRowImpl(i, M, QrNoCompanion{}, first, qrStore(S)); }
void qrUpdateRow(int i, MatrixM& M, SliceM& Y, int first, SliceM& S) { qrUpdateRowImpl(i, M, QrVecCompanion{Y}, first, qrStore(S)); }
void qrUpdateRow(int i, MatrixM& M, MatrixM& Y, int first, SliceM& S) { qrUpdateRowImpl(i, M, QrMatCompanion{Y}, first, qrStore(S)); }

void qrUpdateHess(MatrixM& M, int first, int last) { qrUpdateHessImpl<false>(M, QrNoCompanion{}, first, last, subDiagonal(M)); }
void qrUpdateHess(MatrixM& M, SliceM& Y, int first, int last) { qrUpdateHessImpl<false>(M, QrVecCompanion{Y}, first, last, subDiagonal(M)); }
void qrUpdateHess(MatrixM& M, MatrixM& Y, int first, int last) { qrUpdateHessImpl<false>(M, QrMatCompanion{Y}, first, last, subDiagonal(M)); }
void qrUpdateHess(MatrixM& M, int first, int last, SliceM& S) { qrUpdateHessImpl<false>(M, QrNoCompanion{}, first, last, qrStore(S)); }
void qrUpdateHess(MatrixM& M, SliceM& Y, int first, int last, SliceM& S) { qrUpdateHessImpl<false>(M, QrVecCompanion{Y}, first, last, qrStore(S)); }
void qrUpdateHess(MatrixM& M, MatrixM& Y, int first, int last, SliceM& S) { qrUpdateHessImpl<false>(M, QrMatCompanion{Y}, first, last, qrStore(S)); }
void qrUpdateHessPositive(MatrixM& M, SliceM& Y, int first, int last) { qrUpdateHessImpl<true>(M, QrVecCompanion{Y}, first, last, subDiagonal(M)); }
void qrUpdateHessPositive(MatrixM& M, SliceM& Y, int first, int last, SliceM& S) { qrUpdateHessImpl<true>(M, QrVecCompanion{Y}, first, last, qrStore(S)); }

void qrUpdateCol(int jCol, MatrixM& M, int last) { qrUpdateColImpl(jCol, M, QrNoCompanion{}, last, nullptr); }
void qrUpdateCol(int jCol, MatrixM& M, SliceM& Y, int last) { qrUpdateColImpl(jCol, M, QrVecCompanion{Y}, last, nullptr); }
void qrUpdateCol(int jCol, MatrixM& M, MatrixM& Y, int last) { qrUpdateColImpl(jCol, M, QrMatCompanion{Y}, last, nullptr); }
void qrUpdateCol(int jCol, MatrixM& M, int last, SliceM& S) { qrUpdateColImpl(jCol, M, QrNoCompanion{}, last, &S); }
void qrUpdateCol(int jCol, MatrixM& M, SliceM& Y, int last, SliceM& S) { qrUpdateColImpl(jCol, M, QrVecCompanion{Y}, last, &S); }
void qrUpdateCol(int jCol, MatrixM& M, MatrixM& Y, int last, SliceM& S) { qrUpdateColImpl(jCol, M, QrMatCompanion{Y}, last, &S); }

void qrUpdateColPositive(int jCol, MatrixM& M, SliceM& Y, int last) {
    if (last < 0) {
        last = M.numRows();
    }
    const QrVecCompanion y{Y};
    // The first pass can ignore signs, because the second sweep recomputes the diagonal from jCol
    // to last - 1.
    qrColumnPass(jCol, M, y, last, QrStore{&M(0, jCol), M.stepRow()}, false);
    qrUpdateHessImpl<true>(M, y, jCol, last - 1, subDiagonal(M));
}

}  // namespace mtx
