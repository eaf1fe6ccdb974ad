#pragma once

#include "phx/3d/phx_types.h"

namespace phx {

namespace details {
// Geodetic on WGS-84: B, L in radians, H in metres above the ellipsoid.
void xyz2blh(double x, double y, double z, double& B, double& L, double& H);
void blh2xyz(double B, double L, double H, double& x, double& y, double& z);
void xyz2sph(double x, double y, double z, double& B, double& L, double& R);
void sph2xyz(double B, double L, double R, double& x, double& y, double& z);
}  // namespace details

void convert(PosBLH& to, const PosXYZ& from);
void convert(PosXYZ& to, const PosBLH& from);
void convert(PosSPH& to, const PosXYZ& from);
void convert(PosXYZ& to, const PosSPH& from);
void convert(VecENU& to, const VecDEA& from);
void convert(VecDEA& to, const VecENU& from);

// The east, north and up unit vectors of a geodetic position.
Axes3d<XYZ, ENU> axesENU(const PosBLH& position);

}  // namespace phx
