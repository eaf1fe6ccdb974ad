/*
 * Turns symmetric matrices into triangular factors, inverts and multiplies those back, solves with
 * them, and retriangularises them after rows or columns change. The work is done in place, and
 * many routines use one triangle while the other holds a mirror or stale values, so which triangle
 * a step reads decides what may follow it. The mtx functions chain these steps: factor, invert the
 * upper triangle, then multiply it by its transpose. QR uses reflections, while the update methods
 * use Rotation together with gax2dRow and can apply the same rotations to a second matrix, such as
 * a right-hand side. Pivot tests share the absolute threshold Matrix3::eps.
 */
#include <cmath>

#include "mathlib/Matrix.h"

// Cholesky factorisations, triangular inverses and solves, Householder triangularisation and the
// Givens updates that keep an information factor triangular. Nothing allocates; failures are results.

double Matrix3::eps = 1e-9;

namespace {
bool small(double v) {
    return std::fabs(v) < Matrix3::eps;
}
}  // namespace

// Chooses cos and sin so that gax2dRow turns the pair (a, b) into (nr, 0). Dividing by the larger
// magnitude keeps t within -1 to 1. For a = 3, b = 4: t = -0.75, sin = 0.8, cos = -0.6 and nr =
// -5, so nr can be negative and so can the diagonal of an updated factor.
void Matrix3::Rotation::init(double a, double b, double* r) {
    double nr;
    // A tiny b gives the identity rotation and is not removed by it; the callers here store a zero
    // in that place themselves.
    if (small(b)) {
        cos = 1.0;
        sin = 0.0;
        nr = a;
    } else if (std::fabs(b) > std::fabs(a)) {
        const double t = -a / b;
        sin = 1.0 / std::sqrt(1.0 + t * t);
        cos = t * sin;
        nr = -b / sin;
    } else {
        const double t = -b / a;
        cos = 1.0 / std::sqrt(1.0 + t * t);
        sin = t * cos;
        nr = a / cos;
    }
    if (r != nullptr) {
        *r = nr;
    }
}

void Matrix3::gax2dRow(const Rotation& rot, int i, int k, int c0, int c1) {
    if (i == k) {
        return;
    }
    c1 = colEnd(c1);
    for (int t = c0; t < c1; ++t) {
        // Both old values are taken first, since each of the two new ones depends on both.
        const double x = el(i, t), y = el(k, t);
        el(i, t) = x * rot.cos - y * rot.sin;
        el(k, t) = y * rot.cos + x * rot.sin;
    }
}

namespace {
// Row-by-row Cholesky A = L*L^T reading the lower triangle. With mirror, L is also written above the
// diagonal. With incomplete, a failed pivot is marked -1 and its variable is left out of later rows.
bool choleskyRows(Matrix3& m, bool mirror, bool incomplete) {
    // For rows (4, 2) and (2, 5), row 0 gives the pivot 2; row 1 gives v = 2 / 2 = 1 and diag = 5
    // - 1 = 4, so its pivot is 2. Values above the diagonal are not read, so a matrix filled just
    // in its lower half will do.
    const int n = m.nRow;
    for (int r = 0; r < n; ++r) {
        double diag = m(r, r);
        for (int j = 0; j < r; ++j) {
            const double ljj = m(j, j);
            double v;
            // An accepted pivot is a square root and cannot be negative, so an exact comparison
            // with -1 identifies a failed one.
            if (incomplete && ljj == -1.0) {
                v = 0.0;
            } else {
                if (small(ljj)) {
                    return false;
                }
                v = m(r, j);
                for (int k = 0; k < j; ++k) {
                    v -= m(r, k) * m(j, k);
                }
                v /= ljj;
            }
            m(r, j) = v;
            if (mirror) {
                m(j, r) = v;
            }
            diag -= v * v;
        }
        if (diag < Matrix3::eps) {
            if (!incomplete) {
                // Leaves the rejected pivot value in place. The rows above are already factored by
                // then, so the original matrix is lost after a false result.
                m(r, r) = diag;
                return false;
            }
            m(r, r) = -1.0;
            // Runs to nCol, so columns appended beyond the square are cleared for the dropped
            // variable as well.
            for (int c = r + 1; c < m.nCol; ++c) {
                m(r, c) = 0.0;
            }
            for (int i = r + 1; i < n; ++i) {
                m(i, r) = 0.0;
            }
            continue;
        }
        m(r, r) = std::sqrt(diag);
    }
    return true;
}
}  // namespace

bool Matrix3::cholLU() {
    return choleskyRows(*this, true, false);
}

bool Matrix3::cholLU(Matrix3& out) const {
    // copy does not set a shape, so out must already have this matrix's size. Without mirroring,
    // out keeps the copied input values above its diagonal.
    out.copy(*this, 0, 0, 0, nRow, 0, nCol);
    return choleskyRows(out, false, false);
}

void Matrix3::chol(Matrix3& out, uint8_t& ok) const {
    ok = cholLU(out) ? 1 : 0;
}

bool Matrix3::cholLUincomplete() {
    return choleskyRows(*this, true, true);
}

bool Matrix3::cholUL() {
    // Factors A = U * U^T from the last column backwards, reading the upper triangle. For rows (5,
    // 2) and (2, 4): the last pivot is 2, the element above it becomes 1, and the first pivot is
    // the root of 5 - 1, again 2. A pivot below eps stops the work with the matrix partly
    // overwritten.
    const int n = nCol;
    for (int i = n - 1; i >= 0; --i) {
        const double p = el(i, i);
        if (p < eps) {
            return false;
        }
        const double d = std::sqrt(p);
        el(i, i) = d;
        for (int l = 0; l < i; ++l) {
            el(l, i) /= d;
        }
        for (int k = 0; k < i; ++k) {
            const double uki = el(k, i);
            for (int l = 0; l <= k; ++l) {
                el(l, k) -= uki * el(l, i);
            }
            // Mirrors U into the lower triangle. Row i is finished at this point, so later steps
            // do not read the overwritten place.
            el(i, k) = uki;
        }
    }
    return true;
}

void Matrix3::restoreFromCholUL() {
    // Replaces the upper factor U by the full product U * U^T. Going down the rows and rightwards
    // within a row is essential: element (i, k) needs row i from column k on and row k from its
    // diagonal on, and neither has been overwritten yet. What stood below the diagonal is ignored.
    const int n = nRow;
    for (int i = 0; i < n; ++i) {
        double d = 0.0;
        for (int t = i; t < n; ++t) {
            d += el(i, t) * el(i, t);
        }
        el(i, i) = d;
        for (int k = i + 1; k < n; ++k) {
            double s = 0.0;
            for (int t = k; t < n; ++t) {
                s += el(i, t) * el(k, t);
            }
            el(i, k) = s;
            el(k, i) = s;
        }
    }
}

namespace {
// In-place inverse of an upper-triangular matrix seen through at(i, j); the lower-triangular case
// is the same on the transpose. Rows are done from the bottom and, within a row, later columns
// first, so that the part of the row still needed is intact. The last row left of its diagonal is
// cleared at the end.
template <typename At>
bool invertUpper(int n, At at) {
    for (int c = n - 1; c >= 0; --c) {
        if (small(at(c, c))) {
            return false;
        }
        const double inv = 1.0 / at(c, c);
        // Row c combines its own old values with the finished inverse rows below it. For rows (2,
        // 1) and (0, 4): the last diagonal becomes 0.25, then inv = 0.5 and the off-diagonal is
        // -0.5 * 1 * 0.25 = -0.125.
        for (int i = n - 1; i > c; --i) {
            double s = 0.0;
            for (int j = c + 1; j <= i; ++j) {
                s += at(c, j) * at(j, i);
            }
            at(c, i) = -inv * s;
        }
        at(c, c) = inv;
    }
    for (int j = 0; j + 1 < n; ++j) {
        at(n - 1, j) = 0.0;
    }
    return true;
}
}  // namespace

bool Matrix3::getIMatFromUpTrian() {
    return invertUpper(nRow, [this](int i, int j) -> double& { return el(i, j); });
}

bool Matrix3::getIMatFromLowTrian() {
    // Swapping the indices shows the lower triangle as an upper one, so the same loop serves both.
    return invertUpper(nRow, [this](int i, int j) -> double& { return el(j, i); });
}

bool Matrix3::bwSubs(Matrix3& B, bool unitDiag) const {
    if (B.nRow == 0 || B.nCol == 0) {
        return false;
    }
    // Solves U * X = B in place from the last row up; a finished row is at once subtracted from
    // the rows above. B needs at least nCol rows. The stored diagonal is tested against eps even
    // when unitDiag skips the division.
    const int n = nCol;
    for (int i = n - 1; i >= 0; --i) {
        const double d = el(i, i);
        if (small(d)) {
            return false;
        }
        for (int c = 0; c < B.nCol; ++c) {
            if (!unitDiag) {
                B(i, c) /= d;
            }
            const double bic = B(i, c);
            for (int k = 0; k < i; ++k) {
                B(k, c) -= el(k, i) * bic;
            }
        }
    }
    return true;
}

bool Matrix3::fwSubs(Matrix3& B, bool unitDiag) const {
    if (B.nRow == 0 || B.nCol == 0) {
        return false;
    }
    const int n = nCol;
    for (int i = 0; i < n; ++i) {
        const double d = el(i, i);
        if (small(d)) {
            return false;
        }
        for (int c = 0; c < B.nCol; ++c) {
            if (!unitDiag) {
                B(i, c) /= d;
            }
            const double bic = B(i, c);
            // Runs to B.nRow and not to n. If this is taller than wide, the extra rows of B end up
            // reduced by the solution, so this must have as many rows as B.
            for (int k = i + 1; k < B.nRow; ++k) {
                B(k, c) -= el(k, i) * bic;
            }
        }
    }
    return true;
}

void Matrix3::forward(Matrix3& B) const {
    const int n = B.nRow;
    for (int c = 0; c < B.nCol; ++c) {
        for (int j = 0; j < n; ++j) {
            double s = B(j, c);
            for (int k = 0; k < j; ++k) {
                s -= el(j, k) * B(k, c);
            }
            // An exact zero on the diagonal is replaced by eps, so the solve goes on with a very
            // large value and reports nothing, unlike fwSubs.
            const double d = el(j, j) == 0.0 ? eps : el(j, j);
            B(j, c) = s / d;
        }
    }
}

// Reads the upper triangle where forward reads the lower one. After the mirrored cholLU, calling
// forward and then backward on the same matrix solves the full symmetric system.
void Matrix3::backward(Matrix3& B) const {
    const int n = B.nRow;
    for (int c = 0; c < B.nCol; ++c) {
        for (int j = n - 1; j >= 0; --j) {
            double s = B(j, c);
            for (int k = j + 1; k < n; ++k) {
                s -= el(j, k) * B(k, c);
            }
            const double d = el(j, j) == 0.0 ? eps : el(j, j);
            B(j, c) = s / d;
        }
    }
}

namespace {
// One Householder reflection with pivot (k, p) applied to column t of m over rows k.., given the
// reflection vector v in column p (v_k = x - u held separately in vk).
void reflectColumn(Matrix3& m, int k, int p, double vk, double D, const Matrix3& src, int t, int rows) {
    double s = vk * m(k, t);
    for (int r = k + 1; r < rows; ++r) {
        s += src(r, p) * m(r, t);
    }
    s *= D;
    m(k, t) += s * vk;
    for (int r = k + 1; r < rows; ++r) {
        m(r, t) += s * src(r, p);
    }
}
}  // namespace

void Matrix3::QR(Matrix3& B, int c0, int c1) {
    c1 = colEnd(c1);
    if (c0 == 0 && c1 == nCol && indexOrder == 3 && B.indexOrder == 3) {
        contiguous_QR(B);
        return;
    }
    // If B is shorter than this, the sums and updates below the pivot stop at its last row.
    const int bRows = B.nRow < nRow ? B.nRow : nRow;
    for (int k = 0; k < nRow - 1 && k < c1 - c0; ++k) {
        const int p = c0 + k;
        double s = 0.0;
        for (int r = k + 1; r < nRow; ++r) {
            s += el(r, p) * el(r, p);
        }
        // s is a sum of squares, so a lone entry of 1e-5 gives 1e-10 and the column is left as it
        // stands.
        if (std::fabs(s) < eps) {
            continue;
        }
        const double x = el(k, p);
        const double rho = std::sqrt(s + x * x);
        // u takes the sign opposite to x, so x - u adds magnitudes and cannot cancel. For the
        // column (3, 4): rho = 5, u = -5, vk = 8 and D = -1 / 40, and the reflection maps the
        // column to (-5, 0).
        const double u = x > 0.0 ? -rho : rho;
        const double vk = x - u;
        const double D = -1.0 / ((std::fabs(x) + rho) * rho);
        // Columns left of c0 belong to the same rows and must be reflected too. Those from c0 to p
        // - 1 were dealt with by earlier steps and are passed over.
        for (int t = 0; t < c0; ++t) {
            reflectColumn(*this, k, p, vk, D, *this, t, nRow);
        }
        for (int t = p + 1; t < nCol; ++t) {
            reflectColumn(*this, k, p, vk, D, *this, t, nRow);
        }
        for (int t = 0; t < B.nCol; ++t) {
            // B's rows correspond to this's rows; the vector is read from this.
            double sb = vk * B(k, t);
            for (int r = k + 1; r < bRows; ++r) {
                sb += el(r, p) * B(r, t);
            }
            sb *= D;
            B(k, t) += sb * vk;
            for (int r = k + 1; r < bRows; ++r) {
                B(r, t) += sb * el(r, p);
            }
        }
        // Until here column p still held the tail of the reflection vector, which the updates of
        // the other columns and of B read. Writing the result any earlier would corrupt them.
        el(k, p) = u;
        for (int r = k + 1; r < nRow; ++r) {
            el(r, p) = 0.0;
        }
    }
}

void Matrix3::contiguous_QR(Matrix3& B) {
    // Natural layout: rows are contiguous with stride maxNCol.
    const int kEnd = nRow - 1 < nCol ? nRow - 1 : nCol;
    // Same reflections as in QR for the full column range, on raw pointers. A change to the
    // arithmetic has to go into both, or the result would depend on the element order. B is walked
    // with its own stride.
    const int bRows = B.nRow < nRow ? B.nRow : nRow;
    const int bs = B.maxNCol;
    const int st = maxNCol;
    for (int k = 0; k < kEnd; ++k) {
        double* col = data + k;
        double s = 0.0;
        for (int r = k + 1; r < nRow; ++r) {
            s += col[r * st] * col[r * st];
        }
        if (std::fabs(s) < eps) {
            continue;
        }
        const double x = col[k * st];
        const double rho = std::sqrt(s + x * x);
        const double u = x > 0.0 ? -rho : rho;
        const double vk = x - u;
        const double D = -1.0 / ((std::fabs(x) + rho) * rho);
        for (int t = k + 1; t < nCol; ++t) {
            double* ct = data + t;
            double sv = vk * ct[k * st];
            for (int r = k + 1; r < nRow; ++r) {
                sv += col[r * st] * ct[r * st];
            }
            sv *= D;
            ct[k * st] += sv * vk;
            for (int r = k + 1; r < nRow; ++r) {
                ct[r * st] += sv * col[r * st];
            }
        }
        for (int t = 0; t < B.nCol; ++t) {
            double* bt = B.data + t;
            double sv = vk * bt[k * bs];
            for (int r = k + 1; r < bRows; ++r) {
                sv += col[r * st] * bt[r * bs];
            }
            sv *= D;
            bt[k * bs] += sv * vk;
            for (int r = k + 1; r < bRows; ++r) {
                bt[r * bs] += sv * col[r * st];
            }
        }
        col[k * st] = u;
        for (int r = k + 1; r < nRow; ++r) {
            col[r * st] = 0.0;
        }
    }
}

void Matrix3::rtRolColChol(int c0, int c1, Matrix3* other) {
    rtRolCol(c0, c1);
    // Capped at nRow - 2 so that row i + 1 exists. Column c0 is then cleared from the bottom up to
    // its diagonal.
    int start = c1 - 1 < nRow - 2 ? c1 - 1 : nRow - 2;
    for (int i = start; i >= c0; --i) {
        if (small(el(i + 1, c0))) {
            el(i + 1, c0) = 0.0;
            continue;
        }
        Rotation rot;
        double r;
        rot.init(el(i, c0), el(i + 1, c0), &r);
        el(i, c0) = r;
        el(i + 1, c0) = 0.0;
        // Column i + 1 has nothing on its diagonal yet, so the rotation of that pair reduces to
        // two products, and gax2dRow can start at column i + 2.
        const double rii1 = el(i, i + 1);
        el(i + 1, i + 1) = rot.sin * rii1;
        el(i, i + 1) = rot.cos * rii1;
        gax2dRow(rot, i, i + 1, i + 2, -1);
        if (other != nullptr) {
            other->gax2dRow(rot, i, i + 1, 0, -1);
        }
    }
}

void Matrix3::QRUpdateRow(Matrix3* other, int r, int c0) {
    // Row r is cleared from left to right against the diagonal of rows c0 to r - 1. The order
    // matters, because rotation j changes the columns of row r to the right of j, which later
    // steps then remove.
    for (int j = c0; j < r; ++j) {
        if (small(el(r, j))) {
            el(r, j) = 0.0;
            continue;
        }
        Rotation rot;
        double nr;
        rot.init(el(j, j), el(r, j), &nr);
        el(j, j) = nr;
        el(r, j) = 0.0;
        gax2dRow(rot, j, r, j + 1, -1);
        if (other != nullptr) {
            other->gax2dRow(rot, j, r, 0, -1);
        }
    }
}

void Matrix3::QRUpdateCol(Matrix3* other, int c, int r1, Matrix3* companion) {
    if (r1 == -1) {
        r1 = nRow - 1;
    }
    // The column being eliminated: column c of this, or column 0 of the companion.
    Matrix3& cm = companion != nullptr ? *companion : *this;
    const int cc = companion != nullptr ? 0 : c;
    // Phase 1: from the bottom, zero the replaced column below row c+1; the subdiagonal fill-in of
    // column i is parked in the freed slot (i+1, cc).
    for (int i = r1 - 1; i > c; --i) {
        if (small(cm(i + 1, cc))) {
            cm(i + 1, cc) = 0.0;
            continue;
        }
        Rotation rot;
        double nr;
        rot.init(cm(i, cc), cm(i + 1, cc), &nr);
        cm(i, cc) = nr;
        const double rii = el(i, i);
        cm(i + 1, cc) = rot.sin * rii;
        el(i, i) = rot.cos * rii;
        gax2dRow(rot, i, i + 1, i + 1, -1);
        if (other != nullptr) {
            other->gax2dRow(rot, i, i + 1, 0, -1);
        }
    }
    // Phase 2: from the top, remove the parked subdiagonal values against the diagonal.
    for (int j = c; j < r1; ++j) {
        const double d = cm(j + 1, cc);
        if (small(d)) {
            cm(j + 1, cc) = 0.0;
            continue;
        }
        Rotation rot;
        double nr;
        // For j = c the pair lies in the replaced column itself. For later j the parked value
        // belongs to column j, so it has to be rotated against that column's diagonal.
        const double top = (j == c) ? cm(j, cc) : el(j, j);
        rot.init(top, d, &nr);
        if (j == c) {
            cm(j, cc) = nr;
        } else {
            el(j, j) = nr;
        }
        gax2dRow(rot, j, j + 1, j + 1, -1);
        if (other != nullptr) {
            other->gax2dRow(rot, j, j + 1, 0, -1);
        }
        cm(j + 1, cc) = 0.0;
    }
    if (companion != nullptr) {
        // The companion held the new column: it becomes column c of the factor.
        for (int i = 0; i < nRow; ++i) {
            el(i, c) = i <= c ? cm(i, cc) : 0.0;
        }
    }
}

namespace mtx {

void assemble(Matrix3& N, const Matrix3& A) {
    // Adds A^T * A to what N already holds, lower triangle alone, so several blocks can be
    // accumulated. That half is enough for cholLU; symmetrizeFromTriL fills the other.
    const int n = N.nCol;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j <= i; ++j) {
            double s = 0.0;
            for (int r = 0; r < A.nRow; ++r) {
                s += A(r, i) * A(r, j);
            }
            N(i, j) += s;
        }
    }
}

bool informationToCovariation(Matrix3& N) {
    // The mirrored cholLU leaves R = L^T in the upper triangle, where N = R^T * R. Inverting it
    // and forming R^-1 * R^-T gives the inverse of N: a single 4 goes through 2 and 0.5 to 0.25.
    if (!N.cholLU()) {
        return false;
    }
    N.getIMatFromUpTrian();
    N.restoreFromCholUL();
    return true;
}

bool cholesskyInformationToCovariation(Matrix3& R) {
    // The product is formed even if the inversion stopped early, so after false the contents are
    // no covariance.
    const bool ok = R.getIMatFromUpTrian();
    R.restoreFromCholUL();
    return ok;
}

bool covariationToCholesskyInformation(Matrix3& C) {
    // With C = U * U^T, the inverse of U is an upper R whose R^T * R is the information matrix.
    // The mirror that cholUL wrote below the diagonal is removed last.
    if (!C.cholUL()) {
        return false;
    }
    C.getIMatFromUpTrian();
    zerosTriL(C);
    return true;
}

void symmetrizeFromTriL(Matrix3& M) {
    const int n = M.nRow;
    if (n <= 1) {
        return;
    }
    for (int i = 1; i < n; ++i) {
        for (int j = 0; j < i; ++j) {
            M(j, i) = M(i, j);
        }
    }
}

void zerosTriL(Matrix3& M) {
    for (int j = 0; j < M.nCol; ++j) {
        for (int i = j + 1; i < M.nRow; ++i) {
            M(i, j) = 0.0;
        }
    }
}

}  // namespace mtx
