// Heap allocations of whole scenario epochs (pre-processors, delta-phase catcher, float filter, integer
// resolution, corrections stored for the next epoch) once the chain has fixed.

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "ScenarioEpochs.h"

namespace {

TEST(PppScenarioAllocation, FixedEpochsAllocateNothing) {
    ScenarioEpochs e;
    e.enableIntegerResolution();
    int k = 0;
    for (; k < 900 && e.scenario.pppSolution().solutionType != 8; ++k) {
        ASSERT_TRUE(e.step()) << k;
    }
    ASSERT_EQ(e.scenario.pppSolution().solutionType, 8) << "no fix after " << k << " epochs";
    const long long before = rtkbench::allocations.load();
    int fixed = 0, changes = 0;
    for (int n = 0; n < 50; ++n) {
        ASSERT_TRUE(e.step());
        fixed += e.scenario.pppSolution().solutionType == 8 ? 1 : 0;
        changes += e.deltaPhase().valid ? 1 : 0;
    }
    EXPECT_EQ(rtkbench::allocations.load() - before, 0);
    EXPECT_GT(fixed, 40);
    EXPECT_EQ(changes, 50);
    std::printf("scenario %d bytes\n", e.scenario.memory);
}

}  // namespace

namespace {

// The self-seed engine's run in every epoch allocates nothing either.
TEST(PppScenarioAllocation, WideLaneSeedingEpochsAllocateNothing) {
    ScenarioEpochs e;
    e.enableIntegerResolution();
    e.task.settings->useWideLaneSeeding = true;
    ASSERT_TRUE(e.steps(30));
    const long long before = rtkbench::allocations.load();
    ASSERT_TRUE(e.steps(20));
    EXPECT_EQ(rtkbench::allocations.load() - before, 0);
    EXPECT_EQ(e.scenario.ambiguities.groups[0].sets[0].valid.count, 8);
}

}  // namespace
