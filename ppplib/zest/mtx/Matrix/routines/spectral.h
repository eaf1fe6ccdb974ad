#pragma once

// Eigen-decompositions and singular value decompositions in place: reductions to Hessenberg, symmetric
// tridiagonal and bidiagonal form, and the iterative solvers on those forms. Every transformation applied
// to M is also applied to the columns of V (and U), which the caller initialises (identity, or an earlier
// reduction's transformation); only schurReal sets V itself.

#include "mtx/Matrix/containers/Matrix.h"

namespace mtx::routines {

void hess(MatrixM& M, MatrixM& V);
void hessSym(MatrixM& M, MatrixM& V);
void bidiag(MatrixM& M, MatrixM& U, MatrixM& V);

// Off-diagonal entries below `precision` in magnitude (an absolute test) count as zero. The solvers
// return false when the iteration gives up; M, V (and U) are then left consistent.
bool eigSymTridiag(MatrixM& M, MatrixM& V, double precision);
bool schurHessReal(MatrixM& M, MatrixM& V, double precision);
bool schurReal(MatrixM& M, MatrixM& V, double precision);
bool svdBidiag(MatrixM& M, MatrixM& U, MatrixM& V, double precision);

// Sorts D, exchanging the columns of U (and V) alongside; not stable.
void ordDiag(SliceM& D, MatrixM& U, bool descending);
void ordDiag(SliceM& D, MatrixM& U, MatrixM& V, bool descending);

}  // namespace mtx::routines
