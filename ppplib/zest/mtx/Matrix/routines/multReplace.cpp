/*
 * Multiplies a vector or matrix in place by a square factor from the left or the right, one column
 * at a time. General factors need a scratch buffer, since each result reads the whole old column;
 * triangular ones avoid it by their order of rows, and the fixed sizes 2 and 3 use local copies.
 * Right products are left products with transposed views. The factor must not overlap the target,
 * which changes while the factor is still being read.
 */
#include "mtx/Matrix/routines/multReplace.h"

#include <alloca.h>

namespace mtx {

namespace {

// The results wait in buffer, which needs dim elements, until all rows are done. With L = [1 2; 3
// 4] and x = (1, 1) the result is (3, 7); storing the 3 early would turn the second row into 3 * 3
// + 4 = 13.
void leftMultColumn(double* x, int step, const MatrixC& L, int dim, double* buffer) {
    for (int r = 0; r < dim; ++r) {
        double s = 0.0;
        for (int k = 0; k < dim; ++k) {
            s += L(r, k) * x[k * step];
        }
        buffer[r] = s;
    }
    for (int r = 0; r < dim; ++r) {
        x[r * step] = buffer[r];
    }
}

// Rows are replaced from the top: row r reads only rows r.. not yet replaced.
void triUColumn(double* x, int step, const MatrixC& L, int dim) {
    for (int r = 0; r < dim; ++r) {
        double s = 0.0;
        for (int k = r; k < dim; ++k) {
            s += L(r, k) * x[k * step];
        }
        x[r * step] = s;
    }
}

void triLColumn(double* x, int step, const MatrixC& L, int dim) {
    // Bottom up, because row r reads the old rows 0 to r. With L = [2 0; 1 3] and x = (1, 1): x1 =
    // 4, then x0 = 2.
    for (int r = dim - 1; r >= 0; --r) {
        double s = 0.0;
        for (int k = 0; k <= r; ++k) {
            s += L(r, k) * x[k * step];
        }
        x[r * step] = s;
    }
}

void mat3Column(double* x, int step, const mtx_small::Mat& L) {
    const mtx_small::Vec v = L * mtx_small::Vec(x[0], x[step], x[2 * step]);
    x[0] = v._1;
    x[step] = v._2;
    x[2 * step] = v._3;
}

void mat2Column(double* x, int step, const mtx_small::Mat2d& L) {
    // Both old values are needed for both results, so they are copied before the first write.
    const double x0 = x[0], x1 = x[step];
    x[0] = L._11 * x0 + L._12 * x1;
    x[step] = L._21 * x0 + L._22 * x1;
}

}  // namespace

void leftMultWithReplace(const SliceM& S, const MatrixC& L, double* buffer) {
    if (S.length() > 0) {
        leftMultColumn(S.data(), S.step(), L, S.length(), buffer);
    }
}

void leftMultWithReplace(const MatrixM& M, const MatrixC& L, double* buffer) {
    const int dim = M.numRows();
    if (dim <= 0) {
        return;
    }
    for (int j = 0; j < M.numCols(); ++j) {
        leftMultColumn(M.data() + j * M.stepCol(), M.stepRow(), L, dim, buffer);
    }
}

void leftMultWithReplace(const SliceM& S, const MatrixC& L) {
    if (L.numCols() > 0) {
        // The buffer is sized by L but filled by the length of S, so L must be square and match S.
        // It lives on the stack until this function returns, so large orders cost stack space.
        leftMultWithReplace(S, L, static_cast<double*>(alloca(sizeof(double) * L.numCols())));
    }
}

void leftMultWithReplace(const MatrixM& M, const MatrixC& L) {
    if (L.numCols() > 0) {
        leftMultWithReplace(M, L, static_cast<double*>(alloca(sizeof(double) * L.numCols())));
    }
}

// S acts as a row vector here: S R, written as a column, is R^T S.
void rightMultWithReplace(const SliceM& S, const MatrixC& R, double* buffer) { leftMultWithReplace(S, R.transposed(), buffer); }

void rightMultWithReplace(const MatrixM& M, const MatrixC& R, double* buffer) {
    leftMultWithReplace(M.transposed(), R.transposed(), buffer);
}

void rightMultWithReplace(const SliceM& S, const MatrixC& R) {
    if (R.numRows() > 0) {
        rightMultWithReplace(S, R, static_cast<double*>(alloca(sizeof(double) * R.numRows())));
    }
}

void rightMultWithReplace(const MatrixM& M, const MatrixC& R) {
    if (R.numRows() > 0) {
        rightMultWithReplace(M, R, static_cast<double*>(alloca(sizeof(double) * R.numRows())));
    }
}

void leftMultTriUWithReplace(const MatrixM& M, const MatrixC& L) {
    for (int j = 0; j < M.numCols(); ++j) {
        triUColumn(M.data() + j * M.stepCol(), M.stepRow(), L, M.numRows());
    }
}

void leftMultTriUWithReplace(const SliceM& S, const MatrixC& L) { triUColumn(S.data(), S.step(), L, S.length()); }

void leftMultTriLWithReplace(const MatrixM& M, const MatrixC& L) {
    for (int j = 0; j < M.numCols(); ++j) {
        // The order comes from L, so rows of M past it stay as they are, whereas the upper form
        // takes the order from M.
        triLColumn(M.data() + j * M.stepCol(), M.stepRow(), L, L.numRows());
    }
}

void leftMultTriLWithReplace(const SliceM& S, const MatrixC& L) { triLColumn(S.data(), S.step(), L, L.numRows()); }

void leftMultWithReplace(const SliceM& S, const mtx_small::Mat& L) { mat3Column(S.data(), S.step(), L); }

void leftMultWithReplace(const MatrixM& M, const mtx_small::Mat& L) {
    for (int j = 0; j < M.numCols(); ++j) {
        mat3Column(M.data() + j * M.stepCol(), M.stepRow(), L);
    }
}

void rightMultWithReplace(const SliceM& S, const mtx_small::Mat& R) { mat3Column(S.data(), S.step(), R.transposed()); }

void rightMultWithReplace(const MatrixM& M, const mtx_small::Mat& R) { leftMultWithReplace(M.transposed(), R.transposed()); }

void leftMultWithReplace(const SliceM& S, const mtx_small::Mat2d& L) { mat2Column(S.data(), S.step(), L); }

// M must have at least two rows; this is not checked, and further rows are left alone.
void leftMultWithReplace(const MatrixM& M, const mtx_small::Mat2d& L) {
    for (int j = 0; j < M.numCols(); ++j) {
        mat2Column(M.data() + j * M.stepCol(), M.stepRow(), L);
    }
}

}  // namespace mtx
