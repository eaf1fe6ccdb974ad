// Householder reflector and the symmetric 2 x 2 reflector: the sign, threshold and identity conventions.

#include "mtx/Matrix/routines/Givens.h"
#include "mtx/Matrix/routines/Householder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using mtx::routines::Givens;
using mtx::routines::Householder;

// The new first element norm takes the sign opposite to x[0], so v[0] = x[0] - norm adds two
// values of like sign and nothing cancels. For (3, 4): norm = -5, v = (8, 4), and beta = 1 / (norm
// * v[0]) = -1/40, which equals -2 / v^T v = -2/80. A zero first element counts as negative, hence
// norm = +4 in the third case.
TEST(Householder, ReducesToTheSignedNormOrLeavesSmallTailsAlone) {
    struct Case {
        std::vector<double> x;
        // With beta = 0 the reflector is the identity: norm then reports |x[0]|, while asToSelf
        // still writes x[0] with its own sign, as the case (-2, 1e-5) shows with 2 against -2.
        double norm, beta;
        std::vector<double> v;      // the attached vector afterwards
        std::vector<double> asSelf; // what asToSelf writes
    };
    const Case cases[] = {
        {{3, 4}, -5, -1.0 / 40, {8, 4}, {-5, 0}},
        {{-3, 4}, 5, -1.0 / 40, {-8, 4}, {5, 0}},
        {{0, 4}, 4, -1.0 / 16, {-4, 4}, {4, 0}},
        {{2, 1e-5}, 2, 0, {2, 1e-5}, {2, 0}},
        {{-2, 1e-5}, 2, 0, {-2, 1e-5}, {-2, 0}},
        {{-7}, 7, 0, {-7}, {-7}},
    };
    for (const Case& c : cases) {
        std::vector<double> x = c.x;
        // The reflector is built in place: x itself becomes v, and h keeps pointing at it. So x
        // must outlive h and stay untouched while h is in use.
        Householder h(mtx::SliceM(x.data(), int(x.size())));
        EXPECT_EQ(h.norm(), c.norm) << c.x[0];
        EXPECT_DOUBLE_EQ(h.coefficient(), c.beta) << c.x[0];
        EXPECT_EQ(x, c.v) << c.x[0];
        // The filler 99 proves that asToSelf writes the zeros of the tail as well as the first
        // element.
        std::vector<double> out(x.size(), 99.0);
        mtx::SliceM o(out.data(), int(out.size()));
        h.asToSelf(o);
        EXPECT_EQ(out, c.asSelf) << c.x[0];
        // Applied to the original vector, H gives (norm, 0, ...).
        if (h.isrefl()) {
            std::vector<double> y = c.x;
            // Traced for (3, 4): beta * v^T y = -(24 + 16) / 40 = -1, so y - v = (3 - 8, 4 - 4) =
            // (-5, 0). The one-element case never gets here, so y[1] exists.
            h.to(mtx::SliceM(y.data(), int(y.size())));
            EXPECT_NEAR(y[0], c.norm, 1e-14);
            EXPECT_NEAR(y[1], 0.0, 1e-14);
        }
    }
    // A formed reflector: beta = -2 / v^T v; without a tail it is the identity and keeps its attachment.
    std::vector<double> v{1, 1}, w{5, 0};
    Householder r(mtx::SliceM(v.data(), 2), Householder::reflector{});
    EXPECT_DOUBLE_EQ(r.coefficient(), -1.0);
    EXPECT_EQ(r.norm(), 0.0);
    r.withReflector(mtx::SliceM(w.data(), 2));
    EXPECT_FALSE(r.isrefl());
    EXPECT_EQ(r.norm(), 5.0);
    EXPECT_EQ(r.data_, v.data());
    // A coefficient passed in is taken as it stands, not derived from v: v = (1, 1) would give -1.
    Householder q(mtx::SliceM(v.data(), 2), 0.25);
    EXPECT_EQ(q.coefficient(), 0.25);
}

// Bitwise equality is stricter than a tolerance: both storage paths have to do their
// floating-point operations in an equivalent order, so a change to the summation order in just one
// of them can fail here.
TEST(Householder, StridedAndUnitPathsAgreeBitForBit) {
    std::mt19937 rng(7);
    std::normal_distribution<double> g;
    const int n = 9, cols = 5;
    std::vector<double> x(n), xs(3 * n), M(n * cols), Ms(4 * n * cols);
    for (int k = 0; k < n; ++k) {
        x[k] = xs[3 * k] = g(rng);
        for (int j = 0; j < cols; ++j) {
            // Element (k, j) sits at j * n + k in M and at 4 * (k * cols + j) in Ms, so Ms has a
            // row step of 4 * cols = 20 and a column step of 4.
            M[j * n + k] = Ms[4 * (k * cols + j)] = g(rng);
        }
    }
    Householder h(mtx::SliceM(x.data(), n));
    Householder hs(mtx::SliceM(xs.data(), n, 3));
    // Columns contiguous against rows 4 apart with the matrix stored by rows.
    h.to(mtx::MatrixM(M.data(), n, cols, 1, n));
    // An end of -1 means up to the last column, so this call covers the same columns as the one
    // without a range.
    hs.to(mtx::MatrixM(Ms.data(), n, cols, 4 * cols, 4), 0, -1);
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(std::memcmp(&x[k], &xs[3 * k], sizeof(double)), 0);
        for (int j = 0; j < cols; ++j) {
            EXPECT_EQ(std::memcmp(&M[j * n + k], &Ms[4 * (k * cols + j)], sizeof(double)), 0) << k << "," << j;
        }
    }
    // Column range: only columns 1 and 2 change.
    std::vector<double> before = M;
    // The range is half-open: 1, 3 takes columns 1 and 2. M already holds the result of the first
    // application, which is why the comparison uses a fresh copy.
    h.to(mtx::MatrixM(M.data(), n, cols, 1, n), 1, 3);
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(M[k], before[k]);
        EXPECT_NE(M[n + k], before[n + k]);
        EXPECT_EQ(M[3 * n + k], before[3 * n + k]);
    }
}

// In the turned cases with() keeps sin positive and lets norm take the sign of b, so (3, -4) gives
// norm -5. withPositive() keeps norm positive and gives the sign of b to sin, so the same pair
// gives 5 and sin = -0.8.
TEST(Givens, RecordsFollowTheSignAndThresholdRules) {
    struct Case {
        const char* name;
        bool positive;
        double a, b, cos, sin, norm;
    };
    const Case cases[] = {
        {"with(3, 4)", false, 3, 4, 0.6, 0.8, 5},
        {"with(-3, 4)", false, -3, 4, -0.6, 0.8, 5},
        {"with(3, -4)", false, 3, -4, -0.6, 0.8, -5},
        {"with(4, 3)", false, 4, 3, 0.8, 0.6, 5},
        {"with(-4, -4)", false, -4, -4, std::sqrt(0.5), std::sqrt(0.5), -4 * std::sqrt(2.0)},
        {"with(0, 0)", false, 0, 0, 1, 0, 0},
        {"with(5, 1e-10)", false, 5, 1e-10, 1, 0, 5},
        {"withPositive(3, -4)", true, 3, -4, 0.6, -0.8, 5},
        {"withPositive(-3, 4)", true, -3, 4, -0.6, 0.8, 5},
        {"withPositive(-4, 3)", true, -4, 3, -0.8, 0.6, 5},
        {"withPositive(-2, 0)", true, -2, 0, -1, 0, 2},
        {"withPositive(2, 1e-12)", true, 2, 1e-12, 1, 0, 2},
    };
    for (const Case& c : cases) {
        Givens g;
        c.positive ? g.withPositive(c.a, c.b) : g.with(c.a, c.b);
        EXPECT_NEAR(g.cos, c.cos, 1e-15) << c.name;
        EXPECT_NEAR(g.sin, c.sin, 1e-15) << c.name;
        EXPECT_NEAR(g.norm, c.norm, 1e-14) << c.name;
        double x = c.a, y = c.b;
        // The transform is x' = cos * x + sin * y and y' = sin * x - cos * y. For (-3, 4) with cos
        // = -0.6 and sin = 0.8 that is 1.8 + 3.2 = 5 and -2.4 + 2.4 = 0.
        g.to(x, y);
        // The limit 1e-9 only has to separate the table rows: |b| is either at least 3 or at most
        // 1e-10.
        if (std::fabs(c.b) >= 1e-9) {
            EXPECT_NEAR(x, c.norm, 1e-14) << c.name;
            EXPECT_NEAR(y, 0.0, 1e-14) << c.name;
        } else {
            // Below the threshold nothing turns: the first member keeps (or, positive, loses) its sign
            // and the second is negated alongside.
            EXPECT_EQ(x, std::fabs(c.a) * (c.positive || c.a >= 0 ? 1 : -1)) << c.name;
            EXPECT_EQ(y, -g.cos * c.b) << c.name;
        }
    }
    Givens d;
    EXPECT_EQ(d.cos, 1.0);
    EXPECT_EQ(d.sin, 0.0);
    EXPECT_EQ(d.norm, 0.0);
    double a = 3, b = 4;
    // With this tag the constructor also writes the result back into its arguments: (3, 4) becomes
    // (5, 0), the zero being exact.
    Givens s(a, b, Givens::shrink_tag{});
    EXPECT_EQ(a, 5.0);
    EXPECT_EQ(b, 0.0);
    EXPECT_DOUBLE_EQ(s.cos, 0.6);
}

TEST(Givens, SymmetricTransformAndRowForms) {
    // G A G of a symmetric 2 x 2 matrix equals the explicit product.
    Givens g(1.0, 2.0);
    double p = 2, r = -1.5, q = 0.5;
    const double c = g.cos, s = g.sin;
    // G is symmetric and its own inverse, so G A G is both the similarity and the congruence
    // transform. A copies p, r and q here, before toSym overwrites them.
    const double G[2][2] = {{c, s}, {s, -c}}, A[2][2] = {{p, r}, {r, q}};
    double GAG[2][2] = {};
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            for (int k = 0; k < 2; ++k) {
                for (int l = 0; l < 2; ++l) {
                    GAG[i][j] += G[i][k] * A[k][l] * G[l][j];
                }
            }
        }
    }
    // The arguments are the upper triangle in the order (0,0), (0,1), (1,1), and all three are
    // replaced in place.
    g.toSym(p, r, q);
    EXPECT_NEAR(p, GAG[0][0], 1e-14);
    EXPECT_NEAR(r, GAG[0][1], 1e-14);
    EXPECT_NEAR(q, GAG[1][1], 1e-14);

    // Slices of lengths 5 and 3 from pair 1 on: pairs 1 and 2 only.
    std::vector<double> u{1, 2, 3, 4, 5}, v{6, 7, 8}, u0 = u, v0 = v;
    g.to(mtx::SliceM(u.data(), 5), mtx::SliceM(v.data(), 3), 1, -1);
    EXPECT_EQ(u[0], u0[0]);
    EXPECT_EQ(v[0], v0[0]);
    EXPECT_EQ(u[3], u0[3]);
    for (int k = 1; k < 3; ++k) {
        EXPECT_DOUBLE_EQ(u[k], c * u0[k] + s * v0[k]);
        EXPECT_DOUBLE_EQ(v[k], s * u0[k] - c * v0[k]);
    }
    // Ranges stop at the shorter one; strided and unit rows agree bit for bit.
    std::vector<double> a(10), b(10), as(30), bs(20);
    for (int k = 0; k < 10; ++k) {
        a[k] = as[3 * k] = std::sin(k + 1.0);
        b[k] = bs[2 * k] = std::cos(k + 1.0);
    }
    std::vector<double> a0 = a;
    g.to(mtx::SliceM(a.data(), 10), mtx::SliceM(b.data(), 10));
    // The second range has 7 elements, so pairs 7 to 9 of the first must keep their values from
    // a0.
    g.to(mtx::SliceM(as.data(), 10, 3).range(), mtx::SliceM(bs.data(), 7, 2).range());
    for (int k = 0; k < 10; ++k) {
        if (k < 7) {
            EXPECT_EQ(std::memcmp(&a[k], &as[3 * k], sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&b[k], &bs[2 * k], sizeof(double)), 0);
        } else {
            EXPECT_EQ(as[3 * k], a0[k]);
        }
    }
}
