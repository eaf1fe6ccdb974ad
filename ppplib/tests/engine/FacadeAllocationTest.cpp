// Heap allocations of the engine's epochs through the facade (import and run) on 35 synthetic satellites,
// with integer resolution.

#include <gtest/gtest.h>

#include <cstdio>

#include "AllocationCounter.h"
#include "SyntheticRecStates.h"
#include "TestSupport.h"

namespace {

TEST(PppFacadeAllocation, EpochsAfterTheTenthAllocateNothing) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    pppdata::Harness h(data + "/rinex/ppp_mosaic-x5_2021-03-19_15min/");
    SyntheticEngine engine(h, true);
    ASSERT_EQ(engine.records.sats.size(), 35u);
    for (int k = 0; k < 10; ++k) {
        ASSERT_TRUE(engine.step()) << k;
    }
    // Counted from the eleventh epoch until twenty epochs after the first fix.
    long long allocations = 0;
    int valid = 0, counted = 0, fixed = 0;
    for (int k = 0; k < 900 && fixed < 20; ++k, ++counted) {
        engine.records.fill(engine.epoch, *engine.record);  // the stand-in's orbits allocate
        const long long before = rtkbench::allocations.load();
        engine.importNext();
        engine.ppp.run();
        allocations += rtkbench::allocations.load() - before;
        valid += engine.ppp.hasValidPPPSolution() ? 1 : 0;
        fixed += engine.ppp.pppSolution().solutionType == 8 ? 1 : 0;
    }
    std::printf("%d epochs counted, %d fixed\n", counted, fixed);
    EXPECT_EQ(fixed, 20);
    EXPECT_EQ(valid, counted);
    EXPECT_EQ(allocations, 0);
}

}  // namespace
