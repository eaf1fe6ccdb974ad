#include "mtx/Matrix/containers/Matrix.h"

#include <cmath>
#include <utility>

namespace mtx {

namespace {

// Runs f over the slices along the smaller step, so the inner loop is the contiguous one.
template <class F>
void forEachLine(const MatrixM& M, F&& f) {
    if (M.numRows() == 0 || M.numCols() == 0) {
        return;
    }
    if (M.stepRow() < M.stepCol()) {
        for (int j = 0; j < M.numCols(); ++j) {
            SliceM c = M.col(j);
            f(c);
        }
    } else {
        for (int i = 0; i < M.numRows(); ++i) {
            SliceM r = M.row(i);
            f(r);
        }
    }
}

}  // namespace

MatrixM& MatrixM::fill(double val) {
    forEachLine(*this, [val](SliceM& s) { s.fill(val); });
    return *this;
}

MatrixM& MatrixM::scalar(double val) {
    fill(0.0);
    diag().fill(val);
    return *this;
}

MatrixM& MatrixM::shift(double val) {
    forEachLine(*this, [val](SliceM& s) { s.add(val); });
    return *this;
}

MatrixM& MatrixM::scale(double val) {
    forEachLine(*this, [val](SliceM& s) { s.scale(val); });
    return *this;
}

MatrixM& MatrixM::negate() {
    forEachLine(*this, [](SliceM& s) { s.negate(); });
    return *this;
}

MatrixM& MatrixM::swapRows(int r1, int r2) {
    if (r1 != r2) {
        mtx::swap(row(r1), row(r2));
    }
    return *this;
}

MatrixM& MatrixM::swapCols(int c1, int c2) {
    if (c1 != c2) {
        mtx::swap(col(c1), col(c2));
    }
    return *this;
}

namespace {

// The classic forward rotation by swaps: afterwards the line at n_first is at first.
template <class Swap>
void rotateBySwaps(int first, int n_first, int last, Swap&& swapLines) {
    if (first == n_first || n_first == last) {
        return;
    }
    int next = n_first;
    while (first != next) {
        swapLines(first++, next++);
        if (next == last) {
            next = n_first;
        } else if (first == n_first) {
            n_first = next;
        }
    }
}

}  // namespace

MatrixM& MatrixM::rotateRows(int n_first, int first, int last) {
    if (last < 0) {
        last = numRows_;
    }
    rotateBySwaps(first, n_first, last, [this](int a, int b) { swapRows(a, b); });
    return *this;
}

MatrixM& MatrixM::rotateCols(int n_first, int first, int last) {
    if (last < 0) {
        last = numCols_;
    }
    rotateBySwaps(first, n_first, last, [this](int a, int b) { swapCols(a, b); });
    return *this;
}

MatrixM& MatrixM::copy(const MatrixC& M, int i, int j) {
    const MatrixM target = block(i, i + M.numRows(), j, j + M.numCols());
    if (target.stepRow() < target.stepCol()) {
        for (int c = 0; c < M.numCols(); ++c) {
            target.col(c).copy(M.col(c));
        }
    } else {
        for (int r = 0; r < M.numRows(); ++r) {
            target.row(r).copy(M.row(r));
        }
    }
    return *this;
}

MatrixR& MatrixR::reset(int r, int c) {
    numRows_ = r;
    numCols_ = c;
    const utx::allocation::size_t n = static_cast<utx::allocation::size_t>(sizeRow_) * sizeCol_;
    for (utx::allocation::size_t k = 0; k < n; ++k) {
        data_[k] = 0.0;
    }
    return *this;
}

MatrixR& MatrixR::reset(int r, int c, layout::rowwise) {
    stepRow_ = sizeCol_;
    stepCol_ = 1;
    return reset(r, c);
}

MatrixR& MatrixR::reset(int r, int c, layout::colwise) {
    stepRow_ = 1;
    stepCol_ = sizeRow_;
    return reset(r, c);
}

MatrixR& MatrixR::reset(int r, int c, layout::noncontiguous) {
    numRows_ = r;
    numCols_ = c;
    fill(0.0);
    return *this;
}

void MatrixR::insertRow_(int i) {
    const int old = numRows_;
    ++numRows_;
    for (int k = old; k > i; --k) {
        row(k).copy(row(k - 1));
    }
}

void MatrixR::removeRow_(int i) {
    for (int k = i + 1; k < numRows_; ++k) {
        row(k - 1).copy(row(k));
    }
    --numRows_;
}

void MatrixR::insertCol_(int j) {
    const int old = numCols_;
    ++numCols_;
    for (int k = old; k > j; --k) {
        col(k).copy(col(k - 1));
    }
}

void MatrixR::removeCol_(int j) {
    for (int k = j + 1; k < numCols_; ++k) {
        col(k - 1).copy(col(k));
    }
    --numCols_;
}

double trace(const MatrixC& M, int d0, int d1) {
    double s = 0.0;
    for (int d = d0; d < d1; ++d) {
        s += M(d, d);
    }
    return s;
}

double distanceInf(const MatrixC& A, const MatrixC& B) {
    double m = 0.0;
    for (int j = 0; j < A.numCols(); ++j) {
        m = std::max(m, distanceInf(A.col(j), B.col(j)));
    }
    return m;
}

}  // namespace mtx
