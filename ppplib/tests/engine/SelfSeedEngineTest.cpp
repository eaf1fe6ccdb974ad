#include <gtest/gtest.h>

#include <cmath>

#include "FloatTaskEpochs.h"
#include "ztk/main/ztk/task/PPP_SelfSeedEngine.h"

namespace {

using mm::Residuals;
using pppTask::AmbiguityGroup;
using pppTask::PPP_SelfSeedEngine;

// The float task's synthetic epochs feed the self-seed engine; the extra-wide lanes (bands 1 and 2) of the
// synthetic ambiguities are all 2 and given as fixed.
struct PppSelfSeed : FloatTaskEpochs, ::testing::Test {
    AmbiguityGroup g0{manager}, g1{manager}, g2{manager}, g3{manager};
    std::unique_ptr<PPP_SelfSeedEngine> engine;

    PppSelfSeed() {
        PPP_SelfSeedEngine::OutputConnectors out;
        out.groups[0] = &g0;
        out.groups[1] = &g1;
        out.groups[2] = &g2;
        out.groups[3] = &g3;
        engine = std::make_unique<PPP_SelfSeedEngine>(manager, PPP_SelfSeedEngine::InputConnectors{}, out,
                                                      mw.get());
        engine->kinematic = false;
        fixExtraWideLanes(8, 6);
    }
    void fixExtraWideLanes(int gps, int gal) {
        for (int i = 0; i < 2; ++i) {
            Residuals& q = mw->averaging(i == 0 ? 0 : 3)->fixedEWL;
            q.clear();
            for (int k = 0; k < (i == 0 ? gps : gal); ++k) {
                q.add(k, 2.0, 0.001, Residuals::FIXED);
            }
        }
    }
    bool engineStep() {
        measure();
        manager.initialize(engine->position, false);
        bool ok;
        if (epoch == 0) {
            ok = engine->initializeEpoch(clock, &truth);
        } else {
            engine->predict(1.0, Vect3d(0, 0, 0), 0.0, 0.0, nullptr);
            Vect3d p;
            double v;
            ok = engine->run(1.0, p, v);
        }
        ++epoch;
        return ok;
    }
};

TEST_F(PppSelfSeed, SeedsTheWideLanesFromTheExtraWideLanes) {
    ASSERT_TRUE(engineStep());
    EXPECT_EQ(engine->filter.size, 9 + 14);
    for (int k = 0; k < 100; ++k) {
        ASSERT_TRUE(engineStep());
    }
    const Vect3d d = engine->position - truth;
    EXPECT_LT(std::sqrt(d * d), 0.5);
    EXPECT_EQ(g0.time, 3600000 + 100 * 1000);
    EXPECT_EQ(g0.flag, 0);
    EXPECT_EQ(g0.sets[0].valid.count, 8);
    // The float wide lanes sit near the synthetic ones (2 cycles on bands 0 and 1), the reference first.
    Residuals const& J = g2.sets[0];
    ASSERT_EQ(J.valid.count, 8);
    int reference = J.valid[0];
    for (int k = 0; k < 8; ++k) {
        EXPECT_GE(manager.system[0]->satellites.satellites[reference].sinElevation,
                  manager.system[0]->satellites.satellites[k].sinElevation);
        EXPECT_NEAR(J.value[k], 2.0, 0.05) << k;
    }
    // Bootstrapped: most wide lanes fixed to 2; their ionosphere-free ambiguities V N_EWL + W N_WL agree
    // with the float ones.
    Residuals const& M = g3.sets[0];
    Residuals const& Q = g1.sets[0];
    int fixed = 0;
    for (int k = 0; k < 8; ++k) {
        if (M.status[k] & Residuals::FIXED) {
            ++fixed;
            EXPECT_NEAR(M.value[k], 2.0, 1e-3) << k;  // the reference's value plus the integer difference
            ASSERT_EQ(Q.status[k], Residuals::FIXED);
            EXPECT_NEAR(Q.value[k], g0.sets[0].value[k], 3 * g0.sets[0].sigma[k]) << k;
        }
    }
    EXPECT_GE(fixed, 5);
    EXPECT_EQ(Q.valid.count, fixed);
    EXPECT_TRUE(M.status[reference] & Residuals::REFERENCE);
}

TEST_F(PppSelfSeed, TooFewCodeMeasurementsResetTheFilter) {
    ASSERT_TRUE(engineStep());
    // 2 GPS and 2 Galileo code measurements: -5 + 2 + (2 - 1) < 0.
    for (int k = 2; k < 8; ++k) {
        present[0][k] = false;
    }
    for (int k = 2; k < 6; ++k) {
        present[1][k] = false;
    }
    EXPECT_FALSE(engineStep());
    EXPECT_EQ(engine->filter.size, 9);
    EXPECT_EQ(engine->solutionCount, 0);
    // The clock rule does not fire at exactly 149896.229 m.
    engine->filter.x(0, 0) = 149896.229;
    engine->checkMillisecondCorrection(0.0);
    EXPECT_EQ(engine->filter.x(0, 0), 149896.229);
    engine->filter.x(0, 0) = 149896.23;
    engine->checkMillisecondCorrection(0.0);
    EXPECT_NEAR(engine->filter.x(0, 0), 149896.23 - 299792.458, 1e-6);
}

TEST_F(PppSelfSeed, FewOrNoCandidates) {
    fixExtraWideLanes(1, 0);
    ASSERT_TRUE(engineStep());
    ASSERT_TRUE(engineStep());
    // One GPS candidate: not bootstrapped, group 3 equals group 2; none for Galileo: empty lists.
    EXPECT_EQ(g2.sets[0].valid.count, 1);
    EXPECT_EQ(g3.sets[0].valid.count, 1);
    EXPECT_EQ(g3.sets[0].value[0], g2.sets[0].value[0]);
    EXPECT_FALSE(g3.sets[0].status[0] & Residuals::FIXED);
    EXPECT_EQ(g2.sets[3].valid.count, 0);
    EXPECT_EQ(g3.sets[3].valid.count, 0);
    EXPECT_EQ(g1.sets[3].valid.count, 0);
    EXPECT_EQ(pppTask::getExcluded(types::GPS).count, 0);
}

}  // namespace
