#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ztk/main/ztk/task/AmbiguityEstimation/IntegerResolution.h"

namespace {

using mm::Residuals;
using pppTask::PPP_Filter;
using pppTask::PPP_IntegerResolution;

constexpr int kSats = 6;

// GPS with six satellites (numbers 1..6, slot 2 highest); a float filter whose ionosphere-free
// ambiguities are made of integer first-band and wide-lane ambiguities plus a little noise.
struct PppIntegerResolution : ::testing::Test {
    mm::MeasurementManager manager;
    pppTask::InputData in;
    Residuals wl{20};
    PPP_Filter floatFilter{79};
    PPP_IntegerResolution res{35, 79};
    std::vector<int> n1 = {7, -3, 12, 5, 0, -9};
    std::vector<int> nwl = {4, 1, -2, 6, 3, -5};
    int first[4] = {9, 9 + kSats, 9 + kSats, 9 + kSats};

    PppIntegerResolution() {
        manager.impose(types::GPS, 20, mm::MeasurementManager::FrequencySet(0x3F), types::CODE_AND_PHASE,
                       mm::MeasurementManager::CorrectionSet(types::Correction::IMPOSED),
                       mm::MeasurementManager::CombinationSet(types::Combination::IMPOSED));
        mm::SystemData& d = *manager.system[0];
        const double elevations[kSats] = {30, 50, 80, 20, 60, 40};
        mm::policy::FrequencyAccess<2> a;
        a.combination = types::Combination::IONO_FREE;
        a.band[0] = 0;
        a.band[1] = 1;
        a.kind[0] = 0;
        a.kind[1] = 1;
        in.phaseIonoFree[0] = manager.createInterface(types::GPS, a, false);
        for (int k = 0; k < kSats; ++k) {
            d.satellites.assign(k, k + 1);
            d.satellites.satellites[k].elevation = elevations[k] * 0.017453292519943295;
            in.phaseIonoFree[0]->residuals.add(k, 0.0, 0.01, Residuals::MEASURED);
        }
        in.wideLaneFixedSets[0] = &wl;
        in.wideLaneAveraged[0] = &wl;
        in.timeStep = 1.0;
        res.allocateForSystem(types::GPS, 20);
        res.referenceCandidates = 5;
        res.knownPosition = true;
        res.convergenceTime = 100.0;
        setFloat(0.0);
    }

    double nl(int k) { return manager.waveLength(types::GPS, types::Combination::NARROW_LANE).at(k); }
    double ratio(int k) {
        return manager.waveLength(types::GPS, types::Combination::WIDE_LANE).at(k) /
               manager.waveLength(types::GPS, types::L2).at(k);
    }

    // Ambiguities off their integers by `offset` cycles of the first band (slot k: offset x (k % 2)).
    void setFloat(double offset, double tropoVariance = 1e-4) {
        wl.clear();
        floatFilter.reset(9 + kSats, 1.0);
        floatFilter.initializeCovariation(1.0, 1e-4, tropoVariance, 1.0);
        for (int k = 0; k < kSats; ++k) {
            wl.add(k, nwl[k], 0.02, Residuals::FIXED);
            const int v = 9 + k;
            floatFilter.x(v, 0) = nl(k) * (n1[k] + offset * (k % 2) + ratio(k) * nwl[k]);
            floatFilter.P(v, v) = 1e-6;
        }
    }

    bool run() {
        res.append(in, manager, {});
        return res.run(first, floatFilter);
    }
};

TEST_F(PppIntegerResolution, LambdaFixesAndStoresTheSet) {
    ASSERT_TRUE(run());
    EXPECT_EQ(res.fixMode, 1);
    EXPECT_EQ(res.fixedCount, kSats - 1);
    EXPECT_EQ(res.failureReason, 0);
    EXPECT_EQ(res.storedSetCount, 1);
    const int r = res.working.reference[0].slot;
    EXPECT_EQ(r, 2);  // the highest satellite, with every other difference integer
    Residuals const& l1 = res.l1Fixed[0];
    EXPECT_EQ(l1.status[r], Residuals::FIXED | Residuals::REFERENCE);
    EXPECT_EQ(l1.flags.word(), Residuals::FIXED);
    for (int k = 0; k < kSats; ++k) {
        if (k != r) {
            EXPECT_NEAR(l1.value[k], n1[k] - n1[r], 1e-6) << k;
        }
    }
    // The fixed ionosphere-free ambiguities are back in metres.
    for (int k = 0; k < kSats; ++k) {
        EXPECT_NEAR(res.ifFixed[0].value[k], floatFilter.x(9 + k, 0), 1e-3) << k;
        EXPECT_NEAR(res.ifFloat[0].value[k], floatFilter.x(9 + k, 0), 1e-12);
    }
    pppTask::AmbiguitySet const& set = res.storedSets[0];
    EXPECT_EQ(set.systems[0].reference, 2);  // satellite number 3
    EXPECT_EQ(set.systems[0].values[0].firstBand, n1[0] - n1[2]);
    EXPECT_EQ(set.systems[0].values[5].wideLane, nwl[5] - nwl[2]);
    EXPECT_NEAR(set.score, 1.5, 1e-12);

    // The export puts the fixed integers into the float filter.
    res.exportFixedTo(floatFilter);
    EXPECT_LT(floatFilter.P(9, 9), 1e-6);
}

TEST_F(PppIntegerResolution, PreconditionsAndFailures) {
    struct Case {
        double tropoVariance;
        bool wideLaneAided;
        bool ok;
    } cases[] = {{0.01, false, false}, {0.0099, false, true}, {1.0, true, false}, {0.99, true, true}};
    for (auto const& c : cases) {
        setFloat(0.0, c.tropoVariance);
        res.wideLaneAided = c.wideLaneAided;
        EXPECT_EQ(res.canResolve(floatFilter), c.ok) << c.tropoVariance;
    }
    res.wideLaneAided = false;
    // Four converted ambiguities are too few; five proceed.
    setFloat(0.0);
    wl.status[0] = wl.status[1] = Residuals::MEASURED;
    EXPECT_FALSE(run());
    EXPECT_EQ(res.failureReason, 10);
    wl.status[1] = Residuals::FIXED;
    EXPECT_TRUE(run());
    EXPECT_EQ(res.failureReason, 0);
    EXPECT_EQ(res.fixedCount, 4);
}

TEST_F(PppIntegerResolution, PositionCheckYoungSatellitesAndExport) {
    res.append(in, manager, {});
    floatFilter.x(1, 0) = floatFilter.x(2, 0) = floatFilter.x(3, 0) = 0.0;
    for (double d : {0.3, 0.30001}) {
        res.working.filter.copyFrom(floatFilter);
        res.working.filter.x(1, 0) = d;
        EXPECT_EQ(res.evaluateFixedSolution(floatFilter, true), d == 0.3) << d;
    }
    // Young: unknown position, short convergence, ambiguity younger than 500 s; no satellite number
    // means age 0.
    res.knownPosition = false;
    res.ambiguityAge[0][0] = 499;
    EXPECT_TRUE(res.satelliteExtraCheckRequired(types::GPS, 0));
    res.ambiguityAge[0][0] = 500;
    EXPECT_FALSE(res.satelliteExtraCheckRequired(types::GPS, 0));
    EXPECT_TRUE(res.satelliteExtraCheckRequired(types::GPS, 15));
    res.convergenceTime = 3600.0;
    EXPECT_FALSE(res.satelliteExtraCheckRequired(types::GPS, 15));

    // A bootstrapping fix (mode 2) is not exported.
    res.fixMode = 2;
    PPP_Filter before(79);
    before.copyFrom(floatFilter);
    res.exportFixedTo(floatFilter);
    EXPECT_EQ(floatFilter.x(10, 0), before.x(10, 0));
    EXPECT_EQ(floatFilter.P(10, 10), before.P(10, 10));
}

TEST_F(PppIntegerResolution, CoastingRefixesWhenTheSearchCannot) {
    ASSERT_TRUE(run());
    // Almost half a cycle off on three satellites: the search cannot validate, the stored integers
    // (within 2 cycles of every float value) are applied; with a wide coasting limit the fix stands.
    setFloat(0.45);
    res.coastingDifferenceLimit = 10.0;
    ASSERT_TRUE(run());
    EXPECT_EQ(res.fixMode, 1);
    EXPECT_EQ(res.fixedCount, kSats);  // the five constrained and the reference
    const int r = res.working.reference[0].slot;
    EXPECT_TRUE(res.working.resolved[0].hasSlot(r));
    // The constraints (variance 0.01 cycle^2) pull every difference towards its stored integer.
    for (int k = 0; k < kSats; ++k) {
        if (k != r) {
            EXPECT_LT(std::fabs(res.l1Fixed[0].value[k] - (n1[k] - n1[r])), k % 2 ? 0.45 : 0.02) << k;
        }
    }
    // Coasting exactly at the limit is refused.
    setFloat(0.0);
    ASSERT_TRUE(run());
    res.floatPosition = Vect3d(0, 0, 0);
    res.basePosition = Vect3d(0, 0, 0);
    res.coastingDifferenceLimit = 0.0;
    EXPECT_FALSE(res.coasting(floatFilter, false, false, 0));
}

struct PppCoasting : PppIntegerResolution {
    pppTask::Bootstrapping b{79};
    pppTask::AmbiguitySet set;
    pppTask::Coasting coast;

    PppCoasting() {
        set.clear();
        auto& block = set.systems[0];
        block.reference = 2;  // satellite 3
        for (int n = 1; n <= kSats; ++n) {
            block.members |= uint64_t(1) << (n - 1);
            block.values[n - 1] = {0, n1[n - 1] - n1[2]};
        }
        coast.manager = &manager;
        coast.wideLane = &res.wideLaneFixed;
        coast.variance = 0.01;
        b.filter.reset(9 + kSats, 1.0);
        b.filter.updater.checkAnomaly = nullptr;
        b.converted[0] = {(1u << kSats) - 1, 9, (1u << kSats) - 1};
        b.resolved[0] = {0, 9, 0};
        b.reference[0] = {2, 11};
        for (int k = 0; k < kSats; ++k) {
            b.filter.x(9 + k, 0) = n1[k] - n1[2];
        }
        b.filter.x(11, 0) = 12345.6;  // the reference's own ambiguity
    }
};

TEST_F(PppCoasting, AppliesWithinTwoCyclesAndNeedsFour) {
    struct Case {
        double off;  // added to slots 0 and 1
        bool ok;
        uint32_t resolved;
    } cases[] = {{2.0, true, 0b111111}, {2.0001, false, 0b111100}};
    for (auto const& c : cases) {
        pppTask::Bootstrapping t{79};
        t.assign(b);
        t.filter.x(9, 0) += c.off;
        t.filter.x(10, 0) -= c.off;
        EXPECT_EQ(coast.applyL1(set, t), c.ok) << c.off;  // 2.0001: only slots 3, 4, 5 are constrained
        EXPECT_EQ(t.resolved[0].satellites, c.resolved);
    }
}

TEST_F(PppCoasting, ReReferencesTheStoredIntegers) {
    // This epoch's reference is slot 4 (satellite 5); the set was stored against satellite 3.
    b.reference[0] = {4, 13};
    for (int k = 0; k < kSats; ++k) {
        b.filter.x(9 + k, 0) = n1[k] - n1[4] + 0.05;
    }
    b.filter.x(13, 0) = -777.0;
    ASSERT_TRUE(coast.applyL1(set, b));
    for (int k = 0; k < kSats; ++k) {
        if (k != 4) {
            EXPECT_NEAR(b.filter.x(9 + k, 0), n1[k] - n1[4], 0.01) << k;
        }
    }
    EXPECT_EQ(b.filter.x(13, 0), -777.0);
    EXPECT_TRUE(b.resolved[0].hasSlot(4));
}

TEST_F(PppCoasting, StoreKeepsTheBetterSet) {
    ASSERT_TRUE(run());
    const double score = res.storedSets[0].score;
    // An accepted fix whose references all differ confirms the stored set.
    res.trial.reference[0] = {4, 13};
    res.trial.resolved[0] = {0, 9, 0};
    for (int s = 1; s < 4; ++s) {
        res.trial.reference[s] = {};
    }
    EXPECT_TRUE(res.coasting(floatFilter, true, true, 0));
    EXPECT_NEAR(res.storedSets[0].score, score + 1.0, 1e-12);
    EXPECT_EQ(res.storedSets[0].systems[0].reference, 2);
    // The first epoch of a new solution empties the store.
    res.reset();
    EXPECT_EQ(res.storedSetCount, 0);
    EXPECT_FALSE(res.coasting(floatFilter, false, false, 0));
}

}  // namespace
