/*
 * Converts positions between ECEF and geodetic coordinates, rotates vectors, and carries offsets
 * between the ECEF axes and the local north/east/up axes. For the offsets, llhneu builds the
 * matrix rows from latitude and longitude, neudxyz multiplies by them and dxyzrea by their
 * transpose. Angles are in radians. Each method reads its inputs before it writes out, so out may
 * be the source vector itself.
 */
#include "mathlib/3dUtil.h"

#include <cmath>

namespace {
constexpr double kA = 6378137.0;
constexpr double kE2 = 0.00669437999014;
// The two spellings of 1 - e2 differ in the last digit; each conversion keeps its own.
constexpr double kOneMinusE2Polar = 0.99330562000986;
constexpr double kOneMinusE2Llh = 0.99330562000987;
constexpr double kInvOneMinusE2 = 1.0067394967422751;
constexpr double kAE2OverSqrt = 42841.31151330512;
constexpr double kAE2 = 42697.672707171565;
constexpr double kAOverSqrt = 6399593.625758489;
constexpr double kTolerance = 1e-12;
constexpr int kMaxIterations = 20;
constexpr double kTwoPi = 2.0 * M_PI;

// Dividing by the sum of magnitudes first keeps each square at or below 1, so components around
// 1e200 do not overflow. For (3, 0, 4) s is 7 and the result 7 * sqrt(25/49) = 5.
double scaledLength(double a, double b, double c) {
    const double s = std::fabs(a) + std::fabs(b) + std::fabs(c);
    if (s == 0.0) {
        return 0.0;
    }
    const double xa = a / s, xb = b / s, xc = c / s;
    return s * std::sqrt(xa * xa + xb * xb + xc * xc);
}

double positiveAzimuth(double e, double n) {
    // With east as first argument the angle runs from north towards east; e = -1, n = 0 gives
    // -pi/2, returned as 3pi/2.
    double azi = std::atan2(e, n);
    if (azi < 0.0) {
        azi += kTwoPi;
    }
    return azi;
}
}  // namespace

Vect3d Vect3d::operator^(const Vect3d& v) const {
    return Vect3d(y * v.z - z * v.y, z * v.x - x * v.z, x * v.y - y * v.x);
}

double Vect3d::normInf() const {
    double m = std::fabs(x);
    if (std::fabs(y) > m) {
        m = std::fabs(y);
    }
    if (std::fabs(z) > m) {
        m = std::fabs(z);
    }
    return m;
}

double Vect3d::norm2() const {
    return scaledLength(x, y, z);
}

bool Vect3d::xyzllh(Vect3d& out) const {
    const double lonv = std::atan2(y, x);
    const double p = std::sqrt(x * x + y * y);
    if (p >= std::fabs(z)) {
        // Fixed-point iteration on t = tan(latitude), chosen while |z / p| stays within 1. At the
        // earth's centre 0 / 0 gives NaN, which never passes the tolerance test, so the method
        // ends in the false return.
        const double zp = z / p;
        const double k = kAE2OverSqrt / p;
        double t = zp;
        for (int i = 0; i < kMaxIterations; ++i) {
            const double next = zp + k * t / std::sqrt(kInvOneMinusE2 + t * t);
            const bool done = std::fabs(next - t) < kTolerance;
            t = next;
            if (done) {
                out.set(std::atan(t), lonv,
                        std::sqrt(t * t + 1.0) * (p - kAOverSqrt / std::sqrt(kInvOneMinusE2 + t * t)));
                return true;
            }
        }
    } else {
        const double az = std::fabs(z);
        // Nearer the poles the unknown is the cotangent, since the tangent would grow without
        // bound. It has the sign of z, so in the south u0 is negative and pole - atan(u0) rises
        // from -pi/2.
        const double pz = p / z;
        const double k = kAE2 / az;
        double u0 = pz;
        for (int i = 0; i < kMaxIterations; ++i) {
            const double next = pz - k * u0 / std::sqrt(kOneMinusE2Polar + u0 * u0);
            const bool done = std::fabs(next - u0) < kTolerance;
            u0 = next;
            if (done) {
                const double pole = z >= 0.0 ? M_PI / 2.0 : -M_PI / 2.0;
                out.set(pole - std::atan(u0), lonv,
                        std::sqrt(u0 * u0 + 1.0) *
                            (az - kOneMinusE2Polar * kA / std::sqrt(kOneMinusE2Polar + u0 * u0)));
                return true;
            }
        }
    }
    out.set(0.0, 0.0, 0.0);
    return false;
}

void Vect3d::llhxyz(Vect3d& out) const {
    const double sl = std::sin(lat);
    const double N = kA / std::sqrt(1.0 - kE2 * sl * sl);
    const double cl = std::cos(lat);
    out.set((N + hgt) * cl * std::cos(lon), (N + hgt) * cl * std::sin(lon), (N * kOneMinusE2Llh + hgt) * sl);
}

void Vect3d::cart2sph(Vect3d& out) const {
    out.set(std::atan(z / std::hypot(x, y)), std::atan2(y, x), scaledLength(x, y, z));
}

void Vect3d::enurea(Vect3d& out) const {
    const double r = std::hypot(x, y);
    out.set(r, std::atan2(z, r), positiveAzimuth(y, x));
}

Vect3d Vect3d::rotate(double angle, int axis) const {
    return rotate(std::cos(angle), std::sin(angle), axis);
}

Vect3d Vect3d::rotate(double c, double s, int axis) const {
    switch (axis) {
        case 0:
            return Vect3d(x, c * y - s * z, c * z + s * y);
        case 1:
            return Vect3d(s * z + c * x, y, c * z - s * x);
        case 2:
            return Vect3d(c * x - s * y, c * y + s * x, z);
        default:
            return Vect3d(0.0, 0.0, 0.0);
    }
}

Vect3d Vect3d::rotate(double angle, const Vect3d& k) const {
    return rotate(std::cos(angle), std::sin(angle), k);
}

Vect3d Vect3d::rotate(double c, double s, const Vect3d& k) const {
    // Splits the vector into the part along k, which stays, and the rest, which turns. k must have
    // unit length, as it is not normalised here.
    const double d = k * (*this);
    const Vect3d kd = k * d;
    return kd + (*this - kd) * c + (k ^ *this) * s;
}

void Vect3d::llhneu(Vect3d R[3]) const {
    const double sp = std::sin(lat), cp = std::cos(lat);
    const double sl = std::sin(lon), cl = std::cos(lon);
    R[0].set(-sp * cl, -sl, cp * cl);
    R[1].set(-sp * sl, cl, cp * sl);
    R[2].set(cp, 0.0, sp);
}

void Vect3d::neudxyz(const Vect3d R[3], Vect3d& out) const {
    out.set(R[0] * *this, R[1] * *this, R[2] * *this);
}

Vect3d Vect3d::neudxyz(Vect3d neu) const {
    Vect3d llh;
    xyzllh(llh);  // a failed conversion leaves (0, 0, 0), which still gives a valid rotation
    Vect3d R[3];
    llh.llhneu(R);
    Vect3d out;
    neu.neudxyz(R, out);
    return out;
}

void Vect3d::dxyzrea(const Vect3d R[3], Vect3d& out) const {
    // Multiplies by the transpose of R, which is its inverse because the rows are orthonormal.
    const double nn = R[0].x * x + R[1].x * y + R[2].x * z;
    const double ee = R[0].y * x + R[1].y * y + R[2].y * z;
    const double uu = R[0].z * x + R[1].z * y + R[2].z * z;
    const double r = std::sqrt(nn * nn + ee * ee);
    out.set(r, std::atan2(uu, r), positiveAzimuth(ee, nn));
}

void Vect3d::xyzrea(const Vect3d& d, Vect3d& out) const {
    // This object must hold latitude and longitude, unlike neudxyz(Vect3d) and deltaVel, which
    // start from an ECEF position; d is an ECEF difference.
    Vect3d R[3];
    llhneu(R);
    d.dxyzrea(R, out);
}

void Vect3d::deltaVel(double a, double b, double alpha, double beta, double c, Vect3d& out) const {
    Vect3d llh;
    xyzllh(llh);
    Vect3d R[3];
    llh.llhneu(R);
    const double cb = std::cos(beta), sb = std::sin(beta);
    const double ca = std::cos(alpha), sa = std::sin(alpha);
    // Rate of change of c * (cos beta cos alpha, cos beta sin alpha, sin beta) when alpha changes
    // at rate a and beta at rate b. With both angles 0, a = 1, b = 0, c = 2 it is (0, 2, 0), due
    // east.
    const Vect3d local(-c * (a * cb * sa + b * sb * ca), c * (a * cb * ca - b * sb * sa), c * b * cb);
    local.neudxyz(R, out);
}
