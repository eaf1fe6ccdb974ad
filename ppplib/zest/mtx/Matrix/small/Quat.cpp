/*
 * Converts quaternions from and to rotation matrices, angle-axis form and Euler angles, and
 * implements normalising, interpolation and the Hamilton product. The conversions share one
 * convention, so from inverts to up to the sign of the quaternion, q and -q being the same
 * rotation.
 */
#include "mtx/Matrix/small/Quat.h"

#include <algorithm>
#include <cmath>

namespace mtx_small {

Quat& Quat::fromAngleAxis(double angle, const Vec& axis) {
    // The division by n allows an axis of another length than 1, but not a zero axis.
    const double n = axis.norm2();
    re = std::cos(angle / 2);
    im = axis * (std::sin(angle / 2) / n);
    return *this;
}

Quat& Quat::from(const Mat& m) {
    // t is 4 re^2 for a rotation matrix, so S = 4 |re|. At a half turn it drops to 0 and the
    // largest diagonal element picks the divisor instead: diag(-1, -1, 1) has t = 0, takes the
    // last branch with S = 4 and gives (0; 0, 0, 1).
    const double t = m(0, 0) + m(1, 1) + m(2, 2) + 1.0;
    if (t > 0) {
        const double S = 2 * std::sqrt(t);
        assign(S / 4, (m(2, 1) - m(1, 2)) / S, (m(0, 2) - m(2, 0)) / S, (m(1, 0) - m(0, 1)) / S);
    } else if (m(0, 0) > m(1, 1) && m(0, 0) > m(2, 2)) {
        const double S = 2 * std::sqrt(1 + m(0, 0) - m(1, 1) - m(2, 2));
        assign((m(2, 1) - m(1, 2)) / S, S / 4, (m(0, 1) + m(1, 0)) / S, (m(2, 0) + m(0, 2)) / S);
    } else if (m(1, 1) > m(2, 2)) {
        const double S = 2 * std::sqrt(1 + m(1, 1) - m(0, 0) - m(2, 2));
        assign((m(0, 2) - m(2, 0)) / S, (m(0, 1) + m(1, 0)) / S, S / 4, (m(1, 2) + m(2, 1)) / S);
    } else {
        const double S = 2 * std::sqrt(1 + m(2, 2) - m(0, 0) - m(1, 1));
        assign((m(1, 0) - m(0, 1)) / S, (m(0, 2) + m(2, 0)) / S, (m(1, 2) + m(2, 1)) / S, S / 4);
    }
    return normalize();
}

Quat& Quat::fromYPR(double yaw, double pitch, double roll) {
    const double cy = std::cos(yaw / 2), sy = std::sin(yaw / 2);
    const double cp = std::cos(pitch / 2), sp = std::sin(pitch / 2);
    const double cr = std::cos(roll / 2), sr = std::sin(roll / 2);
    assign(cr * cp * cy + sr * sp * sy, sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy, cr * cp * sy - sr * sp * cy);
    return normalize();
}

Quat& Quat::fromELC(double psi, double theta, double gamma) {
    const double cP = std::cos(psi / 2), sP = std::sin(psi / 2);
    const double cT = std::cos(theta / 2), sT = std::sin(theta / 2);
    const double cG = std::cos(gamma / 2), sG = std::sin(gamma / 2);
    return assign(cP * cT * cG - sP * sT * sG, cP * sT * cG - sP * cT * sG, cP * cT * sG + sP * sT * cG, sP * cT * cG + cP * sT * sG);
}

void Quat::toAngleAxis(double& angle, Vec& axis) const {
    const double n = im.norm2();
    // acos needs re within [-1, 1] and the axis a usable length; otherwise the result is angle 0
    // about a placeholder axis.
    if (n >= 1e-8 && re >= -1.0 && re <= 1.0) {
        angle = 2 * std::acos(re);
        axis = im / n;
    } else {
        angle = 0.0;
        axis = Vec(0.0, 1.0, 0.0);
    }
}

void Quat::to(Mat& m) const {
    // Holds for unit quaternions only; nothing is normalised here.
    const double w = re, x = im._1, y = im._2, z = im._3;
    m = Mat(1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),  //
            2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),  //
            2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y));
}

void Quat::toYPR(double& yaw, double& pitch, double& roll) const {
    const double w = re, x = im._1, y = im._2, z = im._3;
    yaw = std::atan2(2 * (w * z + x * y), w * w + x * x - y * y - z * z);
    // Rounding can push the sine slightly past 1, where asin would return NaN.
    pitch = std::asin(std::clamp(2 * (w * y - x * z), -1.0, 1.0));
    roll = std::atan2(2 * (w * x + y * z), w * w - x * x - y * y + z * z);
}

Quat& Quat::normalize() {
    // A squared norm that rounds to 1.0f, such as 1.00000001, leaves the quaternion untouched. A
    // zero quaternion must not get here, as the factor would divide by zero.
    const float n2 = static_cast<float>(qnorm());
    if (n2 == 1.0f) {
        return *this;
    }
    return *this *= 1.0 / static_cast<double>(std::sqrt(n2));
}

Quat& Quat::interpolate(Quat q1, Quat q2, double intr) {
    double d = dot(q1, q2);
    // Flipping one sign picks the shorter arc. Both arguments are copies, so the caller's values
    // stay unchanged.
    if (d < 0) {
        q1 = -q1;
        d = -d;
    }
    double a = 1.0 - intr, b = intr;
    // Expects unit inputs. Nearly equal ones are blended linearly, without renormalising, which
    // keeps s away from 0. For d = 0 and intr = 0.5, theta is pi / 2 and a = b = 0.7071.
    if (1.0 - d >= 0.05) {
        const double theta = std::acos(d);
        const double s = std::sin(theta);
        a = std::sin((1.0 - intr) * theta) / s;
        b = std::sin(intr * theta) / s;
    }
    return *this = q1 * a + q2 * b;
}

Quat& Quat::operator*=(const Quat& q) { return *this = *this * q; }

Quat operator*(const Quat& p, const Quat& q) {
    return Quat(p.re * q.re - dot(p.im, q.im), q.im * p.re + p.im * q.re + cross(p.im, q.im));
}

Quat operator*(const Quat& p, const Vec& v) { return Quat(-dot(p.im, v), v * p.re + cross(p.im, v)); }

Quat operator*(const Vec& v, const Quat& q) { return Quat(-dot(v, q.im), v * q.re + cross(v, q.im)); }

}  // namespace mtx_small
