#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "ScenarioEpochs.h"
#include "ztk/main/ztk/task/TaskTime.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/CodeSmoothingProcessor.h"
#include "ztk/main/ztk/measurements/PPP_InputManager.h"
#include "ztk/main/ztk/task/PPP_SelfSeedEngine.h"

namespace {

using pppTask::Solution;

int averaged(MelbourneWoubbenaProcessor const& mw, int s) {
    return mw.averaging(s)->averagedWL.valid.count;
}

// Every epoch goes from the pre-processors through the delta-phase position change and the float filter to
// integer resolution: the static antenna shows no change, the wide lanes and then the first band fix.
TEST(PppScenario, EpochsRunThroughTheWholeChain) {
    ScenarioEpochs e;
    e.enableIntegerResolution();
    int firstFix = -1, fixed = 0;
    double worstChange = 0.0, worstFixed = 0.0;
    for (int k = 0; k < 900; ++k) {
        ASSERT_TRUE(e.step()) << k << " error " << e.scenario.getErrorCode();
        ASSERT_EQ(e.scenario.epochCount, k + 1);
        if (k > 0) {
            ASSERT_TRUE(e.deltaPhase().valid) << k;
            EXPECT_EQ(e.deltaPhase().type, catchers::Solution::DELTA_PHASE);
            worstChange = std::max(worstChange, e.scenario.deltaPosition.norm2());
            EXPECT_EQ(e.scenario.deltaPos().x, e.scenario.deltaPosition.x);
        }
        Solution const& s = e.scenario.pppSolution();
        ASSERT_TRUE(s.valid) << k;
        if (s.solutionType == 8) {
            firstFix = firstFix < 0 ? k : firstFix;
            ++fixed;
            worstFixed = std::max(worstFixed, (s.fixedPosition - e.truth).norm2());
            EXPECT_EQ((e.scenario.getRoverPosition() - s.fixedPosition).norm2(), 0.0);
        }
    }
    std::printf("scenario: first fix %d, %d fixed epochs, worst fixed %.4f m, largest change %.4f m\n",
                firstFix, fixed, worstFixed, worstChange);
    EXPECT_LT(worstChange, 0.01);  // the phase noise of two epochs
    EXPECT_EQ(e.mw.averaging(0)->fixedWL.valid.count, 8);
    EXPECT_GE(firstFix, 0);
    EXPECT_GT(fixed, 100);
    EXPECT_LT(worstFixed, 0.05);
    EXPECT_EQ(e.scenario.getErrorCode(), 0);
}

// A moving antenna: the delta-phase change carries the float filter from epoch to epoch.
TEST(PppScenario, MovingAntennaTakesTheDeltaPhaseChange) {
    ScenarioEpochs e;
    e.task.settings->isKinematic = true;
    mm::ReceiverData const& r = *e.manager.receiver;
    e.velocity = r.east * 0.8 + r.north * 0.3;
    double worst = 0.0;
    ASSERT_TRUE(e.step());
    for (int k = 1; k < 120; ++k) {
        ASSERT_TRUE(e.step()) << k;
        ASSERT_TRUE(e.deltaPhase().valid) << k;
        worst = std::max(worst, (e.scenario.deltaPosition - e.velocity).norm2());
        EXPECT_EQ((e.task.displacement - e.scenario.deltaPosition).norm2(), 0.0);
    }
    EXPECT_LT(worst, 0.01);
    const Vect3d d = e.scenario.pppSolution().position - (e.antenna() - e.velocity);
    EXPECT_LT(d.norm2(), 1.0);
}

// Time steps: across midnight the step is the short one; a repeated epoch time fails with code 15 and
// leaves the epoch count.
TEST(PppScenario, TimeStepAcrossMidnightAndRepeatedEpoch) {
    ScenarioEpochs e;
    ASSERT_TRUE(e.steps(3));
    e.scenario.lastSolutionTime = 86399900;
    e.measure();
    e.manager.receiver->epochTime = 100;
    e.manager.initialize(e.rover, true);
    e.scenario.run(&e.rover);
    EXPECT_DOUBLE_EQ(e.scenario.tasks.catchers->deltaPhase->input->deltaTime, 0.2);
    EXPECT_DOUBLE_EQ(e.mw.averaging(3)->epochInterval, 0.2);

    ScenarioEpochs f;
    ASSERT_TRUE(f.steps(3));
    --f.epoch;  // the last epoch again
    const Vect3d before = f.scenario.previousPosition;
    EXPECT_FALSE(f.step());
    EXPECT_EQ(f.scenario.getErrorCode(), PPP_Scenario::BAD_TIME_STEP);
    EXPECT_EQ(f.scenario.epochCount, 3);
    EXPECT_EQ((f.scenario.previousPosition - before).norm2(), 0.0);
}

// The IMU's position change: ignored beside a strong delta-phase change, fused with a weak one (the more
// precise counting more), taken alone without one, and refused beyond 100 m/s.
TEST(PppScenario, ImuPositionChange) {
    struct Case {
        const char* name;
        bool deltaPhase;
        int minDeltaPhase;
        double variance;  // m^2 per axis
        Vect3d change;
        bool ok;
        double expectedX;  // of the applied change
    };
    const Case cases[] = {
        {"strong delta phase", true, 8, 1e-8, Vect3d(0.02, 0, 0), true, 0.0},
        {"weak delta phase, precise IMU", true, 100, 1e-10, Vect3d(0.02, 0, 0), true, 0.02},
        {"weak delta phase, poor IMU", true, 100, 1.0, Vect3d(0.02, 0, 0), true, 0.0},
        {"no delta phase", false, 8, 1e-4, Vect3d(0.01, 0, 0), true, 0.01},
        {"too fast", false, 8, 1e-4, Vect3d(150.0, 0, 0), false, 150.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ScenarioEpochs e;
        ASSERT_TRUE(e.steps(20));
        e.task.settings->minDeltaPhaseMeasurements = c.minDeltaPhase;
        catchers::ProcessorSettings& masks = *e.scenario.tasks.catchers->deltaPhase->settings;
        for (int s = 0; s < 4 && !c.deltaPhase; ++s) {
            masks.measurementMask[s] = masks.combinationMask[s] = 0;
        }
        mm::ReceiverData& r = *e.manager.receiver;
        e.measure();
        r.aidValid = 1;
        r.aidDisplacement = c.change;
        r.aidVariance[0] = r.aidVariance[1] = r.aidVariance[2] = c.variance;
        e.manager.initialize(e.rover, true);
        const Vect3d start = e.rover;
        EXPECT_EQ(e.scenario.run(&e.rover), c.ok);
        EXPECT_EQ(e.deltaPhase().valid, c.deltaPhase);
        EXPECT_NEAR(e.scenario.deltaPosition.x, c.expectedX, 0.005);
        if (c.ok) {
            // The code written for a missing delta phase is cleared by the float task's update.
            EXPECT_EQ(e.scenario.getErrorCode(), 0);
            EXPECT_EQ(e.scenario.epochCount, 21);
            EXPECT_EQ(e.task.displacement.x, e.scenario.deltaPosition.x);
        } else {
            EXPECT_EQ(e.scenario.getErrorCode(), PPP_Scenario::TOO_FAST);
            EXPECT_EQ(e.scenario.epochCount, 20);
            EXPECT_NEAR((e.scenario.getRoverPosition() - start).x, 150.0, 1e-9);
        }
    }
}

// Without a delta-phase change or an IMU the filter is not propagated, the epoch still succeeds, and the
// position change reported is the last one applied.
TEST(PppScenario, NoPositionChangeSkipsThePrediction) {
    ScenarioEpochs e;
    ASSERT_TRUE(e.steps(20));
    const Vect3d last = e.scenario.deltaPos();
    catchers::ProcessorSettings& masks = *e.scenario.tasks.catchers->deltaPhase->settings;
    for (int s = 0; s < 4; ++s) {
        masks.measurementMask[s] = masks.combinationMask[s] = 0;
    }
    ASSERT_TRUE(e.step());
    EXPECT_FALSE(e.deltaPhase().valid);
    EXPECT_EQ(e.scenario.getErrorCode(), 0);
    EXPECT_EQ((e.scenario.deltaPos() - last).norm2(), 0.0);
    EXPECT_EQ(e.scenario.deltaPosition.norm2(), 0.0);
}

// With wide-lane seeding the self-seed engine runs every epoch and stamps the four groups it hands to the
// float task with the epoch.
TEST(PppScenario, WideLaneSeedingFillsTheGroups) {
    ScenarioEpochs e;
    e.enableIntegerResolution();
    e.task.settings->useWideLaneSeeding = true;
    for (int k = 0; k < 60; ++k) {
        ASSERT_TRUE(e.step()) << k;
        ASSERT_TRUE(e.scenario.hasValidSolution()) << k;
        const int now = pppTask::timeOfDay(e.manager.receiver->epochTime);
        for (int g = 0; g < 4; ++g) {
            EXPECT_TRUE(e.scenario.ambiguities.groups[g].counts(now)) << k << " group " << g;
        }
        for (int g = 4; g < 8; ++g) {
            EXPECT_EQ(e.scenario.ambiguities.groups[g].flag, -1);
        }
    }
    EXPECT_EQ(e.scenario.ambiguities.groups[0].sets[0].valid.count, 8);
    EXPECT_EQ(e.scenario.ambiguities.groups[0].sets[3].valid.count, 6);
    EXPECT_LT((e.scenario.pppSolution().position - e.truth).norm2(), 1.0);
}

// With the first band only, the code-minus-phase processor is the only pre-processor that runs.
TEST(PppScenario, FirstBandOnlyRunsOnlyCodeMinusPhase) {
    ScenarioEpochs e;
    e.task.settings->UseL1only = true;
    e.task.settings->useCodeSmoothing = true;
    ASSERT_TRUE(e.steps(5));
    EXPECT_EQ(averaged(e.mw, 0), 0);
    EXPECT_EQ(e.scenario.tasks.geometryFree->filters[0]->smoothed.valid.count, 0);
    EXPECT_EQ(e.scenario.tasks.codeSmoothing->filtering[0]->smoothed.valid.count, 0);
    EXPECT_EQ(e.scenario.tasks.codeMinusPhase->filtering[0]->statistics.valid.count, 8);
    e.task.settings->UseL1only = false;
    ASSERT_TRUE(e.step());
    EXPECT_EQ(averaged(e.mw, 0), 8);
    EXPECT_EQ(e.scenario.tasks.geometryFree->filters[0]->smoothed.valid.count, 8);
    EXPECT_EQ(e.scenario.tasks.codeSmoothing->filtering[0]->smoothed.valid.count, 8);
}

// The signal hand-over: the same signals reset nothing; a change of one system clears only that system's
// pre-processors and float ambiguities; a change of the third band alone reaches the tasks too.
TEST(PppScenario, SignalChangesResetOnlyTheirSystem) {
    ScenarioEpochs e;
    ASSERT_TRUE(e.steps(5));
    const int states = e.task.filter.size;
    ASSERT_EQ(states, 9 + 8 + 6);
    ASSERT_GT(averaged(e.mw, 0), 0);
    ASSERT_GT(averaged(e.mw, 3), 0);
    const int gps = averaged(e.mw, 0);
    types::Signal signals[4][3];
    for (auto& row : signals) {
        row[0] = types::CIVIL;
        row[1] = types::PROTECTED;
        row[2] = types::CIVIL;
    }
    e.scenario.tasks.setSignals(signals);
    EXPECT_EQ(e.task.filter.size, states);
    EXPECT_EQ(averaged(e.mw, 0), gps);
    EXPECT_GT(averaged(e.mw, 3), 0);

    signals[3][1] = types::CIVIL;  // Galileo E5a
    e.scenario.tasks.setSignals(signals);
    EXPECT_EQ(e.task.filter.size, 9 + 8);
    EXPECT_EQ(averaged(e.mw, 0), gps);
    EXPECT_EQ(averaged(e.mw, 3), 0);
    EXPECT_EQ(e.mw.wideLane(3)->access.kind[1], types::CIVIL);
    EXPECT_EQ(e.task.input->phaseIonoFree[3]->access.kind[1], types::CIVIL);
    EXPECT_EQ(e.scenario.tasks.codeMinusPhase->interfaces[3]->access.kind[1], types::CIVIL);

    signals[0][2] = types::PROTECTED;
    e.scenario.tasks.setSignals(signals);
    EXPECT_EQ(e.task.filter.size, 9);
    EXPECT_EQ(averaged(e.mw, 0), 0);
    EXPECT_EQ(e.mw.extraWideLane(0)->access.kind[1], types::PROTECTED);
    ASSERT_TRUE(e.steps(3));
}

// The input manager the scenario creates reaches its tasks: the default settings give Galileo its civil
// E5a on band 1 in every interface and set the delta-phase masks.
TEST(PppScenario, InputManagerIsBoundToTheTasks) {
    ScenarioEpochs e;
    std::unique_ptr<mm::InputManager> base(e.scenario.createInput());
    auto* in = dynamic_cast<mm::PPP_InputManager*>(base.get());
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->tasks, &e.scenario.tasks);
    EXPECT_EQ(in->taskSettings, e.task.settings);
    EXPECT_EQ(in->catcherMasks, e.scenario.tasks.catchers->deltaPhase->settings);
    EXPECT_EQ(in->seeding, &e.seeding);
    pppEngineParams p;
    p.isModePPP = true;
    p.maxResolutionAttempts = 4;
    in->importSettings(p);
    EXPECT_EQ(e.mw.wideLane(3)->access.kind[1], types::CIVIL);
    EXPECT_EQ(e.task.input->codeIonoFree[3]->access.kind[1], types::CIVIL);
    EXPECT_EQ(e.mw.wideLane(0)->access.kind[1], types::PROTECTED);
    EXPECT_EQ(in->catcherMasks->measurementMask[3], 1 << 0 | 1 << 2);
    EXPECT_EQ(e.task.resolution.referenceCandidates, 4);
    EXPECT_TRUE(e.task.settings->isModePPP);
}

// Soft reset: the troposphere and bias block goes to the next start, the per-satellite histories go, the
// ionosphere filter stays; a full reset clears that too. reset() is the soft reset.
TEST(PppScenario, SoftAndFullResets) {
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind == 0 ? "reset" : kind == 1 ? "softReset" : "fullReset");
        ScenarioEpochs e;
        ASSERT_TRUE(e.steps(30));
        const double tropo = e.task.filter.x(4, 0);
        const double tropoVariance = e.task.filter.P(4, 4);
        mm::Residuals& iono = e.scenario.tasks.geometryFreeIF->filters[0]->ionoEstimates.residuals;
        iono.add(2, 0.4, 0.01, mm::Residuals::MEASURED);
        ASSERT_GT(averaged(e.mw, 0), 0);
        ASSERT_TRUE(e.deltaPhase().valid);
        if (kind == 0) {
            e.scenario.reset();
        } else if (kind == 1) {
            e.scenario.softReset();
        } else {
            e.scenario.fullReset();
        }
        EXPECT_EQ(e.scenario.epochCount, 0);
        EXPECT_EQ(e.task.filter.size, 9);
        EXPECT_FALSE(e.scenario.hasValidSolution());
        EXPECT_EQ(e.task.solution->epochCount, 0);
        EXPECT_EQ(averaged(e.mw, 0), 0);
        EXPECT_EQ(e.scenario.tasks.codeMinusPhase->filtering[0]->statistics.valid.count, 0);
        EXPECT_FALSE(e.deltaPhase().valid);
        EXPECT_EQ(e.deltaPhase().stateCov.nRow, 0);
        const bool soft = kind < 2;
        EXPECT_EQ(iono.valid.count, soft ? 1 : 0);
        EXPECT_EQ(e.task.restorePending, soft);
        if (soft) {
            EXPECT_EQ(e.task.savedCount, 4);
            EXPECT_EQ(e.task.savedState(0, 0), tropo);
            EXPECT_EQ(e.task.savedCovariance(0, 0), tropoVariance);
        }
        // The next epoch initialises again, from the saved troposphere after a soft reset.
        ASSERT_TRUE(e.step());
        EXPECT_EQ(e.scenario.epochCount, 1);
        EXPECT_FALSE(e.task.restorePending);
        if (soft) {
            EXPECT_NEAR(e.task.filter.x(4, 0), tropo, 0.01);
            EXPECT_LT(e.task.filter.P(4, 4), 2 * tropoVariance);
        } else {
            EXPECT_GT(e.task.filter.P(4, 4), 2 * tropoVariance);
        }
        ASSERT_TRUE(e.steps(5));
        EXPECT_TRUE(e.deltaPhase().valid);
    }
}

// Fast reconvergence: once the ambiguities are fixed the ionosphere filter estimates; after a soft reset
// it restores the ionosphere-free ambiguities for the float task, the epoch time word being a time of week.
TEST(PppScenario, FastReconvergenceRestoresAfterSoftReset) {
    ScenarioEpochs e;
    e.enableIntegerResolution();
    e.timeBase = 3 * 86400000 + 3600000;
    e.task.settings->fastReconvergence = true;
    int estimated = 0;
    for (int k = 0; k < 700; ++k) {
        ASSERT_TRUE(e.step()) << k;
        estimated += e.scenario.tasks.geometryFreeIF->filters[0]->ionoEstimates.residuals.valid.count > 0;
    }
    ASSERT_GT(estimated, 0);
    e.scenario.softReset();
    // The wide lanes are averaged and fixed again first.
    int restored = 0, first = -1;
    for (int k = 0; k < 200 && restored == 0; ++k) {
        ASSERT_TRUE(e.step()) << k;
        restored = e.task.restoredAmbiguities;
        first = k;
    }
    std::printf("estimated on %d epochs; %d restored %d epochs after the reset\n", estimated, restored, first);
    EXPECT_GT(restored, 0);
}

// A full reset after a soft one restarts everything: the saved block is not restored.
TEST(PppScenario, FullResetDropsTheSoftResetsSavedBlock) {
    ScenarioEpochs e;
    ASSERT_TRUE(e.steps(30));
    e.scenario.softReset();
    ASSERT_TRUE(e.task.restorePending);
    e.scenario.fullReset();
    EXPECT_FALSE(e.task.restorePending);
    ASSERT_TRUE(e.step());
    EXPECT_GT(e.task.filter.P(4, 4), 0.1);  // the start variance 0.25 updated once, not the saved one
}

// A soft reset before any epoch saves the start variances of troposphere and biases for the first start.
TEST(PppScenario, SoftResetRightAfterConstruction) {
    ScenarioEpochs e;
    e.scenario.softReset();
    ASSERT_EQ(e.task.savedCount, 4);
    EXPECT_EQ(e.task.savedCovariance(0, 0), 0.25);
    EXPECT_EQ(e.task.savedCovariance(3, 3), 10000.0);
    EXPECT_EQ(e.task.savedState(0, 0), 0.0);
    ASSERT_TRUE(e.step());
    EXPECT_FALSE(e.task.restorePending);
}

// A valid solution refreshes the static and kinematic seeds; an invalid one clears both.
TEST(PppScenario, ExportSeeding) {
    ScenarioEpochs e;
    ASSERT_TRUE(e.steps(10));
    ASSERT_TRUE(e.scenario.exportSeeding(&e.seeding));
    EXPECT_TRUE(e.seeding.seedStatic.vflg);
    EXPECT_TRUE(e.seeding.seedKinematic.vflg);
    EXPECT_EQ((e.seeding.seedStatic.position - e.scenario.pppSolution().position).norm2(), 0.0);
    EXPECT_EQ(e.seeding.seedStatic.tropo, e.scenario.pppSolution().wetDelay);
    e.scenario.setValidSolution(false);
    EXPECT_FALSE(e.scenario.exportSeeding(&e.seeding));
    EXPECT_FALSE(e.seeding.seedStatic.vflg);
    EXPECT_FALSE(e.seeding.seedKinematic.vflg);
    EXPECT_FALSE(e.scenario.exportSeeding(nullptr));
}

// The stand-alone query: without the processor nothing is touched; with it the code position and clock.
TEST(PppScenario, StandAloneQuery) {
    ScenarioEpochs e;
    e.measure();
    double clock = -1.0;
    Vect3d position = e.truth + Vect3d(1000.0, -500.0, 300.0);
    const Vect3d start = position;
    EXPECT_FALSE(e.scenario.obtainStandAlone(clock, position));
    EXPECT_EQ(clock, -1.0);
    EXPECT_EQ((position - start).norm2(), 0.0);

    ASSERT_TRUE(e.scenario.tasks.catchers->allocateStandAlone());
    EXPECT_TRUE(e.scenario.obtainStandAlone(clock, position));
    EXPECT_LT((position - e.truth).norm2(), 1.0);
    EXPECT_NEAR(clock, e.clock, 1.0);
    EXPECT_EQ(e.scenario.tasks.catchers->standAlone->solution->type, catchers::Solution::CODE_STAND_ALONE);
}

}  // namespace
