/*
 * Applies the 2 x 2 reflector in place to paired elements of two ranges or slices, with the pod
 * overloads doing the arithmetic.
 */
#include "mtx/Matrix/routines/Givens.h"

#include <algorithm>

namespace mtx::routines {

const Givens& Givens::to(RangeM r1, RangeM r2) const {
    const int n = std::min(r1.length(), r2.length());
    for (int k = 0; k < n; ++k) {
        kernel::pod::Givens::to(*r1, *r2);
        ++r1;
        ++r2;
    }
    return *this;
}

const Givens& Givens::to(SliceM s1, SliceM s2, int k0, int k1) const {
    if (k1 < 0) {
        k1 = std::min(s1.length(), s2.length());
    }
    // An empty window leaves both slices untouched; k0 counts elements, hence the scaling by step.
    if (k1 > k0) {
        kernel::pod::Givens::to(s1.data() + k0 * s1.step(), s1.step(), s2.data() + k0 * s2.step(), s2.step(), k1 - k0);
    }
    return *this;
}

}  // namespace mtx::routines
