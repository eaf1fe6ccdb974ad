#include <gtest/gtest.h>

#include <cmath>

#include "core/EngineTables.h"
#include "core/RmsModel.h"
#include "core/tests/EpochDataFixture.h"

using namespace epoch_fixture;

TEST(RmsModel, MultipathAveraging) {
    RtkRmsManager::MultipathAveragingCoeff m;
    m.sum = 7.0;
    m.accum = 3.0;
    EXPECT_EQ(m.update(123.0, 0.9, 1), 1.0);  // a new hold restarts the sums
    EXPECT_EQ(m.sum, 1.0);
    EXPECT_EQ(m.accum, 0.0);

    const double tau = 0.9, d = std::exp(-10.0 / 50.0);
    const double sum = 1.0 + d * tau;  // accum d / tau, times rho^2 = tau^2
    EXPECT_NEAR(m.update(10.0, tau, 2), 1.0 + 2.0 * sum * (1.0 - tau * tau) / (1.0 - tau * tau * tau), 1e-12);

    RtkRmsManager::MultipathAveragingCoeff still;
    still.update(0.0, 1.0, 1);
    EXPECT_NEAR(still.update(0.0, 1.0, 2), 1.0 + 2.0 * 2.0 / 2.5, 1e-12);
}

TEST(RmsModel, FloatModelKeepsItsCovariancesSymmetric) {
    RtkRmsManager::FloatRMSModel f;
    f.initialize(4.0);
    EXPECT_EQ(f.P[0][1], -4.0);
    EXPECT_EQ(f.E[1][1], 4.0001);
    EXPECT_EQ(f.E[0][0] / f.P[0][0], 1.0);

    f.predict(0.5, true);
    EXPECT_DOUBLE_EQ(f.P[0][0], 4.000001);
    EXPECT_DOUBLE_EQ(f.P[0][1], -8.0);
    EXPECT_DOUBLE_EQ(f.P[1][1], 4.0001 * 4.0);

    const double before = f.P[0][0];
    f.seed(1.0 / 0.01);  // a position prior of 0.1 m
    EXPECT_LT(f.P[0][0], before);
    EXPECT_DOUBLE_EQ(f.E[0][1], f.E[1][0]);

    RtkRmsManager::FloatRMSModel g;  // a float solution of 0.1 m
    g.initialize(0.01);
    for (int i = 0; i < 20; ++i) {
        g.predict(0.999, i % 2 == 0);
        g.update(1.0, i % 2 == 0);
        EXPECT_DOUBLE_EQ(g.E[0][1], g.E[1][0]);
        EXPECT_GT(g.E[0][0], 0.0) << i;
        EXPECT_GT(g.P[0][0], 0.0) << i;
        EXPECT_TRUE(std::isfinite(g.X[1][1]));
    }
}

TEST(RmsModel, AverageZenithRmsOverTheFrequenciesInUse) {
    auto e = makeEpochData();
    RtkRmsManager m(*e);
    RtkRmsManager::RmsData d;
    double range = 0.0, phase = 0.0;

    // Nothing in use: the settings' first weights, and the phase of GPS's first wide lane.
    m.getAverageZenithRms(range, phase, d);
    EXPECT_DOUBLE_EQ(range, 3.0);
    EXPECT_NEAR(phase, 0.05 * ENGINE::kLightSpeed / ENGINE::kFreq0[0][3], 1e-12);

    // Civil signals on every band: the mean of the twelve bands' zenith errors.
    Vect3d pos(6378137.0, 0.0, 0.0);
    e->init(pos, false);
    m.getAverageZenithRms(range, phase, d);
    double mean = 0.0;
    for (int s = 0; s < 4; ++s)
        for (int t = 0; t < 3; ++t)
            mean += 0.05 * ENGINE::kLightSpeed / ENGINE::kFreq0[s][t] / 12.0;
    EXPECT_DOUBLE_EQ(range, 3.0);
    EXPECT_NEAR(phase, mean, 1e-12);

    // Float with several frequencies: the share of channels on the second band moves the phase
    // error towards that of the ionosphere-free combination.
    FreqData& l1 = e->freq(TYPES::GPS, TYPES::L1);
    FreqData& l2 = e->freq(TYPES::GPS, TYPES::L2);
    std::vector<int> ch;
    for (int i = 0; i < 4; ++i)
        ch.push_back(epochSat(*e, TYPES::GPS, i + 1));
    setUsed(l1, ch, 2);
    d.multiFreq = 1;
    d.status = 3;
    auto withSecond = [&](int n) {
        setUsed(l2, std::vector<int>(ch.begin(), ch.begin() + n), 2);
        double r = 0.0, p = 0.0;
        m.getAverageZenithRms(r, p, d);
        return p;
    };
    const double none = withSecond(0), half = withSecond(2), all = withSecond(4);
    EXPECT_NEAR(none, mean, 1e-12);
    EXPECT_GT(all, none);
    EXPECT_NEAR(half, (none + all) / 2.0, 1e-12);

    // Not in the extended task, nor for a code solution.
    d.status = 2;
    EXPECT_NEAR(withSecond(4), mean, 1e-12);
}
