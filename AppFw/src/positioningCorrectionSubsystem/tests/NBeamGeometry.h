#pragma once

#include <cmath>

#include <GeographicLib/Geocentric.hpp>
#include <GeographicLib/LocalCartesian.hpp>

#include "mathlib/3dUtil.h"

// The laser aid's expected geometry from GeographicLib: positions and local frames on WGS-84.
namespace nbeam_test {

constexpr double kDeg = M_PI / 180.0;
// The simulator scenario's rover.
constexpr double kLat = 35.134707705, kLon = 136.977577939, kHgt = 104.853;

inline const GeographicLib::Geocentric& earth() {
    return GeographicLib::Geocentric::WGS84();
}

inline Vect3d ecef(double lat, double lon, double h) {
    Vect3d p;
    earth().Forward(lat, lon, h, p.x, p.y, p.z);
    return p;
}

// A point given in the local east-north-up frame about an origin.
inline Vect3d fromLocal(const Vect3d& origin, double e, double n, double u) {
    double lat, lon, h;
    earth().Reverse(origin.x, origin.y, origin.z, lat, lon, h);
    const GeographicLib::LocalCartesian frame(lat, lon, h, earth());
    double plat, plon, ph;
    frame.Reverse(e, n, u, plat, plon, ph);
    return ecef(plat, plon, ph);
}

inline Vect3d toLocal(const Vect3d& origin, const Vect3d& p) {
    double lat, lon, h;
    earth().Reverse(origin.x, origin.y, origin.z, lat, lon, h);
    const GeographicLib::LocalCartesian frame(lat, lon, h, earth());
    double plat, plon, ph;
    earth().Reverse(p.x, p.y, p.z, plat, plon, ph);
    Vect3d out;
    frame.Forward(plat, plon, ph, out.x, out.y, out.z);
    return out;
}

inline Vect3d upOf(const Vect3d& p) {
    return fromLocal(p, 0, 0, 1) - p;
}
inline Vect3d eastOf(const Vect3d& p) {
    return fromLocal(p, 1, 0, 0) - p;
}

inline double heightOf(const Vect3d& p) {
    double lat, lon, h;
    earth().Reverse(p.x, p.y, p.z, lat, lon, h);
    return h;
}

// The beam angle (degrees) that puts the sensor `below` metres under `rover` as seen from `origin`.
inline double beamAngle(const Vect3d& origin, const Vect3d& rover, double below) {
    const Vect3d l = toLocal(origin, rover);
    return std::atan2(l.z - below, std::hypot(l.x, l.y)) / kDeg;
}

}  // namespace nbeam_test
