/*
 * Runs the processors of PositioningCatchers, and several variants of its delta-phase processor,
 * on made-up residuals whose right answer is known. The fixture puts satellites of two systems
 * around a station, and scripted() replaces the residual builders of a processor with script1 and
 * script2, which read the file-wide record truth at every call. A test sets truth, starts an
 * epoch, runs process() or its single steps, and compares the solution with truth. SetUp() resets
 * that shared record, while restart() brings back measurements that an earlier run in the same
 * test has marked or reset. The variants get their records from a set through adopt(), so epoch
 * calls on the set reach them too.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ztk/main/ztk/measurements/MeasurementManager.h"
#include "ztk/main/ztk/measurements/interface/policy/Builders.h"
#include "ztk/main/ztk/task/PositioningCatchers/PositioningCatchers.h"
#include "ztk/main/ztk/task/PositioningCatchers/catchers_FilteredDeltaPhase.h"

namespace {

using catchers::PositioningCatchers;
using mm::MeasurementManager;
namespace pol = mm::policy;

// What the scripted residual builders see: a true receiver position and clock, per-system clock offsets,
// per-slot range errors and sigmas. Delta mode gives the linear model of a displacement instead.
struct Truth {
    // Used in the range model only; with delta set, displacement takes its place.
    Vect3d position;
    double clock = 0.0;
    // Indexed by system and added to each residual of that system, so two systems with different
    // entries need an extra unknown in the solution.
    double offset[4] = {};
    // Indexed by system and slot. The same error enters each scripted interface that forms the
    // slot, so one bad satellite can cost several rows.
    double error[4][20] = {};
    double sigma = 1.0;
    bool delta = false;
    Vect3d displacement;
    // In cycles: the script multiplies it by the wavelength of the interface, unlike the clock,
    // which is added as it is.
    double windUp = 0.0;
} truth;

// Decides whether a slot yields a residual. Because a reset satellite (status 0) and an anomalous
// or phaseless measurement are refused here, a removal made by a processor takes effect the next
// time the residuals are built, just as it would with a real builder.
bool taken(mm::SystemData const& sd, int band, int kind, int s) {
    mm::Satellite const& sat = sd.satellites.satellites[s];
    mm::Measurement const& m = sd.bands[band]->collection[kind].measurements[s];
    return sat.status != 0 && m.has(mm::Measurement::HAS_PHASE) && !m.has(mm::Measurement::ANOMALOUS);
}

// Rebuilds the residuals of one interface from truth. The list is cleared first, so calling it
// again within an iteration never accumulates rows; the visible list sets the row order.
void script(mm::Residuals& r, mm::SystemData const& sd, double wavelength, int band, int kind) {
    r.clear();
    r.flags.assign(mm::Residuals::MEASURED);
    for (int k = 0; k < sd.satellites.visible.count; ++k) {
        const int s = sd.satellites.visible.data[k];
        if (!taken(sd, band, kind, s)) {
            continue;
        }
        mm::Satellite const& sat = sd.satellites.satellites[s];
        // Delta mode is linear in the displacement, so one solution step is exact. The other form
        // takes the true distance less the stored sat.range, so it is nonlinear and depends on the
        // geometry held in the satellite when the builder runs.
        const double v = truth.delta
                             ? sat.lineOfSight * truth.displacement + truth.clock + truth.windUp * wavelength
                             : (sat.position - truth.position).norm2() - sat.range + truth.clock;
        r.add(s, v + truth.offset[sd.system] + truth.error[sd.system][s], truth.sigma,
              mm::Residuals::MEASURED);
    }
}

void script1(mm::Residuals& r, mm::SystemData const& sd, pol::A1 const& a, mm::MeasurementParameters const&) {
    script(r, sd, sd.bands[a.band]->waveLength.value, a.band, a.kind);
}
// A combination is judged by its first band alone and has a fixed wavelength. Marking the
// measurement of the first band therefore also removes the slot from the combination, while
// marking the second band does not.
void script2(mm::Residuals& r, mm::SystemData const& sd, pol::A2 const& a, mm::MeasurementParameters**) {
    script(r, sd, 0.1069533, a.band[0], a.kind[0]);
}

class CatchersFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        truth = Truth{};
        Vect3d(0.9, 0.3, 250.0).llhxyz(station);
        truth.position = station;
        m.receiver->dayOfYear = 100;
        // More slots are imposed than satellites placed, so the slots from 8 and from 6 upwards
        // stay empty. With everything in use, one interface per system gives 8 + 6 = 14 rows.
        const int slots[2] = {20, 15}, inView[2] = {8, 6};
        for (int s = 0; s < 2; ++s) {
            ASSERT_TRUE(m.impose(static_cast<types::System>(s), slots[s],
                                 MeasurementManager::FrequencySet(0x3F), types::CODE_AND_PHASE,
                                 MeasurementManager::CorrectionSet(types::Correction::IMPOSED),
                                 MeasurementManager::CombinationSet(types::Combination::IMPOSED)));
        }
        // Must precede the loop below, which reads the receiver's north, east and up axes to place
        // the satellites.
        m.receiver->update(station);
        for (int s = 0; s < 2; ++s) {
            mm::SystemData& d = *m.system[s];
            for (int k = 0; k < inView[s]; ++k) {
                d.satellites.assign(k, k + 1);
                mm::Satellite& sat = d.satellites.satellites[k];
                sat.status = mm::Satellite::POSITION_SET;
                // Angles in radians. Elevation runs from 0.25 to 0.25 + 0.15 * 7 = 1.3, below the
                // zenith at about 1.57, and the shift of 2.0 in azimuth keeps the second system
                // off the directions of the first.
                const double az = 0.9 * k + 2.0 * s, el = 0.25 + 0.15 * k;
                sat.position = station + (m.receiver->north * (std::cos(el) * std::cos(az)) +
                                          m.receiver->east * (std::cos(el) * std::sin(az)) +
                                          m.receiver->up * std::sin(el)) *
                                             2.1e7;
            }
        }
        restart();
    }
    // A new epoch: geometry at the station, every measurement present and unmarked.
    void restart() {
        m.initialize(station, false);
        for (auto* d : m.system) {
            // The test of d skips systems that were never imposed, whose pointers are null.
            for (int b = 0; d && b < 3; ++b) {
                for (auto& col : d->bands[b]->collection) {
                    for (int s = 0; s < col.size; ++s) {
                        // Assigned, not or-ed, so that an ANOMALOUS mark from an earlier run
                        // disappears.
                        col.measurements[s].flags = mm::Measurement::HAS_CODE | mm::Measurement::HAS_PHASE;
                    }
                }
            }
        }
    }
    // Every interface of a processor reads the scripted residuals.
    static void scripted(catchers::Processor& p) {
        // Entries without an interface are null and skipped. Single measurements and combinations
        // take different access types, hence one script for each.
        for (auto& system : p.input->measurements) {
            for (auto* i : system) {
                if (i) {
                    i->setPolicy(&script1);
                }
            }
        }
        for (auto& system : p.input->combinations) {
            for (auto* i : system) {
                if (i) {
                    i->setPolicy(&script2);
                }
            }
        }
    }

    MeasurementManager m;
    Vect3d station;
};

TEST_F(CatchersFixture, CodeProcessorIteratesWithSystemOffsetAndSnoopsOnlyWhenEnabled) {
    PositioningCatchers set(m);
    ASSERT_TRUE(set.allocateStandAlone());
    // A second allocation is refused; the pointer taken below is the one from the first call.
    ASSERT_FALSE(set.allocateStandAlone());
    catchers::CodeProcessor& p = *set.standAlone;
    scripted(p);
    EXPECT_EQ(p.input->iterator.capacity, 2);
    p.settings->maxIterations = 5;
    truth.clock = 120.0;
    truth.offset[1] = 30.0;
    truth.error[0][3] = 60.0;  // one code outlier
    // The run without the test has to come first: the run with it resets satellite 3, after which
    // the outlier would be gone for both.
    for (bool test : {false, true}) {
        p.settings->anomalyTestEnabled = test;
        // About 949 m from the truth, far enough that a single linear step would not reach the
        // 1e-6 asked for below, so the iteration itself is tested.
        p.solution->position = station + Vect3d(700.0, -500.0, 400.0);
        p.process();
        ASSERT_TRUE(p.solution->valid);
        EXPECT_EQ(p.solution->numVariables, 5);
        EXPECT_EQ(p.solution->numAnomalies, test ? 1 : 0);
        // Fourteen rows, one less once the outlier is removed, against five unknowns: three of
        // position, the clock and the offset of the second system. That leaves 9 or 8.
        EXPECT_EQ(p.solution->degreesOfFreedom, (test ? 13 : 14) - 5);
        const double error = (p.solution->position - station).norm2();
        if (test) {
            EXPECT_LT(error, 1e-6);
            EXPECT_NEAR(p.solution->clockError, 120.0, 1e-6);
            EXPECT_NEAR(p.offsets[1], 30.0, 1e-6);
            // The fifth state is the offset relative to the first system, and p.offsets[1] holds
            // the same value by interface order.
            EXPECT_NEAR(p.solution->state(4, 0), 30.0, 1e-6);
            // The whole satellite went through the reset policy.
            EXPECT_EQ(m.system[0]->satellites.satellites[3].status, 0u);
        } else {
            EXPECT_GT(error, 1.0);
        }
    }
}

TEST_F(CatchersFixture, CodeProcessorLeavesOutInterfacesBeyondThreeOffsets) {
    // The processor is wired by hand here. The records are declared before p, so they outlive the
    // pointers it holds.
    catchers::Workspace w(m.maxSlots);
    catchers::Solution solution;
    catchers::ProcessorSettings settings;
    catchers::InputData in;
    catchers::CodeProcessor p;
    p.workspace = &w;
    p.solution = &solution;
    p.settings = &settings;
    p.input = &in;
    // Room for six, so the fifth interface is left out for lack of an offset and not for lack of
    // space in the iterator.
    in.iterator.memAlloc(6, *m.receiver);
    const int slots[5][3] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 0}, {1, 1, 1}, {0, 2, 0}};  // system, band, kind
    for (auto const& k : slots) {
        auto* i = m.createInterface(static_cast<types::System>(k[0]), pol::A1(k[1], k[2]), false);
        ASSERT_NE(i, nullptr);
        i->setPolicy(&script1);
        i->setAnomalyPolicy(&pol::resetMeasurement);
        // The place in the table is band * 2 + kind: band 1 with kind 1 goes to 3, band 2 with
        // kind 0 to 4. The mask bits below follow the same index, so 1 | 8 | 16 selects places 0,
        // 3 and 4.
        in.measurements[k[0]][k[1] * 2 + k[2]] = i;
    }
    settings.measurementMask[0] = 1 | 8 | 16;
    settings.measurementMask[1] = 1 | 8;
    settings.combinationMask[0] = settings.combinationMask[1] = 0;
    settings.maxIterations = 4;
    truth.clock = 5.0;
    truth.offset[1] = -8.0;
    solution.position = station + Vect3d(30.0, 0.0, -20.0);
    ASSERT_TRUE(p.process());
    EXPECT_EQ(in.iterator.count, 5);
    // Four basic unknowns plus three offsets. The first interface is the reference, and the next
    // three in iterator order each take an offset.
    EXPECT_EQ(solution.numVariables, 7);
    // In iterator order (GPS L1, L2, L3, GLONASS L1, L2) the fifth interface stays out.
    EXPECT_EQ(solution.numMeasurements, 30);
    EXPECT_EQ(in.measurements[1][3]->enabled, 0);
    EXPECT_LT((solution.position - station).norm2(), 1e-6);
    // Offsets count from the first interface. The second is also GPS and shares its truth.offset
    // of zero; the fourth is the first GLONASS one and carries -8, found again in the last state,
    // row 6.
    EXPECT_NEAR(p.offsets[1], 0.0, 1e-6);
    EXPECT_NEAR(p.offsets[3], -8.0, 1e-6);
    EXPECT_NEAR(solution.state(6, 0), -8.0, 1e-6);
}

TEST_F(CatchersFixture, CodeProcessorWithoutRowsFails) {
    PositioningCatchers set(m);
    ASSERT_TRUE(set.allocateStandAlone());
    catchers::CodeProcessor& p = *set.standAlone;
    for (int s = 0; s < 4; ++s) {
        p.settings->combinationMask[s] = 0;
    }
    EXPECT_FALSE(p.process());
    // No rows less four unknowns. The count is stored even though the solution fails.
    EXPECT_EQ(p.solution->degreesOfFreedom, -4);
    EXPECT_FALSE(p.solution->valid);
}

TEST_F(CatchersFixture, PhaseProcessorCovarianceMatchesGeometryAndSnoopsOutliers) {
    PositioningCatchers set(m);
    ASSERT_TRUE(set.allocatePhaseFixed());
    catchers::PhaseProcessor& p = *set.phaseFixed;
    scripted(p);
    truth.clock = 2.0;
    truth.sigma = 0.01;
    // Twenty and thirty sigma, in different systems, so the processor has to remove two satellites
    // one after the other.
    truth.error[0][5] = 0.2;
    truth.error[1][2] = -0.3;
    p.solution->position = station + Vect3d(1.0, 2.0, -1.0);
    p.settings->maxIterations = 3;
    p.settings->convergenceThreshold = 1e-9;
    p.process();
    ASSERT_TRUE(p.solution->valid);
    EXPECT_EQ(p.solution->numAnomalies, 2);
    EXPECT_EQ(p.settings->measurementMask[0], 0);
    EXPECT_EQ(p.input->iterator.count, 2);
    EXPECT_LT((p.solution->position - station).norm2(), 1e-6);
    // The solved clock is also passed on to the receiver record.
    EXPECT_NEAR(m.receiver->clockError, p.solution->clockError, 1e-12);
    EXPECT_NEAR(p.solution->clockError, 2.0, 1e-6);
    EXPECT_TRUE(m.system[0]->bands[0]->collection[0].measurements[5].has(mm::Measurement::ANOMALOUS));
    // No offset between the systems is estimated here, unlike in the code processor, which is why
    // truth.offset stays zero in this test.
    EXPECT_EQ(p.solution->state.nRow, 4);
    Matrix3 rms(4, 4, false);
    // An independent check: the covariance left by the estimation must equal the one evaluated
    // separately, element by element, after both outliers have gone.
    ASSERT_TRUE(p.solution->evaluateRMS(rms));
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_NEAR(p.solution->stateCov(r, c), rms(r, c), 1e-12) << r << "," << c;
        }
    }
}

TEST_F(CatchersFixture, SnoopingLimitAndProbabilityFloor) {
    PositioningCatchers set(m);
    ASSERT_TRUE(set.allocatePhaseFixed());
    catchers::PhaseProcessor& p = *set.phaseFixed;
    scripted(p);
    truth.sigma = 0.01;
    // Half of the eight GPS satellites are off by fifty sigma. Four removals are counted, and the
    // result is still declared invalid.
    for (int k : {1, 3, 5, 7}) {
        truth.error[0][k] = 0.5;
    }
    p.solution->position = station;
    p.process();
    EXPECT_EQ(p.solution->numAnomalies, 4);
    EXPECT_FALSE(p.solution->valid);

    // Clean data: nothing goes.
    truth = Truth{};
    // The fresh record has a zero position, so it must be put back before the next run, and
    // restart() must bring back the four removed measurements.
    truth.position = station;
    truth.sigma = 0.01;
    restart();
    p.settings->maxAnomalies = 1;
    p.process();
    EXPECT_EQ(p.solution->numAnomalies, 0);
    EXPECT_TRUE(p.solution->valid);

    // A probability floor above every non-central probability stops the removals.
    truth.error[0][4] = 1.0;
    // A probability cannot exceed 1, so no candidate passes. The solution stays valid with the
    // outlier in it although the sum of squares is over its threshold, as the last check shows.
    p.settings->minNoncentralProbability = 1.1;
    p.process();
    EXPECT_TRUE(p.solution->valid);
    EXPECT_EQ(p.solution->numAnomalies, 0);
    EXPECT_GT(p.solution->sumResidualSquares, p.solution->threshold_sumResidualSquares);
}

TEST_F(CatchersFixture, GlobalTestThresholds) {
    PositioningCatchers set(m);
    ASSERT_TRUE(set.allocatePhaseFixed());
    catchers::Solution& s = *set.phaseFixed->solution;
    // The comparison is strict: with one degree of freedom the threshold is 1.0, and a sum of
    // exactly 1.0 passes. For 250 the threshold lies between 106.18 and 106.19, near the
    // chi-square value for 100 degrees, so it has stopped growing by then.
    struct Case {
        int dof;
        double sum;
        bool anomaly;
    } cases[] = {
        {1, 1.0, false}, {1, 1.0000001, true}, {250, 106.18, false}, {250, 106.19, true}, {0, 0.0, false}};
    for (auto const& c : cases) {
        s.degreesOfFreedom = c.dof;
        s.sumResidualSquares = c.sum;
        EXPECT_EQ(set.phaseFixed->hasAnomaly(), c.anomaly) << c.dof << " " << c.sum;
        // The two-sided probability of a normal variable lying beyond one sigma, which fits the
        // threshold of 1.0 for one degree of freedom.
        EXPECT_NEAR(s.falsePositivesProbability, 0.31731051, 1e-12);
    }
    // Reads what the last case left behind, so the case with zero degrees of freedom has to stay
    // at the end of the list.
    EXPECT_DOUBLE_EQ(s.threshold_sumResidualSquares, 0.0);
}

TEST_F(CatchersFixture, DeltaPhaseDisplacementLimitAndInseparableWindUp) {
    PositioningCatchers set(m);
    ASSERT_TRUE(set.allocateDeltaPhase());
    const int memory = set.memory;
    ASSERT_FALSE(set.allocateDeltaPhase());
    // A refused allocation must not be counted in the memory total again.
    EXPECT_EQ(set.memory, memory);
    catchers::VelocityProcessor& p = *set.deltaPhase;
    EXPECT_EQ(p.input->iterator.capacity, 6);
    scripted(p);
    truth.delta = true;
    truth.clock = 0.7;
    truth.windUp = 0.0;
    truth.sigma = 0.003;
    // A unit vector, since 9 + 16 + 144 = 169 = 13 * 13; the case lengths are therefore the true
    // displacement lengths.
    const Vect3d direction = Vect3d(3.0, -4.0, 12.0) * (1.0 / 13.0);
    // The first two lengths enclose the limit of 100 at a step of 1.0. The short one follows the
    // rejected one to show that a failed epoch does not spoil the next.
    struct Case {
        double length;
        bool ok;
    } cases[] = {{99.999999, true}, {100.001, false}, {0.37, true}};
    for (auto const& c : cases) {
        truth.displacement = direction * c.length;
        set.setDeltaTime(1.0);
        set.initializeEpoch(station);
        EXPECT_EQ(p.process(), c.ok) << c.length;
        EXPECT_EQ(p.solution->valid, c.ok);
        if (c.ok) {
            EXPECT_LT((p.solution->position - station - truth.displacement).norm2(), 1e-6);
            EXPECT_NEAR(p.solution->clockError, 0.7, 1e-6);
            // Three of displacement, the clock change and the wind-up.
            EXPECT_EQ(p.solution->numVariables, 5);
            EXPECT_EQ(p.solution->stateCov.nRow, 5);
        }
    }
    EXPECT_DOUBLE_EQ(p.input->deltaTime, 1.0);

    // One interface of five satellites: wind-up and clock change are pinned apart, one degree of freedom.
    for (int sys = 0; sys < 4; ++sys) {
        // With a single wavelength, clock and wind-up add the same constant to each row, so the
        // data cannot tell them apart.
        p.settings->measurementMask[sys] = sys == 0 ? 1 : 0;
        p.settings->combinationMask[sys] = 0;
    }
    // Slots 5 to 7 go and slots 0 to 4 remain. restart() is not called afterwards, as it would
    // clear these marks.
    for (int k = 5; k < 8; ++k) {
        m.system[0]->bands[0]->collection[0].measurements[k].flags |= mm::Measurement::ANOMALOUS;
    }
    set.initializeEpoch(station);
    EXPECT_TRUE(p.process());
    EXPECT_EQ(p.solution->numMeasurements, 5);
    // The pin counts as a row here but not in numMeasurements: 5 + 1 - 5 unknowns = 1.
    EXPECT_EQ(p.solution->degreesOfFreedom, 1);
}

TEST(Catchers, ClockAndWindUpObservability) {
    Matrix3 N(2, 2, false);
    N.reset(2, 2);
    N(0, 0) = 4.0;
    N(1, 1) = 1.0;
    // The squared off-diagonal element equals the product of the diagonal, 2 * 2 = 4 * 1, so the
    // two unknowns are indistinguishable.
    N(1, 0) = N(0, 1) = 2.0;  // total correlation
    EXPECT_FALSE(catchers::canObserveClockAndWindUp(N));
    // Only the element below the diagonal changes, so this is the one the function has to read;
    // 1.99 squared over 4 is about 0.99.
    N(1, 0) = 1.99;
    EXPECT_TRUE(catchers::canObserveClockAndWindUp(N));
}

TEST(CatchersSet, OnlyGpsAndSignalChanges) {
    MeasurementManager m;
    ASSERT_TRUE(m.impose(types::GPS, 20, MeasurementManager::FrequencySet(0x3F), types::CODE_AND_PHASE,
                         MeasurementManager::CorrectionSet(types::Correction::IMPOSED),
                         MeasurementManager::CombinationSet(types::Combination::IMPOSED)));
    PositioningCatchers set(m);
    ASSERT_TRUE(set.allocateDeltaPhase());
    catchers::InputData& in = *set.deltaPhase->input;
    // Half of the six places needed for two systems. At least four GPS interfaces exist, as the
    // checks below show, so not every one that is created can be in use at once.
    EXPECT_EQ(in.iterator.capacity, 3);
    EXPECT_NE(in.measurements[0][0], nullptr);
    EXPECT_NE(in.measurements[0][3], nullptr);
    EXPECT_NE(in.measurements[0][4], nullptr);
    EXPECT_NE(in.combinations[0][1], nullptr);
    EXPECT_EQ(in.measurements[1][0], nullptr);
    EXPECT_EQ(in.measurements[0][0]->parameters_->phaseMapping, &mm::civilRapoportMapping);
    EXPECT_GT(set.memory, set.deltaPhase->memory);

    // These are the signals already in use, so the call reports no change. The second array
    // differs in its second entry, which must then appear in the combination.
    types::Signal same[2] = {types::CIVIL, types::PROTECTED};
    EXPECT_FALSE(set.setSignals(types::GPS, same));
    types::Signal changed[2] = {types::CIVIL, types::CIVIL};
    EXPECT_TRUE(set.setSignals(types::GPS, changed));
    EXPECT_EQ(in.combinations[0][1]->access.kind[1], types::CIVIL);
    // The static form accepts a null processor and reports no change.
    EXPECT_FALSE(PositioningCatchers::setSignals(nullptr, types::GPS, changed));
}

// Band 0 of GPS and GLONASS only, so that an error of a satellite stands in one row.
void oneInterfacePerSystem(catchers::Processor& p) {
    for (int s = 0; s < 4; ++s) {
        p.settings->measurementMask[s] = s < 2 ? 1 : 0;
        p.settings->combinationMask[s] = 0;
    }
}

// A variant takes the records and interfaces of the set's delta-phase processor, which keeps owning them.
template <typename P>
void adopt(P& v, PositioningCatchers& set) {
    v.solution = set.deltaPhase->solution;
    v.input = set.deltaPhase->input;
    v.settings = set.deltaPhase->settings;
    v.workspace = set.deltaPhase->workspace;
}

TEST(CatchersRateFilter, StepsGainsAndClamps) {
    catchers::DeltaPhaseFilter f(2);
    EXPECT_DOUBLE_EQ(f.update(0.2, 0.01, 0.1), std::exp(-0.2));
    // The first measurement is taken as it is: 0.2 over a step of 0.1.
    EXPECT_DOUBLE_EQ(f.rate, 2.0);
    EXPECT_DOUBLE_EQ(f.P11, 0.1);
    EXPECT_DOUBLE_EQ(f.dt, 0.1);
    EXPECT_TRUE(f.initialized);
    // Right after the first measurement nothing has grown the predicted rate variance: no rate gain, and
    // the step stays the first one's.
    f.update(0.25, 0.01, 5.0);
    EXPECT_DOUBLE_EQ(f.dt, 0.1);
    EXPECT_DOUBLE_EQ(f.gainRate, 0.0);
    EXPECT_DOUBLE_EQ(f.P22p, f.processNoise);
    // The expected gains follow dt * P / (s * s + dt * dt * P11p) with dt still 0.1 from above.
    // The first case would give 10 and 100 and is held at 3 and 7. The second gives about 0.099,
    // and its negative acceleration gain is held at 0.
    struct Case {
        double P11p, P12p, s, gainRate, gainAcceleration;
    } cases[] = {{1e6, 1e7, 0.0, 3.0, 7.0}, {1e-4, -1.0, 0.01, 0.1 * 1e-4 / (1e-4 + 0.01 * 1e-4), 0.0}};
    for (auto const& c : cases) {
        f.P11p = c.P11p;
        f.P12p = c.P12p;
        f.gainCoeffUpdate(c.s);
        EXPECT_NEAR(f.gainRate, c.gainRate, 1e-12);
        EXPECT_NEAR(f.gainAcceleration, c.gainAcceleration, 1e-12);
    }
    f.reset();
    EXPECT_FALSE(f.initialized);
    EXPECT_DOUBLE_EQ(f.rate, 0.0);
    // A reset clears the state but keeps phi and the index, which belong to the setup of the
    // filter.
    EXPECT_DOUBLE_EQ(f.phi, std::exp(-0.2));
    EXPECT_EQ(f.index, 2);
}

TEST(CatchersRateFilter, ClockJumps) {
    // Jumps are counted in whole milliseconds of light travel, 299792.458 m each. The third
    // argument shortens the correction by its ratio to c: 3000 takes about 3 m off.
    const double c = 299792458.0;
    EXPECT_NEAR(catchers::clockJumpCorrection(0.0, 0.001 * c, 0.0), 299792.458, 1e-9);
    EXPECT_NEAR(catchers::clockJumpCorrection(0.001 * c, 0.0, 3000.0), -(1.0 - 3000.0 / c) * 299792.458,
                1e-9);
    // Exactly half a millisecond, which must not yet round up to a jump.
    EXPECT_EQ(catchers::clockJumpCorrection(0.0, 149896.229, 0.0), 0.0);
    EXPECT_EQ(catchers::clockJumpCorrection(10.0, -5.0, 0.0), 0.0);
}

TEST_F(CatchersFixture, RateFilteredDisplacement) {
    PositioningCatchers set(m);
    ASSERT_TRUE(set.allocateDeltaPhase());
    catchers::VelocityProcessorFilter p;
    adopt(p, set);
    scripted(p);
    truth.delta = true;
    truth.sigma = 0.003;
    truth.displacement = Vect3d(0.4, -0.2, 0.1);
    set.setDeltaTime(1.0);
    set.initializeEpoch(station);
    // Nothing to report before the first solution; after process() the same call succeeds.
    EXPECT_FALSE(p.initFilterState());
    ASSERT_TRUE(p.process());
    EXPECT_TRUE(p.initFilterState());
    // The first measurement of each rate filter is the solved change itself.
    EXPECT_LT((p.solution->dPos - truth.displacement).norm2(), 1e-6);
    EXPECT_EQ(p.detectAndMarkAnomaly(), 0);
    // The script reads truth at each call, so changing it here produces a jump within the same
    // epoch, against filters that have seen the clean value.
    truth.error[0][1] = 0.5;
    // GPS L1 and L2; the combination no longer forms the reset slot.
    EXPECT_EQ(p.detectAndMarkAnomaly(), 2);
}

TEST_F(CatchersFixture, KalmanPriorInLocalFrame) {
    PositioningCatchers set(m);
    ASSERT_TRUE(set.allocateDeltaPhase());
    catchers::VelocityProcessorFilter2 p;
    adopt(p, set);
    scripted(p);
    set.setDeltaTime(1.0);
    // No interface in the first epoch: five unknowns, the pin only.
    for (int s = 0; s < 4; ++s) {
        p.settings->measurementMask[s] = p.settings->combinationMask[s] = 0;
    }
    set.initializeEpoch(station);
    EXPECT_FALSE(p.process());
    // One row for the pin less five unknowns.
    EXPECT_EQ(p.solution->degreesOfFreedom, -4);
    *p.settings = catchers::ProcessorSettings{};
    truth.delta = true;
    truth.sigma = 0.003;
    truth.displacement = Vect3d(0.3, 0.1, -0.2);
    for (int epoch = 0; epoch < 2; ++epoch) {
        // The same displacement in both epochs, so the prior of the second agrees with the data
        // and cannot pull the result away.
        set.initializeEpoch(station);
        p.solution->epochsProcessed = epoch;
        ASSERT_TRUE(p.process()) << epoch;
        EXPECT_LT((p.solution->position - station - truth.displacement).norm2(), 1e-3) << epoch;
        // Three interfaces over 14 satellites make 42 rows. From the second epoch on, the prior
        // adds one for each of the five unknowns.
        EXPECT_EQ(p.solution->numMeasurements, 42 + (epoch ? 5 : 0));
    }
    mm::ReceiverData const& r = *m.receiver;
    // The state is in the local frame, so it is compared with projections of the ECEF displacement
    // on the receiver axes: row 2 is north and row 4 is up.
    EXPECT_NEAR(p.solution->state(2, 0), truth.displacement * r.north, 1e-3);
    EXPECT_NEAR(p.solution->state(4, 0), truth.displacement * r.up, 1e-3);
    EXPECT_FALSE(p.initFilterState());
}

TEST_F(CatchersFixture, AdaptiveScreeningAndLocalRemoval) {
    PositioningCatchers set(m);
    ASSERT_TRUE(set.allocateDeltaPhase());
    catchers::VelocityProcessorAdaptive p;
    adopt(p, set);
    scripted(p);
    truth.delta = true;
    // The limit shrinks with the step: an error of 0.4 passes at 1.0, while 0.3 is already refused
    // at 0.5.
    struct Case {
        double dt, error;
        bool rejected;
    } cases[] = {{1.0, 0.6, true}, {1.0, 0.4, false}, {0.5, 0.3, true}};
    for (auto const& c : cases) {
        // A refused slot has its flags set to zero, so each case needs the measurements back.
        restart();
        truth.error[0][2] = c.error;
        set.setDeltaTime(c.dt);
        p.solution->epochsProcessed = 1;
        p.initialize();
        const int kept = p.calcValideMeas(p.input->iterator, 0.0);
        // A refused satellite is lost in three interfaces, giving 42 - 3 = 39.
        EXPECT_EQ(kept, 42 - (c.rejected ? 3 : 0)) << c.dt << " " << c.error;
        mm::InterfaceMeasurements const& l1 = *p.input->measurements[0][0];
        EXPECT_EQ((l1.residuals.status[2] & 0x0400) != 0, c.rejected);
        EXPECT_EQ(m.system[0]->bands[0]->collection[0].measurements[2].flags == 0, c.rejected);
    }

    // First epoch, a 5 cm outlier: the removal's north-east-up change goes into the ECEF position.
    restart();
    truth = Truth{};
    truth.sigma = 0.003;
    truth.position = station + Vect3d(1.5, -0.5, 0.8);
    truth.error[1][3] = 0.05;
    p.solution->epochsProcessed = 0;
    // A start about 1.8 m off. At a range of 2.1e7 m the linearisation error is below 1e-7 m, so
    // the single estimate() below is enough and the remaining error comes from the outlier.
    p.solution->position = station;
    set.setDeltaTime(1.0);
    oneInterfacePerSystem(p);
    // The steps of process() are run one by one, in this order, so that the position can be
    // compared before and after the removal.
    p.initialize();
    ASSERT_TRUE(p.estimate());
    const double before = (p.solution->position - truth.position).norm2();
    ASSERT_TRUE(p.hasAnomaly());
    ASSERT_TRUE(p.detectAndRemoveAnomalies());
    EXPECT_GT(before, 1e-3);
    EXPECT_LT((p.solution->position - truth.position).norm2(), 1e-4);
    p.solution->degreesOfFreedom = 0;
    p.solution->sumResidualSquares = 1e9;
    // Without redundancy there is nothing to test, however large the sum.
    EXPECT_FALSE(p.hasAnomaly());
}

TEST_F(CatchersFixture, KalmanFilterInPlaceOfLeastSquares) {
    PositioningCatchers set(m);
    ASSERT_TRUE(set.allocateDeltaPhase());
    catchers::VelocityProcessorWithKFFilter p;
    adopt(p, set);
    scripted(p);
    // Comes after adopt() and before the first epoch, so the filter starts from a fresh state.
    p.reset();
    truth.delta = true;
    truth.sigma = 0.003;
    truth.displacement = Vect3d(0.2, 0.3, -0.1);
    oneInterfacePerSystem(p);
    set.setDeltaTime(1.0);
    // A clean epoch settles the filter; in the next one an outlier goes. The update has already taken the
    // outlier at reduced weight, so its removal looks less likely than the default probability floor.
    p.settings->minNoncentralProbability = 0.0;
    for (int epoch = 0; epoch < 2; ++epoch) {
        // About 27 sigma, in the second epoch only, so the expected number of anomalies equals the
        // epoch index.
        truth.error[0][6] = epoch ? 0.08 : 0.0;
        restart();
        set.initializeEpoch(station);
        p.solution->epochsProcessed = epoch;
        ASSERT_TRUE(p.process());
        ASSERT_TRUE(p.solution->valid);
        EXPECT_EQ(p.solution->numAnomalies, epoch);
        if (epoch == 0) {
            EXPECT_LT((p.solution->dPos - truth.displacement).norm2(), 2e-3);
        }
    }
    EXPECT_TRUE(m.system[0]->bands[0]->collection[0].measurements[6].has(mm::Measurement::ANOMALOUS));
    // Within the epoch the filter has its measurements: a further estimate changes nothing.
    const Vect3d position = p.solution->position;
    EXPECT_TRUE(p.estimate());
    EXPECT_EQ((p.solution->position - position).norm2(), 0.0);
}

}  // namespace
