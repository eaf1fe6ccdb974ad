#pragma once

#include <cmath>

#include "mathlib/3dUtil.h"

namespace mm {

// Unit vectors of the local north, east and up directions in ECEF at a latitude and longitude (radians).
inline void localFrame(double latitude, double longitude, Vect3d& north, Vect3d& east, Vect3d& up) {
    const double sf = std::sin(latitude), cf = std::cos(latitude);
    const double sl = std::sin(longitude), cl = std::cos(longitude);
    north.set(-sf * cl, -sf * sl, cf);
    east.set(-sl, cl, 0.0);
    up.set(cf * cl, cf * sl, sf);
}

}  // namespace mm
