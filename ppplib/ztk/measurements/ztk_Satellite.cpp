/*
 * Derives the direction, distance and elevation of a satellite as seen from a receiver, and turns
 * satellite states for the Earth's rotation. The receiver setters prepare the local axes that
 * compute projects on, so one of them has to run first. The shorter compute overloads pass down to
 * the full one and drop the outputs not asked for.
 */
#include "ztk/measurements/ztk_Satellite.h"

#include <cmath>

#include "gnx/gnx_gnss_const.h"
#include "phx/3d/Convertions.h"

namespace ztk {

void Receiver::setPositionXYZ(const phx::PosXYZ& p) {
    positionXYZ_ = p;
    // The axes are built from the geodetic form, so the conversion has to come first.
    phx::convert(positionBLH_, p);
    axesENU_ = phx::axesENU(positionBLH_);
}

void Receiver::setPositionBLH(const phx::PosBLH& p) {
    positionBLH_ = p;
    phx::convert(positionXYZ_, p);
    axesENU_ = phx::axesENU(p);
}

void SatelliteGeometry::compute(const Satellite& s, const Receiver& r, phx::VecENU& enu, phx::VecDEA& dea) {
    const phx::VecXYZ los(s.position.x - r.positionXYZ_.x, s.position.y - r.positionXYZ_.y,
                          s.position.z - r.positionXYZ_.z);
    enu = phx::VecENU(phx::dot(r.axesENU_.east, los), phx::dot(r.axesENU_.north, los), phx::dot(r.axesENU_.up, los));
    phx::convert(dea, enu);
    // The line of sight runs from receiver to satellite; the minus turns it round, which gives the
    // partial derivatives of distance by receiver position. The distance must not be zero.
    direction = phx::VecXYZ(-los.x / dea.dist, -los.y / dea.dist, -los.z / dea.dist);
    elevation = dea.el;
    azimuth = dea.az;
    sinElevation = enu.u / dea.dist;
}

void SatelliteGeometry::compute(const Satellite& s, const Receiver& r, phx::VecENU& enu, double& distance) {
    phx::VecDEA dea;
    compute(s, r, enu, dea);
    distance = dea.dist;
}

void SatelliteGeometry::compute(const Satellite& s, const Receiver& r, phx::VecENU& enu) {
    phx::VecDEA dea;
    compute(s, r, enu, dea);
}

void SatelliteGeometry::compute(const Satellite& s, const Receiver& r, double& distance) {
    phx::VecENU enu;
    compute(s, r, enu, distance);
}

void SatelliteGeometry::compute(const Satellite& s, const Receiver& r) {
    phx::VecENU enu;
    compute(s, r, enu);
}

void SatelliteGeometry::compute_ReceiverInaccurate(const Satellite& s, const Receiver& r, double& distance) {
    const double dx = s.position.x - r.positionXYZ_.x, dy = s.position.y - r.positionXYZ_.y,
                 dz = s.position.z - r.positionXYZ_.z;
    distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    direction = phx::VecXYZ(-dx / distance, -dy / distance, -dz / distance);
    // Half pi, matching the sine of 1 below, so an elevation mapping of 1/sin adds no growth. The
    // receiver's axes are not used.
    elevation = 1.5707963267948966;
    azimuth = 0.0;
    sinElevation = 1.0;
}

namespace {
void rotateZ(double c, double sn, double& x, double& y) {
    // Both old values are kept because the second line still needs x before its change.
    const double x0 = x, y0 = y;
    x = x0 * c - y0 * sn;
    y = y0 * c + x0 * sn;
}
}  // namespace

void applyEarthRotation(const phx::PosXYZ& receiver, Satellite& satellite) {
    const double dx = satellite.position.x - receiver.x, dy = satellite.position.y - receiver.y,
                 dz = satellite.position.z - receiver.z;
    const double theta = std::sqrt(dx * dx + dy * dy + dz * dz) * gnx::gnss_const::earthRotation;
    // The angle is negative because the Earth-fixed frame turns eastward during the flight, which
    // moves the satellite westward in it. Each call rotates again, so apply it once per computed
    // state.
    applyEarthRotation(-theta, satellite);
}

void applyEarthRotation(double angle, Satellite& satellite) {
    const double c = std::cos(angle), sn = std::sin(angle);
    rotateZ(c, sn, satellite.position.x, satellite.position.y);
    // The velocity is turned into the new axes as well, to stay consistent with the position.
    rotateZ(c, sn, satellite.velocity.x, satellite.velocity.y);
}

}  // namespace ztk
