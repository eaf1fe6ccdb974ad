/*
 * Compares the small quaternion, vector and 3 x 3 matrix types with Eigen's geometry module, which
 * serves as the reference. Samples come from a generator with a fixed seed, are converted to Eigen
 * types, and go through the same operation on both sides. Some comparisons are sign-sensitive,
 * while others accept q or -q because both describe one rotation. Separate cases pin the
 * conventions Eigen cannot settle, such as the axis of a zero rotation, an invalid axis index and
 * the linear branch of interpolation.
 */
#include "mtx/Matrix/small/Quat.h"
#include "mtx/Matrix/small/Tie.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using mtx_small::Mat;
using mtx_small::Quat;
using mtx_small::Tie;
using mtx_small::Vec;

namespace {

constexpr double kPi = std::numbers::pi;

// Eigen's constructor takes the real part first, the same order as Quat, although it stores the
// real part last.
Eigen::Quaterniond toEigen(const Quat& q) { return Eigen::Quaterniond(q.re, q.im._1, q.im._2, q.im._3); }
Eigen::Vector3d toEigen(const Vec& v) { return Eigen::Vector3d(v._1, v._2, v._3); }

// Compares component by component, so q and -q count as different here.
void expectQuatNear(const Quat& q, const Eigen::Quaterniond& e, double tol) {
    EXPECT_NEAR(q.re, e.w(), tol);
    EXPECT_NEAR(q.im._1, e.x(), tol);
    EXPECT_NEAR(q.im._2, e.y(), tol);
    EXPECT_NEAR(q.im._3, e.z(), tol);
}

// The same rotation: q or -q.
void expectSameRotation(const Quat& q, const Eigen::Quaterniond& e, double tol) {
    // The sign of the four-component dot product tells whether q lies in the half space of e or of
    // -e.
    const double sgn = q.re * e.w() + q.im._1 * e.x() + q.im._2 * e.y() + q.im._3 * e.z() < 0 ? -1.0 : 1.0;
    expectQuatNear(q * sgn, e, tol);
}

void expectVecNear(const Vec& v, const Eigen::Vector3d& e, double tol) {
    EXPECT_NEAR(v._1, e.x(), tol);
    EXPECT_NEAR(v._2, e.y(), tol);
    EXPECT_NEAR(v._3, e.z(), tol);
}

// All draws advance one generator, so adding or removing a draw changes each later sample in that
// test. A new instance starts the sequence again.
struct RotationSamples {
    std::mt19937 rng{20261217};
    std::uniform_real_distribution<double> u{-1.0, 1.0};
    Vec vec() { return Vec(u(rng), u(rng), u(rng)); }
    // The real part may be negative, so both signs of a rotation occur among the samples.
    Quat unitQuat() {
        Quat q(u(rng), u(rng), u(rng), u(rng));
        return q / q.norm();
    }
    double angle() { return kPi * u(rng); }
};

}  // namespace

TEST(SmallRotation, ProductsAreHamiltonProducts) {
    RotationSamples s;
    for (int k = 0; k < 50; ++k) {
        // These quaternions are not normalised; the product rule holds for any length.
        const Quat p(s.u(s.rng), s.vec()), q(s.u(s.rng), s.vec());
        const Vec v = s.vec();
        expectQuatNear(p * q, toEigen(p) * toEigen(q), 1e-15);
        // A vector in a product stands for the quaternion with real part zero.
        expectQuatNear(p * v, toEigen(p) * toEigen(Quat(v)), 1e-15);
        expectQuatNear(v * q, toEigen(Quat(v)) * toEigen(q), 1e-15);
        // The in-place form multiplies on the right, giving p q; quaternion products do not
        // commute.
        Quat r = p;
        r *= q;
        expectQuatNear(r, toEigen(p) * toEigen(q), 1e-15);
    }
}

TEST(SmallRotation, MatrixConversionsFollowEigen) {
    RotationSamples s;
    for (int k = 0; k < 100; ++k) {
        const Quat q = s.unitQuat();
        Mat m;
        q.to(m);
        const Eigen::Matrix3d e = toEigen(q).toRotationMatrix();
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(m(i, j), e(i, j), 1e-15);
            }
        }
        // M v = q v q*.
        const Vec v = s.vec();
        // The conjugate is the inverse only because q has unit length. The product's real part
        // then vanishes up to rounding, so its imaginary part is the rotated vector.
        const Quat rotated = q * v * q.conjugated();
        expectVecNear(m * v, toEigen(rotated.im), 1e-15);

        Quat back;
        back.from(m);
        expectSameRotation(back, Eigen::Quaterniond(e), 1e-7);
        // The way back from a matrix yields the representative with positive real part, whatever
        // the sign of q, which is why the check above ignores the sign.
        if (q.re != 0.0) {
            EXPECT_GT(back.re, 0.0);
        }
    }
    // The other three branches: rotations by pi about each axis (trace + 1 = 0).
    for (int axis = 0; axis < 3; ++axis) {
        Vec a;
        // Only one component is set; the others rely on a default Vec being zero.
        a[axis] = 1.0;
        const Eigen::Quaterniond e(Eigen::AngleAxisd(kPi, toEigen(a)));
        Mat m;
        Quat(a, kPi).to(m);
        Quat q;
        // Assignment from a matrix is exercised here instead of from. The real part is about zero
        // at this angle, so the sign of the result is left free.
        q = m;
        expectSameRotation(q, e, 1e-7);
    }
}

TEST(SmallRotation, AngleAxisAndEulerSequencesFollowEigen) {
    RotationSamples s;
    for (int k = 0; k < 100; ++k) {
        const double angle = s.angle();
        // Quat must normalise the axis itself, while Eigen needs it done beforehand.
        const Vec axis = s.vec() * 3.0;  // not a unit vector
        const Eigen::Quaterniond ea(Eigen::AngleAxisd(angle, toEigen(axis).normalized()));
        expectQuatNear(Quat().fromAngleAxis(angle, axis), ea, 1e-15);
        expectQuatNear(Quat(axis, angle), ea, 1e-15);

        double outAngle = 0;
        Vec outAxis;
        Quat(axis, angle).toAngleAxis(outAngle, outAxis);
        const Eigen::AngleAxisd back(toEigen(Quat(axis, angle)));
        // Eigen returns a nonnegative angle, so a rotation drawn as -1 about an axis comes back as
        // 1 about the reversed axis, and toAngleAxis must follow that.
        EXPECT_NEAR(outAngle, back.angle(), 1e-12);
        expectVecNear(outAxis, back.axis(), 1e-12);

        // Halving keeps pitch within a quarter turn either way. Beyond that, another triple
        // describes the same rotation and toYPR could not return the drawn angles.
        const double yaw = s.angle(), pitch = s.angle() / 2, roll = s.angle();
        using Eigen::AngleAxisd;
        const Eigen::Vector3d X = Eigen::Vector3d::UnitX(), Y = Eigen::Vector3d::UnitY(), Z = Eigen::Vector3d::UnitZ();
        const Eigen::Quaterniond ypr = AngleAxisd(yaw, Z) * AngleAxisd(pitch, Y) * AngleAxisd(roll, X);
        const Quat q = Quat().fromYPR(yaw, pitch, roll);
        expectQuatNear(q, ypr, 1e-7);
        double y2 = 0, p2 = 0, r2 = 0;
        q.toYPR(y2, p2, r2);
        EXPECT_NEAR(y2, yaw, 1e-6);
        EXPECT_NEAR(p2, pitch, 1e-6);
        EXPECT_NEAR(r2, roll, 1e-6);

        // This sequence turns about Z, X and Y, where the one above uses Z, Y and X. In both, the
        // rightmost factor acts on a vector first.
        const Eigen::Quaterniond elc = AngleAxisd(yaw, Z) * AngleAxisd(pitch, X) * AngleAxisd(roll, Y);
        expectQuatNear(Quat().fromELC(yaw, pitch, roll), elc, 1e-15);
    }
}

TEST(SmallRotation, InterpolationFollowsSlerpAwayFromTheLinearBranch) {
    RotationSamples s;
    int compared = 0;
    for (int k = 0; k < 200; ++k) {
        const Quat q1 = s.unitQuat(), q2 = s.unitQuat();
        // Nearly parallel pairs are skipped because the linear branch does not normalise and so
        // departs from slerp. The absolute value also catches q2 close to -q1.
        if (1.0 - std::fabs(dot(q1, q2)) < 0.05) {
            continue;
        }
        const double t = (s.u(s.rng) + 1) / 2;
        // For a negative dot product Eigen negates the second quaternion, whereas interpolated
        // flips the first, so the results may differ in sign.
        expectSameRotation(Quat::interpolated(q1, q2, t), toEigen(q1).slerp(t, toEigen(q2)), 1e-12);
        ++compared;
    }
    // Keeps the test from passing with most of the 200 pairs skipped.
    EXPECT_GT(compared, 100);
}

TEST(SmallRotation, EdgeCases) {
    const double h = std::sqrt(0.5);
    expectQuatNear(Quat().fromYPR(0, 0, 0), Eigen::Quaterniond(1, 0, 0, 0), 0.0);
    const Quat yaw90 = Quat().fromYPR(kPi / 2, 0, 0);
    expectQuatNear(yaw90, Eigen::Quaterniond(h, 0, 0, h), 1e-7);
    Mat m;
    yaw90.to(m);
    // A quarter turn of yaw carries x to y, so column 0 becomes (0, 1, 0).
    EXPECT_NEAR(m(1, 0), 1.0, 1e-7);
    EXPECT_NEAR(m(0, 1), -1.0, 1e-7);

    double angle = -1;
    Vec axis;
    Quat(1, 0, 0, 0).toAngleAxis(angle, axis);
    EXPECT_EQ(angle, 0.0);
    // A zero rotation has no axis of its own; the y axis is the fixed answer.
    expectVecNear(axis, Eigen::Vector3d(0, 1, 0), 0.0);
    Quat(0.5, 0.5, 0.5, 0.5).toAngleAxis(angle, axis);
    // The real part is cos(angle / 2) = 0.5, so the half angle is pi / 3.
    EXPECT_NEAR(angle, 2 * kPi / 3, 1e-15);
    expectVecNear(axis, Eigen::Vector3d(1, 1, 1).normalized(), 1e-15);

    // Normalisation works in single precision: a squared norm of 1 + 2e-9 is 1 there.
    Quat near1(1 + 1e-9, 0, 0, 0);
    // Single precision numbers just above 1 are about 1.2e-7 apart, so the excess of 2e-9 is lost
    // and the value must stay exactly as it was.
    near1.normalize();
    EXPECT_EQ(near1.re, 1 + 1e-9);
    Quat far(2, 0, 0, 0);
    far.normalize();
    EXPECT_EQ(far.re, 1.0);

    const Quat q1 = Quat().fromYPR(0.3, 0.2, 0.1), q2 = Quat().fromYPR(1.3, -0.2, 0.4);
    expectQuatNear(Quat::interpolated(q1, q2, 0), toEigen(q1), 1e-15);
    expectQuatNear(Quat::interpolated(q1, q2, 1), toEigen(q2), 1e-15);
    expectQuatNear(Quat::interpolated(q1 * -1.0, q2, 0), toEigen(q1), 1e-15);  // sign flip
    // q1 = q2 takes the linear branch, which keeps q1 exactly.
    expectQuatNear(Quat::interpolated(q1, q1, 0.37), toEigen(q1), 1e-15);
    // Nearly equal quaternions: linear blend, not normalised.
    const Quat a(1, 0, 0, 0), b(0.99, 0.1, 0, 0);
    // The blend is (1 + 0.99) / 2 = 0.995 and 0.1 / 2 = 0.05, with a length of about 0.9963 rather
    // than 1.
    expectQuatNear(Quat::interpolated(a, b, 0.5), Eigen::Quaterniond(0.995, 0.05, 0, 0), 1e-15);

    Vec v(1, 2, 3);
    // Valid axis indices are 0 to 2. For 3, the in-place form reports false and leaves v alone,
    // while rotated returns the zero vector.
    EXPECT_FALSE(rotate(v, 0.0, 1.0, 3));
    expectVecNear(v, Eigen::Vector3d(1, 2, 3), 0.0);
    expectVecNear(v.rotated(0.0, 1.0, 3), Eigen::Vector3d(0, 0, 0), 0.0);

    // Squaring 3e200 gives 9e400, beyond the range of a double, so the plain norm2 is infinite.
    // Both functions return the length, not its square.
    EXPECT_DOUBLE_EQ(Vec(3e200, 4e200, 0).safe_norm2(), 5e200);
    EXPECT_TRUE(std::isinf(Vec(3e200, 4e200, 0).norm2()));
    EXPECT_EQ(Vec(0.3, 0.4, 0).safe_norm2(), 0.5);
}

TEST(SmallRotation, ElementaryAndAxisRotationsOfVectorsAndTies) {
    RotationSamples s;
    for (int k = 0; k < 30; ++k) {
        const double alpha = s.angle();
        const double c = std::cos(alpha), sn = std::sin(alpha);
        const Vec v = s.vec();
        for (int axis = 0; axis < 3; ++axis) {
            const Eigen::Vector3d expected = Eigen::AngleAxisd(alpha, Eigen::Vector3d::Unit(axis)) * toEigen(v);
            Vec w = v;
            EXPECT_TRUE(rotate(w, c, sn, axis));
            expectVecNear(w, expected, 1e-15);
            expectVecNear(v.rotated(alpha, axis), expected, 1e-15);

            // Three elements of a row-wise 3 x 3 matrix's column rotate in place.
            double store[9] = {};
            store[1] = v._1;
            store[4] = v._2;
            store[7] = v._3;
            // The Tie refers to elements 1, 4 and 7, which form column 1, so the rotation writes
            // straight into store. The other six elements must stay zero.
            EXPECT_TRUE(rotate(Tie(store[1], store[4], store[7]), c, sn, axis));
            expectVecNear(Vec(store[1], store[4], store[7]), expected, 1e-15);
            EXPECT_EQ(store[0] + store[2] + store[3] + store[5] + store[6] + store[8], 0.0);
        }
        Vec axe = s.vec();
        // Eigen's AngleAxisd expects a unit axis, so the axis is normalised before either side
        // uses it.
        axe /= axe.norm2();
        const Eigen::Vector3d expected = Eigen::AngleAxisd(alpha, toEigen(axe)) * toEigen(v);
        expectVecNear(v.rotated(c, sn, axe), expected, 1e-15);
        expectVecNear(v.rotated(alpha, axe), expected, 1e-15);
        double x = v._1, y = v._2, z = v._3;
        rotate(Tie(x, y, z), c, sn, axe);
        expectVecNear(Vec(x, y, z), expected, 1e-15);
    }
}

TEST(SmallRotation, MatrixCompanions) {
    const Vec a(1, 2, 3), b(-2, 0.5, 4);
    const Mat skew = mtx_small::Skew{a};
    // Exact comparison is possible because the products are exactly representable: a x b = (6.5,
    // -10, 4.5).
    expectVecNear(skew * b, toEigen(cross(a, b)), 0.0);
    const Mat outer = mtx_small::Outer{a, b};
    const Eigen::Matrix3d eo = toEigen(a) * toEigen(b).transpose();
    const Mat outer2 = mtx_small::Outer2{a};
    const Eigen::Matrix3d eo2 = toEigen(a) * toEigen(a).transpose();
    const Mat full(1, 2, 3, 4, 5, 6, 7, 8, 9);
    const Mat upper = mtx_small::TriU{full}, lower = mtx_small::TriL{full};
    // The six values are the upper triangle row by row: 1, 2, 3, then 5, 6, then 9.
    const Mat sym = mtx_small::Sym{1, 2, 3, 5, 6, 9};
    const Mat eye = mtx::Identity{}, twice = mtx::Scalar(2.0), diag = mtx_small::Diag{a};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(outer(i, j), eo(i, j));
            EXPECT_EQ(outer2(i, j), eo2(i, j));
            // Pins the constructor's row-wise argument order: element (1, 0) is 3 + 0 + 1 = 4.
            EXPECT_EQ(full(i, j), 3 * i + j + 1);
            EXPECT_EQ(upper(i, j), j >= i ? full(i, j) : 0.0);
            EXPECT_EQ(lower(i, j), j <= i ? full(i, j) : 0.0);
            EXPECT_EQ(sym(i, j), sym(j, i));
            // Ordering the indices with min and max reads the upper triangle of full, the only
            // half that Sym was given.
            EXPECT_EQ(sym(std::min(i, j), std::max(i, j)), full(std::min(i, j), std::max(i, j)));
            EXPECT_EQ(eye(i, j), i == j ? 1.0 : 0.0);
            EXPECT_EQ(twice(i, j), i == j ? 2.0 : 0.0);
            EXPECT_EQ(diag(i, j), i == j ? a[i] : 0.0);
        }
    }
    EXPECT_EQ(full.transposed()(0, 2), 7.0);
    EXPECT_EQ((eye * full)(2, 1), 8.0);
    EXPECT_DOUBLE_EQ(mtx_small::Mat(2, 0, 0, 0, 3, 0, 0, 0, 4).det(), 24.0);
}
