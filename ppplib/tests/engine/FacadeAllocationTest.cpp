// Heap allocations of the engine's epochs through the facade (import and run) on 35 synthetic satellites,
// with integer resolution.

#include <gtest/gtest.h>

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
    long long allocations = 0;
    int valid = 0;
    for (int k = 0; k < 60; ++k) {
        engine.records.fill(engine.epoch, *engine.record);  // the stand-in's orbits allocate
        const long long before = rtkbench::allocations.load();
        engine.importNext();
        engine.ppp.run();
        allocations += rtkbench::allocations.load() - before;
        valid += engine.ppp.hasValidPPPSolution() ? 1 : 0;
    }
    EXPECT_EQ(valid, 60);
    EXPECT_EQ(allocations, 0);
}

}  // namespace
