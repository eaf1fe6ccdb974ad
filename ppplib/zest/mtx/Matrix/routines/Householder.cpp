/*
 * Turns slice and matrix views into the pointers and strides that the pod reflector works on.
 */
#include "mtx/Matrix/routines/Householder.h"

namespace mtx::routines {

Householder& Householder::to(SliceM s) {
    kernel::pod::Householder::to(s.data(), s.step());
    return *this;
}

Householder& Householder::to(MatrixM M, int j0, int j1) {
    if (j1 < 0) {
        j1 = M.numCols();
    }
    if (j1 > j0) {
        // Stepping by stepRow walks down one column.
        kernel::pod::Householder::to(M.data() + j0 * M.stepCol(), M.stepRow(), j1 - j0, M.stepCol());
    }
    return *this;
}

}  // namespace mtx::routines
