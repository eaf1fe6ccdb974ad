/*
 * Rotates 3-vectors about a coordinate axis or a given direction, from a cosine and sine supplied
 * by the caller; the rotated members work on a copy.
 */
#include "mtx/Matrix/small/Vec.h"

namespace mtx_small {

bool rotate(Vec& v, double c, double s, int axis) {
    const double x = v._1, y = v._2, z = v._3;
    switch (axis) {
        case 0:
            v._2 = y * c - z * s;
            v._3 = y * s + z * c;
            return true;
        case 1:
            v._1 = x * c + z * s;
            v._3 = -x * s + z * c;
            return true;
        case 2:
            v._1 = x * c - y * s;
            v._2 = x * s + y * c;
            return true;
        default:
            return false;
    }
}

// Rodrigues' formula.
void rotate(Vec& v, double c, double s, const Vec& axe) {
    // axe must have unit length, otherwise along is not the projection of v onto it.
    const double p0 = dot(axe, v);
    const Vec along = axe * p0;
    v = along + (v - along) * c + cross(axe, v) * s;
}

Vec Vec::rotated(double c, double s, int axis) const {
    Vec r = *this;
    // An axis other than 0, 1 or 2 yields a default Vec, not the unrotated vector.
    return rotate(r, c, s, axis) ? r : Vec();
}

Vec Vec::rotated(double c, double s, const Vec& axe) const {
    Vec r = *this;
    rotate(r, c, s, axe);
    return r;
}

}  // namespace mtx_small
