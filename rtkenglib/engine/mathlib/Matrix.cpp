/*
 * Allocates the matrix storage, keeps the row and column index arrays, and writes matrices as
 * text. A new matrix has size 0 x 0 and unfilled index arrays, so one of the reset methods must
 * give it a size before elements are used. After that each index array stays a permutation over
 * the full capacity: entries past nRow or nCol name spare storage, which insertion takes and
 * deletion gives back. indexOrder records which array is known to be in natural order.
 */
#include "mathlib/Matrix.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>
#include <string>

#include "platform/AppendFile.h"
#include "platform/DurableFile.h"

// Storage, structure and text output.

namespace {
// Element counts are formed in 64 bits so that a too large capacity is refused instead of wrapping.
int checkedCount(long long count) {
    // The limit is 268435455 elements, so eight bytes for each still fit in an int. A 65536 x
    // 65536 request is 2^32, which 32 bits would wrap to 0; here it throws.
    if (count < 0 || count > std::numeric_limits<int>::max() / 8) {
        throw std::bad_array_new_length();
    }
    return static_cast<int>(count);
}
int maxOf(int a, int b) {
    return a > b ? a : b;
}
}  // namespace

Matrix3::Matrix3(int rows, int cols, bool withWork) {
    const int nr = checkedCount(rows);
    const int nc = checkedCount(cols);
    const int ne = checkedCount(static_cast<long long>(rows) * cols);
    // The elements and indices are left uninitialised; indexOrder is 0, so the first change of
    // size fills both index arrays.
    data = new double[ne];
    rowIndex = new int[nr];
    colIndex = new int[nc];
    if (withWork) {
        work = new double[maxOf(nr, nc)];
    }
    maxNRow = rows;
    maxNCol = cols;
}

Matrix3::Matrix3(int n) : Matrix3(n, n, false) {}

Matrix3::Matrix3(int rows, int cols, double* d, int* ri, int* ci, double* w)
    : rowIndex(ri), colIndex(ci), data(d), work(w), maxNRow(rows), maxNCol(cols), storage(1) {}

Matrix3::~Matrix3() {
    // Views belong to the caller, and MatrixRTK has already released its calloc memory with free
    // by the time this base destructor runs.
    if (storage == 0) {
        delete[] data;
        delete[] rowIndex;
        delete[] colIndex;
        delete[] work;
    }
}

MatrixRTK::MatrixRTK(int rows, int cols, bool withWork, int /*flag*/) {
    const int nr = checkedCount(rows);
    const int nc = checkedCount(cols);
    const int ne = checkedCount(static_cast<long long>(rows) * cols);
    maxNRow = rows;
    maxNCol = cols;
    storage = 2;
    // At least one element is requested, because calloc may return null for size zero and the
    // check below would take that for a failure.
    data = static_cast<double*>(std::calloc(ne > 0 ? ne : 1, sizeof(double)));
    rowIndex = static_cast<int*>(std::calloc(nr > 0 ? nr : 1, sizeof(int)));
    colIndex = static_cast<int*>(std::calloc(nc > 0 ? nc : 1, sizeof(int)));
    if (withWork) {
        const int nw = maxOf(nr, nc);
        work = static_cast<double*>(std::malloc(sizeof(double) * (nw > 0 ? nw : 1)));
        for (int i = 0; i < nw; ++i) {
            work[i] = 0.0;
        }
    }
    if (data == nullptr || rowIndex == nullptr || colIndex == nullptr || (withWork && work == nullptr)) {
        // A constructor that throws never reaches its own destructor, so whatever was obtained is
        // released here; free accepts null.
        std::free(data);
        std::free(rowIndex);
        std::free(colIndex);
        std::free(work);
        data = work = nullptr;
        rowIndex = colIndex = nullptr;
        throw std::bad_alloc();
    }
}

MatrixRTK::~MatrixRTK() {
    std::free(data);
    std::free(rowIndex);
    std::free(colIndex);
    std::free(work);
    data = work = nullptr;
    rowIndex = colIndex = nullptr;
}

MatrixRTK& MatrixRTK::operator=(const Matrix3& A) {
    if (this != &A) {
        softReset(A.nRow, A.nCol);
        copy(A);
    }
    return *this;
}

int Matrix3::memory() const {
    if (storage == 1) {
        return 0;
    }
    int bytes = 4 * (maxNRow + maxNCol) + 8 * maxNRow * maxNCol;
    if (work != nullptr) {
        bytes += 8 * maxOf(maxNRow, maxNCol);
    }
    return bytes;
}

void Matrix3::restoreNaturalOrder() {
    // Row entries are data offsets, so row i starts at i * maxNCol. The fill covers the capacity,
    // not just nRow, because insRow reads beyond the current size. Code that permutes an array
    // must clear its bit, or this step is skipped and the old order survives.
    if ((indexOrder & 1) == 0) {
        for (int i = 0; i < maxNRow; ++i) {
            rowIndex[i] = i * maxNCol;
        }
    }
    if ((indexOrder & 2) == 0) {
        for (int j = 0; j < maxNCol; ++j) {
            colIndex[j] = j;
        }
    }
    indexOrder = 3;
}

void Matrix3::reset(int r, int c) {
    nRow = r;
    nCol = c;
    restoreNaturalOrder();
    const int ne = maxNRow * maxNCol;
    for (int i = 0; i < ne; ++i) {
        data[i] = 0.0;
    }
}

void Matrix3::softReset(int r, int c) {
    // An unchanged size keeps both the values and any permutation. contiguousReset restores the
    // order even then; of the three, reset alone clears the elements.
    if (r == nRow && c == nCol) {
        return;
    }
    nRow = r;
    nCol = c;
    restoreNaturalOrder();
}

void Matrix3::contiguousReset(int r, int c) {
    nRow = r;
    nCol = c;
    restoreNaturalOrder();
}

void Matrix3::insRow(int i) {
    // Takes the first spare row, so nRow must be below maxNRow. With offsets {0, 4, 8, 12} and
    // nRow 3, inserting at 1 gives {0, 12, 4, 8}. The spare storage may hold old values, hence the
    // zeroing below.
    const int spare = rowIndex[nRow];
    for (int k = nRow; k > i; --k) {
        rowIndex[k] = rowIndex[k - 1];
    }
    rowIndex[i] = spare;
    if (i != nRow) {
        indexOrder &= ~1;
    }
    ++nRow;
    for (int j = 0; j < nCol; ++j) {
        el(i, j) = 0.0;
    }
}

void Matrix3::insCol(int j) {
    const int spare = colIndex[nCol];
    for (int k = nCol; k > j; --k) {
        colIndex[k] = colIndex[k - 1];
    }
    colIndex[j] = spare;
    if (j != nCol) {
        indexOrder &= ~2;
    }
    ++nCol;
    for (int i = 0; i < nRow; ++i) {
        el(i, j) = 0.0;
    }
}

void Matrix3::delRow(int i) {
    // Rolling the row to the end before shrinking keeps its offset as a spare; overwriting the
    // entry would lose that storage for good.
    if (i != nRow - 1) {
        upRolRow(i, nRow - 1);
    }
    --nRow;
}

void Matrix3::delCol(int j) {
    if (j != nCol - 1) {
        ltRolCol(j, nCol - 1);
    }
    --nCol;
}

void Matrix3::delRowCol(int i, Matrix3* other) {
    delRow(i);
    delCol(i);
    if (other != nullptr) {
        other->delRow(i);
    }
}

void Matrix3::swapRows(int i, int k) {
    const int t = rowIndex[i];
    rowIndex[i] = rowIndex[k];
    rowIndex[k] = t;
    if (i != k) {
        indexOrder &= ~1;
    }
}

void Matrix3::swapCols(int i, int k) {
    const int t = colIndex[i];
    colIndex[i] = colIndex[k];
    colIndex[k] = t;
    if (i != k) {
        indexOrder &= ~2;
    }
}

namespace {
// Entry i moves to position k (i < k); the entries between move one place towards i.
void rollToBack(int* index, int i, int k) {
    // {0, 4, 8, 12} with i = 1, k = 3 becomes {0, 8, 12, 4}, and rollToFront with the same
    // arguments undoes it. If i were above k, the loop would not run and one offset would be
    // duplicated.
    const int t = index[i];
    for (int p = i; p < k; ++p) {
        index[p] = index[p + 1];
    }
    index[k] = t;
}
// Entry k moves to position i (i < k); the entries between move one place towards k.
void rollToFront(int* index, int i, int k) {
    const int t = index[k];
    for (int p = k; p > i; --p) {
        index[p] = index[p - 1];
    }
    index[i] = t;
}
}  // namespace

void Matrix3::upRolRow(int i, int k) {
    if (i != k) {
        rollToBack(rowIndex, i, k);
        indexOrder &= ~1;
    }
}

void Matrix3::dnRolRow(int i, int k) {
    if (i != k) {
        rollToFront(rowIndex, i, k);
        indexOrder &= ~1;
    }
}

void Matrix3::rtRolCol(int i, int k) {
    if (i != k) {
        rollToFront(colIndex, i, k);
        indexOrder &= ~2;
    }
}

void Matrix3::ltRolCol(int i, int k) {
    if (i != k) {
        rollToBack(colIndex, i, k);
        indexOrder &= ~2;
    }
}

void Matrix3::qPushRow(int i, const Matrix3& m) {
    ++nRow;
    copy(m, nRow - 1, 0, i, i + 1, 0, -1);
}

void Matrix3::qPopRow(int i, Matrix3& m) {
    // Rows are pushed at the end and popped from the front, so they return in first-in, first-out
    // order. Columns of m beyond nCol keep the zeros from insRow.
    m.insRow(i);
    m.copy(*this, i, 0, 0, 1, 0, nCol);
    delRow(0);
}

void Matrix3::contiguous_insCol(int j) {
    for (int i = 0; i < nRow; ++i) {
        // Addresses data directly and moves the values, so both indices must be in natural order
        // and nCol below maxNCol. Going from the right, {1, 2, 3} with j = 1 becomes {1, 0, 2, 3}
        // without overwriting unread values.
        double* row = data + i * maxNCol;
        for (int c = nCol; c > j; --c) {
            row[c] = row[c - 1];
        }
        row[j] = 0.0;
    }
    ++nCol;
}

namespace {
std::string matrixText(const Matrix3& m) {
    std::string text;
    // Room for the largest double in %f (309 digits before the point).
    char number[400];
    for (int i = 0; i < m.nRow; ++i) {
        for (int j = 0; j < m.nCol; ++j) {
            const int n = std::snprintf(number, sizeof number, "%20.15f\t", m(i, j));
            // snprintf returns a negative value on error and the untruncated length otherwise, so
            // the count is clamped to what the buffer holds.
            text.append(number,
                        static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof number) - 1)));
        }
        text += '\n';
    }
    text += '\n';
    return text;
}
}  // namespace

void Matrix3::print() const {
    const std::string text = matrixText(*this);
    std::fwrite(text.data(), 1, text.size(), stdout);
}

// "w" makes the file afresh, "a" appends to it; what stands at the name that is no regular file
// of its own is set aside first, never written through.
void Matrix3::save(const char* path, const char* mode) const {
    if (mode == nullptr || (mode[0] != 'w' && mode[0] != 'a')) {
        return;
    }
    const std::string text = matrixText(*this);
    if (mode[0] == 'w') {
        platform::ReplaceOptions options;
        options.mode = 0644;
        platform::replaceFile(path, text, options);
        return;
    }
    const platform::AppendFile file = platform::openAppendFile(path, 0644);
    if (file.fd >= 0) {
        platform::writeAll(file.fd, text);
        ::close(file.fd);
    }
}

bool is_contiguous(const Matrix3& m) {
    // Compares the live entries themselves rather than indexOrder, whose bit stays cleared even
    // when a second swap has put the order back.
    for (int j = 0; j < m.nCol; ++j) {
        if (m.colIndex[j] != j) {
            return false;
        }
    }
    for (int i = 0; i < m.nRow; ++i) {
        if (m.rowIndex[i] != i * m.maxNCol) {
            return false;
        }
    }
    return true;
}

bool assert_equal(const Matrix3& a, const Matrix3& b) {
    if (a.nRow != b.nRow || a.nCol != b.nCol) {
        // Different sizes return here before anything is saved; the two files are written for
        // element differences alone.
        return false;
    }
    double worst = 0.0;
    for (int i = 0; i < a.nRow; ++i) {
        for (int j = 0; j < a.nCol; ++j) {
            const double d = std::fabs(a(i, j) - b(i, j));
            if (d > worst) {
                worst = d;
            }
        }
    }
    if (worst > 1e-5) {
        a.save("assert_equal_X.mtx", "w");
        b.save("assert_equal_Y.mtx", "w");
        return false;
    }
    return true;
}
