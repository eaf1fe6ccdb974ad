#pragma once

// In-place products of a vector or matrix view with a square multiplier from the left or right.
// The general forms need a buffer of dim doubles (given, or taken on the stack); the triangular and
// small forms need none.

#include "mtx/Matrix/containers/Matrix.h"
#include "mtx/Matrix/small/Vec.h"

namespace mtx {

// S <- L S; M <- L M column by column.
void leftMultWithReplace(const SliceM& S, const MatrixC& L, double* buffer);
void leftMultWithReplace(const MatrixM& M, const MatrixC& L, double* buffer);
void leftMultWithReplace(const SliceM& S, const MatrixC& L);
void leftMultWithReplace(const MatrixM& M, const MatrixC& L);
// S <- S R (S a row vector); M <- M R.
void rightMultWithReplace(const SliceM& S, const MatrixC& R, double* buffer);
void rightMultWithReplace(const MatrixM& M, const MatrixC& R, double* buffer);
void rightMultWithReplace(const SliceM& S, const MatrixC& R);
void rightMultWithReplace(const MatrixM& M, const MatrixC& R);

// Multiplies by the upper (lower) triangle of L, diagonal included.
void leftMultTriUWithReplace(const MatrixM& M, const MatrixC& L);
void leftMultTriUWithReplace(const SliceM& S, const MatrixC& L);
void leftMultTriLWithReplace(const MatrixM& M, const MatrixC& L);
void leftMultTriLWithReplace(const SliceM& S, const MatrixC& L);

// 3 x 3 forms on the first three elements of S, or rows (left) / columns (right) 0..2 of M.
void leftMultWithReplace(const SliceM& S, const mtx_small::Mat& L);
void leftMultWithReplace(const MatrixM& M, const mtx_small::Mat& L);
void rightMultWithReplace(const SliceM& S, const mtx_small::Mat& R);
void rightMultWithReplace(const MatrixM& M, const mtx_small::Mat& R);
// 2 x 2 forms on the first two elements of S, or rows 0 and 1 of M.
void leftMultWithReplace(const SliceM& S, const mtx_small::Mat2d& L);
void leftMultWithReplace(const MatrixM& M, const mtx_small::Mat2d& L);

}  // namespace mtx
