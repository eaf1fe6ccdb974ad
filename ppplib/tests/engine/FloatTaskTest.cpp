#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FloatTaskEpochs.h"
#include "ztk/main/ztk/task/ztk_Seeding.h"

namespace {

using mm::Residuals;
using pppTask::PPP_AmbiguityEstimationTask;
using pppTask::PPP_Filter;

struct PppFloatTask : FloatTaskEpochs, ::testing::Test {};

TEST_F(PppFloatTask, ConvergesOnConsistentMeasurements) {
    const Vect3d start = truth + Vect3d(0.6, -0.4, 0.3);
    ASSERT_TRUE(step(&start));
    EXPECT_TRUE(task->solution->valid);
    EXPECT_EQ(task->filter.size, 9 + 14);
    EXPECT_EQ(task->firstAmbiguity[0], 9);
    EXPECT_EQ(task->firstAmbiguity[3], 17);
    double previous = 1e9;
    for (int k = 0; k < 300; ++k) {
        ASSERT_TRUE(step()) << k << " error " << task->errorCode;
        if (k % 100 == 99) {
            // Static geometry: only the code separates position from ambiguities, so the error shrinks
            // slowly, always well inside the formal sigma.
            PPP_Filter const& f = task->filter;
            const double sigma = std::sqrt(f.P(1, 1) + f.P(2, 2) + f.P(3, 3));
            EXPECT_LT(error(), previous);
            EXPECT_LT(error(), sigma);
            previous = error();
        }
    }
    EXPECT_LT(error(), 0.05);
    EXPECT_EQ(task->solution->epochCount, 301);
    EXPECT_EQ(task->solution->satelliteCount, 14);
    EXPECT_EQ(task->solution->errorCode, 0);
    EXPECT_EQ(task->solution->solutionType, 9);
    EXPECT_EQ(task->solution->usedCount, 14);
    EXPECT_NEAR(task->solution->clock, clock, 0.5);
    EXPECT_GT(task->solution->covariance5(1, 1), 0.0);
}

TEST_F(PppFloatTask, SatellitesComeAndGo) {
    const Vect3d start = truth;
    ASSERT_TRUE(step(&start));
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(step());
    }
    EXPECT_EQ(task->resolution.ambiguityAge[0][2], 6);
    present[0][2] = false;  // GPS satellite 3 lost
    ASSERT_TRUE(step());
    EXPECT_EQ(task->filter.size, 9 + 13);
    EXPECT_EQ(task->firstAmbiguity[3], 16);
    present[0][2] = true;
    ASSERT_TRUE(step());
    EXPECT_EQ(task->filter.size, 9 + 14);
    EXPECT_EQ(task->resolution.ambiguityAge[0][2], 1);

    // Fewer than four satellites: no update, the quality gate fails and the filter is reset.
    for (int k = 2; k < 8; ++k) {
        present[0][k] = false;
    }
    for (int k = 1; k < 6; ++k) {
        present[1][k] = false;
    }
    EXPECT_FALSE(step());
    EXPECT_EQ(task->solution->errorCode, 4);  // kept through the reset
    EXPECT_FALSE(task->solution->valid);
    EXPECT_EQ(task->filter.size, 9);
    EXPECT_EQ(task->firstAmbiguity[3], 9);
}

TEST_F(PppFloatTask, GapsClockJumpsAndSlowMotion) {
    const Vect3d start = truth;
    ASSERT_TRUE(step(&start));
    measure();
    manager.initialize(task->solution->position, false);
    const int size = task->filter.size;
    EXPECT_FALSE(task->processEpoch(30.001, nullptr));  // beyond 30 nominal periods
    EXPECT_EQ(task->errorCode, 3);
    EXPECT_EQ(task->solution->errorCode, 3);
    EXPECT_EQ(task->filter.size, size);
    EXPECT_TRUE(task->processEpoch(30.0, nullptr));

    // The millisecond rule: a clock state 1 ms off the receiver's clock moves by 1 ms; a clock of 0 skips it.
    double& x0 = task->filter.x(0, 0);
    x0 = clock + 299792.458;
    task->checkMillisecondCorrection(clock);
    EXPECT_NEAR(x0, clock, 1e-6);
    x0 = clock + 299792.458;
    task->checkMillisecondCorrection(0.0);
    EXPECT_NEAR(x0, clock + 299792.458, 1e-6);

    // Adaptive kinematics: slow motion keeps the receiver static and the position where it was.
    task->settings->adaptKinamtic = true;
    const Vect3d before = task->solution->position;
    task->predictFilter(1.0, Vect3d(0.01, 0.0, 0.0), 0.0, 0.2, nullptr);
    EXPECT_FALSE(task->settings->isKinematic);
    EXPECT_EQ(task->phaseOffsetStep, 0.0);
    EXPECT_EQ(task->solution->position.x, before.x);
    // Fast motion (mean squared speed above 0.03) moves it.
    task->predictFilter(1.0, Vect3d(1.0, 0.0, 0.0), 0.0, 0.0, nullptr);
    EXPECT_TRUE(task->settings->isKinematic);
    EXPECT_NEAR(task->solution->position.x, before.x + 1.0, 1e-9);
}

TEST_F(PppFloatTask, FloatAccuracyThresholds) {
    Matrix3 M(3, 3, false);
    M.contiguousReset(0, 0);
    struct Case {
        double n, e, u;
        bool kinematic, ok;
    } cases[] = {
        {0.01, 0.01, 0.03, false, true},       // horizontal 0.141 < 0.15 and vertical 0.173 < 0.2
        {0.0113, 0.0113, 0.04, false, false},  // horizontal 0.150, 3-D 0.2502
        {0.0113, 0.0113, 0.04, true, true},    // 1.3 times the thresholds
        {0.03, 0.02, 0.01, false, true},       // the 3-D sigma 0.245 alone passes
    };
    for (auto const& c : cases) {
        M.reset(3, 3);
        M(0, 0) = c.n;
        M(1, 1) = c.e;
        M(2, 2) = c.u;
        task->settings->isKinematic = c.kinematic;
        EXPECT_EQ(task->achievedFloatAccuracy(M, 3), c.ok) << c.n;
    }
}

}  // namespace

namespace {

TEST_F(PppFloatTask, KnownPositionSeedHoldsTheFirstEpoch) {
    Seeding seeding;
    seeding.seedFromUser.importSeeding(truth, 0.05);
    const Vect3d start = truth + Vect3d(2.0, -1.5, 1.0);
    step(&start);
    const double unseeded = error();
    task->fullReset();
    epoch = 0;
    measure();
    manager.initialize(start, false);
    ASSERT_TRUE(task->initializeEpoch(clock, &start, &seeding));
    EXPECT_LT(error(), 0.15);
    EXPECT_GT(unseeded, 0.5);
    EXPECT_FALSE(seeding.seedFromUser.vflg);  // given once
}

TEST_F(PppFloatTask, TroposphereSeedKinds) {
    const Vect3d start = truth;
    ASSERT_TRUE(step(&start));
    PPP_Filter& f = task->filter;
    // Kind 2 (the receiver's external troposphere) applies once per cycle.
    task->tropoSeedKind = 2;
    task->tropoSeed = 0.12;
    task->tropoSeedVariance = 1e-4;
    task->tropoSeeding();
    const double once = f.P(4, 4);
    EXPECT_LT(once, 2e-4);
    EXPECT_TRUE(task->tropoSeeded);
    task->tropoSeeding();
    EXPECT_EQ(f.P(4, 4), once);
    // Kind 1 repeats on every call.
    task->tropoSeedKind = 1;
    task->tropoSeeding();
    EXPECT_LT(f.P(4, 4), once);
    // Kind 0 asks the external source; a refusal applies nothing.
    task->tropoSeedKind = 0;
    task->regFrTropo([](int, double, double&, double&) { return false; });
    const double before = f.P(4, 4);
    EXPECT_EQ(task->tropoSeeding(), 0);
    EXPECT_EQ(f.P(4, 4), before);
    task->regFrTropo([](int, double, double& e, double& v) {
        e = 0.2;
        v = 1e-6;
        return true;
    });
    const double x4 = f.x(4, 0);
    EXPECT_EQ(task->tropoSeeding(), 1);
    EXPECT_GT(f.x(4, 0), x4 + 1e-3);  // pulled towards 0.2 (the filter's 3-sigma weighting limits the step)

    // Capture after a converged epoch: the own estimate, kind 1; while reconvergence is pending nothing.
    task->settings->fastReconvergence = true;
    task->reconvergencePending = true;
    task->tropoSeedKind = 0;
    task->captureTroposphereSeed();
    EXPECT_EQ(task->tropoSeedKind, 0);
    task->reconvergencePending = false;
    task->captureTroposphereSeed();
    EXPECT_EQ(task->tropoSeedKind, 1);
    EXPECT_EQ(task->tropoSeed, f.x(4, 0));
}

TEST_F(PppFloatTask, FastReconvergenceRestoresDifferences) {
    const Vect3d start = truth;
    ASSERT_TRUE(step(&start));
    for (int k = 0; k < 3; ++k) {
        ASSERT_TRUE(step());
    }
    // Restored single differences to GPS slot 1 for slots 0, 2..7, as precise as 1 cm.
    Residuals R(20);
    R.add(1, 0.0, 0.01, 0x101);
    std::vector<double> target(8);
    for (int k = 0; k < 8; ++k) {
        target[k] = 0.25 * k - 0.9;
        if (k != 1) {
            R.add(k, target[k], 0.01, 0x11);
        }
    }
    task->input->ionoFreeAmbiguities[0] = &R;
    task->restoredAmbiguities = 3;  // too few: only the troposphere would be seeded
    PPP_Filter& f = task->filter;
    const double before = f.x(9, 0) - f.x(10, 0);
    task->tryFastReconvergence();
    EXPECT_EQ(f.x(9, 0) - f.x(10, 0), before);
    task->restoredAmbiguities = 7;
    task->restoreQuality = 1e9;
    task->reconvergenceEpochs = 0;
    for (int epoch = 1; epoch <= 20; ++epoch) {
        task->reconvergencePending = true;
        task->tryFastReconvergence();
        // Never ended by the probability before the twentieth epoch.
        EXPECT_EQ(task->reconvergencePending, epoch < 20) << epoch;
    }
    for (int k : {0, 2, 5, 7}) {
        EXPECT_NEAR(f.x(9 + k, 0) - f.x(10, 0), target[k], 0.02) << k;
    }
    EXPECT_TRUE(manager.system[0]->satellites.satellites[2].extStatus.word() & (1u << 31));
}

TEST_F(PppFloatTask, SeedRecordForTheSelfSeedEngine) {
    pppTask::SeedRecord record;
    task->outputs.seed = &record;
    const Vect3d start = truth;
    ASSERT_TRUE(step(&start));
    task->sendSeed();
    EXPECT_EQ(record.time, 3600000);
    EXPECT_EQ(record.flag, 0);
    EXPECT_EQ(record.biasIndex[0], 5);
    EXPECT_EQ(record.biasIndex[2], 7);
    // A covariance block that cannot be factorised leaves a record nobody takes.
    task->filter.P(2, 2) = -1.0;
    task->sendSeed();
    EXPECT_EQ(record.time, -1);
    EXPECT_EQ(record.flag, -1);
    EXPECT_TRUE(task->storeSelfSeeding(truth));
    EXPECT_TRUE(task->settings->isSeeding);
    EXPECT_EQ(task->settings->SeedPosition[2], truth.z);
}

}  // namespace

namespace {

// Satellites moving across the sky separate position and ambiguities: the float solution converges, the
// wide lanes are fixed by the Melbourne-Wuebbena processor and integer resolution fixes the first band.
TEST_F(PppFloatTask, FixesOnceTheFloatSolutionHasConverged) {
    motion = 0.004;
    integerBiases();
    for (int s : {0, 3}) {
        mw->averaging(s)->maxReferenceTries = 5;
    }
    task->settings->isInteger = true;
    task->resolution.referenceCandidates = 5;
    // The formal position sigma stays near 0.1 m here (code sigma 0.3 m at the zenith): a looser limit.
    task->settings->resolutionThresholdA = 0.15;
    const Vect3d start = truth + Vect3d(0.5, 0.3, -0.4);
    int firstFix = -1, fixedEpochs = 0;
    for (int k = 0; k < 900; ++k) {
        measure();
        manager.initialize(k == 0 ? start : task->solution->position, false);
        mw->process();
        bool ok;
        if (k == 0) {
            ok = task->initializeEpoch(clock, &start, nullptr);
        } else {
            task->predictFilter(1.0, Vect3d(0, 0, 0), 0.0, 0.0, nullptr);
            ok = task->processEpoch(1.0, nullptr);
        }
        ++epoch;
        ASSERT_TRUE(ok) << k << " error " << task->errorCode;
        if (task->solution->solutionType == 8) {
            fixedEpochs++;
            if (firstFix < 0) {
                firstFix = k;
            }
            const Vect3d d = task->solution->fixedPosition - truth;
            EXPECT_LT(std::sqrt(d * d), 0.05) << k;
        }
    }
    printf("first fix at epoch %d, %d fixed epochs, float error %.4f m, wide lanes fixed %d\n", firstFix,
           fixedEpochs, error(), mw->averaging(0)->fixedWL.valid.count);
    EXPECT_EQ(mw->averaging(0)->fixedWL.valid.count, 8);
    EXPECT_GE(firstFix, 0);
    EXPECT_GT(fixedEpochs, 100);
    // The fixed first-band differences are the synthetic integers.
    pppTask::PPP_IntegerResolution const& r = task->resolution;
    const int ref = r.working.reference[0].slot;
    ASSERT_GE(ref, 0);
    for (int k = 0; k < 8; ++k) {
        if (k != ref && (r.l1Fixed[0].status[k] & Residuals::FIXED)) {
            EXPECT_NEAR(r.l1Fixed[0].value[k], k - ref, 1e-3) << k;
        }
    }
    EXPECT_LT(error(), 0.05);
}

}  // namespace

namespace {

TEST_F(PppFloatTask, SystemResetDropsTheSystemsAmbiguities) {
    const types::Signal signals[3] = {types::PROTECTED, types::CIVIL, types::CIVIL};
    // Before the first epoch only the signals change.
    task->systemReset(types::GPS, signals);
    EXPECT_EQ(task->input->phaseIonoFree[0]->access.kind[0], types::PROTECTED);
    EXPECT_EQ(task->filter.size, 9);
    const types::Signal back[3] = {types::CIVIL, types::PROTECTED, types::CIVIL};
    task->systemReset(types::GPS, back);
    const Vect3d start = truth;
    ASSERT_TRUE(step(&start));
    ASSERT_TRUE(step());
    ASSERT_EQ(task->filter.size, 9 + 14);
    const double galileoFirst = task->filter.x(17, 0);
    mm::InterfaceCombinations3* phase3 = task->systemReset(types::GPS, back);
    EXPECT_EQ(phase3, task->input->phaseWideLaneIonoFree3[0]);
    EXPECT_EQ(task->filter.size, 9 + 6);
    EXPECT_EQ(task->firstAmbiguity[3], 9);
    EXPECT_EQ(task->filter.x(9, 0), galileoFirst);  // Galileo's states moved down
    EXPECT_EQ(task->input->phaseIonoFree[0]->floatAmbiguities->valid.count, 0);
    // The next epoch gives GPS fresh states again.
    ASSERT_TRUE(step());
    EXPECT_EQ(task->filter.size, 9 + 14);
}

}  // namespace
