/*
 * Carries out the element-level work of Matrix3: products, sums, block transfers, row and column
 * updates, reductions and identity fills. Ranges are half-open, and their end first goes through
 * rowEnd or colEnd, where -1 stands for the last row or column; block copies resolve it against
 * the source, the other methods against this. The in-place products buffer one row or column in a
 * work vector, taken from this or, if it has none, from the other operand. Block copies write into
 * the current shape without changing nRow or nCol, so the size has to be set beforehand.
 */
#include <cmath>
#include <cstdint>

#include "mathlib/Matrix.h"

// Products, sums, block copies, vector updates and reductions. Everything goes through the index
// arrays, so permuted matrices are read and written correctly.

void Matrix3::mult(const Matrix3& A, const Matrix3& B) {
    // The reset happens before A or B is read, so neither may be this matrix. B needs at least
    // A.nCol rows, since A's column count drives the inner sum.
    contiguousReset(A.nRow, B.nCol);
    const int inner = A.nCol;
    for (int i = 0; i < nRow; ++i) {
        for (int j = 0; j < nCol; ++j) {
            double s = 0.0;
            for (int k = 0; k < inner; ++k) {
                s += A(i, k) * B(k, j);
            }
            el(i, j) = s;
        }
    }
}

void Matrix3::multRight(const Matrix3& B) {
    // Row i of the product depends on the whole old row i, so its sums are collected in w and
    // written back afterwards. B is read as an nCol by nCol square, w needs nCol entries, and one
    // of the two matrices has to own a work vector.
    double* w = work != nullptr ? work : B.work;
    for (int i = 0; i < nRow; ++i) {
        for (int j = 0; j < nCol; ++j) {
            double s = 0.0;
            for (int k = 0; k < nCol; ++k) {
                s += el(i, k) * B(k, j);
            }
            w[j] = s;
        }
        for (int j = 0; j < nCol; ++j) {
            el(i, j) = w[j];
        }
    }
}

void Matrix3::multRightT(const Matrix3& B) {
    double* w = work != nullptr ? work : B.work;
    for (int i = 0; i < nRow; ++i) {
        for (int j = 0; j < nCol; ++j) {
            double s = 0.0;
            for (int k = 0; k < nCol; ++k) {
                // Swapping the indices of B multiplies by its transpose without forming it.
                s += el(i, k) * B(j, k);
            }
            w[j] = s;
        }
        for (int j = 0; j < nCol; ++j) {
            el(i, j) = w[j];
        }
    }
}

void Matrix3::multLeft(const Matrix3& B) {
    // Works by columns, since here a result column depends on the whole old column; w therefore
    // has to hold nRow entries.
    double* w = work != nullptr ? work : B.work;
    const int inner = B.nCol;
    for (int c = 0; c < nCol; ++c) {
        for (int r = 0; r < nRow; ++r) {
            double s = 0.0;
            for (int k = 0; k < inner; ++k) {
                s += B(r, k) * el(k, c);
            }
            w[r] = s;
        }
        for (int r = 0; r < nRow; ++r) {
            el(r, c) = w[r];
        }
    }
}

void Matrix3::multLeftTriU(const Matrix3& B) {
    double* w = work != nullptr ? work : B.work;
    const int inner = B.nCol;
    // Rows from inner on lie below B's triangle, so their product is zero. With a 3 by 2 B and
    // three rows here, top is 2: rows 0 and 1 are computed and row 2 is cleared.
    const int top = inner < nRow ? inner : nRow;
    for (int c = 0; c < nCol; ++c) {
        for (int r = 0; r < top; ++r) {
            double s = 0.0;
            // Starting at k = r skips whatever B stores under its diagonal, so those places may
            // hold other data, such as a mirrored factor.
            for (int k = r; k < inner; ++k) {
                s += B(r, k) * el(k, c);
            }
            w[r] = s;
        }
        for (int r = 0; r < top; ++r) {
            el(r, c) = w[r];
        }
        for (int r = inner; r < nRow; ++r) {
            el(r, c) = 0.0;
        }
    }
}

void Matrix3::add(const Matrix3& A, const Matrix3& B) {
    // A target of the right shape keeps its element order and may itself be A or B, because an
    // element is written just after the same position was read. On a mismatch it is reset first
    // and must be a separate matrix.
    if (nRow != A.nRow || nCol != B.nCol) {
        contiguousReset(A.nRow, B.nCol);
    }
    for (int i = 0; i < nRow; ++i) {
        for (int j = 0; j < nCol; ++j) {
            el(i, j) = A(i, j) + B(i, j);
        }
    }
}

void Matrix3::add(const Matrix3& A) {
    for (int i = 0; i < nRow; ++i) {
        for (int j = 0; j < nCol; ++j) {
            el(i, j) += A(i, j);
        }
    }
}

void Matrix3::sub(const Matrix3& A, const Matrix3& B) {
    if (nRow != A.nRow || nCol != B.nCol) {
        contiguousReset(A.nRow, B.nCol);
    }
    for (int i = 0; i < nRow; ++i) {
        for (int j = 0; j < nCol; ++j) {
            el(i, j) = A(i, j) - B(i, j);
        }
    }
}

void Matrix3::sub(const Matrix3& A) {
    for (int i = 0; i < nRow; ++i) {
        for (int j = 0; j < nCol; ++j) {
            el(i, j) -= A(i, j);
        }
    }
}

Matrix3& Matrix3::operator=(const Matrix3& A) {
    if (this == &A) {
        return *this;
    }
    // The new sizes come first, then the natural order, and the elements last, so that copy writes
    // through the restored indices. A may stay permuted.
    nRow = A.nRow;
    nCol = A.nCol;
    if (indexOrder != 3) {
        restoreNaturalOrder();
    }
    copy(A);
    return *this;
}

void Matrix3::copy(const Matrix3& A, int dr, int dc, int r0, int r1, int c0, int c1) {
    // The range names source elements, so its ends are resolved against A, while dr and dc place
    // its corner here. Copying a 2 by 2 A with dr = dc = 1 fills rows and columns 1 to 2 and
    // leaves the rest as it was.
    r1 = A.rowEnd(r1);
    c1 = A.colEnd(c1);
    for (int i = r0; i < r1; ++i) {
        for (int j = c0; j < c1; ++j) {
            el(dr + i - r0, dc + j - c0) = A(i, j);
        }
    }
}

void Matrix3::copyT(const Matrix3& A, int dr, int dc, int r0, int r1, int c0, int c1) {
    r1 = A.rowEnd(r1);
    c1 = A.colEnd(c1);
    for (int i = r0; i < r1; ++i) {
        for (int j = c0; j < c1; ++j) {
            // Row and column offsets trade places: with r0 = 0, c0 = 1 and dr = dc = 0, element
            // A(1, 1) lands at (0, 1).
            el(dr + j - c0, dc + i - r0) = A(i, j);
        }
    }
}

void Matrix3::scaleCopy(double x, const Matrix3& A, int dr, int dc, int r0, int r1, int c0, int c1) {
    r1 = A.rowEnd(r1);
    c1 = A.colEnd(c1);
    for (int i = r0; i < r1; ++i) {
        for (int j = c0; j < c1; ++j) {
            el(dr + i - r0, dc + j - c0) = x * A(i, j);
        }
    }
}

void Matrix3::scaleCopyCol(double x, const Matrix3& A, int ac, int dr, int dc, int r0, int r1) {
    r1 = A.rowEnd(r1);
    for (int i = r0; i < r1; ++i) {
        el(dr + i - r0, dc) = x * A(i, ac);
    }
}

void Matrix3::assignBlock(const double* p, int r0, int r1, int c0, int c1) {
    // p is consumed row by row without gaps, so it must supply (r1 - r0) * (c1 - c0) values.
    r1 = rowEnd(r1);
    c1 = colEnd(c1);
    for (int i = r0; i < r1; ++i) {
        for (int j = c0; j < c1; ++j) {
            el(i, j) = *p++;
        }
    }
}

void Matrix3::assemMat(const Matrix3& A) {
    // The old row count is where A's first row goes, so it is saved before nRow grows. The storage
    // needs room for the added rows, and A should have the same column count.
    const int old = nRow;
    nRow += A.nRow;
    copy(A, old, 0, 0, -1, 0, -1);
}

void Matrix3::addColumns(const Matrix3& A) {
    const int old = nCol;
    nCol += A.nCol;
    copy(A, 0, old, 0, -1, 0, -1);
}

void Matrix3::saxpyCol(int j, double a, const Matrix3& B, int k, int r0, int r1) {
    // The limit comes from this matrix, so B must have at least r1 rows.
    r1 = rowEnd(r1);
    for (int i = r0; i < r1; ++i) {
        el(i, j) += a * B(i, k);
    }
}

void Matrix3::saxpyCol(int j, double a, int k, int r0, int r1) {
    r1 = rowEnd(r1);
    for (int i = r0; i < r1; ++i) {
        el(i, j) += a * el(i, k);
    }
}

void Matrix3::saxpyRow(int i, double a, int k, int c0, int c1) {
    c1 = colEnd(c1);
    for (int t = c0; t < c1; ++t) {
        el(i, t) += a * el(k, t);
    }
}

double Matrix3::dotCol(int j, int k, int r0, int r1) const {
    r1 = rowEnd(r1);
    // An empty or reversed range runs no iteration and gives 0, as in the other sums here.
    double s = 0.0;
    for (int i = r0; i < r1; ++i) {
        s += el(i, j) * el(i, k);
    }
    return s;
}

double Matrix3::dotCol(int j, const Matrix3& B, int k, int r0, int r1) const {
    r1 = rowEnd(r1);
    double s = 0.0;
    for (int i = r0; i < r1; ++i) {
        s += el(i, j) * B(i, k);
    }
    return s;
}

double Matrix3::dotRow(int i, int k, int c0, int c1) const {
    c1 = colEnd(c1);
    double s = 0.0;
    for (int t = c0; t < c1; ++t) {
        s += el(i, t) * el(k, t);
    }
    return s;
}

double Matrix3::dotRow(int i, const Matrix3& B, int k, int c0, int c1) const {
    c1 = colEnd(c1);
    double s = 0.0;
    for (int t = c0; t < c1; ++t) {
        s += el(i, t) * B(k, t);
    }
    return s;
}

double Matrix3::multRowCol(int i, const Matrix3& B, int k, int c0, int c1) const {
    c1 = colEnd(c1);
    double s = 0.0;
    for (int t = c0; t < c1; ++t) {
        // Computes one element of the product this * B, restricted to the inner indices c0 to c1 -
        // 1.
        s += el(i, t) * B(t, k);
    }
    return s;
}

double Matrix3::sumRow(int i, int c0, int c1) const {
    c1 = colEnd(c1);
    double s = 0.0;
    for (int t = c0; t < c1; ++t) {
        s += el(i, t);
    }
    return s;
}

double Matrix3::sumCol(int j, int r0, int r1) const {
    r1 = rowEnd(r1);
    double s = 0.0;
    for (int i = r0; i < r1; ++i) {
        s += el(i, j);
    }
    return s;
}

double Matrix3::trace(int d0, int d1) const {
    d1 = rowEnd(d1);
    double s = 0.0;
    for (int d = d0; d < d1; ++d) {
        s += el(d, d);
    }
    return s;
}

// An empty range gives 0 and position -1.
double Matrix3::maxCol(int j, int& pos, int r0, int r1) const {
    r1 = rowEnd(r1);
    pos = -1;
    double best = 0.0;
    for (int i = r0; i < r1; ++i) {
        // The test on pos takes the first row unconditionally, so a column of negative values
        // yields its true maximum and not the initial 0. The strict comparison keeps the earliest
        // row among equals.
        if (pos < 0 || el(i, j) > best) {
            best = el(i, j);
            pos = i;
        }
    }
    return best;
}

double Matrix3::minCol(int j, int& pos, int r0, int r1) const {
    r1 = rowEnd(r1);
    pos = -1;
    double best = 0.0;
    for (int i = r0; i < r1; ++i) {
        if (pos < 0 || el(i, j) < best) {
            best = el(i, j);
            pos = i;
        }
    }
    return best;
}

double Matrix3::absMaxCol(int j, int& pos, int r0, int r1) const {
    r1 = rowEnd(r1);
    pos = -1;
    double best = 0.0;
    for (int i = r0; i < r1; ++i) {
        // The magnitude is returned, and the sign can be read back through pos: 2, -5, 5 gives 5
        // at row 1.
        const double a = std::fabs(el(i, j));
        if (pos < 0 || a > best) {
            best = a;
            pos = i;
        }
    }
    return best;
}

void Matrix3::scaleRow(double x, int i, int c0, int c1) {
    c1 = colEnd(c1);
    for (int t = c0; t < c1; ++t) {
        el(i, t) *= x;
    }
}

void Matrix3::scaleCol(double x, int j, int r0, int r1) {
    r1 = rowEnd(r1);
    for (int i = r0; i < r1; ++i) {
        el(i, j) *= x;
    }
}

void Matrix3::scale(double x, int r0, int r1, int c0, int c1) {
    r1 = rowEnd(r1);
    c1 = colEnd(c1);
    for (int i = r0; i < r1; ++i) {
        for (int j = c0; j < c1; ++j) {
            el(i, j) *= x;
        }
    }
}

void Matrix3::scaleVec(const Matrix3& v) {
    for (int i = 0; i < nRow; ++i) {
        scaleRow(v(i, 0), i);
    }
}

void Matrix3::zeros(int r0, int r1, int c0, int c1) {
    fill(0.0, r0, r1, c0, c1);
}

void Matrix3::fill(double x, int r0, int r1, int c0, int c1) {
    r1 = rowEnd(r1);
    c1 = colEnd(c1);
    for (int i = r0; i < r1; ++i) {
        for (int j = c0; j < c1; ++j) {
            el(i, j) = x;
        }
    }
}

void Matrix3::round() {
    for (int i = 0; i < nRow; ++i) {
        for (int j = 0; j < nCol; ++j) {
            double& v = el(i, j);
            // Halves go away from zero, because the cast truncates after the shift: 2.5 becomes 3,
            // -2.5 becomes -3 and 0.49 becomes 0. Values must fit int32_t.
            v = static_cast<double>(static_cast<int32_t>(v >= 0.0 ? v + 0.5 : v - 0.5));
        }
    }
}

void Matrix3::eye(int n) {
    scalar(1.0, n);
}

void Matrix3::eye(int n, int r0, int c0) {
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            el(r0 + i, c0 + j) = i == j ? 1.0 : 0.0;
        }
    }
}

void Matrix3::scalar(double x, int n) {
    // The value -2 means keep the current shape, which may be rectangular: a 2 by 3 matrix gets x
    // at (0, 0) and (1, 1).
    if (n == -2) {
        for (int i = 0; i < nRow; ++i) {
            for (int j = 0; j < nCol; ++j) {
                el(i, j) = i == j ? x : 0.0;
            }
        }
        return;
    }
    contiguousReset(n, n);
    // Clears the full capacity and not just the n by n part, so rows or columns exposed later by
    // raising nRow or nCol start at zero.
    const int ne = maxNRow * maxNCol;
    for (int i = 0; i < ne; ++i) {
        data[i] = 0.0;
    }
    for (int i = 0; i < n; ++i) {
        el(i, i) = x;
    }
}

void Matrix3::selfTrans() {
    // Transposing the max(m, n) square through the index arrays moves the rectangular part too.
    const int m = nRow, n = nCol;
    // The storage must hold a k by k square even for a thin matrix. For 2 by 3, k is 3; the unused
    // third row is swapped along and falls outside the final 3 by 2 shape.
    const int k = m > n ? m : n;
    nRow = nCol = k;
    for (int i = 1; i < k; ++i) {
        for (int j = 0; j < i; ++j) {
            const double t = el(i, j);
            el(i, j) = el(j, i);
            el(j, i) = t;
        }
    }
    nRow = n;
    nCol = m;
}
