#pragma once

#include "mtx/Matrix/containers/Matrix.h"

namespace mtx::routines {

// Replaces a covariance C (upper triangle read) by the upper-triangular factor R of its information,
// R^T R = C^-1, with zeros below the diagonal; false when C is not positive definite.
bool covariationToCholesskyInformation(MatrixM& C);
// The same, and y <- R y: rows whitened to unit variance.
bool covariationToCholesskyInformation(MatrixM& C, SliceM& y);

}  // namespace mtx::routines
