#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ztk/main/ztk/task/ByMeasurement/processor/MelbourneWoubbenaProcessor.h"

namespace {

using mm::Residuals;
using Averaging = MelbourneWoubbenaProcessor::SystemProcessorAveraging;

constexpr unsigned short kFlags = Residuals::MEASURED | Residuals::COMBINED;

// GPS and GLONASS imposed on three bands, eight satellites each at 40 degrees with integer corrections.
struct PppMelbourneWoubbena : ::testing::Test {
    mm::MeasurementManager manager;
    std::unique_ptr<MelbourneWoubbenaProcessor> mw;

    PppMelbourneWoubbena() {
        for (int s = 0; s < 2; ++s) {
            manager.impose(static_cast<types::System>(s), s == 0 ? 20 : 15,
                           mm::MeasurementManager::FrequencySet(0x3F), types::CODE_AND_PHASE,
                           mm::MeasurementManager::CorrectionSet(types::Correction::IMPOSED),
                           mm::MeasurementManager::CombinationSet(types::Combination::IMPOSED));
            mm::SystemData& d = *manager.system[s];
            for (int k = 0; k < 8; ++k) {
                d.satellites.assign(k, k + 1);
                d.satellites.satellites[k].elevation = 40.0 * 0.017453292519943295;
                d.corrections->integerCorrectionFlags[k] = 0xFF;
            }
            d.corrections->integerCorrectionSummary = 0xFF;
        }
        mw = std::make_unique<MelbourneWoubbenaProcessor>(manager);
        for (int s = 0; s < 2; ++s) {
            mw->averaging(s)->maxReferenceTries = 5;
        }
    }

    mm::InterfaceCombinations2& wl(int s = 0) { return *mw->wideLane(s); }
    Averaging& avg(int s = 0) { return *mw->averaging(s); }

    // One epoch of wide-lane values given in cycles (NaN: no measurement) with sigma in cycles.
    bool epoch(std::vector<double> const& cycles, double sigma = 0.05, int s = 0, bool extra = false) {
        mm::InterfaceCombinations2& I = extra ? *mw->extraWideLane(s) : wl(s);
        I.residuals.clear();
        I.residuals.flags.assign(kFlags);
        for (int i = 0; i < static_cast<int>(cycles.size()); ++i) {
            if (!std::isnan(cycles[i])) {
                const double l = I.length.at(i);
                I.residuals.add(i, cycles[i] * l, sigma * l, kFlags);
            }
        }
        Averaging& a = avg(s);
        return extra ? a.processSatDiff(I, a.averagedEWL, a.fixedEWL, a.epochsEWL, true)
                     : a.processSatDiff(I, a.averagedWL, a.fixedWL, a.epochsWL, false);
    }
};

TEST_F(PppMelbourneWoubbena, RunningMeanVarianceAndWindow) {
    ASSERT_NE(mw->extraWideLane(0), nullptr);
    Averaging& a = avg();
    a.varianceScale = 1600.0;  // window of 3 epochs
    const double ys[] = {0.30, 0.40, 0.20, 0.50};
    double mean = 0, var = 0;
    for (int k = 0; k < 4; ++k) {
        epoch({ys[k]});
        const int n = std::min(k + 1, 3);
        if (k == 0) {
            mean = ys[0];
            var = 4 * 0.05 * 0.05;
        } else {
            const double d = ys[k] - mean;
            mean += d / n;
            var += (d * d - var) / n;
        }
        EXPECT_EQ(a.epochsWL[0], n);
        EXPECT_NEAR(a.averagedWL.value[0], mean, 1e-12) << k;
        EXPECT_NEAR(a.averagedWL.sigma[0], var, 1e-12) << k;
        EXPECT_EQ(a.averagedWL.status[0], kFlags | Residuals::WIDE_LANE_PHASE);
        // The candidate carries the variance of the mean.
        EXPECT_NEAR(a.candidates.sigma[0], var / (n * 1600.0), 1e-15);
    }
    // The interface's residuals were turned into cycles in place.
    EXPECT_NEAR(wl().residuals.value[0], 0.50, 1e-12);
    // A missing value or a bias reset restarts the slot.
    epoch({NAN});
    EXPECT_EQ(a.epochsWL[0], 0);
    EXPECT_EQ(a.averagedWL.status[0], 0);
    EXPECT_EQ(a.averagedWL.valid.count, 0);
}

TEST_F(PppMelbourneWoubbena, JumpsBeyondFiveSigma) {
    // var after two equal values stays (2 sigma)^2 / 2 = 0.005: 5 sigma is sqrt(25 * 0.005).
    struct Case {
        double jump;
        bool extra;
        bool kept;
    } cases[] = {{std::sqrt(25 * 0.005) * (1 - 1e-9), false, true},
                 {std::sqrt(25 * 0.005) * (1 + 1e-6), false, false},
                 {std::sqrt(25 * 0.005) * (1 + 1e-6), true, false}};
    for (auto const& c : cases) {
        Averaging& a = avg();
        a.clear();
        mm::Satellite& sat = manager.system[0]->satellites.satellites[0];
        sat.extStatus.clear();
        auto& m = manager.system[0]->bands[0]->collection[0].measurements[0];
        m.flags = 0;
        epoch({1.0}, 0.05, 0, c.extra);
        epoch({1.0}, 0.05, 0, c.extra);
        epoch({1.0 + c.jump}, 0.05, 0, c.extra);
        int* N = c.extra ? a.epochsEWL : a.epochsWL;
        EXPECT_EQ(N[0], c.kept ? 3 : 0) << c.jump;
        // Only a wide-lane jump marks the satellite and its measurements anomalous.
        const bool marked = !c.kept && !c.extra;
        EXPECT_EQ(sat.extStatus.word() & 1u, marked ? 1u : 0u) << c.jump << c.extra;
        EXPECT_EQ((m.flags & mm::Measurement::ANOMALOUS) != 0, marked);
    }
}

TEST_F(PppMelbourneWoubbena, FixesSingleDifferencesAgainstTheBestReference) {
    Averaging& a = avg();
    // Common offset 0.3 cycles; slot 2 sits between integers, slot 5 is not averaged this epoch.
    const std::vector<double> ys = {4.30, -2.71, 7.80, 0.33, 12.28};
    for (int k = 0; k < 30; ++k) {
        EXPECT_TRUE(epoch(ys, 0.02));
    }
    ASSERT_EQ(a.candidates.valid.count, 5);
    Residuals const& F = a.fixedWL;
    ASSERT_GE(F.valid.count, 4);
    const int r = a.referenceSlot;
    EXPECT_EQ(F.valid[0], r);
    EXPECT_EQ(F.status[r], kFlags | Residuals::REFERENCE | Residuals::FIXED);
    EXPECT_NEAR(a.referenceFraction, ys[r] - std::round(ys[r]), 1e-9);
    EXPECT_EQ(F.flags.word(), kFlags);
    // Standard representation: the reference's mean plus the integer difference.
    for (int i : {0, 1, 3, 4}) {
        if (i == r) {
            continue;
        }
        EXPECT_TRUE(F.status[i] & Residuals::FIXED) << i;
        EXPECT_NEAR(F.value[i] - F.value[r], std::round(ys[i] - ys[r]), 1e-9) << i;
    }
    EXPECT_FALSE(F.status[2] & Residuals::FIXED);

    // Below the elevation mask a satellite is averaged but never a candidate.
    manager.system[0]->satellites.satellites[4].elevation = 9.9 * 0.017453292519943295;
    epoch(ys, 0.02);
    EXPECT_EQ(a.candidates.valid.count, 4);
    EXPECT_EQ(a.averagedWL.valid.count, 5);
    EXPECT_FALSE(a.fixedWL.status[4] & Residuals::FIXED);
}

TEST_F(PppMelbourneWoubbena, EmptyOrDisabledFixing) {
    Averaging& a = avg();
    // One candidate: the trial holds only the reference, its criterion 0 is never taken.
    for (int k = 0; k < 5; ++k) {
        EXPECT_FALSE(epoch({3.1}));
    }
    EXPECT_EQ(a.fixedWL.valid.count, 0);

    for (int k = 0; k < 20; ++k) {
        epoch({3.1, 5.1, -1.9});
    }
    EXPECT_EQ(a.fixedWL.valid.count, 3);
    // Without integer corrections the fixed set stays as it was, and the satellites are marked.
    manager.system[0]->corrections->integerCorrectionSummary = 0;
    manager.system[0]->corrections->integerCorrectionFlags[1] = 0;
    EXPECT_FALSE(epoch({3.1, 5.1, -1.9}));
    EXPECT_EQ(a.fixedWL.valid.count, 3);
    EXPECT_EQ(manager.system[0]->satellites.satellites[1].extStatus.word() & 4u, 4u);
    manager.system[0]->corrections->integerCorrectionSummary = 0xFF;
    manager.system[0]->corrections->integerCorrectionFlags[1] = 0xFF;
    // No tries left: the fixed set is cleared every epoch.
    a.maxReferenceTries = 0;
    EXPECT_FALSE(epoch({3.1, 5.1, -1.9}));
    EXPECT_EQ(a.fixedWL.valid.count, 0);
    EXPECT_EQ(a.fixedWL.status[0], 0);
    // The tries are lowered to the slot count and stay there.
    a.maxReferenceTries = 50;
    epoch({3.1, 5.1, -1.9});
    EXPECT_EQ(a.maxReferenceTries, 20);
}

TEST_F(PppMelbourneWoubbena, GlonassChannelWavelength) {
    mm::SystemData& d = *manager.system[1];
    d.satellites.channel[3] = -7;
    d.satellites.channel[4] = 6;
    mw->updateWavelength();
    const mm::WaveLength w = manager.waveLength(types::GLONASS, types::Combination::MELBOURNE_WUEBBENA, 0, 1);
    ASSERT_GT(w.step, 0.0);
    mm::InterfaceCombinations2& I = wl(1);
    I.residuals.clear();
    I.residuals.flags.assign(kFlags);
    I.residuals.add(3, 10.0, 0.1, kFlags);
    I.residuals.add(4, 10.0, 0.1, kFlags);
    avg(1).processSatDiff(I, avg(1).averagedWL, avg(1).fixedWL, avg(1).epochsWL, false);
    EXPECT_NEAR(avg(1).averagedWL.value[3], 10.0 * (1 - 7 * w.step) / w.value, 1e-12);
    EXPECT_NEAR(avg(1).averagedWL.value[4], 10.0 * (1 + 6 * w.step) / w.value, 1e-12);
}

TEST_F(PppMelbourneWoubbena, ProcessBuildsBothPairsAndStoresTheExtraWideLane) {
    mm::SystemData& d = *manager.system[0];
    for (int k = 0; k < 3; ++k) {
        d.satellites.satellites[k].status = mm::Satellite::POSITION_SET;
        for (int b = 0; b < 3; ++b) {
            for (auto& col : d.bands[b]->collection) {
                mm::Measurement& m = col.measurements[k];
                m.code = 2.2e7 + 3.0 * b + k;
                m.phase = 2.2e7 - 1.5 * b + 0.1 * k;
                m.snr = 45;
                m.flags = mm::Measurement::HAS_CODE | mm::Measurement::HAS_PHASE | mm::Measurement::HAS_SNR;
            }
        }
    }
    // Move each extra-wide-lane value onto an integer through the third band's phase (the value is linear in
    // it).
    mm::InterfaceCombinations2& ewl = *mw->extraWideLane(0);
    auto cycles = [&](int k) {
        ewl.makeResiduals();
        return ewl.residuals.value[k] / ewl.length.at(k);
    };
    for (int k = 0; k < 3; ++k) {
        double& phase = d.bands[2]->collection[0].measurements[k].phase;
        const double y0 = cycles(k);
        phase += 1.0;
        const double slope = cycles(k) - y0;
        phase += (std::round(y0) - y0) / slope - 1.0;
    }
    mm::Ambiguities const* stored =
        d.corrections->combinationAmbiguities[types::Combination::MELBOURNE_WUEBBENA];
    mm::Ambiguities const* fixed =
        d.corrections->combinationIntegerAmbiguities[types::Combination::MELBOURNE_WUEBBENA];
    ASSERT_NE(stored, nullptr);
    ASSERT_NE(fixed, nullptr);
    Averaging& a = avg();
    for (int e = 0; e < 10; ++e) {  // the builder's sigma is about 0.7 cycle
        mw->process();
    }
    ASSERT_EQ(a.averagedWL.valid.count, 3);
    ASSERT_EQ(a.averagedEWL.valid.count, 3);
    ASSERT_EQ(a.fixedEWL.valid.count, 3);
    for (int k = 0; k < 3; ++k) {
        // The mean is the builder's value in cycles of the pair's wavelength.
        EXPECT_NEAR(a.averagedWL.value[k], wl().residuals.value[k], 1e-9);
        EXPECT_EQ(stored->residuals.value[k], a.averagedEWL.value[k]);
        EXPECT_EQ(stored->residuals.status[k], a.averagedEWL.status[k]);
        EXPECT_EQ(fixed->residuals.value[k], a.fixedEWL.value[k]);
    }
    // An epoch whose extra-wide lane fixes nothing leaves the stored sets empty.
    a.maxReferenceTries = 0;
    mw->process();
    EXPECT_EQ(stored->residuals.valid.count, 0);
    EXPECT_EQ(fixed->residuals.valid.count, 0);
    EXPECT_NE(mw->wideLane(0)->length.value, mw->extraWideLane(0)->length.value);
}

}  // namespace
