#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "ztk/main/ztk/task/AmbiguityEstimation/PPPAzFilter.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/MelbourneWoubbenaProcessor.h"

namespace {

constexpr double kPi = 3.141592653589793;

TEST(PppAzimuthSmoother, InitialisationGainsAndWrap) {
    PPPAzFilter f;
    Vect3d south(0, -1, 0);
    EXPECT_EQ(f.smAngle(south, 0.05, 1.0f), 1.0);  // the first call initialises and returns the speed
    EXPECT_NEAR(f.getSmAz(), 1.5 * kPi, 1e-15);
    // First update: all sums 0, k = 0; second: k = 1, the measurement whole; later part of the way.
    Vect3d v(std::cos(1.6 * kPi), std::sin(1.6 * kPi), 0);
    EXPECT_NEAR(f.smAngle(v, 0.05, 1.0f), 1.5 * kPi, 1e-12);
    EXPECT_NEAR(f.smAngle(v, 0.05, 1.0f), 1.6 * kPi, 1e-12);
    Vect3d w(std::cos(1.7 * kPi), std::sin(1.7 * kPi), 0);
    const double a = f.smAngle(w, 0.05, 1.0f);
    EXPECT_GT(a, 1.6 * kPi);
    EXPECT_LT(a, 1.7 * kPi);
    EXPECT_NEAR(f.getSmAzSigma(), 0.05 / f.getSmVel(), 1e-15);

    // 0.1 measured against 2 pi - 0.1 is a change of +0.2 (wrapped once): the second update takes it whole.
    PPPAzFilter g;
    g.init(1.0, 0.0);
    g.smAngle(1.0, 1.0f, 1.0f, 2 * kPi - 0.1);
    g.smAngle(1.0, 1.0f, 1.0f, 0.1);  // k = 0
    g.smAngle(1.0, 1.0f, 1.0f, 0.1);  // k = 1
    EXPECT_NEAR(g.getSmAz(), 0.1, 1e-9);
    g.smoothedSpeed = 0.1;
    EXPECT_EQ(g.getSmAzSigma(), 100000.0);
}

TEST(PppAzimuthSmoother, SpeedMemoryStopAndHold) {
    PPPAzFilter f;
    Vect3d v(0.5, 0, 0);
    f.smAngle(v, 0.01, 0.1f);
    for (int k = 0; k < 60; ++k) {
        f.smAngle(v, 0.01, 0.1f);
    }
    const double cap = 5.0 / static_cast<double>(0.1f);
    EXPECT_EQ(f.memoryCount, cap);  // capped at speedMemory / interval
    Vect3d jump(3.0, 0, 0);
    f.smAngle(jump, 0.01, 0.1f);
    EXPECT_NEAR(f.memoryCount, cap / 7.0, 1e-12);
    f.speedMemory = 0.1;  // a cap below 2 wins over the floor
    f.smVel(0.5, 0.01);
    EXPECT_NEAR(f.memoryCount, 1.0, 1e-6);

    // A detected stop holds the azimuth for L = 6 / (dt sigma) = 96 calls; the 97th goes on to the stop test.
    PPPAzFilter h;
    Vect3d east(0, 1.0, 0);
    h.smAngle(east, 0.0625, 1.0f);
    h.moving = true;
    h.speedEstimate = 0.0;
    h.speedChange = 0.0;
    Vect3d slow(0.01, 0.0, 0);
    int frozen = 0;
    for (int k = 0; k < 97; ++k) {
        h.smAngle(slow, 0.0625, 1.0f);
        frozen += h.holding ? 1 : 0;
    }
    EXPECT_EQ(frozen, 96);
    EXPECT_FALSE(h.holding);
    EXPECT_TRUE(h.stopped);
}

struct PppZeroDiff : ::testing::Test {
    mm::MeasurementManager manager;
    std::unique_ptr<MelbourneWoubbenaProcessor> mw;
    mm::InterfaceCombinations2* I = nullptr;

    PppZeroDiff() {
        manager.impose(types::GPS, 20, mm::MeasurementManager::FrequencySet(0x3F), types::CODE_AND_PHASE,
                       mm::MeasurementManager::CorrectionSet(types::Correction::IMPOSED),
                       mm::MeasurementManager::CombinationSet(types::Combination::IMPOSED));
        mm::SystemData& d = *manager.system[0];
        for (int k = 0; k < 6; ++k) {
            d.satellites.assign(k, k + 1);
            d.satellites.satellites[k].status = mm::Satellite::POSITION_SET;
            d.corrections->integerCorrectionFlags[k] = 0xFF;
        }
        d.corrections->integerCorrectionSummary = 0xFF;
        mw = std::make_unique<MelbourneWoubbenaProcessor>(manager);
        I = mw->wideLane(0);
    }
    // Wide-lane values in cycles straight into the interface through a builder of the test's own.
    static inline double values[20];
    static inline double sigmas[20];
    static inline int count = 0;
    static void builder(mm::Residuals& r, mm::SystemData const&, mm::policy::FrequencyAccess<2> const&,
                        mm::MeasurementParameters**) {
        r.clear();
        r.flags.assign(0x5);
        for (int k = 0; k < count; ++k) {
            r.add(k, values[k], sigmas[k], 0x5);
        }
        if (count == 0) {
            r.flags.clear();
        }
    }
    void set(std::initializer_list<double> cyclesList, double sigma = 0.05) {
        count = 0;
        for (double c : cyclesList) {
            values[count] = c * I->length.at(count);
            sigmas[count] = sigma * I->length.at(count);
            ++count;
        }
        I->setPolicy(&builder);
    }
};

TEST_F(PppZeroDiff, NearestIntegerPerSatellite) {
    auto& a = *mw->averaging(0);
    set({3.02, 4.3, -1.31, 7.0}, 0.05);
    for (int k = 0; k < 40; ++k) {
        ASSERT_TRUE(a.processZeroDiff(*I));
    }
    EXPECT_EQ(a.epochsWL[0], 40);
    // -1.31 fails the fraction test, 3.02 and 7.0 pass.
    EXPECT_EQ(a.fixedWL.value[0], 3.0);
    EXPECT_EQ(a.fixedWL.status[0], 0x5);
    EXPECT_EQ(a.fixedWL.status[2], 0);
    EXPECT_EQ(a.fixedWL.value[3], 7.0);
    EXPECT_GE(a.referenceSlot, 0);
    for (int k = 0; k < 1200; ++k) {
        a.processZeroDiff(*I);
    }
    EXPECT_EQ(a.epochsWL[0], 1200);  // capped
    count = 0;
    EXPECT_FALSE(a.processZeroDiff(*I));
}

TEST_F(PppZeroDiff, CommonFractionRemoved) {
    auto& a = *mw->averaging(0);
    set({3.2, 4.2, -1.8, 7.2}, 0.02);
    // No slot averaged for more than 60 epochs: s = 0 and the fraction only decays.
    a.referenceFraction = 0.6;
    ASSERT_TRUE(a.processZeroDiff2(*I));
    EXPECT_NEAR(a.referenceFraction, 0.6, 1e-15);
    for (int k = 0; k < 100; ++k) {
        a.processZeroDiff2(*I);
    }
    EXPECT_GT(a.referenceFraction, 0.0);
    EXPECT_EQ(a.averagedWL.status[0], 0x5 | mm::Residuals::WIDE_LANE_PHASE);
}

TEST_F(PppZeroDiff, TrialFixedDifferenceByDifference) {
    auto& a = *mw->averaging(0);
    a.candidates.clear();
    a.candidates.add(0, 2.3, 1e-4, 0x5);
    a.candidates.add(1, 5.3, 1e-4, 0x5);
    a.candidates.add(2, 7.6, 1e-4, 0x5);  // 5.3 from the reference: fraction 0.3
    using Flags = rtkppp_utils::BitSet<mm::Residuals::StatusEnum, unsigned short>;
    EXPECT_EQ(a.fillTempCombination(0, Flags(0x5)), 2);
    EXPECT_EQ(a.trial.value[1], 3.0);
    EXPECT_EQ(a.trial.status[1], 0x5 | mm::Residuals::FIXED);
    EXPECT_EQ(a.trial.status[0], 0x5 | mm::Residuals::REFERENCE);
    // Nothing else fixed: 1, the reference without its bit and its value untouched.
    a.candidates.clear();
    a.candidates.add(0, 2.3, 1e-4, 0x5);
    a.candidates.add(1, 5.8, 1e-4, 0x5);
    a.trial.value[0] = -9.0;
    EXPECT_EQ(a.fillTempCombination(0, Flags(0x5)), 1);
    EXPECT_EQ(a.trial.status[0], 0x5);
    EXPECT_EQ(a.trial.value[0], -9.0);
}

TEST_F(PppZeroDiff, MultipathFilterGapsAndOutliers) {
    MelbourneWoubbenaProcessor::SystemProcessorMultipathKF kf(20);
    set({3.1, 5.1, 9.1}, 0.05);
    ASSERT_TRUE(kf.process(*I));
    EXPECT_EQ(kf.fixedSet.valid.count, 0);  // the first epoch never enters the fixed set
    for (int k = 0; k < 30; ++k) {
        ASSERT_TRUE(kf.process(*I));
    }
    EXPECT_EQ(kf.fixedSet.valid.count, 3);
    EXPECT_GE(kf.referenceSlot, 0);
    const int r = kf.referenceSlot;
    for (int k = 0; k < 3; ++k) {
        if (k != r) {
            const double d = kf.fixedSet.value[k] - kf.fixedSet.value[r];
            EXPECT_NEAR(d, std::round(d), 1e-9);  // fixed against the reference
        }
    }
    // Outliers: four rejections keep the count, the fifth restarts the slot and marks it anomalous.
    const int epochs = kf.slotStates[2].epochs;
    set({3.1, 5.1, 19.1}, 0.05);
    for (int k = 0; k < 4; ++k) {
        kf.process(*I);
        EXPECT_EQ(kf.slotStates[2].epochs, epochs) << k;
    }
    kf.process(*I);
    EXPECT_EQ(kf.slotStates[2].epochs, 0);
    EXPECT_TRUE(manager.system[0]->satellites.satellites[2].extStatus.word() & 1u);
    // A gap of 9 epochs coasts; the 10th restarts.
    set({3.1, 5.1}, 0.05);
    const int before = kf.slotStates[1].epochs;
    set({3.1}, 0.05);
    for (int k = 0; k < 9; ++k) {
        kf.process(*I);
    }
    EXPECT_EQ(kf.slotStates[1].epochs, before);
    kf.process(*I);
    EXPECT_EQ(kf.slotStates[1].epochs, 0);
}

}  // namespace
