#include <gtest/gtest.h>

#include <cmath>

#include "mtx/Matrix/routines/covariation.h"
#include "ztk/task/ztk_Seeding.h"

namespace seedtest {

// A 4 x 4 covariance: positive definite, correlated, scaled.
void covariance(mtx::MatrixM& C, double scale) {
    const double a[4][4] = {{4, 1, 0.5, 0.2}, {1, 3, 0.3, 0.1}, {0.5, 0.3, 2, 0.4}, {0.2, 0.1, 0.4, 1}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) C(i, j) = a[i][j] * scale;
}

struct Rows {
    mtx::Matrix H{4, 5};
    mtx::Slice Y{4};
    Rows() {
        H.fill(7.0);  // the static and external seeds leave the columns they do not own alone
        Y.fill(7.0);
    }
};

constexpr std::int64_t kWeek = 604800000;

}  // namespace seedtest

TEST(CovariationToInformation, UpperFactorOfTheInverse) {
    mtx::Matrix C(4, 4), R(4, 4);
    seedtest::covariance(C, 1.0);
    R = static_cast<const mtx::MatrixC&>(C);
    mtx::Slice y(4), ry(4);
    for (int i = 0; i < 4; ++i) y(i) = 1.0 + i;
    ry = static_cast<const mtx::SliceC&>(y);
    ASSERT_TRUE(mtx::routines::covariationToCholesskyInformation(R, ry));
    // R^T R C = I, R upper, and the vector form applies the same R.
    for (int i = 0; i < 4; ++i) {
        double ryi = 0;
        for (int j = 0; j < 4; ++j) {
            if (j < i) {
                EXPECT_EQ(R(i, j), 0.0);
            }
            ryi += R(i, j) * y(j);
            double rtrc = 0;
            for (int k = 0; k < 4; ++k)
                for (int l = 0; l < 4; ++l) rtrc += R(k, i) * R(k, l) * C(l, j);
            EXPECT_NEAR(rtrc, i == j ? 1.0 : 0.0, 1e-12);
        }
        EXPECT_NEAR(ry(i), ryi, 1e-12);
    }
    mtx::Matrix bad(2, 2);
    bad(0, 0) = 1;
    bad(1, 1) = -1;
    EXPECT_FALSE(mtx::routines::covariationToCholesskyInformation(bad));
}

TEST(Seeding, StaticSeedDistanceAgeAndScaling) {
    ztk::SeedingStatic s;
    mtx::Matrix C(4, 4), wrong(3, 3);
    seedtest::covariance(C, 0.01);  // position variances 0.04 + 0.03 + 0.02 = 0.09 m^2
    const phx::PosXYZ seed(-3817681.0, 3562839.0, 3650159.0);
    EXPECT_FALSE(s.importSeeding(1000, seed, 2.3, wrong));
    EXPECT_FALSE(s.vflg);
    ASSERT_TRUE(s.importSeeding(1000, seed, 2.3, C));
    mtx::Matrix R(4, 4);
    R = static_cast<const mtx::MatrixC&>(C);
    ASSERT_TRUE(mtx::routines::covariationToCholesskyInformation(R));
    EXPECT_NEAR(s.covariation(0, 0), R(0, 0) * 0.09 / 0.15, 1e-9);
    EXPECT_NEAR(s.covariation(1, 3), R(1, 3) * 0.09 / 0.15, 1e-9);

    seedtest::Rows rows;
    const phx::PosXYZ here(seed.x + 3.0, seed.y - 4.0, seed.z + 0.001);  // 5.0000001 m away
    EXPECT_FALSE(s.apply(1000, here, rows.H, rows.Y));
    EXPECT_TRUE(s.vflg);
    const phx::PosXYZ near(seed.x + 1.0, seed.y - 2.0, seed.z + 0.5);
    EXPECT_FALSE(s.apply(1000 + 31000, near, rows.H, rows.Y));  // 31 s old: refused, still loaded
    EXPECT_TRUE(s.vflg);
    // 302 400 001 ms earlier wraps to a seed from the future and is taken.
    ASSERT_TRUE(s.apply(1000 + 302400001, near, rows.H, rows.Y));
    EXPECT_FALSE(s.vflg);
    ASSERT_EQ(rows.H.numRows(), 4);
    ASSERT_EQ(rows.Y.length(), 4);
    const double d[4] = {-1.0, 2.0, -0.5, 2.3};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(rows.H(r, 0), 7.0);
        double y = 0;
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(rows.H(r, 1 + c), s.covariation(r, c));
            y += s.covariation(r, c) * d[c];
        }
        EXPECT_NEAR(rows.Y(r), y, 1e-9);
    }
    EXPECT_FALSE(s.apply(1000, near, rows.H, rows.Y));  // spent

    // From a state vector: position from 0..2, troposphere from element 4.
    mtx::Slice x(5);
    for (int i = 0; i < 5; ++i) x(i) = 10.0 * i;
    ASSERT_TRUE(s.importSeeding(0, x, C));
    EXPECT_EQ(s.position.z, 20.0);
    EXPECT_EQ(s.tropo, 40.0);
    s.reset();
    EXPECT_FALSE(s.vflg);
    EXPECT_EQ(s.covariation(0, 0), 0.0);
    EXPECT_DOUBLE_EQ(ztk::SeedingAbstract::age(5000, seedtest::kWeek - 5000), 10.0);
}

TEST(Seeding, UserAndExternalSeedsAndTheResetOrder) {
    ztk::Seeding seeding;
    const phx::PosXYZ pos(1e6, 2e6, 6e6);
    seedtest::Rows rows;
    EXPECT_FALSE(seeding.apply(0, pos, rows.H, rows.Y));  // nothing loaded
    EXPECT_EQ(seeding.counter, 1);

    // A user seed 5.001 m away is refused and spent; the external seed serves the same call.
    seeding.seedFromUser.importSeeding(phx::PosXYZ(pos.x + 5.001, pos.y, pos.z), 20.0);
    seeding.seedExtern.importSeeding(0, phx::PosXYZ(pos.x + 1, pos.y + 2, pos.z + 3), -1.0);
    ASSERT_TRUE(seeding.apply(0, pos, rows.H, rows.Y));
    EXPECT_FALSE(seeding.seedFromUser.vflg);
    EXPECT_FALSE(seeding.seedExtern.vflg);
    ASSERT_EQ(rows.Y.length(), 3);
    EXPECT_DOUBLE_EQ(rows.Y(2), 3.0 / 100000.0);
    EXPECT_DOUBLE_EQ(rows.H(1, 2), 1.0 / 100000.0);
    EXPECT_EQ(rows.H(1, 0), 7.0);

    // A user seed within 5 m: rows of weight 1/accuracy (given in centimetres).
    seeding.seedFromUser.importSeeding(phx::PosXYZ(pos.x + 1, pos.y, pos.z - 2), 50.0);
    ASSERT_TRUE(seeding.apply(0, pos, rows.H, rows.Y));
    EXPECT_DOUBLE_EQ(rows.Y(0), 1.0 / 0.5);
    EXPECT_DOUBLE_EQ(rows.Y(2), -2.0 / 0.5);
    EXPECT_DOUBLE_EQ(rows.H(2, 3), 2.0);
    EXPECT_EQ(rows.H(2, 0), 0.0);

    // After a reset to the kinematic seed with no fix imported, the first call answers false, the
    // next ones go to the user or external seed.
    seeding.getReadyForReset(true);
    EXPECT_EQ(seeding.counter, 0);
    seeding.seedFromUser.importSeeding(pos, 10.0);
    EXPECT_FALSE(seeding.apply(0, pos, rows.H, rows.Y));
    EXPECT_TRUE(seeding.seedFromUser.vflg);
    EXPECT_TRUE(seeding.apply(0, pos, rows.H, rows.Y));
    EXPECT_EQ(seeding.counter, 2);

    // The external seed with a covariance: its information factor.
    mtx::Matrix C(3, 3);
    C.fill(0.0);
    C(0, 0) = 4;
    C(1, 1) = 9;
    C(2, 2) = 16;
    seeding.seedExtern.importSeeding(0, pos, C);
    ASSERT_TRUE(seeding.apply(0, pos, rows.H, rows.Y));
    EXPECT_DOUBLE_EQ(rows.H(1, 2), 1.0 / 3);
}

TEST(Seeding, KinematicFilterFollowsFixes) {
    ztk::SeedingKinematic k;
    mtx::Matrix C(4, 4);
    C.fill(0.0);
    for (int i = 0; i < 4; ++i) C(i, i) = 0.01;
    const phx::PosXYZ p0(-3817681.0, 3562839.0, 3650159.0);
    ASSERT_TRUE(k.importSeeding(0, p0, 2.4, C));
    EXPECT_EQ(k.counter, 1);
    // The first fix starts from P = 10000 I: the update pulls the position onto the fix.
    EXPECT_NEAR(k.filter.x(0), p0.x, 1e-6);
    EXPECT_NEAR(k.filter.x(3), 2.4 * 10000 / 10000.01, 1e-9);
    EXPECT_NEAR(k.filter.P(0, 0), 1.0 / (1.0 / 10000 + 100), 1e-12);
    EXPECT_EQ(k.filter.P(5, 5), 10000.0);

    // A second fix 2 s later first predicts over 2 s: the troposphere variance grows by 0.02.
    // (Seen through an apply refused for distance: the prediction stays.)
    const double tropoBefore = k.filter.P(3, 3);
    seedtest::Rows far;
    EXPECT_FALSE(k.apply(2000, phx::PosXYZ(p0.x + 6, p0.y, p0.z), far.H, far.Y));
    EXPECT_TRUE(k.vflg);
    EXPECT_NEAR(k.filter.P(3, 3), tropoBefore + 0.02, 1e-12);
    EXPECT_GT(k.filter.P(0, 0), 1.0 / (1.0 / 10000 + 100));
    const phx::PosXYZ p1(p0.x + 0.2, p0.y, p0.z);
    ASSERT_TRUE(k.importSeeding(2000, p1, 2.4, C));
    EXPECT_EQ(k.counter, 2);
    EXPECT_GT(k.filter.x(0), p0.x + 0.05);
    EXPECT_GT(k.filter.x(4), 0.0);  // a velocity towards the new fix

    // Applied 1 s later at a nearby position: whitened rows of the predicted position.
    seedtest::Rows rows;
    const phx::PosXYZ here(p1.x + 1.0, p1.y, p1.z);
    ASSERT_TRUE(k.apply(3000, here, rows.H, rows.Y));
    EXPECT_FALSE(k.vflg);
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(rows.H(r, 0), 0.0);
        for (int c = 0; c < r; ++c) EXPECT_EQ(rows.H(r, 1 + c), 0.0);
    }
    EXPECT_LT(rows.Y(0), 0.0);  // the seed lies behind the current position
    EXPECT_FALSE(k.apply(3000, here, rows.H, rows.Y));

    // Too old, and too far.
    ASSERT_TRUE(k.importSeeding(4000, p1, 2.4, C));
    EXPECT_FALSE(k.apply(4000 + 31000, p1, rows.H, rows.Y));
    EXPECT_TRUE(k.vflg);
    EXPECT_FALSE(k.apply(4000 + 1000, phx::PosXYZ(p1.x + 6, p1.y, p1.z), rows.H, rows.Y));
    EXPECT_TRUE(k.vflg);
}
