/*
 * Checks two preprocessors that work on the raw code and phase of GPS satellites: one detects
 * jumps in the code-minus-phase combination, the other smooths the code with the phase. The
 * fixture's fill() writes a full epoch of synthetic measurements for a slot, and the tests call
 * process() once per epoch, since both processors carry statistics from one epoch to the next. The
 * jump test replaces the combination with scriptedBuilder, which reads its values through the
 * file-wide pointer script. The other tests let the processors read the filled measurements.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ztk/main/ztk/measurements/MeasurementManager.h"
#include "ztk/main/ztk/measurements/interface/policy/Builders.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/CodeMinusPhaseProcessor.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/CodeSmoothingProcessor.h"

namespace {

using mm::Measurement;
using mm::MeasurementManager;

// GPS only, four satellites in slots 0..3, code and phase on band 0 (civil) and band 1 (protected).
class PreprocessorFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m.impose(types::GPS, 20, MeasurementManager::FrequencySet(0x3F), types::CODE_AND_PHASE,
                             MeasurementManager::CorrectionSet(types::Correction::IMPOSED),
                             MeasurementManager::CombinationSet(types::Combination::IMPOSED)));
        for (int s = 0; s < 4; ++s) {
            m.system[0]->satellites.assign(s, s + 1);
            m.system[0]->satellites.satellites[s].status = mm::Satellite::POSITION_SET;
        }
    }
    // The band index also serves as the signal index, so band 0 yields the civil signal and band 1
    // the protected one.
    Measurement& meas(int band, int slot) {
        return m.system[0]->bands[band]->collection[band].measurements[slot];
    }
    double lambda(int band) const { return m.system[0]->bands[band]->waveLength.value; }
    // Range growing by 300 m/s, a constant ionosphere and whole cycles on the phases; extra code error.
    void fill(int t, int slot, double codeError0, double codeError1 = 0.0, bool phase1 = true) {
        const double range = 2.1e7 + 1000.0 * slot + 300.0 * t, iono = 4.0;
        // The ionospheric delay grows with the square of the wavelength. It lengthens the code and
        // shortens the phase by the same amount, hence the opposite signs below.
        const double k = std::pow(lambda(1) / lambda(0), 2);
        Measurement& a = meas(0, slot);
        Measurement& b = meas(1, slot);
        a.code = range + iono + codeError0;
        b.code = range + k * iono + codeError1;
        a.phase = range - iono + 1234 * lambda(0);
        b.phase = range - k * iono - 77 * lambda(1);
        a.flags = Measurement::HAS_CODE | Measurement::HAS_PHASE;
        b.flags = Measurement::HAS_CODE | (phase1 ? Measurement::HAS_PHASE : 0u);
        // The processors write to these records, so each epoch has to be filled anew, including
        // the smoothing count.
        a.smoothingCount = b.smoothingCount = 1;
    }
    // The code that fill() writes without its error term; the two have to be changed together.
    double cleanCode(int t, int slot, int band) const {
        const double k = band == 0 ? 1.0 : std::pow(lambda(1) / lambda(0), 2);
        return 2.1e7 + 1000.0 * slot + 300.0 * t + k * 4.0;
    }

    MeasurementManager m;
};

// Values and sigmas that the code-minus-phase statistics see, per slot and epoch.
struct Scripted {
    double value[4];
    double sigma;
};
// Must be set before process() runs with scriptedBuilder, which reads it without a null check.
Scripted const* script = nullptr;

void scriptedBuilder(mm::Residuals& r, mm::SystemData const&, mm::policy::A2 const&,
                     mm::MeasurementParameters**) {
    r.clear();
    r.flags.assign(mm::Residuals::COMBINED);
    for (int s = 0; s < 4; ++s) {
        // NaN stands for a combination that was not formed: the slot gets no row in that epoch.
        if (!std::isnan(script->value[s])) {
            r.add(s, script->value[s], script->sigma, mm::Residuals::COMBINED);
        }
    }
}

TEST_F(PreprocessorFixture, CodeMinusPhaseJumpBeyondFourSigma) {
    CodeMinusPhaseProcessor p(m);
    ASSERT_NE(p.interfaces[0], nullptr);
    ASSERT_EQ(p.interfaces[1], nullptr);
    EXPECT_GT(p.memory, 0);
    p.interfaces[0]->setPolicy(&scriptedBuilder);
    const double nan = NAN;
    // Slot 0: exactly 4 sigma (accepted); slot 1: just beyond (anomaly, then a restart from the new value);
    // slot 2: a first epoch far off (never an anomaly); slot 3: a gap restarts the statistics.
    const Scripted epochs[] = {
        {{0.0, 0.0, nan, 5.0}, 0.5},
        {{2.0, 2.0000001, 90.0, nan}, 0.5},
        {{1.0, 7.0, 91.0, 40.0}, 0.5},
    };
    auto& f = *p.filtering[0];
    mm::SystemData& d = *m.system[0];
    for (int s = 0; s < 4; ++s) {
        fill(0, s, 0.0);
    }
    script = &epochs[0];
    EXPECT_TRUE(p.process());
    EXPECT_EQ(f.statistics.valid.count, 3);
    // The field holds a variance: 0.5 squared.
    EXPECT_DOUBLE_EQ(f.statistics.sigma[0], 0.25);

    script = &epochs[1];
    EXPECT_TRUE(p.process());
    EXPECT_EQ(f.epochs[0], 2);
    EXPECT_DOUBLE_EQ(f.statistics.value[0], 1.0);
    // Mean and variance move by one half in the second epoch. The mean goes from 0 to 1.0; the
    // squared deviation from the old mean is 4, so the variance becomes 0.25 + 3.75 / 2 = 2.125.
    EXPECT_DOUBLE_EQ(f.statistics.sigma[0], 0.25 + (4.0 - 0.25) / 2);
    // An anomaly clears the statistics of the slot at once and marks the measurements of both
    // bands.
    EXPECT_EQ(f.epochs[1], 0);
    EXPECT_EQ(f.statistics.status[1], 0);
    EXPECT_TRUE(d.satellites.satellites[1].extStatus.word() & 0x8);
    EXPECT_TRUE(meas(0, 1).has(Measurement::ANOMALOUS));
    EXPECT_TRUE(meas(1, 1).has(Measurement::ANOMALOUS));
    EXPECT_EQ(d.anomalies, 1);
    EXPECT_EQ(f.epochs[2], 1);
    EXPECT_DOUBLE_EQ(f.statistics.value[2], 90.0);
    EXPECT_FALSE(d.satellites.satellites[2].extStatus.any());
    EXPECT_EQ(f.epochs[3], 0);

    script = &epochs[2];
    EXPECT_TRUE(p.process());
    EXPECT_EQ(f.epochs[1], 1);
    EXPECT_DOUBLE_EQ(f.statistics.value[1], 7.0);
    EXPECT_DOUBLE_EQ(f.statistics.sigma[1], 0.25);
    EXPECT_EQ(f.epochs[3], 1);
    // 35 away from the value before the gap, yet no anomaly, because the gap had dropped the old
    // mean.
    EXPECT_DOUBLE_EQ(f.statistics.value[3], 40.0);
    EXPECT_EQ(d.anomalies, 1);
    EXPECT_EQ(f.statistics.valid.count, 4);
}

TEST_F(PreprocessorFixture, CodeMinusPhaseOfRealCombinationStaysQuiet) {
    CodeMinusPhaseProcessor p(m);
    for (int t = 0; t < 30; ++t) {
        for (int s = 0; s < 4; ++s) {
            fill(t, s, 0.3 * std::sin(1.7 * t + s));
        }
        ASSERT_TRUE(p.process());
    }
    EXPECT_EQ(m.system[0]->anomalies, 0);
    EXPECT_EQ(p.filtering[0]->epochs[2], 30);
    // A slip of 40 cycles on band 1 moves the combination by about 15 m after 30 epochs of 0.3 m noise.
    for (int s = 0; s < 4; ++s) {
        fill(30, s, 0.0);
    }
    // Added after fill(), which would overwrite the phase.
    meas(1, 2).phase += 40 * lambda(1);
    ASSERT_TRUE(p.process());
    EXPECT_EQ(m.system[0]->anomalies, 1);
    EXPECT_TRUE(meas(0, 2).has(Measurement::ANOMALOUS));
    // Nothing formed: no result.
    for (int s = 0; s < 4; ++s) {
        meas(0, s).flags = meas(1, s).flags = 0;
    }
    EXPECT_FALSE(p.process());
}

TEST_F(PreprocessorFixture, CodeSmoothingWeightsAndRestarts) {
    CodeSmoothingProcessor p(m);
    ASSERT_NE(p.filtering[0], nullptr);
    ASSERT_NE(p.filtering[1], nullptr);
    ASSERT_EQ(p.filtering[2], nullptr);
    // A 2 m code error in one epoch moves the smoothed code by 2 / min(n, 200); slot 3 has a phase gap at
    // epoch 100 and restarts from the raw code at 101, whose error then averages out as 2 / n.
    const int errorEpoch[4] = {2, 50, 200, 250};
    // Starting at 1 makes t the number of epochs each filter has seen, until slot 3 restarts.
    for (int t = 1; t <= 260; ++t) {
        for (int s = 0; s < 4; ++s) {
            // Slot 3 has its error at the restart. Its entry of 250 in the table only keeps the
            // check for a clean code active before the gap.
            const bool spike = s == 3 ? t == 101 : t == errorEpoch[s];
            // The gap removes the phase of band 1 alone, yet the filter of band 0 loses the slot
            // as well, so smoothing one band needs both phases.
            fill(t, s, spike ? 2.0 : 0.0, 0.0, !(s == 3 && t == 100));
        }
        ASSERT_TRUE(p.process());
        for (int s = 0; s < 4; ++s) {
            if (s == 3 && t == 100) {
                EXPECT_EQ(p.filtering[0]->epochs[3], 0);
                EXPECT_EQ(p.filtering[0]->smoothed.status[3], 0);
                continue;
            }
            // The smoothed value replaces the raw code in the measurement itself.
            const double dev = meas(0, s).code - cleanCode(t, s, 0);
            if (s == 3 && t > 100) {
                // A running mean dilutes the first error: 2 m at epoch 101, 1 m at 102 and 2 / 160
                // = 0.0125 m at 260.
                EXPECT_NEAR(dev, 2.0 / (t - 100), 1e-6) << t;
                if (t == 101) {
                    EXPECT_EQ(meas(0, 3).smoothingCount, 1);
                }
            } else if (t == errorEpoch[s]) {
                // The weight of a new code stops falling at 200 epochs: 2 / 2 = 1 m for slot 0, 2
                // / 50 = 0.04 m for slot 1 and 2 / 200 = 0.01 m for slot 2.
                EXPECT_NEAR(dev, 2.0 / std::min(t, 200), 1e-6) << s << " " << t;
            } else if (t < errorEpoch[s]) {
                EXPECT_NEAR(dev, 0.0, 1e-6) << s << " " << t;
            }
            EXPECT_NEAR(meas(1, s).code, cleanCode(t, s, 1), 1e-6);
            // The count stored with the measurement stops at 10, well before the filter's own
            // count stops at 200.
            EXPECT_LE(meas(0, s).smoothingCount, 10);
        }
        if (t == 3) {
            EXPECT_EQ(meas(0, 0).smoothingCount, 3);
        }
    }
    EXPECT_EQ(p.filtering[0]->epochs[0], 200);
    EXPECT_EQ(meas(0, 0).smoothingCount, 10);
    // Epochs 101 to 260, counted from the restart.
    EXPECT_EQ(p.filtering[0]->epochs[3], 160);
    EXPECT_EQ(p.filtering[1]->smoothed.valid.count, 4);
}

}  // namespace
