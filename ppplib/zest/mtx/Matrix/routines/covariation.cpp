#include "mtx/Matrix/routines/covariation.h"

#include "mtx/Matrix/routines/decompositions.h"
#include "mtx/Matrix/routines/multReplace.h"

namespace mtx::routines {

bool covariationToCholesskyInformation(MatrixM& C) {
    // C = U U^T with U upper, so C^-1 = U^-T U^-1 and R = U^-1.
    if (!sym2ul(C) || !invertTriU(C)) return false;
    for (int j = 0; j < C.numCols(); ++j) {
        for (int i = j + 1; i < C.numRows(); ++i) C(i, j) = 0.0;
    }
    return true;
}

bool covariationToCholesskyInformation(MatrixM& C, SliceM& y) {
    if (!covariationToCholesskyInformation(C)) return false;
    leftMultTriUWithReplace(y, C);
    return true;
}

}  // namespace mtx::routines
