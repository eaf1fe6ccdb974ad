/*
 * Rotates three bound doubles through a temporary Vec, written back only on success, so an unknown
 * axis number leaves them unchanged.
 */
#include "mtx/Matrix/small/Tie.h"

namespace mtx_small {

bool rotate(Tie t, double c, double s, int axis) {
    Vec v = t;
    if (!rotate(v, c, s, axis)) {
        return false;
    }
    t = v;
    return true;
}

void rotate(Tie t, double c, double s, const Vec& axe) {
    Vec v = t;
    rotate(v, c, s, axe);
    t = v;
}

}  // namespace mtx_small
