/*
 * Converts positions between Cartesian, geodetic and spherical coordinates, and local vectors
 * between east-north-up and distance-elevation-azimuth form. The position overloads of convert
 * unpack the typed records and call the scalar functions in details. Going from geodetic to
 * Cartesian is a closed formula, while the reverse iterates on a tangent.
 */
#include "phx/3d/Convertions.h"

#include <cmath>

namespace phx {
namespace details {

namespace {
constexpr double HALF_PI = 1.5707963267948966;

// Newton's method for t - g - k t / sqrt(q + t^2) = 0 from t = g; false when it does not settle.
bool solveTangent(double g, double k, double q, double& t) {
    t = g;
    for (int i = 0; i < 20; ++i) {
        const double l = 1.0 / (q + t * t);
        const double m = std::sqrt(l);
        // The denominator is the derivative 1 - k q / (q + t^2)^(3/2), because 1 - t^2 / (q + t^2)
        // equals q / (q + t^2).
        const double correction = -(t - g - k * m * t) / (1.0 - k * m * q * l);
        t += correction;
        if (std::fabs(correction) < 1e-12) return true;
    }
    return false;
}

void centre(double& B, double& L, double& H) {
    B = 0.0;
    L = 0.0;
    H = -6356752.3142;
}
}  // namespace

void xyz2blh(double x, double y, double z, double& B, double& L, double& H) {
    L = std::atan2(y, x);
    const double p = std::sqrt(x * x + y * y);
    const double az = std::fabs(z);
    // Within a kilometre of the centre the ellipsoid gives no usable answer.
    if (std::fmax(p, az) < 1000.0) {
        centre(B, L, H);
        return;
    }
    double t;
    // Solving for tan B near the equator and for its reciprocal near the poles keeps the starting
    // value within [-1, 1] and the divisor at 1000 m or more. On the polar axis p is 0, so t is 0
    // and B becomes plus or minus pi/2.
    if (p >= az) {
        const double q = 1.006739496742265;
        if (!solveTangent(z / p, 42841.3115133049 / p, q, t)) {
            centre(B, L, H);
            return;
        }
        B = std::atan(t);
        // sqrt(t^2 + 1) is 1 / cos B, so this is p - N cos B, the axis distance beyond the
        // ellipsoid, divided by cos B.
        H = (p - 6399593.625758456 / std::sqrt(t * t + q)) * std::sqrt(t * t + 1.0);
    } else {
        const double q = 0.99330562000987;
        if (!solveTangent(p / z, -42697.672707171565 / az, q, t)) {
            centre(B, L, H);
            return;
        }
        // t carries the sign of z, so subtracting its arctangent moves B from the pole towards the
        // equator in both hemispheres.
        B = (z >= 0 ? HALF_PI : -HALF_PI) - std::atan(t);
        H = (az - q * 6378137.0 / std::sqrt(t * t + q)) * std::sqrt(t * t + 1.0);
    }
}

void blh2xyz(double B, double L, double H, double& x, double& y, double& z) {
    const double sB = std::sin(B);
    const double N = WGS84::a / std::sqrt(1.0 - WGS84::e2 * sB * sB);
    x = (N + H) * std::cos(B) * std::cos(L);
    y = (N + H) * std::cos(B) * std::sin(L);
    // The factor ome2 = 1 - e2 accounts for the flattening: at a pole N is about 6399593.6 and the
    // product 6356752.3, the semi-minor axis.
    z = (N * WGS84::ome2 + H) * sB;
}

void xyz2sph(double x, double y, double z, double& B, double& L, double& R) {
    const double p = std::hypot(x, y);
    L = std::atan2(y, x);
    B = std::atan(z / p);
    R = std::hypot(p, z);
}

void sph2xyz(double B, double L, double R, double& x, double& y, double& z) {
    x = R * std::cos(B) * std::cos(L);
    y = R * std::cos(B) * std::sin(L);
    z = R * std::sin(B);
}

}  // namespace details

void convert(PosBLH& to, const PosXYZ& from) { details::xyz2blh(from.x, from.y, from.z, to.b, to.l, to.h); }
void convert(PosXYZ& to, const PosBLH& from) { details::blh2xyz(from.b, from.l, from.h, to.x, to.y, to.z); }
void convert(PosSPH& to, const PosXYZ& from) { details::xyz2sph(from.x, from.y, from.z, to.b, to.l, to.r); }
void convert(PosXYZ& to, const PosSPH& from) { details::sph2xyz(from.b, from.l, from.r, to.x, to.y, to.z); }

void convert(VecENU& to, const VecDEA& from) {
    const double h = from.dist * std::cos(from.el);
    to.e = h * std::cos(from.az);
    to.n = h * std::sin(from.az);
    to.u = from.dist * std::sin(from.el);
}

void convert(VecDEA& to, const VecENU& from) {
    const double h = std::hypot(from.e, from.n);
    to.az = std::atan2(from.n, from.e);
    to.el = std::atan(from.u / h);
    to.dist = std::hypot(h, from.u);
}

Axes3d<XYZ, ENU> axesENU(const PosBLH& p) {
    const double sB = std::sin(p.b), cB = std::cos(p.b), sL = std::sin(p.l), cL = std::cos(p.l);
    Axes3d<XYZ, ENU> a;
    // At latitude 0 and longitude 0 these give east = (0, 1, 0), north = (0, 0, 1) and up = (1, 0,
    // 0).
    a.east = VecXYZ(-sL, cL, 0.0);
    a.north = VecXYZ(-sB * cL, -sB * sL, cB);
    a.up = VecXYZ(cB * cL, cB * sL, sB);
    return a;
}

}  // namespace phx
