/*
 * Holds a quaternion as a plain value with a scalar and a vector part, both open to callers.
 * Nothing enforces unit length: from and fromYPR normalise, while arithmetic, assign and fromELC
 * leave the norm as it comes out, so code that needs a rotation has to see to it. Most mutators go
 * through assign and return *this, which lets calls be chained.
 */
#pragma once

// Quaternions (scalar part `re`, vector part `im`) with Hamilton products and conversions to and
// from rotation matrices, angle-axis and Euler angles.

#include "mtx/Matrix/small/Vec.h"

namespace mtx_small {

struct Quat {
    // Default construction leaves the scalar part 0, so it does not give the identity rotation,
    // which has re = 1.
    double re = 0.0;
    Vec im;

    Quat() = default;
    Quat(double w, double e1, double e2, double e3) : re(w), im(e1, e2, e3) {}
    // The pure quaternion (0; v).
    explicit Quat(const Vec& v) : re(0.0), im(v) {}
    // Argument order decides the meaning: (number, vector) stores the parts as given, while
    // (vector, number) below is an axis with an angle in radians.
    Quat(double w, const Vec& v) : re(w), im(v) {}
    Quat(const Vec& axis, double angle) { fromAngleAxis(angle, axis); }
    Quat(const Quat&) = default;
    Quat& operator=(const Quat&) = default;
    Quat& operator=(const Mat& m) { return from(m); }

    Quat& fromAngleAxis(double angle, const Vec& axis);
    Quat& from(const Mat& m);
    // q = q_z(yaw) * q_y(pitch) * q_x(roll), normalised.
    Quat& fromYPR(double yaw, double pitch, double roll);
    // q = q_z(psi) * q_x(theta) * q_y(gamma), not normalised.
    Quat& fromELC(double psi, double theta, double gamma);

    void toAngleAxis(double& angle, Vec& axis) const;
    void to(Mat& m) const;
    void toYPR(double& yaw, double& pitch, double& roll) const;
    // p needs room for the scalar at p[0] and the vector part from p[1] on.
    void toProjections(double* p) const {
        p[0] = re;
        im.toProjections(p + 1);
    }

    // Normalises to single precision only.
    Quat& normalize();
    Quat& interpolate(Quat q1, Quat q2, double intr);
    static Quat interpolated(const Quat& q1, const Quat& q2, double intr) { return Quat().interpolate(q1, q2, intr); }

    // Changes this object, whereas conjugated returns a new one. The conjugate is the inverse
    // rotation only for a unit quaternion.
    Quat& conjugate() {
        im = -im;
        return *this;
    }
    Quat conjugated() const { return Quat(re, -im); }
    Quat& conjugatedTo(Quat& q) const { return q = conjugated(); }
    Quat operator~() const { return conjugated(); }
    // Squared norm.
    double qnorm() const { return re * re + dot(im, im); }
    double norm() const { return std::sqrt(qnorm()); }

    Quat& assign(double w, double e1, double e2, double e3) {
        re = w;
        im.assign(e1, e2, e3);
        return *this;
    }
    Quat& assign(double w, const Vec& v) {
        re = w;
        im = v;
        return *this;
    }
    // Index 0 is the scalar, 1 .. 3 map to im[0] .. im[2]; the index is not checked here.
    double& operator[](int i) { return i == 0 ? re : im[i - 1]; }
    double operator[](int i) const { return i == 0 ? re : im[i - 1]; }

    // The sums are complete before assign writes, so q may be this very object.
    Quat& operator+=(const Quat& q) { return assign(re + q.re, im + q.im); }
    Quat& operator-=(const Quat& q) { return assign(re - q.re, im - q.im); }
    // A vector operand changes only im and a number only re, as if padded with zeros to a full
    // quaternion.
    Quat& operator+=(const Vec& v) { return assign(re, im + v); }
    Quat& operator-=(const Vec& v) { return assign(re, im - v); }
    Quat& operator+=(double s) { return assign(re + s, im); }
    Quat& operator-=(double s) { return assign(re - s, im); }
    Quat& operator*=(double s) { return assign(re * s, im * s); }
    Quat& operator/=(double s) { return assign(re / s, im / s); }
    Quat& operator*=(const Quat& q);
};

Quat operator*(const Quat& p, const Quat& q);
// Treats v as (0; v) and returns a full quaternion, not the rotated vector; for a unit q that is
// the vector part of q * v * ~q.
Quat operator*(const Quat& p, const Vec& v);
Quat operator*(const Vec& v, const Quat& q);

inline Quat operator+(Quat a, const Quat& b) { return a += b; }
inline Quat operator-(Quat a, const Quat& b) { return a -= b; }
inline Quat operator-(const Quat& a) { return Quat(-a.re, -a.im); }
inline Quat operator*(Quat a, double s) { return a *= s; }
inline Quat operator*(double s, Quat a) { return a *= s; }
inline Quat operator/(Quat a, double s) { return a /= s; }
// Four-component dot product; interpolate reads its sign to choose the shorter arc.
inline double dot(const Quat& a, const Quat& b) { return a.re * b.re + dot(a.im, b.im); }

}  // namespace mtx_small
