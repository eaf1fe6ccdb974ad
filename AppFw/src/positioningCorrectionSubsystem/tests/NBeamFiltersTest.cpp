#include <cmath>

#include <gtest/gtest.h>

#include "positioningCorrectionSubsystem/nbeam/NBeamFilters.h"
#include "positioningCorrectionSubsystem/nbeam/NBeamParams.h"

namespace {

TEST(NBeamKF, FirstUpdateStartsTheStateAndALongGapRestartsIt) {
    NBEAM_PARAMS params;
    NBeamKF kf;
    EXPECT_DOUBLE_EQ(kf.update(100.0, 5.0, 0.01, params, false), 5.0);
    EXPECT_DOUBLE_EQ(kf.P[0][0], 0.01);
    EXPECT_DOUBLE_EQ(kf.P[0][1], 0.0);
    EXPECT_DOUBLE_EQ(kf.P[1][1], 1e5);
    kf.update(101.0, 5.1, 0.01, params, false);
    EXPECT_EQ(kf.updates, 1);
    // 11 s later: more than the projection allows.
    EXPECT_DOUBLE_EQ(kf.update(112.0, 7.0, 0.01, params, false), 7.0);
    EXPECT_EQ(kf.updates, 0);
    EXPECT_DOUBLE_EQ(kf.rate, 0.0);
}

TEST(NBeamKF, HourRollOverIsAShortStep) {
    NBEAM_PARAMS params;
    NBeamKF kf;
    kf.update(7199.9, 1.0, 0.01, params, false);  // 3599.9 s into the hour
    EXPECT_NEAR(kf.lastTime, 3599.9, 1e-9);
    kf.update(7200.1, 1.0, 0.01, params, false);  // 0.1 s into the next
    EXPECT_EQ(kf.updates, 1);
    EXPECT_NEAR(kf.lastTime, 0.1, 1e-9);
    EXPECT_NEAR(nbeam::hourDiff(0.1, 3599.9), 0.2, 1e-9);
}

TEST(NBeamKF, InnovationBeyondTheLimitJumpsFromTheEleventhUpdateOn) {
    NBEAM_PARAMS params;
    for (int updates : {10, 11}) {
        NBeamKF kf;
        kf.update(0.0, 10.0, 9e-7, params, true);
        for (int i = 1; i < updates; ++i)
            kf.update(0.1 * i, 10.0, 9e-7, params, true);
        const double v = kf.update(0.1 * updates, 10.02, 9e-7, params, true);
        if (updates == 11)
            EXPECT_DOUBLE_EQ(v, 10.02);
        else
            EXPECT_LT(v, 10.02 - 1e-6);
    }
}

TEST(NBeamAKF, EstimateByAgeExtrapolationAndRing) {
    NBEAM_PARAMS params;
    NBeamAKF f;
    double out = 0.0;
    EXPECT_FALSE(f.estimate(100.0, out, true, params));
    EXPECT_FALSE(f.last(out));
    f.update(100.0, 10.0, 9e-7, params);
    f.update(100.1, 10.4, 9e-7, params);

    // The raw angle by age (extrapolation off).
    params.extr = false;
    EXPECT_TRUE(f.estimate(100.2, out, true, params));
    EXPECT_DOUBLE_EQ(out, 10.4);
    EXPECT_FALSE(f.estimate(100.25, out, true, params));  // 0.15 s > maxage 0.14

    // Extrapolated: a time 0.05 s before the state counts as 0.05 s after it.
    params.extr = true;
    double before = 0.0, after = 0.0;
    ASSERT_TRUE(f.estimate(100.05, before, true, params));
    ASSERT_TRUE(f.estimate(100.15, after, true, params));
    EXPECT_NEAR(before, after, 1e-12);
    EXPECT_GT(after, 10.4);  // the rate carries it on
    EXPECT_FALSE(f.estimate(101.4, out, true, params));  // beyond extthr 1.2 s

    // Interpolated in the ring.
    ASSERT_TRUE(f.estimate(100.025, out, false, params));
    EXPECT_NEAR(out, 10.1, 1e-9);
    ASSERT_TRUE(f.estimate(100.1, out, false, params));
    EXPECT_NEAR(out, 10.4, 1e-9);
    EXPECT_FALSE(f.estimate(100.3, out, false, params));

    // By age with a limit.
    EXPECT_TRUE(f.last(out, 100.2, 0.21));
    EXPECT_FALSE(f.last(out, 100.4, 0.21));

    // More than 60 s away: no estimate, and the filter starts again at its next record.
    EXPECT_FALSE(f.estimate(161.0, out, true, params));
    EXPECT_FALSE(f.last(out));
}

TEST(MatNB, CholeskyAndInverse) {
    MatNB A(2, 2), L(2, 2), B(2, 2);
    *A(0, 0) = 4;
    *A(0, 1) = 2;
    *A(1, 0) = 2;
    *A(1, 1) = 3;
    ASSERT_TRUE(A.chol(L));
    EXPECT_DOUBLE_EQ(*L(0, 0), 2.0);
    EXPECT_DOUBLE_EQ(*L(1, 0), 1.0);
    EXPECT_DOUBLE_EQ(*L(1, 1), std::sqrt(2.0));
    B.ident();
    L.invFromChol(B);
    EXPECT_NEAR(*B(0, 0), 3.0 / 8, 1e-12);
    EXPECT_NEAR(*B(0, 1), -2.0 / 8, 1e-12);
    EXPECT_NEAR(*B(1, 1), 4.0 / 8, 1e-12);

    *A(1, 1) = 1.0;  // 1 - 1 = 0 below 1e-9 after the first column
    EXPECT_FALSE(A.chol(L));
    EXPECT_THROW(MatNB(1 << 15, 1 << 15), std::bad_array_new_length);
}

}  // namespace
