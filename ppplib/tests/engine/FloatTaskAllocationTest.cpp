// Heap allocations of steady-state float-task epochs with the Melbourne-Wuebbena and geometry-free
// processors and integer resolution.

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "FloatTaskEpochs.h"

namespace {

TEST(PppFloatTaskAllocation, SteadyEpochsAllocateNothing) {
    FloatTaskEpochs e;
    e.integerBiases();
    e.task->settings->isInteger = true;
    e.task->settings->resolutionThresholdA = 0.15;
    e.motion = 0.004;  // moving satellites: the float solution converges and resolution fixes
    e.task->resolution.referenceCandidates = 5;
    for (int s = 0; s < 4; ++s) {
        if (auto* a = e.mw->averaging(s)) {
            a->maxReferenceTries = 5;
        }
    }
    GeometryFreeProcessor gf(e.manager);
    auto epoch = [&](bool first) {
        const Vect3d start = e.truth;
        e.measure();
        e.manager.initialize(first ? start : e.task->solution->position, false);
        e.mw->process();
        gf.process();
        int count = 0;
        double quality = 1000.0;
        e.gf->restore(e.manager.receiver->epochTime, count, quality);
        bool ok;
        if (first) {
            ok = e.task->initializeEpoch(e.clock, &start, nullptr);
        } else {
            e.task->predictFilter(1.0, Vect3d(0, 0, 0), 0.0, 0.0, nullptr);
            ok = e.task->processEpoch(1.0, nullptr);
        }
        e.gf->estimate(e.manager.receiver->epochTime, 0.01, false);
        ++e.epoch;
        return ok;
    };
    ASSERT_TRUE(epoch(true));
    int k = 0;
    for (; k < 800 && e.task->solution->solutionType != 8; ++k) {
        ASSERT_TRUE(epoch(false));
    }
    ASSERT_EQ(e.task->solution->solutionType, 8) << "no fix after " << k << " epochs";
    const long long before = rtkbench::allocations.load();
    int fixed = 0;
    for (int n = 0; n < 50; ++n) {
        ASSERT_TRUE(epoch(false));
        fixed += e.task->solution->solutionType == 8 ? 1 : 0;
    }
    EXPECT_EQ(rtkbench::allocations.load() - before, 0);
    EXPECT_GT(fixed, 40);  // the counted epochs ran integer resolution to a fix
    EXPECT_GT(e.mw->averaging(0)->fixedWL.valid.count, 3);  // the wide lanes were fixed on the way
    std::printf("float task %d bytes\n", e.task->memoryTotal);
}

}  // namespace
