#include <gtest/gtest.h>

#include <cmath>

#include "utils/FiltersUtils.h"

namespace {

constexpr int kDay = 86400000;

TEST(FilterHgt, SingleEpochMemoryFollowsTheInput) {
    FilterHgt f;
    EXPECT_EQ(f.update(10.0, 1000, 1, 1.0, 5, 1.0), 10.0);
    EXPECT_EQ(f.update(10.5, 2000, 1, 1.0, 5, 1.0), 10.5);
    EXPECT_EQ(f.mem.count, 1);
    EXPECT_EQ(f.update(10.7, 3000, 1, 1.0, 5, 1.0), 10.7);
}

TEST(FilterHgt, GrowingMemoryAverages) {
    FilterHgt f;
    f.update(10.0, 0, 100, 1.0, 100, 1.0);
    EXPECT_EQ(f.update(10.2, 1000, 100, 1.0, 100, 1.0), 10.2);  // k = 2: alpha 1
    // k = 3: alpha = 6/4 - 2/3 = 5/6, so 10.2 + 5/6 * (10.8 - 10.2) = 10.7.
    EXPECT_NEAR(f.update(10.8, 2000, 100, 1.0, 100, 1.0), 10.7, 1e-12);
    EXPECT_EQ(f.update(11.0, 2000, 100, 1.0, 100, 1.0), f.mem.prevVal);  // same time: unchanged
    EXPECT_EQ(f.mem.count, 3);
}

TEST(FilterHgt, RestartsWhenItStrays) {
    FilterHgt f;
    for (int i = 0; i < 10; ++i) {
        f.update(10.0, i * 1000, 100, 0.5, 100, 1.0);
    }
    EXPECT_EQ(f.update(13.0, 10000, 100, 0.5, 100, 1.0), 13.0);
    EXPECT_EQ(f.mem.count, 0);
    EXPECT_EQ(f.update(13.1, 11000, 100, 0.5, 100, 1.0), 13.1);
    EXPECT_EQ(f.mem.count, 1);
}

TEST(FilterAngle, CrossesTwoPiSmoothly) {
    FilterAngle f;
    f.update(6.2, 0, 10000, 10.0);
    const double out = f.update(0.05 + 2 * M_PI, 1000, 10000, 10.0);  // reduced to 0.05
    // The innovation is 0.05 + 2pi - 6.2 = +0.1331853, not -6.15: the estimate moves forward
    // through 2pi. With a memory of T = 2000 ms and dt = 1000 ms the gain is
    // (6 / 3000 - 2 / 2000) * 1000 = 1, so it lands on the measurement, 0.05, and the rate is
    // 0.1331853 * 6 * 1000 / (3000 * 2000) = 1.331853e-4 per ms.
    EXPECT_NEAR(out, 0.05, 1e-12);
    EXPECT_NEAR(f.mem.prevVel, 1.3318530718e-4, 1e-14);
}

TEST(FilterAngle, MemoryIsCappedAndLargeErrorsRestart) {
    FilterAngle f;
    EXPECT_EQ(f.update(-1.0, 0, 3000, 5.0), 2 * M_PI - 1.0);
    EXPECT_EQ(f.mem.keepTime, -1);
    f.update(2 * M_PI - 1.0, 1000, 3000, 5.0);
    EXPECT_EQ(f.mem.keepTime, 2000);
    f.update(2 * M_PI - 1.0, 2000, 3000, 5.0);
    EXPECT_EQ(f.mem.keepTime, 3000);
    EXPECT_EQ(f.update(1.0, 3000, 3000, 5.0), 1.0);
    EXPECT_EQ(f.mem.keepTime, 0);
}

TEST(Filters, ElapsedTimeCrossesMidnight) {
    // 23:59:59.900 then 00:00:00.100: 200 ms, so the angle filter's memory is 400 ms.
    FilterAngle f;
    f.update(1.0, kDay - 100, 100000, 90.0);
    f.update(1.0, 100, 100000, 90.0);
    EXPECT_EQ(f.mem.keepTime, 400);
    FilterHgt h;
    h.update(1.0, kDay - 100, 10, 5.0, 10, 5.0);
    h.mem.prevVel = 0.001;  // a drift makes the elapsed time visible in the prediction
    h.update(1.0, 100, 1, 5.0, 10, 5.0);
    EXPECT_EQ(h.mem.prevVal, 1.0);  // alpha 1 whatever the prediction
}

TEST(FilterMW, RunningMeanAndVariance) {
    FilterMW f;
    EXPECT_TRUE(f.update(2.0, 1.0));
    EXPECT_EQ(f.count, 1);
    EXPECT_EQ(f.sigma, 0.25);
    f.update(4.0, 7.0);
    EXPECT_EQ(f.val, 3.0);
    // n = 2, dy = 2: (2 * 0.25 + (4 - 0.5) / 2) / 2.
    EXPECT_DOUBLE_EQ(f.sigma, (0.5 + 3.5 / 2) / 2);
    f.reset();
    EXPECT_TRUE(f.init(1.0, 0.5));
    EXPECT_EQ(f.sigma, 0.5);
}

}  // namespace
