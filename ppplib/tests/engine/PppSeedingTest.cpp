#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ztk/main/ztk/task/ztk_Seeding.h"

namespace {

struct PppSeeding : ::testing::Test {
    Matrix3 A{9, 79, false};
    Matrix3 b{9, 1, false};
    Matrix3 cov{4, 4, false};
    Vect3d here{4.0e6, 1.0e6, 4.8e6};

    PppSeeding() {
        for (Matrix3* M : {&A, &b, &cov}) {
            M->contiguousReset(0, 0);
            M->reset(M->maxNRow, M->maxNCol);
        }
    }
    void diagonal(double position, double tropo) {
        cov.reset(4, 4);
        for (int i = 0; i < 3; ++i) {
            cov(i, i) = position;
        }
        cov(3, 3) = tropo;
    }
};

TEST_F(PppSeeding, StaticSeedLimits) {
    SeedingStatic s;
    // 3-D sigma 0.05 m is taken as 0.15 m: the factor shrinks by a third.
    diagonal(0.05 * 0.05 / 3, 0.01);
    ASSERT_TRUE(s.importSeeding(86399500, here + Vect3d(1, 0, 0), 0.2, cov));
    const double r = 1.0 / std::sqrt(0.05 * 0.05 / 3) / 3.0;
    ASSERT_TRUE(s.apply(500, here, A, b));  // across midnight: 1 s later
    EXPECT_EQ(A.nRow, 4);
    EXPECT_EQ(A.nCol, 79);
    EXPECT_NEAR(A(0, 1), r, 1e-9);
    EXPECT_EQ(A(0, 0), 0.0);  // the clock is never constrained
    EXPECT_NEAR(b(0, 0), r * 1.0, 1e-9);
    EXPECT_NEAR(b(3, 0), 0.2 * (1.0 / 0.1) / 3.0, 1e-9);
    EXPECT_FALSE(s.apply(600, here, A, b));  // given once
    // Epoch words of the week: a seed from the end of a week is stale two hours into the next.
    const long week = 7 * 86400000L;
    ASSERT_TRUE(s.importSeeding(week - 500, here, 0.2, cov));
    EXPECT_FALSE(s.apply(7200500, here, A, b));
    ASSERT_TRUE(s.importSeeding(week - 500, here, 0.2, cov));
    EXPECT_TRUE(s.apply(500, here, A, b));

    struct Case {
        long now;
        double offset;
        bool given;
    } cases[] = {{30000, 5.0, true}, {30001, 0.0, false}, {1000, 5.0001, false}};
    for (auto const& c : cases) {
        diagonal(1.0, 0.01);
        s.importSeeding(0, here + Vect3d(0, c.offset, 0), 0.1, cov);
        EXPECT_EQ(s.apply(c.now, here, A, b), c.given) << c.now << " " << c.offset;
    }
    Matrix3 wrong(3, 3, false);
    wrong.contiguousReset(3, 3);
    EXPECT_FALSE(s.importSeeding(0, here, 0.1, wrong));
    EXPECT_FALSE(s.vflg);
}

TEST_F(PppSeeding, KinematicSeedCarriesTheMotion) {
    SeedingKinematic k;
    diagonal(0.01, 0.0001);
    for (int t = 0; t < 10; ++t) {
        ASSERT_TRUE(k.importSeeding(1000 * t, here + Vect3d(2.0 * t, 0, 0), 0.1, cov));
    }
    EXPECT_EQ(k.counter, 10);
    // One second after the last solution the receiver has moved on by about 2 m.
    ASSERT_TRUE(k.apply(10000, here + Vect3d(20.0, 0, 0), A, b));
    EXPECT_EQ(A.nRow, 4);
    // b = U^-1 d: with d near 0 the rows barely pull.
    double pull = 0;
    for (int i = 0; i < 3; ++i) {
        pull += b(i, 0) * b(i, 0);
    }
    EXPECT_LT(std::sqrt(pull), 1.0);  // standing still it would be about 7
    EXPECT_FALSE(k.apply(11000, here, A, b));
    k.importSeeding(11000, here + Vect3d(22.0, 0, 0), 0.1, cov);
    EXPECT_FALSE(k.apply(42000, here + Vect3d(22.0, 0, 0), A, b));  // 31 s
}

TEST_F(PppSeeding, UserBeforeExternalAndResets) {
    Seeding seeding;
    seeding.seedFromUser.importSeeding(here + Vect3d(0, 0, 2), 0.5);
    seeding.seedExtern.importSeeding(0, here + Vect3d(1, 0, 0), -1.0);
    ASSERT_TRUE(seeding.apply(0, here, A, b));
    EXPECT_EQ(A.nRow, 3);
    EXPECT_NEAR(A(2, 3), 2.0, 1e-12);
    EXPECT_NEAR(b(2, 0), 4.0, 1e-12);
    ASSERT_TRUE(seeding.apply(0, here, A, b));  // then the external one, weight 1e-5 per metre
    EXPECT_NEAR(A(0, 1), 1e-5, 1e-18);
    EXPECT_NEAR(b(0, 0), 1e-5, 1e-18);
    EXPECT_FALSE(seeding.apply(0, here, A, b));

    // A user seed without a usable accuracy weighs 1 / 0.01 m, never infinitely.
    for (double a :
         {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        seeding.seedFromUser.importSeeding(here, a);
        ASSERT_TRUE(seeding.apply(0, here, A, b));
        EXPECT_EQ(A(0, 1), 100.0) << a;
    }

    // A soft reset arms the static source once, then the default serves again.
    diagonal(1.0, 0.01);
    seeding.seedStatic.importSeeding(0, here, 0.1, cov);
    seeding.seedFromUser.importSeeding(here, 1.0);
    seeding.getReadyForReset(false);
    ASSERT_TRUE(seeding.apply(1000, here, A, b));
    EXPECT_EQ(A.nRow, 4);
    ASSERT_TRUE(seeding.apply(1000, here, A, b));
    EXPECT_EQ(A.nRow, 3);
    // A refused seed is not kept armed.
    seeding.seedStatic.importSeeding(0, here + Vect3d(9, 0, 0), 0.1, cov);
    seeding.getReadyForReset(false);
    EXPECT_FALSE(seeding.apply(1000, here, A, b));
    EXPECT_TRUE(seeding.seedStatic.vflg);
    seeding.invalidSolution();
    EXPECT_FALSE(seeding.seedStatic.vflg);
    seeding.seedFromUser.importSeeding(here, 1.0);
    seeding.invalidSolution();
    EXPECT_TRUE(seeding.seedFromUser.vflg);
    seeding.fullReset();
    EXPECT_FALSE(seeding.seedFromUser.vflg);
}

}  // namespace
