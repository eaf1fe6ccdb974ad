/*
 * Derives the wind-up from the satellite's sun-pointing axes and the receiver's north and east.
 * preProc must run before either getWindUp and again whenever the sun or receiver moves, since
 * both read the stored vectors. The caller keeps the running value (w, or phase1 and phase2)
 * between epochs, and each call continues from it.
 */
#include "zest/zest/gnx/geophysics/gnx_PhaseWindUp.h"

#include <cmath>

#include "ztk/main/ztk/measurements/LocalFrame.h"

namespace {
Vect3d unit(const Vect3d& v) {
    return v / std::sqrt(v * v);
}
// Brings an angle into (-pi, pi].
double wrap(double a) {
    while (a > M_PI) {
        a -= 2.0 * M_PI;
    }
    while (a <= -M_PI) {
        a += 2.0 * M_PI;
    }
    return a;
}
}  // namespace

void PhaseWindUp::preProc(const Vect3d& receiver, const Vect3d& geodetic, const Vect3d& sun) {
    receiverPosition = receiver;
    latitude = geodetic.x;
    longitude = geodetic.y;
    height = geodetic.z;
    sunPosition = sun;
    Vect3d up;
    mm::localFrame(latitude, longitude, north, east, up);
    prepared = true;
}

bool PhaseWindUp::getWindUp(const Vect3d& s, double& w) {
    if (!prepared) {
        return false;
    }
    const Vect3d k = unit(s - receiverPosition);
    const Vect3d z = unit(-s);
    const Vect3d p = sunPosition - s;
    const double pn = std::sqrt(p * p);
    // With the sun within about 0.26 degrees of the z axis line, the x axis below has no stable
    // direction.
    if (std::fabs(z * p) / pn >= 0.99999) {
        return false;
    }
    const Vect3d x = unit(p - z * (z * p));
    // a is the reverse of the right-handed y axis z ^ x, and k points from receiver to satellite.
    // Both choices fix the signs of the cross terms in ds and dr.
    const Vect3d a = x ^ z;
    const Vect3d ds = x - k * (k * x) - (k ^ a);
    const Vect3d dr = unit(north - k * (k * north) + (k ^ east));
    const double c = unit(ds) * dr;
    double phi;
    // Rounding can push c just past 1 or -1, where acos would return NaN.
    if (c >= 1.0) {
        phi = 0.0;
    } else if (c <= -1.0) {
        phi = 0.5;
    } else {
        phi = std::acos(c) / 6.283185307179586;
    }
    if (k * (dr ^ ds) < 0.0) {
        phi = -phi;
    }
    // Removes whole cycles to land nearest the old value: w = 2.9 and phi = -0.2 give d = -3.1, n
    // = -3 and a new w of 2.8.
    const double d = phi - w;
    const double n = d >= 0.0 ? std::trunc(d + 0.5) : std::trunc(d - 0.5);
    w = phi - n;
    return true;
}

double PhaseWindUp::getWindUp(const Vect3d& s, double& phase1, double& phase2, bool flip) {
    if (!prepared) {
        return 0.0;
    }
    const Vect3d z = unit(-s);
    const Vect3d p = sunPosition - s;
    if (std::fabs(z * p) / std::sqrt(p * p) >= 0.99999) {
        return 0.0;
    }
    const Vect3d y = unit(z ^ p);
    const Vect3d x = unit(y ^ z);
    const Vect3d los = receiverPosition - s;  // satellite to receiver
    double as = std::atan2(los * y, los * x);
    if (flip) {
        as += M_PI;
    }
    // Receiver frame: local vertical turned by latitude and longitude; the azimuth of the opposite line of
    // sight from north towards east.
    Vect3d rn, re, ru;
    mm::localFrame(latitude, longitude, rn, re, ru);
    const Vect3d back = s - receiverPosition;
    const double ar = std::atan2(back * re, back * rn);
    phase1 += wrap(as - phase1);
    phase2 += wrap(ar - phase2);
    return phase1 - phase2;
}
