#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "PppInput.h"
#include "PppRealData.h"
#include "TestSupport.h"
#include "ztk/main/ztk/measurements/PPP_InputManager.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/AmbiguityEstimationTask.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/CodeMinusPhaseProcessor.h"
#include "ztk/main/ztk/task/PositioningCatchers/PositioningCatchers.h"

namespace {

// Fifteen minutes of the recorded static data set through the PPP input in PPP mode and the
// code-minus-phase screening.
TEST(PppInputRealData, RecordedEpochsImportWithBiasesOnTheirBands) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    pppdata::Harness h(data + "/rinex/ppp_mosaic-x5_2021-03-19_15min/");
    ASSERT_EQ(h.epochs(), 900);
    // The broadcast clocks (with their relativistic term) agree with the precise ones within a few ns.
    {
        ppp::RecState e(true, false);
        h.fill(0, e);
        int n = 0;
        for (int i = 0; i < e.count(); ++i) {
            ppp::SatObsState const& r = e.sat[i];
            if (r.precise && r.iod >= 0) {
                EXPECT_LT(std::fabs(r.broadcastClock - r.satClock), 2.0) << r.number;
                ++n;
            }
        }
        EXPECT_GE(n, 20);
    }
    // The single-point solution that places the engine and gives it the receiver clock: -0.46 ms at the
    // start, drifting by about 5 us a minute.
    double previous = NAN;
    for (int k = 0; k < h.epochs(); k += 60) {
        Vect3d spp;
        double clock = 0.0;
        ASSERT_TRUE(h.singlePoint(k, spp, clock)) << k;
        EXPECT_LT((spp - h.truth).norm2(), 2.0) << k;
        if (k == 0) {
            EXPECT_NEAR(clock, -0.46e-3, 0.01e-3);
        } else {
            EXPECT_LT(std::fabs(clock - previous), 10e-6) << k;
        }
        previous = clock;
    }
    PppInput input;
    ASSERT_TRUE(input.ok);
    mm::MeasurementManager& m = input.manager;
    mm::PPP_InputManager& in = input.in;
    CodeMinusPhaseProcessor cmp(m);

    auto epoch = std::make_unique<ppp::RecState>(true, false);
    int fewest = 99, anomalies = 0, screened = 0, integerL1 = 0, integerL2 = 0, integerE1 = 0, integerE5a = 0,
        band2 = 0;
    for (int k = 0; k < h.epochs(); ++k) {
        h.fill(k, *epoch);
        in.importExtRoverMeasurements(*epoch, 0.0, Vect3d(0.0, 0.0, 0.0));
        fewest = std::min(fewest, in.acceptedCount);
        m.initialize(m.receiver->position, true);
        const int before = m.system[0]->anomalies + m.system[3]->anomalies;
        cmp.process();
        anomalies += m.system[0]->anomalies + m.system[3]->anomalies - before;
        screened += cmp.filtering[0]->statistics.valid.count + cmp.filtering[3]->statistics.valid.count;
        for (int s : {0, 3}) {
            mm::SystemData const& d = *m.system[s];
            for (int i = 0; i < d.satellites.visible.count; ++i) {
                const int slot = d.satellites.visible.data[i];
                auto integer = [&](int b, int kind) {
                    return d.bands[b]->collection[kind].measurements[slot].has(
                        mm::Measurement::INTEGER_PHASE_BIAS);
                };
                if (s == 0 && d.satellites.map.slotNumbers[slot] <= 32) {
                    integerL1 += integer(0, 0);
                    integerL2 += integer(1, 1);
                } else if (s == 3) {
                    integerE1 += integer(0, 0);
                    integerE5a += integer(1, 0);
                    band2 += d.bands[2]->collection[0].measurements[slot].has(mm::Measurement::HAS_CODE);
                }
            }
        }
    }
    // 13 GPS, 9 Galileo and 4 QZSS satellites, those above the mask taken.
    EXPECT_GE(fewest, 20);
    // A static receiver with clean tracking: the ionosphere-free code-minus-phase of GPS L1C/L2W jumps
    // nowhere. (Galileo's band 1 holds E5a as its civil signal, so its civil/protected pair is empty.)
    EXPECT_GT(screened, 900 * 10);
    EXPECT_EQ(cmp.filtering[3]->statistics.valid.count, 0);
    EXPECT_EQ(anomalies, 0);
    // The integer phase biases sit on GPS L1C and L2W and on Galileo E1 and E5a (band 1 after the slot rule);
    // no E5 AltBOC lands under the E6 wavelength of band 2.
    EXPECT_GT(integerL1, 900 * 8);
    EXPECT_GT(integerL2, 900 * 8);
    EXPECT_EQ(integerE1, 900 * 9);
    EXPECT_EQ(integerE5a, 900 * 9);
    EXPECT_EQ(band2, 0);
}

// The delta-phase catcher on the same data, with the measurement manager storing each epoch's phases at
// the known position for the next: the static antenna shows no displacement.
TEST(PppInputRealData, DeltaPhaseOfAStaticAntenna) {
    ZEK_SHARED_DATA_OR_SKIP(data);
    pppdata::Harness h(data + "/rinex/ppp_mosaic-x5_2021-03-19_15min/");
    PppInput input;
    ASSERT_TRUE(input.ok);
    mm::MeasurementManager& m = input.manager;
    mm::PPP_InputManager& in = input.in;
    catchers::PositioningCatchers& set = input.catchers;
    catchers::Solution const& s = *set.deltaPhase->solution;

    auto epoch = std::make_unique<ppp::RecState>(true, false);
    int valid = 0, compared = 0;
    double worst = 0.0;
    for (int k = 0; k < h.epochs(); ++k) {
        h.fill(k, *epoch);
        in.importExtRoverMeasurements(*epoch, 0.0, Vect3d(0.0, 0.0, 0.0));
        m.initialize(h.truth, true);
        set.setDeltaTime(1.0);
        set.initializeEpoch(h.truth);
        set.deltaPhase->process();
        if (k > 0 && s.valid) {
            ++valid;
            worst = std::max(worst, (s.position - h.truth).norm2());
            compared += s.numMeasurements;
        }
        m.storePreviousCorrections(h.truth);
    }
    // Every epoch after the first solves (899 here) from about 34 rows, within 5 mm of no motion.
    EXPECT_GE(valid, 890);
    EXPECT_GT(compared, 890 * 30);
    EXPECT_LT(worst, 0.01);
}

}  // namespace
