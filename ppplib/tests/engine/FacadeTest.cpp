/*
 * Drives the facade and the core beneath it with a synthetic GPS record and checks the rules
 * around them: who deletes a core, how callbacks are replaced and cleared, what a failed epoch
 * leaves behind, and how a kinematic seed passes from one core to another. Tests that run an epoch
 * first set the rover position, the settings and the input source, and only then import
 * measurements. Several checks look directly into the core's seeding and input members, so they
 * depend on its internals as well as on the facade.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "PPP_Scenario.h"
#include "pppLibInterface.h"
#include "ztk/main/ztk/measurements/InputManager.h"

namespace {

// Eight GPS satellites above a station with code and phase on L1 and L2, as the service layer's converter
// fills a record; the epoch's own position is the station.
struct Record {
    // The local up, east and north vectors come from the station's latitude and longitude, and the
    // satellites are placed along them. Member initializers have already allocated e when this
    // body runs.
    Record() {
        Vect3d(0.6, 2.4, 80.0).llhxyz(station);
        Vect3d llh;
        station.xyzllh(llh);
        const Vect3d up(std::cos(llh.x) * std::cos(llh.y), std::cos(llh.x) * std::sin(llh.y), std::sin(llh.x));
        const Vect3d east(-std::sin(llh.y), std::cos(llh.y), 0.0);
        const Vect3d north = up ^ east;
        e->reset(false);
        e->year = 2021;
        e->month = 3;
        e->day = 19;
        e->timeOfDay = 43200000;
        // Milliseconds, and consistent with the date: 19 March 2021 is a Friday, five days into
        // the GPS week, so 5 * 86400000 + 43200000 = 475200000.
        e->timeOfWeek = 475200000;
        e->position.position = station;
        e->position.valid = 1;
        e->first[0] = 0;
        for (int k = 0; k < 8; ++k) {
            ppp::SatObsState& r = e->sat[k];
            r.reset();
            e->ext[k].reset();
            r.system = 0;
            r.number = k + 1;
            const double az = 0.8 * k, el = 0.35 + 0.12 * k;
            r.satPosition = station + (north * (std::cos(el) * std::cos(az)) + east * (std::cos(el) * std::sin(az)) +
                                       up * std::sin(el)) *
                                          2.2e7;
            // Range and phase both come from this geometric distance, with no clock, atmosphere or
            // ambiguity added. Phase is stored in cycles, hence the division by the L1 or L2
            // wavelength.
            const double rho = (r.satPosition - station).norm2();
            for (int slot : {0, 3}) {
                r.range[slot] = rho;
                r.phase[slot] = rho / (slot == 0 ? 0.190293672798 : 0.244210213425);
                r.rangeFlag[slot] = r.phaseFlag[slot] = r.snrFlag[slot] = ppp::VALID;
                r.snr[slot] = 45;
                r.snr2Flag[slot] = r.halfCycleFlag[slot] = ppp::NOT_USABLE;
            }
            r.precise = r.hasPosition = r.svValid = r.ephemerisValid = 1;
        }
        // The satellites of system s lie from first[s] up to but not including first[s + 1].
        // System 0 holds entries 0 to 7, and equal bounds of 8 leave the other systems empty.
        for (int s = 1; s <= 4; ++s) {
            e->first[s] = 8;
        }
        e->fillInd();
    }

    Vect3d station;
    std::unique_ptr<ppp::RecState> e = std::make_unique<ppp::RecState>(true, false);
};

TEST(PppFacade, CoreOwnershipAndMemory) {
    // A raw pointer on purpose: the test hands the same core first to a facade that borrows it and
    // then to one that owns it.
    auto* core = new RTKCore();
    {
        pppLibInterface borrowed(core, true);
        EXPECT_EQ(borrowed.core, core);
    }
    // Survives the facade that borrowed it.
    EXPECT_EQ(core->epochsProcessed, 0);
    // The core's total must equal its fixed part plus what the manager, seeding, scenario and
    // input report, so a new part that allocates has to be added to both sides.
    EXPECT_EQ(core->memory, 3400 + core->manager.allocated + core->manager.interfaceBytes + core->seeding->memory +
                                core->scenario->memory + core->input->memory);
    EXPECT_GT(core->scenario->memory, 0);
    pppLibInterface owning(core, false);  // deletes it
    // With a null core the facade creates its own, and borrowed ends up false although true was
    // passed, so the facade still deletes it.
    pppLibInterface created(nullptr, true);
    ASSERT_NE(created.core, nullptr);
    EXPECT_FALSE(created.borrowed);
    EXPECT_FALSE(created.hasRawPosition());
    EXPECT_EQ(created.rawPosition().norm2(), 0.0);
}

TEST(PppFacade, CallbacksReplaceAndClear) {
    Record rec;
    pppLibInterface ppp;
    pppEngineParams params;
    params.isModePPP = true;
    ppp.setRoverPosition(rec.station);
    ppp.importSettings(params);
    int first = 0, second = 0, pcv = 0;
    // Registered only to be replaced: its counter must stay at zero. The increment inside the
    // return value counts the call and reports success at once.
    ppp.regTropo([&](double, int, Vect3d const&, double, double& d) {
        d = 2.0;
        return ++first > 0;
    });
    ppp.regTropo([&](double, int, Vect3d const&, double, double& d) {
        d = 2.0;
        return ++second > 0;
    });
    ppp.regSatPCV([&](unsigned char, int, double, int, double& v) {
        v = 0.0;
        ++pcv;
        return true;
    });
    ppp.setInputSource(0);
    ppp.importExtRoverMeasurements(*rec.e, 0.0, Vect3d(0, 0, 0));
    EXPECT_EQ(first, 0);
    EXPECT_GE(second, 6);  // once per satellite above the mask
    // Three antenna corrections are requested for each troposphere call, so eight satellites above
    // the mask would give 24 against 8.
    EXPECT_EQ(pcv, 3 * second);
    ppp.regTropo(nullptr);
    ppp.regSatPCV({});
    // The same record again, now with both callbacks cleared; an empty function must be skipped,
    // not called.
    ppp.importExtRoverMeasurements(*rec.e, 0.0, Vect3d(0, 0, 0));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(pcv, 3 * second);
    EXPECT_EQ(ppp.core->input->inputSource, 0);
}

// A failed epoch restarts the estimation and keeps the last good position; a soft reset before any epoch
// is a full reset (the own last solution is not armed as seed).
TEST(PppFacade, FailedEpochAndResetBeforeAnyEpoch) {
    Record rec;
    pppLibInterface ppp;
    // Offset from the station so that the position kept after the failure can be recognized as
    // this one.
    const Vect3d start = rec.station + Vect3d(1.0, 2.0, 3.0);
    ppp.setRoverPosition(start);
    pppEngineParams params;
    params.isModePPP = true;
    ppp.importSettings(params);
    ppp.setInputSource(0);
    // No satellite: nothing to estimate.
    std::unique_ptr<ppp::RecState> empty = std::make_unique<ppp::RecState>(true, false);
    empty->reset(false);
    empty->year = 2021;
    empty->month = 3;
    empty->day = 19;
    empty->timeOfDay = 43200000;
    empty->fillInd();
    ppp.importExtRoverMeasurements(*empty, 0.0, Vect3d(0, 0, 0));
    ppp.run();
    EXPECT_FALSE(ppp.hasValidPPPSolution());
    EXPECT_FALSE(ppp.hasValidSolution());
    EXPECT_EQ(ppp.epochsProcessed(), 0);
    // An epoch without satellites gives no solution but is not reported as an error.
    EXPECT_EQ(ppp.getErrorCode(), 0);
    // Compared with exactly zero: the stored position must come back unchanged, not merely close.
    EXPECT_EQ((ppp.getRoverPosition() - start).norm2(), 0.0);

    // The processed count is still zero here, so the reset has no own solution to arm and the
    // default seed stays selected.
    ppp.reset();
    EXPECT_TRUE(ppp.core->seeding->seed == &Seeding::defaultSeed);
    EXPECT_EQ(ppp.epochsProcessed(), 0);
}

// The kinematic seed travels between engines; an invalid store changes nothing.
TEST(PppFacade, ExternSeedingExchange) {
    RTKCore a, b;
    SeedingKinematic::ExternStore store;
    EXPECT_FALSE(a.exportExternSeeding(store));
    EXPECT_FALSE(store.vflg);
    // The refused export left the store's valid flag false, and import must then leave b on its
    // default seed.
    EXPECT_FALSE(b.importExternSeeding(store));
    EXPECT_TRUE(b.seeding->seed == &Seeding::defaultSeed);

    Matrix3 cov(4, 4, false);
    cov.reset(4, 4);
    for (int i = 0; i < 4; ++i) {
        cov(i, i) = 0.01;
    }
    // Seeds a directly, without running an epoch. The assertions stop the test here if either step
    // fails, since the comparisons below need a filled store.
    ASSERT_TRUE(a.seeding->seedKinematic.importSeeding(1000, Vect3d(4.0e6, 3.0e6, 3.5e6), 0.1, cov));
    ASSERT_TRUE(a.exportExternSeeding(store));
    EXPECT_EQ(store.time, 1000);
    EXPECT_TRUE(b.importExternSeeding(store));
    SeedingKinematic const& k = b.seeding->seedKinematic;
    EXPECT_TRUE(k.vflg);
    EXPECT_EQ(k.time, 1000);
    EXPECT_EQ(k.filter.size, a.seeding->seedKinematic.filter.size);
    EXPECT_DOUBLE_EQ(k.filter.x(0, 0), a.seeding->seedKinematic.filter.x(0, 0));
    EXPECT_DOUBLE_EQ(k.filter.P(1, 1), a.seeding->seedKinematic.filter.P(1, 1));
    // Armed for the next start.
    EXPECT_TRUE(b.seeding->seed == &Seeding::onResetSeed);
    // Taking over a kinematic seed does not switch the receiving core to kinematic mode.
    EXPECT_FALSE(b.isKinematic());
}

}  // namespace
