/*
 * Tests the fixed-size matrices and quaternions and the algorithms on them: products,
 * factorisations, Euler angles, interpolation and block views. Expected values are either worked
 * by hand or follow from an identity, such as a matrix times its inverse. Random inputs use fixed
 * seeds, so a failure repeats. Failures inside the library are reported on standard output, which
 * the tests capture and search.
 */
#include <gtest/gtest.h>

#include "imuSubsystem/tools/tests/XmCapture.h"

#include <cmath>
#include <random>
#include <string>

#include "imuSubsystem/tools/xmatrix2.h"

namespace {

// The rotation vector is the unit axis times the angle in radians. The axis must not be zero,
// since it is normalised first.
IMatrix<3, 3> rotationOf(double ax, double ay, double az, double angle) {
    IMatrix<3, 1> r = vec3(ax, ay, az);
    r.normalize();
    return Qua(r * angle, "r").rotation();
}

void expectNear3(const IMatrix<3, 3>& a, const IMatrix<3, 3>& b, double tol) {
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(a.a[i], b.a[i], tol) << "element " << i;
    }
}

}  // namespace

TEST(XmMatrix, MulEdgeShapes) {
    double out[4] = {7, 7, 7, 7};
    const double A[2] = {1, 2};
    const double B[2] = {3, 4};
    // The sizes are rows of the result, inner dimension and columns of the result. With no columns
    // the 7s must survive; with inner dimension 0 each of the four elements is an empty sum, hence
    // 0.
    IMatrixImpl::mul(out, A, B, 2, 1, 0);
    EXPECT_EQ(out[0], 7.0) << "C = 0 writes nothing";
    IMatrixImpl::mul(out, A, B, 2, 0, 2);
    for (double v : out) {
        EXPECT_EQ(v, 0.0) << "K = 0 writes zeros";
    }
    IMatrix<2, 3> m;
    IMatrix<3, 1> v = vec3(1, 2, 3);
    m(0, 0) = 1;
    m(1, 2) = 2;
    const IMatrix<2, 1> r = m * v;
    EXPECT_EQ(r(0), 1.0);
    EXPECT_EQ(r(1), 6.0);
}

TEST(XmMatrix, NormalizeReportsZeroAndKeepsNearUnit) {
    const std::string out = xmCapturedStdout([] {
        IMatrix<3, 1> z;
        z.normalize();
        EXPECT_EQ(z(0), 0.0);
    });
    EXPECT_NE(out.find("(normalize faild)"), std::string::npos);
    IMatrix<2, 1> u;
    // The squared length is off from 1 by only 5e-13, which counts as unit length already, so the
    // value must come back bit for bit.
    u(0) = std::sqrt(1.0 + 5e-13);
    const double before = u(0);
    u.normalize();
    EXPECT_EQ(u(0), before);
    IMatrix<2, 1> w;
    w(0) = 3;
    w(1) = 4;
    w.normalize();
    EXPECT_DOUBLE_EQ(w(0), 0.6);
}

TEST(XmMatrix, CholeskyFactors) {
    // Stored by rows. The upper factor satisfies U * U^T = P: 8/3 + 4/3 = 4, 2/sqrt(3) * sqrt(3) =
    // 2 and 3 = 3. The lower one gives 2 * 2 = 4, 1 * 2 = 2 and 1 + 2 = 3.
    const double P[4] = {4, 2, 2, 3};
    double U[4], L[4];
    ASSERT_TRUE(IMatrixImpl::utchol(U, P, 2, 2));
    EXPECT_NEAR(U[0], std::sqrt(8.0 / 3.0), 1e-15);
    EXPECT_NEAR(U[1], 2 / std::sqrt(3.0), 1e-15);
    EXPECT_EQ(U[2], 0.0);
    EXPECT_NEAR(U[3], std::sqrt(3.0), 1e-15);
    ASSERT_TRUE(IMatrixImpl::ltchol(L, P, 2, 2));
    EXPECT_NEAR(L[0], 2, 1e-15);
    EXPECT_EQ(L[1], 0.0);
    EXPECT_NEAR(L[2], 1, 1e-15);
    EXPECT_NEAR(L[3], std::sqrt(2.0), 1e-15);
    testing::internal::CaptureStdout();
    // Unequal dimensions are refused with a message.
    EXPECT_FALSE(IMatrixImpl::utchol(U, P, 2, 1));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("matrix is not square"), std::string::npos);
}

TEST(XmMatrix, EulerRoundTripAndHeadingWrap) {
    expectNear3(euler2dcm(vec3(0, 0, 0)), IMatrix<3, 3>::identity(), 0);
    // The first angle stays within 0 to 2 pi and the second within a quarter turn of zero, where
    // the angles can be recovered uniquely.
    const double cases[][3] = {{0.3, 0.2, -0.5}, {6.0, -1.2, 3.0}, {3.1, 1.5, -3.1}, {0.0, 0.0, 0.0}};
    for (const auto& e : cases) {
        IMatrix<3, 3> C = euler2dcm(vec3(e[0], e[1], e[2]));
        const IMatrix<3, 1> back = dcm2euler(C);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(back(i), e[i], 1e-12);
        }
    }
    // A negative heading comes back a full turn higher: -0.1 + 2 pi = 6.1832.
    IMatrix<3, 3> C = euler2dcm(vec3(-0.1, 0, 0));
    EXPECT_NEAR(dcm2euler(C)(0), 6.18318530717958, 1e-13);
}

TEST(XmMatrix, Dcm2QuaCasesAndAgreementWithQuaFromDcm) {
    struct Case {
        double diag[3];
        double q[4];
    };
    // Two of these are half turns, where q0 is 0 and the off-diagonal differences vanish, so the
    // axis has to be found from the diagonal.
    const Case cases[] = {{{1, 1, 1}, {1, 0, 0, 0}}, {{1, -1, -1}, {0, -1, 0, 0}}, {{-1, 1, -1}, {0, 0, -1, 0}}};
    for (const auto& c : cases) {
        IMatrix<3, 3> C;
        for (int i = 0; i < 3; ++i) {
            C(i, i) = c.diag[i];
        }
        const Qua q = dcm2qua(C);
        EXPECT_EQ(q.q0, c.q[0]);
        EXPECT_EQ(q.q1, c.q[1]);
        EXPECT_EQ(q.q2, c.q[2]);
        EXPECT_EQ(q.q3, c.q[3]);
    }
    EXPECT_TRUE(std::signbit(dcm2qua(IMatrix<3, 3>::identity()).q1)) << "(1, -0, -0, -0)";
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int k = 0; k < 200; ++k) {
        const IMatrix<3, 3> C = rotationOf(u(rng), u(rng), u(rng), 3.2 * u(rng));
        const Qua a = dcm2qua(C);
        const Qua b(C, "b");
        // q and -q are the same rotation, so the two results are compared by the size of their dot
        // product, not element by element.
        const double s = a.q0 * b.q0 + a.q1 * b.q1 + a.q2 * b.q2 + a.q3 * b.q3;
        EXPECT_NEAR(std::fabs(s), 1.0, 1e-12);
        EXPECT_GE(a.q0, 0.0);
        // The quaternion from dcm2qua turns the opposite way to C, so its rotation matrix is the
        // transpose.
        expectNear3(a.rotation(), C.transposed(), 1e-12);
    }
}

TEST(XmMatrix, QuaternionFromRotationVectorAndProduct) {
    // A rotation vector this short is treated as no rotation: q1 is exactly 0, not 5e-7.
    const Qua tiny(vec3(1e-6, 0, 0) * std::sqrt(1.0), "t");
    EXPECT_EQ(tiny.q0, 1.0);
    EXPECT_EQ(tiny.q1, 0.0);
    const Qua a(vec3(0, 0, M_PI / 2), "a");
    // A quarter turn about z carries the x axis onto y.
    const IMatrix<3, 1> x = a.rotation() * vec3(1, 0, 0);
    EXPECT_NEAR(x(1), 1.0, 1e-15);
    const Qua b(vec3(0.2, -0.1, 0.3), "b");
    // The quaternion product follows the matrix order: b is applied first, then a.
    expectNear3((a * b).rotation(), a.rotation() * b.rotation(), 1e-15);
}

TEST(XmMatrix, Slerp) {
    const Qua a(vec3(0.1, 0.2, 0.3), "a");
    const Qua b(vec3(-0.4, 0.2, 0.1), "b");
    Qua out;
    slerp510(a, b, 0.0, out);
    EXPECT_NEAR(out.q1, a.q1, 1e-15);
    // -b is the same rotation as b, so the end point must come out as b despite the flipped input.
    slerp510(a, -1.0 * b, 1.0, out);
    EXPECT_NEAR(out.q0, b.q0, 1e-15) << "sign-adjusted to a's hemisphere";
    EXPECT_NEAR(out.q2, b.q2, 1e-15);
    slerp510(a, b, 0.5, out);
    EXPECT_NEAR(out.q0 * out.q0 + out.q1 * out.q1 + out.q2 * out.q2 + out.q3 * out.q3, 1.0, 1e-15);
}

TEST(XmMatrix, RotationFromTwoVectors) {
    const IMatrix<3, 3> R = rotationOf(0.3, -0.7, 0.2, 2.5);
    const IMatrix<3, 1> p1 = vec3(1, 0.2, -0.3);
    const IMatrix<3, 1> p3 = vec3(-0.1, 0.8, 0.5);
    // Two directions that are not parallel, with their images under R, fix the rotation. The
    // result maps the images back, hence the transpose below.
    const Qua q = rotationFromTwoVectors(p1, R * p1, p3, R * p3);
    EXPECT_GE(q.q0, 0.0);
    expectNear3(q.rotation(), R.transposed(), 1e-12);
    const std::string out = xmCapturedStdout([] {
        // Both pairs lie along one line, so the turn about it stays open. The inversion fails, the
        // identity is returned, and the inner message must come before the outer one.
        const Qua id = rotationFromTwoVectors(vec3(1, 0, 0), vec3(0, 1, 0), vec3(2, 0, 0), vec3(0, 2, 0));
        EXPECT_EQ(id.q0, 1.0);
        EXPECT_EQ(id.q3, 0.0);
    });
    const auto inv = out.find("matrix2 invSelf faild #5234 ");
    const auto qr = out.find(" rotationFromTwoVectors() faild ");
    EXPECT_NE(inv, std::string::npos);
    EXPECT_NE(qr, std::string::npos);
    EXPECT_LT(inv, qr);
}

TEST(XmMatrix, InvertFifteenAndQr) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1, 1);
    IMatrix<15, 15> A;
    for (double& v : A.a) {
        v = u(rng);
    }
    // invSelf overwrites its matrix, so A is kept for the product check.
    IMatrix<15, 15> B = A;
    B.invSelf();
    const IMatrix<15, 15> I = A * B;
    for (int i = 0; i < 15; ++i) {
        for (int j = 0; j < 15; ++j) {
            EXPECT_NEAR(I(i, j), i == j ? 1.0 : 0.0, 1e-10);
        }
    }
    IMatrix<4, 4> M, R, Q, w1, w2;
    for (double& v : M.a) {
        v = u(rng);
    }
    double c[4], d[4], w3[4];
    ASSERT_TRUE(IMatrixImpl::qr(M.a, R.a, c, d, 4, Q.a, w1.a, w2.a, w3));
    const IMatrix<4, 4> QR = Q * R;
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(QR.a[i], M.a[i], 1e-12);
    }
    for (int i = 0; i < 4; ++i) {
        // A QR factorisation is unique only up to signs; here the diagonal of R is never negative,
        // and the elements below it are exact zeros.
        EXPECT_GE(R(i, i), 0.0);
        for (int j = 0; j < i; ++j) {
            EXPECT_EQ(R(i, j), 0.0);
        }
    }
}

TEST(XmMatrix, CrossForms) {
    const IMatrix<3, 1> v = vec3(1, 2, 3);
    const IMatrix<3, 1> w = vec3(-2, 0.5, 4);
    const IMatrix<3, 1> vw = cross(v, w);
    // crossform2(v) * w is v x w, while crossform(v) * w is its negative, so swapping them flips
    // the sign.
    const IMatrix<3, 1> a = crossform2(v) * w;
    const IMatrix<3, 1> b = crossform(v) * w;
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(a(i), vw(i));
        EXPECT_DOUBLE_EQ(b(i), -vw(i));
    }
    // The diagonal holds -0.0, which compares equal to 0 and shows only through the sign bit.
    EXPECT_TRUE(std::signbit(crossform2(v)(1, 1)));
}

TEST(XmMatrix, BlockViewsOutsideReadZeroAndWriteNothing) {
    IMatrix<4, 4> m;
    // A view refers to m itself: its element (1, 1) at offset (2, 1) is m(3, 2), so the write
    // shows up there.
    auto b = m.block<2, 2>(2, 1);
    b(1, 1) = 5;
    EXPECT_EQ(m(3, 2), 5.0);
    IMatrix<2, 2> id = IMatrix<2, 2>::identity();
    m.block<2, 2>(0, 0) = id;
    EXPECT_EQ(m(1, 1), 1.0);
    const std::string out = xmCapturedStdout([] {
        IMatrix<3, 3> s = IMatrix<3, 3>::identity();
        // Shifted by one, the view sticks out of the 3 x 3 matrix, and its (2, 2) would be element
        // (3, 3). The write is dropped, the read gives 0, and the failed bounds check is reported.
        auto view = s.block<3, 3>(1, 1);
        view(2, 2) = 9;
        EXPECT_EQ(view(2, 2), 0.0);
        for (double v : s.a) {
            EXPECT_NE(v, 9.0);
        }
    });
    EXPECT_NE(out.find("line 1094; ((i+h0 < hm) && (j + w0 < wm))"), std::string::npos);
}
