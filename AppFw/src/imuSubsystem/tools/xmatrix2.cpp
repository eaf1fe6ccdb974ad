/*
 * Implements quaternion arithmetic and the conversions between quaternions, rotation matrices,
 * rotation vectors and Euler angles. Two opposite matrix conventions meet here: rotation() maps
 * body to reference, while dcm(), dcm2qua and euler2dcm work with its transpose, reference to
 * body. The functions keep no state between calls and build on the fixed-size matrices and the
 * IMatrixImpl routines. Numerical failures go to assert_failed with this file's name.
 */
#include "imuSubsystem/tools/xmatrix2.h"

#include <cmath>

#include "imuSubsystem/tools/xmhost.h"

namespace {
const char* const kXm2File = "AppFw/src/imuSubsystem/tools/xmatrix2";
}

// Lives outside the header so that every IMatrixBlock size shares one reporting function.
void reportBlockOutside() { assert_failed(kXm2File, 1094, "(i+h0 < hm) && (j + w0 < wm)"); }

// The name is ignored, and the member defaults make this the identity.
Qua::Qua(const char*) {}

Qua::Qua(double a0, double a1, double a2, double a3, const char*) : q0(a0), q1(a1), q2(a2), q3(a3) {}

Qua::Qua(const IMatrix<4, 1>& v, const char*) : q0(v.a[0]), q1(v.a[1]), q2(v.a[2]), q3(v.a[3]) {}

// The vector's length is the angle in radians and its direction the axis: (0, 0, pi/2) gives q0 =
// q3 = 0.7071.
Qua::Qua(const IMatrix<3, 1>& r, const char*) {
    const double s = r.a[0] * r.a[0] + r.a[1] * r.a[1] + r.a[2] * r.a[2];
    // Below an angle of 1e-6 the identity stands, which also avoids dividing by zero.
    if (s <= 1e-12) {
        return;
    }
    const double theta = std::sqrt(s);
    const double k = std::sin(theta / 2.0) / theta;
    q0 = std::cos(theta / 2.0);
    q1 = r.a[0] * k;
    q2 = r.a[1] * k;
    q3 = r.a[2] * k;
}

Qua::Qua(const IMatrix<3, 3>& C, const char*) {
    double q[4];
    IMatrixImpl::dcm2qua_(q, C.a);
    q0 = q[0];
    q1 = q[1];
    q2 = q[2];
    q3 = q[3];
}

Qua::Qua(const Qua& other, const char*) : q0(other.q0), q1(other.q1), q2(other.q2), q3(other.q3) {}

// Copies the four values as they are; the caller must normalize if they are not of unit length.
Qua& Qua::operator=(const IMatrix<4, 1>& v) {
    q0 = v.a[0];
    q1 = v.a[1];
    q2 = v.a[2];
    q3 = v.a[3];
    return *this;
}

// The order matters: the product applies b first and then this rotation.
Qua Qua::operator*(const Qua& b) const {
    return Qua(q0 * b.q0 - q1 * b.q1 - q2 * b.q2 - q3 * b.q3, q0 * b.q1 + q1 * b.q0 + q2 * b.q3 - q3 * b.q2,
               q0 * b.q2 - q1 * b.q3 + q2 * b.q0 + q3 * b.q1, q0 * b.q3 + q1 * b.q2 - q2 * b.q1 + q3 * b.q0);
}

void Qua::normalize() {
    double v[4] = {q0, q1, q2, q3};
    IMatrixImpl::normalize(v, 4);
    q0 = v[0];
    q1 = v[1];
    q2 = v[2];
    q3 = v[3];
}

// Correct only for a unit quaternion, because the diagonal relies on the squares adding up to 1.
// For q0 = q3 = 0.7071, m(1, 0) is 1, so body x maps to reference y.
IMatrix<3, 3> Qua::rotation() const {
    IMatrix<3, 3> m;
    m(0, 0) = 1 - 2 * (q2 * q2 + q3 * q3);
    m(0, 1) = 2 * (q1 * q2 - q0 * q3);
    m(0, 2) = 2 * (q1 * q3 + q0 * q2);
    m(1, 0) = 2 * (q1 * q2 + q0 * q3);
    m(1, 1) = 1 - 2 * (q1 * q1 + q3 * q3);
    m(1, 2) = 2 * (q2 * q3 - q0 * q1);
    m(2, 0) = 2 * (q1 * q3 - q0 * q2);
    m(2, 1) = 2 * (q2 * q3 + q0 * q1);
    m(2, 2) = 1 - 2 * (q1 * q1 + q2 * q2);
    return m;
}

IMatrix<3, 3> Qua::dcm() const { return rotation().transposed(); }

Qua operator*(double s, const Qua& q) { return Qua(s * q.q0, s * q.q1, s * q.q2, s * q.q3); }

// Interpolates from a at t = 0 to b at t = 1 at constant angular rate. For perpendicular
// quaternions and t = 0.5, both weights are sin(pi/4) = 0.7071.
void slerp510(const Qua& a, const Qua& b, double t, Qua& out) {
    double d = a.q0 * b.q0 + a.q1 * b.q1 + a.q2 * b.q2 + a.q3 * b.q3;
    Qua bb = b;
    // q and -q are the same rotation; flipping b makes the path take the shorter arc.
    if (d < 0.0) {
        bb = Qua(-b.q0, -b.q1, -b.q2, -b.q3);
        d = -d;
    }
    double ka = 1.0 - t;
    double kb = t;
    // Close to d = 1 the sine in the divisor nears zero, so the linear weights stay. A d rounded
    // slightly above 1 also stays here and never reaches acos.
    if (1.0 - d > 1e-6) {
        if (!(d > -1.0 && d < 1.0)) {
            assert_failed(kXm2File, 242, "");
        }
        const double theta = std::acos(d);
        const double st = std::sin(theta);
        ka = std::sin((1.0 - t) * theta) / st;
        kb = std::sin(t * theta) / st;
    }
    // The result is complete before out is assigned, so out may be the same object as a or b.
    // Normalizing restores the unit length that linear weights shorten.
    out = Qua(ka * a.q0 + kb * bb.q0, ka * a.q1 + kb * bb.q1, ka * a.q2 + kb * bb.q2, ka * a.q3 + kb * bb.q3);
    out.normalize();
}

// Extracts the quaternion of C as a plain rotation, then returns its conjugate because C maps
// reference to body. The branches choose a component that is not small as the divisor.
Qua dcm2qua(const IMatrix<3, 3>& C) {
    const double c00 = C(0, 0), c01 = C(0, 1), c02 = C(0, 2);
    const double c10 = C(1, 0), c11 = C(1, 1), c12 = C(1, 2);
    const double c20 = C(2, 0), c21 = C(2, 1), c22 = C(2, 2);
    const double t = c00 + c11 + c22;
    double w, x, y, z;
    // A positive trace means w exceeds 0.5. The identity has t = 3, h = 0.25 and w = 1.
    if (t > 0.0) {
        const double h = 0.5 / std::sqrt(t + 1.0);
        w = 0.25 / h;
        x = (c21 - c12) * h;
        y = (c02 - c20) * h;
        z = (c10 - c01) * h;
    } else if (c00 > c11 && c00 > c22) {
        // Here s is four times x: diag(1, -1, -1) gives s = 4, x = 1 and w = 0.
        const double s = 2.0 * std::sqrt(1.0 + c00 - c11 - c22);
        x = s / 4.0;
        w = (c21 - c12) / s;
        y = (c01 + c10) / s;
        z = (c02 + c20) / s;
    } else if (c11 > c22) {
        const double s = 2.0 * std::sqrt(1.0 + c11 - c00 - c22);
        y = s / 4.0;
        w = (c02 - c20) / s;
        x = (c01 + c10) / s;
        z = (c12 + c21) / s;
    } else {
        const double s = 2.0 * std::sqrt(1.0 + c22 - c00 - c11);
        z = s / 4.0;
        w = (c10 - c01) / s;
        x = (c02 + c20) / s;
        y = (c12 + c21) / s;
    }
    if (w < 0.0) {
        w = -w;
        x = -x;
        y = -y;
        z = -z;
    }
    return Qua(w, -x, -y, -z);
}

// The second row is the body's forward axis in ENU: heading 90 degrees with pitch 0 gives (1, 0,
// 0), east, so heading counts clockwise from north.
IMatrix<3, 3> euler2dcm(const IMatrix<3, 1>& e) {
    const double sp = std::sin(e.a[0]), cp = std::cos(e.a[0]);
    const double st = std::sin(e.a[1]), ct = std::cos(e.a[1]);
    const double sg = std::sin(e.a[2]), cg = std::cos(e.a[2]);
    IMatrix<3, 3> m;
    m(0, 0) = cp * cg + sp * st * sg;
    m(0, 1) = cp * st * sg - sp * cg;
    m(0, 2) = -ct * sg;
    m(1, 0) = sp * ct;
    m(1, 1) = cp * ct;
    m(1, 2) = st;
    m(2, 0) = cp * sg - sp * st * cg;
    m(2, 1) = -cp * st * cg - sp * sg;
    m(2, 2) = ct * cg;
    return m;
}

// Inverts euler2dcm from its second row and third column. At a pitch of 90 degrees up or down,
// cos(pitch) vanishes from both atan2 pairs, and heading and roll can no longer be separated.
IMatrix<3, 1> dcm2euler(IMatrix<3, 3>& C) {
    double psi = std::atan2(C(1, 0), C(1, 1));
    // atan2 gives -pi to pi; a full turn is added so that -90 degrees becomes 270.
    if (psi < 0.0) {
        psi += 6.28318530717958;
    }
    return vec3(psi, std::asin(C(1, 2)), std::atan2(-C(0, 2), C(2, 2)));
}

IMatrix<3, 1> cross(const IMatrix<3, 1>& a, const IMatrix<3, 1>& b) {
    return vec3(a.a[1] * b.a[2] - a.a[2] * b.a[1], a.a[2] * b.a[0] - a.a[0] * b.a[2],
                a.a[0] * b.a[1] - a.a[1] * b.a[0]);
}

// The transpose of crossform2; the diagonal keeps the zeros of a new matrix.
IMatrix<3, 3> crossform(const IMatrix<3, 1>& v) {
    const double x = v.a[0], y = v.a[1], z = v.a[2];
    IMatrix<3, 3> m;
    m(0, 1) = z;
    m(0, 2) = -y;
    m(1, 0) = -z;
    m(1, 2) = x;
    m(2, 0) = y;
    m(2, 1) = -x;
    return m;
}

IMatrix<3, 3> crossform2(const IMatrix<3, 1>& v) {
    const double x = v.a[0], y = v.a[1], z = v.a[2];
    IMatrix<3, 3> m;
    m(0, 0) = -0.0;
    m(0, 1) = -z;
    m(0, 2) = y;
    m(1, 0) = z;
    m(1, 1) = -0.0;
    m(1, 2) = -x;
    m(2, 0) = -y;
    m(2, 1) = x;
    m(2, 2) = -0.0;
    return m;
}

// M = B * inverse(A) carries p1 to p2, p3 to p4 and their cross product likewise. QR then takes
// the orthogonal factor Q from M, since measured pairs need not fit a pure rotation. Q acts as the
// reference-to-body matrix, so R(q) maps the other way.
Qua rotationFromTwoVectors(const IMatrix<3, 1>& p1, const IMatrix<3, 1>& p2, const IMatrix<3, 1>& p3,
                           const IMatrix<3, 1>& p4) {
    const IMatrix<3, 1> a3 = cross(p1, p3);
    const IMatrix<3, 1> b3 = cross(p2, p4);
    IMatrix<3, 3> A;
    IMatrix<3, 3> B;
    for (int i = 0; i < 3; ++i) {
        A(i, 0) = p1.a[i];
        A(i, 1) = p3.a[i];
        A(i, 2) = a3.a[i];
        B(i, 0) = p2.a[i];
        B(i, 1) = p4.a[i];
        B(i, 2) = b3.a[i];
    }
    // p1 and p3 must be neither zero nor parallel, or their cross product is zero and A has no
    // inverse.
    A.invSelf();
    const IMatrix<3, 3> M = B * A;
    // Starts as the identity, which is what remains if the factorization fails.
    Qua result;
    IMatrix<3, 3> R;
    IMatrix<3, 3> Q;
    IMatrix<3, 3> w1;
    IMatrix<3, 3> w2;
    double c[3], d[3], w3[3];
    if (IMatrixImpl::qr(M.a, R.a, c, d, 3, Q.a, w1.a, w2.a, w3)) {
        result = dcm2qua(Q);
    } else {
        assert_failed(kXm2File, 322, " rotationFromTwoVectors() faild ");
    }
    return result;
}
