// Heap allocations of the engine's input and screening per epoch after set-up: a 35-satellite epoch record
// imported and corrected in PPP mode, then the code-minus-phase and code smoothing processors and the
// delta-phase catcher (without the scenario's stored phases it forms no rows).

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "AllocationCounter.h"
#include "PppInput.h"
#include "ztk/main/ztk/measurements/PPP_InputManager.h"
#include "ztk/main/ztk/measurements/interface/policy/Builders.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/AmbiguityEstimationTask.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/CodeMinusPhaseProcessor.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/CodeSmoothingProcessor.h"
#include "ztk/main/ztk/task/PositioningCatchers/PositioningCatchers.h"

namespace {

// Delta-phase residuals of a 0.3 m displacement from `start` for the satellites in view, against the
// receiver's current position, with a little noise and one GPS L1 outlier.
Vect3d start;
// Shared state for `displaced`, which is installed as a plain function and cannot carry its own.
// It is null until the test points it at the manager's receiver, which must happen before an epoch
// runs with the policy.
mm::ReceiverData const* receiver = nullptr;

// Builds the residuals of one system, band and signal kind. Each row is the line of sight times
// the part of the displacement that `receiver` has not yet covered, so the rows shrink to noise
// and outlier once its position reaches `start` plus (0.3, -0.1, 0.2).
void displaced(mm::Residuals& r, mm::SystemData const& sd, mm::policy::A1 const& a,
               mm::MeasurementParameters const&) {
    r.clear();
    r.flags.assign(mm::Residuals::MEASURED);
    for (int k = 0; k < sd.satellites.visible.count; ++k) {
        const int s = sd.satellites.visible.data[k];
        // Leaves out what is already marked anomalous, so that a removed outlier does not come
        // back in the next solve.
        if (sd.bands[a.band]->collection[a.kind].measurements[s].has(mm::Measurement::ANOMALOUS)) {
            continue;
        }
        const double outlier = sd.system == 0 && a.band == 0 && s == 2 ? 0.05 : 0.0;
        // The factor runs from -2 to 2, so the noise stays within 4 mm. For system 0, band 0, slot
        // 2 it is 14 % 5 - 2 = 2, which puts that row 0.054 m off.
        const double noise = 0.002 * ((7 * s + 3 * a.band + sd.system) % 5 - 2);
        r.add(s,
              sd.satellites.satellites[s].lineOfSight *
                      (Vect3d(0.3, -0.1, 0.2) - (receiver->position - start)) +
                  outlier + noise,
              0.003, mm::Residuals::MEASURED);
    }
}

TEST(PppInputAllocation, AnEpochAllocatesNothing) {
    PppInput input;
    ASSERT_TRUE(input.ok);
    mm::MeasurementManager& m = input.manager;
    mm::PPP_InputManager& in = input.in;
    catchers::PositioningCatchers& set = input.catchers;
    CodeMinusPhaseProcessor cmp(m);
    CodeSmoothingProcessor smoothing(m);

    Vect3d station, llh;
    Vect3d(0.8, 0.2, 300.0).llhxyz(station);
    station.xyzllh(llh);
    const double sp = std::sin(llh.x), cp = std::cos(llh.x), sl = std::sin(llh.y), cl = std::cos(llh.y);
    const Vect3d north(-sp * cl, -sp * sl, cp), east(-sl, cl, 0.0), up(cp * cl, cp * sl, sp);
    auto epoch = std::make_unique<ppp::RecState>(true, false);
    epoch->reset(false);
    epoch->year = 2021;
    epoch->month = 3;
    epoch->day = 19;
    epoch->position.position = station;
    epoch->position.valid = 1;
    const int codes[4] = {0, 6, 7, 8}, counts[4] = {9, 8, 9, 9};
    int n = 0;
    for (int s = 0; s < 4; ++s) {
        epoch->first[s] = n;
        for (int k = 0; k < counts[s]; ++k, ++n) {
            ppp::SatObsState& r = epoch->sat[n];
            r.reset();
            r.system = static_cast<uint8_t>(codes[s]);
            r.number = k + 1;
            r.hasPosition = r.svValid = r.ephemerisValid = r.precise = 1;
            // Elevations rise from 0.3 to 1.32 rad over the 35 satellites, about 17 to 76 degrees,
            // so none sits near the horizon.
            const double az = 0.7 * n, el = 0.3 + 0.03 * n;
            r.satPosition = station + (north * (std::cos(el) * std::cos(az)) +
                                       east * (std::cos(el) * std::sin(az)) + up * std::sin(el)) *
                                          2.2e7;
            for (int slot : {0, 3, 4}) {
                r.rangeFlag[slot] = r.phaseFlag[slot] = r.snrFlag[slot] = ppp::VALID;
                r.snr[slot] = 45;
                epoch->ext[n].codeBias[slot] = {0.1, 1};
                epoch->ext[n].phaseBias[slot] = {0.01, 1, 0, 1};
            }
        }
    }
    // Each system's run ends where the next begins, so the fifth entry closes the last run at 35.
    epoch->first[4] = n;
    epoch->fillInd();

    // Runs one epoch: import, manager set-up, the two filtering processors, then the catcher. The
    // record is changed in place, so the test adds no allocation of its own to the count.
    auto run = [&](int t) {
        epoch->timeOfDay = 43200000 + 1000 * t;
        epoch->timeOfWeek = 5 * 86400000 + epoch->timeOfDay;
        for (int i = 0; i < n; ++i) {
            for (int slot : {0, 3, 4}) {
                epoch->sat[i].range[slot] = 2.2e7 + 300.0 * t + slot;
                epoch->sat[i].phase[slot] = 1.1e8 + 1500.0 * t + slot;
            }
        }
        in.importExtRoverMeasurements(*epoch, 0.0, Vect3d(0.0, 0.0, 0.0));
        m.initialize(station, true);
        cmp.process();
        smoothing.process();
        set.setDeltaTime(1.0);
        set.initializeEpoch(station);
        set.deltaPhase->process();
    };
    // Ten epochs let buffers grow to their working size before counting starts.
    for (int t = 0; t < 10; ++t) {
        run(t);
    }
    // Without this, an epoch that took no satellites could pass as free of allocations.
    ASSERT_EQ(in.acceptedCount, 35);
    const long long before = rtkbench::allocations.load();
    run(10);
    EXPECT_GT(before, 0);  // the counter sees the set-up
    EXPECT_EQ(rtkbench::allocations.load() - before, 0);
    EXPECT_EQ(in.acceptedCount, 35);
    EXPECT_EQ(cmp.filtering[0]->statistics.valid.count, 9);
    EXPECT_EQ(smoothing.filtering[1]->smoothed.valid.count, 9);

    // The catcher's solve and removals with rows.
    start = station;
    receiver = m.receiver;
    for (auto& system : set.deltaPhase->input->measurements) {
        for (auto* i : system) {
            if (i) {
                i->setPolicy(&displaced);
            }
        }
    }
    // The new policy gives the catcher rows for the first time, so one epoch passes uncounted
    // before the measured one.
    run(11);
    const long long solved = rtkbench::allocations.load();
    run(12);
    EXPECT_EQ(rtkbench::allocations.load() - solved, 0);
    // Shows that the catcher did solve and mark outliers, so the count covers that path.
    EXPECT_TRUE(set.deltaPhase->solution->valid);
    EXPECT_GT(set.deltaPhase->solution->numAnomalies, 0);
}

}  // namespace
