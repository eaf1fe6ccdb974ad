/*
 * Checks the processors that form and filter the geometry-free phase, the difference of two bands'
 * carrier phases, on a small hand-built GPS constellation. The tests write phases straight into
 * the manager's measurements, so the expected results follow from closed formulas. One group
 * drives the smoothing filter epoch by epoch through process(), looking at arcs, gains and jump
 * detection. The other fills wide-lane integers and float ambiguities, lets estimate() turn them
 * into ionosphere values and then has restore() turn those back into ambiguities, so estimate()
 * must come first unless service values stand in.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ztk/main/ztk/task/ByMeasurement/processor/GeometryFreeProcessor.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/MelbourneWoubbenaProcessor.h"

namespace {

using mm::Residuals;

// GPS on three bands with six satellites whose geometry-free phase the test sets directly.
struct PppGeometryFree : ::testing::Test {
    // Declaration order matters: gfIf holds a raw pointer to mw, and both work on manager. Members
    // are destroyed in reverse order, so each one outlives its users.
    mm::MeasurementManager manager;
    std::unique_ptr<MelbourneWoubbenaProcessor> mw;
    std::unique_ptr<GeometryFreeProcessor> gf;
    std::unique_ptr<GeometryFreeProcessor_IF> gfIf;

    PppGeometryFree() {
        // The service ionosphere is imposed on top of the default corrections because a later test
        // fills corrections->serviceIonosphere.
        manager.impose(types::GPS, 20, mm::MeasurementManager::FrequencySet(0x3F), types::CODE_AND_PHASE,
                       mm::MeasurementManager::CorrectionSet(types::Correction::IMPOSED |
                                                             1u << types::Correction::SERVICE_IONOSPHERE),
                       mm::MeasurementManager::CombinationSet(types::Combination::IMPOSED));
        mm::SystemData& d = *manager.system[0];
        for (int k = 0; k < 6; ++k) {
            d.satellites.assign(k, k + 1);
            d.satellites.satellites[k].status = mm::Satellite::POSITION_SET;
        }
        mw = std::make_unique<MelbourneWoubbenaProcessor>(manager);
        gf = std::make_unique<GeometryFreeProcessor>(manager);
        gfIf = std::make_unique<GeometryFreeProcessor_IF>(manager, mw.get());
    }

    mm::SystemData& sys() { return *manager.system[0]; }

    // Geometry-free phase of slot k in metres; NaN removes the phase.
    void setGeometryFree(int k, double y) {
        mm::Measurement& A = sys().bands[0]->collection[0].measurements[k];
        mm::Measurement& B = sys().bands[1]->collection[1].measurements[k];
        // Removing a phase only clears the flags; the stored phase stays a finite 2.0e7, so a
        // processor has to go by the flags and not by the value.
        const uint32_t fl = std::isnan(y) ? 0u
                                          : mm::Measurement::HAS_PHASE | mm::Measurement::HAS_SNR |
                                                mm::Measurement::INTEGER_PHASE_BIAS;
        A.flags = B.flags = fl;
        A.snr = B.snr = 45;
        A.phase = 2.0e7 + (std::isnan(y) ? 0.0 : y);
        B.phase = 2.0e7;
    }
};

TEST_F(PppGeometryFree, JumpAfterTheThirdEpochIsAnAnomaly) {
    // The level is constant before the jump, so the filter predicts exactly 0.5 and the innovation
    // equals the jump. The cases bracket a limit of 0.06 m on its absolute value, and show that an
    // arc's third epoch is not yet tested.
    struct Case {
        int jumpEpoch;  // 1-based epoch of the arc
        double jump;
        bool anomaly;
    } cases[] = {{4, 0.0601, true}, {3, 0.0601, false}, {4, 0.0599, false}, {10, -0.0601, true}};
    for (auto const& c : cases) {
        GeometryFreeProcessor::SystemProcessorFiltering& f = *gf->filters[0];
        // Both the filter and the satellite's status are cleared, otherwise the arc and the mark
        // of the preceding case would leak into this one.
        f.clear();
        sys().satellites.satellites[0].extStatus.clear();
        for (int n = 1; n <= c.jumpEpoch; ++n) {
            setGeometryFree(0, 0.5 + (n == c.jumpEpoch ? c.jump : 0.0));
            EXPECT_TRUE(gf->process());
        }
        const bool marked = (sys().satellites.satellites[0].extStatus.word() & 16u) != 0;
        EXPECT_EQ(marked, c.anomaly) << c.jumpEpoch << " " << c.jump;
        // An anomaly ends the arc, so the count returns to 0 and the smoothed value is withdrawn;
        // without one the jump epoch is counted like the others.
        EXPECT_EQ(f.counts[0], c.anomaly ? 0 : c.jumpEpoch);
        EXPECT_EQ(f.smoothed.status[0] != 0, !c.anomaly);
        EXPECT_EQ((sys().bands[0]->collection[0].measurements[0].flags & mm::Measurement::ANOMALOUS) != 0,
                  c.anomaly);
    }
}

TEST_F(PppGeometryFree, GrowingMemoryGainsCapAtFifteen) {
    GeometryFreeProcessor::SystemProcessorFiltering& f = *gf->filters[0];
    // A slow ramp with a little noise, followed by the textbook growing-memory predictor.
    double s = 0, rate = 0;
    for (int n = 1; n <= 25; ++n) {
        setGeometryFree(2, 0.3 + 0.002 * n + 0.004 * std::sin(1.7 * n));
        gf->process();
        // Near 2e7 m a double resolves only about 4e-9 m, so the value passed in would miss the
        // 1e-12 tolerance below; the reference filter must use the rounded difference.
        const double y = gf->interfaces[0]->residuals.value[2];  // as formed from the phases
        if (n == 1) {
            s = y;
        } else {
            const int m = std::min(n, 15);
            const double p = s + rate, delta = y - p;
            // At m = 2 the position gain is 6/6 = 1, so s lands on y. At the cap of 15 it is
            // 58/240, about 0.242, and the rate gain is 6/240 = 0.025, of which a tenth is
            // applied.
            s = p + (4.0 * m - 2.0) / (m * (m + 1.0)) * delta;
            rate += 6.0 / (m * (m + 1.0)) * delta / 10.0;
        }
        EXPECT_NEAR(f.smoothed.value[2], s, 1e-12) << n;
        EXPECT_NEAR(f.rates[2], rate, 1e-14) << n;
        EXPECT_EQ(f.counts[2], std::min(n, 15));
    }
    ASSERT_EQ(f.smoothed.valid.count, 1);
    // A satellite that lost its phase starts a new arc (while another one keeps the set alive).
    setGeometryFree(2, NAN);
    setGeometryFree(3, 0.1);
    gf->process();
    EXPECT_EQ(f.counts[2], 0);
    EXPECT_EQ(f.smoothed.status[2], 0);
}

struct PppGeometryFreeIF : PppGeometryFree {
    // Fixed wide-lane integers, ionosphere-free float ambiguities (m) and geometry-free phases of slots 0..4.
    std::vector<double> N = {12, -3, 7, 0, 5};
    std::vector<double> B = {0.31, -1.42, 2.05, 0.77, -0.12};
    std::vector<double> sigmaB = {0.05, 0.02, 0.2, 0.2000001, 0.04};
    std::vector<double> y = {0.8, 1.1, -0.4, 0.25, 0.6};

    // Supplies all inputs of estimate(), which needs no process() call before it. Slot 1 is the
    // wide-lane reference and also has the smallest float sigma, so both references fall on the
    // same satellite.
    void fill() {
        Residuals& wl = mw->averaging(0)->fixedWL;
        wl.clear();
        wl.flags.assign(0x5);
        Residuals& fl = sys().corrections->ambiguities[0]->residuals;
        fl.clear();
        for (int k = 0; k < 5; ++k) {
            wl.add(k, N[k], 0.01, 0x5 | Residuals::FIXED | (k == 1 ? Residuals::REFERENCE : 0));
            fl.add(k, B[k], sigmaB[k], Residuals::WIDE_LANE_PHASE);
            setGeometryFree(k, y[k]);
        }
    }
    double a() const { return gfIf->filters[0]->a; }
    double lambda2() { return sys().bands[1]->waveLength.value; }
};

TEST_F(PppGeometryFreeIF, EstimateAndRestoreInvertEachOther) {
    fill();
    const long t0 = 3600000;
    ASSERT_TRUE(gfIf->estimate(t0, 0.0005, false));
    mm::BasicCorrections const& est = gfIf->getIonoEstimates(types::GPS);
    EXPECT_EQ(est.time, t0);
    EXPECT_EQ(est.residuals.flags.word(), Residuals::AMBIGUITY_FREE);
    // The float ambiguity B still contains the wide-lane part h * N. Removing it and scaling by K
    // gives the ambiguity share of the geometry-free phase, and what remains of y is the
    // ionosphere value.
    const double K = (1 - a() * a()) / a(), h = lambda2() / (a() - 1);
    // The float sigma bound is inclusive: 0.2 is used, 0.2000001 is not.
    for (int k : {0, 1, 2, 4}) {
        ASSERT_EQ(est.residuals.status[k], Residuals::AMBIGUITY_FREE) << k;
        EXPECT_NEAR(est.residuals.value[k], y[k] - K * (B[k] - h * N[k]), 1e-8) << k;  // phases near 2e7 m
    }
    EXPECT_EQ(est.residuals.status[3], 0);
    EXPECT_EQ(est.residuals.sigma[3], Residuals::NOT_FORMED_SIGMA);
    EXPECT_EQ(est.residuals.valid.count, 4);
    // Equal to -K * h * N[1]: added to an estimate, it replaces N[k] by the difference N[k] -
    // N[1].
    EXPECT_NEAR(sys().referenceTerm, K * lambda2() * (-1 / (a() - 1)) * N[1], 1e-9);

    // Restore three minutes later: the ionosphere-free ambiguities come back as single differences to the
    // most precise satellite (slot 1), which counts neither in the count nor in the quality.
    int count = 0;
    double quality = 1000.0;
    ASSERT_TRUE(gfIf->restore(t0 + 180000, count, quality));
    Residuals const& ifa = gfIf->IFAmbiguities(types::GPS);
    const int r = gfIf->filters[0]->referenceSlot;
    EXPECT_EQ(r, 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(ifa.valid.count, 4);
    EXPECT_EQ(ifa.valid[0], 1);
    EXPECT_EQ(ifa.status[1], 1 | Residuals::REFERENCE);
    for (int k : {0, 2, 4}) {
        // For slot 0 this is 0.31 + 1.42 = 1.73 m. The phases have not changed since the estimate,
        // so their rounding cancels and the tolerance can be tighter than above.
        EXPECT_NEAR(ifa.value[k], B[k] - B[1], 1e-9) << k;
        EXPECT_EQ(ifa.status[k], 1 | Residuals::FIXED);
    }
    double W = 0, wmin = 1e300;
    for (int k : {0, 1, 2, 4}) {
        W += gfIf->filters[0]->weights[k];
    }
    for (int k : {0, 2, 4}) {
        const double w = gfIf->filters[0]->weights[k];
        // The weight left to a satellite once an offset common to all is eliminated: w = 100 out
        // of W = 500 leaves 80. W includes the reference, and the worst of the other satellites
        // sets the quality.
        wmin = std::min(wmin, w * (1 - w / W));
    }
    EXPECT_NEAR(quality, wmin, 1e-9 * wmin);
}

TEST_F(PppGeometryFreeIF, EstimatesExpireAndTheServiceIonosphereTakesOver) {
    fill();
    const long t0 = 86300000;  // the restore crosses midnight
    ASSERT_TRUE(gfIf->estimate(t0, 0.0, false));
    int count = 0;
    double quality = 1000.0;
    // The time word wraps to 80001, yet the age must come out as 180001 ms, one past the limit
    // that the test above still accepts. The expired estimates are dropped, hence the new
    // estimate() before each later attempt.
    EXPECT_FALSE(gfIf->restore((t0 + 180001) % 86400000, count, quality));
    EXPECT_EQ(gfIf->getIonoEstimates(types::GPS).residuals.valid.count, 0);
    // The same across the end of a week of epoch time words.
    const long week = 7 * 86400000L, t1 = week - 100000;
    ASSERT_TRUE(gfIf->estimate(t1, 0.0, false));
    EXPECT_FALSE(gfIf->restore((t1 + 180001) % week, count, quality));
    ASSERT_TRUE(gfIf->estimate(t1, 0.0, false));
    EXPECT_TRUE(gfIf->restore((t1 + 170000) % week, count, quality));

    // The service lists five satellites, the own estimates four: the service's values are used.
    ASSERT_TRUE(gfIf->estimate(t0, 0.0, false));
    mm::BasicCorrections& service = *sys().corrections->serviceIonosphere;
    service.residuals.clear();
    service.time = static_cast<int>(t0);
    // Includes slot 3, which the own estimates leave out for its float sigma, so a count of 5 can
    // only come from the service.
    for (int k = 0; k < 5; ++k) {
        service.residuals.add(k, 0.1 * k, 0.01, Residuals::AMBIGUITY_FREE);
    }
    service.residuals.flags.assign(Residuals::AMBIGUITY_FREE);
    ASSERT_TRUE(gfIf->restore(t0 + 1000, count, quality));
    EXPECT_EQ(gfIf->getIonoEstimates(types::GPS).residuals.valid.count, 5);
    EXPECT_EQ(gfIf->IFAmbiguities(types::GPS).valid.count, 5);
    // With a position variance above 0.001 m^2 the float sigma is scaled by sqrt(var / 0.001).
    gfIf->reset();
    EXPECT_EQ(gfIf->getIonoEstimates(types::GPS).residuals.flags.word(), 0);
    // A variance of 0.004 gives a factor of sqrt(4) = 2, and 0.001 gives 1. The first sigma is
    // copied because the second estimate overwrites it.
    ASSERT_TRUE(gfIf->estimate(t0, 0.004, true));
    const double s1 = gfIf->getIonoEstimates(types::GPS).residuals.sigma[0];
    ASSERT_TRUE(gfIf->estimate(t0, 0.001, true));
    EXPECT_GT(s1, gfIf->getIonoEstimates(types::GPS).residuals.sigma[0]);
}

TEST_F(PppGeometryFreeIF, WithoutWideLaneNothingIsRestored) {
    // Shares the manager, and fill() provides every input, so the missing wide-lane processor
    // alone causes the refusals. The starting values of count and quality show that a failed
    // restore leaves its outputs untouched.
    GeometryFreeProcessor_IF alone(manager, nullptr);
    fill();
    int count = 0;
    double quality = 1000.0;
    EXPECT_FALSE(alone.estimate(0, 0.0, false));
    EXPECT_FALSE(alone.restore(0, count, quality));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(quality, 1000.0);
}

}  // namespace
