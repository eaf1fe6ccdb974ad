/*
 * Feeds hand-made settings and epoch records through the input managers and checks what arrives in
 * the `MeasurementManager`. `InputFixture` imposes the four systems, `EpochFixture` adds an epoch
 * and a manager that accepts ordinary satellites, and `PppEpochFixture` adds a PPP manager on the
 * same measurements. An epoch test appends satellites in system order, calls `close` to set the
 * system bounds, imports the record and reads the results by satellite number, band and kind.
 * Changed settings take effect through another importSettings.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "PppInput.h"
#include "ztk/main/ztk/measurements/PPP_InputManager.h"
#include "ztk/main/ztk/measurements/interface/policy/WeightingFunctions.h"
#include "ztk/main/ztk/task/AmbiguityEstimation/AmbiguityEstimationTask.h"
#include "ztk/main/ztk/task/ByMeasurement/processor/MelbourneWoubbenaProcessor.h"
#include "ztk/main/ztk/task/PositioningCatchers/catchers_Processor.h"
#include "ztk/main/ztk/task/ztk_Seeding.h"

namespace {

using mm::MeasurementManager;

class InputFixture : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(imposeAllSystems(m)); }
    // Looks a frequency kind up by its band and signal. The table holds pointers, so SetUp must
    // have imposed the systems first.
    mm::MeasurementParameters const& parameters(int s, int f) const {
        return *m.parameters[s][types::Frequency::bandOf(f)][types::Frequency::signalOf(f)];
    }

    MeasurementManager m;
    pppEngineParams p;
};

TEST_F(InputFixture, MeasurementSettingsFromResetValues) {
    mm::PPP_InputManager in(m);
    in.importSettings(p);
    // The phase sigma is set in cycles and kept in metres: 0.04 times the 0.2442 m wavelength is
    // about 0.0098 m. The code sigma is 5 times a factor that depends on the system, which gives
    // 20 for system 1 and 0.5 for system 3.
    EXPECT_NEAR(parameters(0, types::Frequency::L2_PROTECTED).sigmaPhaseZenith,
                0.04 * 1.0 * 0.24421021342456825, 1e-15);
    EXPECT_DOUBLE_EQ(parameters(1, types::Frequency::L1_CIVIL).sigmaRangeZenith, 5.0 * 4.0);
    EXPECT_DOUBLE_EQ(parameters(3, types::Frequency::L2_CIVIL).sigmaRangeZenith, 5.0 * 0.1);
    EXPECT_EQ(parameters(0, types::Frequency::L1_PROTECTED).snrMask, 15);
    EXPECT_EQ(parameters(2, types::Frequency::L1_PROTECTED).snrMask, 29);
    EXPECT_EQ(parameters(3, types::Frequency::L3_CIVIL).snrMask, 20);
    EXPECT_DOUBLE_EQ(parameters(0, 0).mappingArgument, 8.0);
    EXPECT_NEAR(in.sinElevationMask, std::sin(8.0 * M_PI / 180.0), 1e-15);
    EXPECT_NEAR(m.system[2]->satellites.sinElevationMask, in.sinElevationMask, 0.0);

    // Scheme 3 (reset): smoothed-range weights for code, plain ones for phase; 2: plain for both; a number
    // outside 0 to 4 takes scheme 3.
    struct Case {
        int scheme;
        mm::WeightingFunction code, phase;
    } cases[] = {{3, &mm::protectedRapoportMappingSmoothedRange, &mm::protectedRapoportMapping},
                 {2, &mm::protectedRapoportMapping, &mm::protectedRapoportMapping},
                 {0, &mm::uniformMapping, &mm::uniformMapping},
                 {9, &mm::protectedRapoportMappingSmoothedRange, &mm::protectedRapoportMapping},
                 {-1, &mm::protectedRapoportMappingSmoothedRange, &mm::protectedRapoportMapping}};
    for (auto const& c : cases) {
        p.weighting = c.scheme;
        in.importSettings(p);
        mm::MeasurementParameters const& q = parameters(3, types::Frequency::L2_PROTECTED);
        EXPECT_EQ(q.rangeMapping, c.code) << c.scheme;
        EXPECT_EQ(q.phaseMapping, c.phase) << c.scheme;
    }
    p.weighting = 1;
    in.importSettings(p);
    EXPECT_EQ(parameters(0, 0).rangeMapping, &mm::sinElevationMapping);
}

TEST_F(InputFixture, TaskSettingsMasksSwitchesAndWideLanes) {
    mm::PPP_InputManager in(m);
    catchers::ProcessorSettings masks;
    MelbourneWoubbenaProcessor mw(m);
    AmbiguityTaskSettings t;
    // The targets are optional pointers, filled by importSettings when present. The float task's
    // settings and the wide-lane processor are not connected yet, so `mw` keeps its zero in the
    // first import.
    in.catcherMasks = &masks;
    // Without the float task's settings the import ends after the catchers' masks.
    in.importSettings(p);
    EXPECT_EQ(masks.measurementMask[0], 0);
    EXPECT_EQ(mw.averaging(0)->maxReferenceTries, 0);
    in.taskSettings = &t;
    in.melbourneWubbena = &mw;
    p.useSolidTides = false;
    p.maxResolutionAttempts = 7;
    p.signals[3][0] = types::CIVIL;
    p.signals[3][1] = types::CIVIL;
    in.importSettings(p);
    EXPECT_EQ(in.prepare.switches.word(), 0x40u);
    // Single-band signals of bands 0 and 1, no combinations.
    EXPECT_EQ(masks.measurementMask[0], 1 | 8);
    // Bit 2 * band + kind selects a signal. System 0 has kind 0 on band 0 and kind 1 on band 1, so
    // 1 | 8; with both signals of system 3 set to CIVIL, band 1 moves to kind 0, so 1 | 4.
    EXPECT_EQ(masks.measurementMask[3], 1 | 4);
    EXPECT_EQ(masks.combinationMask[0], 0);
    ASSERT_NE(mw.averaging(0), nullptr);
    EXPECT_EQ(mw.averaging(0)->maxReferenceTries, 7);
    EXPECT_DOUBLE_EQ(mw.averaging(2)->elevationMaskWL, 15.0);
    EXPECT_DOUBLE_EQ(mw.averaging(2)->elevationMaskEWL, 8.0);

    masks = catchers::ProcessorSettings{};
    p.LocalIF = true;
    p.useSSRiono = p.UseOceanTides = p.usePoleTides = p.useSolidTides = true;
    in.importSettings(p);
    EXPECT_EQ(in.prepare.switches.word(), 0x7Au);
    // With LocalIF the catchers use a combination in place of the single-band signals, so the
    // selection moves from one mask to the other.
    EXPECT_EQ(masks.measurementMask[0], 0);
    EXPECT_EQ(masks.combinationMask[0], 2);
}

// Accepts every satellite with position and ephemeris, as the PPP manager does outside PPP mode.
class AcceptingInput : public mm::InputManager {
  public:
    using InputManager::InputManager;

  protected:
    // True refuses the satellite, the opposite of what the name suggests: a single missing flag is
    // enough.
    bool isValidSv(ppp::SatObsState const& r) override {
        return !r.hasPosition || !r.ephemerisValid || !r.svValid;
    }
};

class EpochFixture : public InputFixture {
  protected:
    void SetUp() override {
        InputFixture::SetUp();
        Vect3d(0.7, 0.2, 120.0).llhxyz(station);
        epoch = std::make_unique<ppp::RecState>(true, false);
        epoch->reset(false);
        epoch->year = 2021;
        epoch->month = 3;
        epoch->day = 19;
        epoch->timeOfDay = 3600000;
        epoch->timeOfWeek = 5 * 86400000 + 3600000;
        epoch->position.position = station;
        epoch->position.valid = 1;
        in.importSettings(p);
    }
    // Appends a satellite of system code `code` (0 GPS-like, 6, 7, 8) with code and phase on the slots given.
    ppp::SatObsState& add(int code, int number, std::initializer_list<int> slots, int k) {
        // The reference points into the epoch, so a test can change a single field after the call
        // and before the import.
        ppp::SatObsState& r = epoch->sat[n++];
        r.reset();
        r.system = static_cast<uint8_t>(code);
        r.number = number;
        r.hasPosition = r.svValid = r.ephemerisValid = r.precise = 1;
        Vect3d north, east, up, llh;
        station.xyzllh(llh);
        localFrameOf(llh, north, east, up);
        const double az = 0.37 * k, el = 0.3 + 0.02 * (k % 40);
        r.satPosition = station + (north * (std::cos(el) * std::cos(az)) +
                                   east * (std::cos(el) * std::sin(az)) + up * std::sin(el)) *
                                      2.2e7;
        // Clock, issue and observations depend on k or the slot: slot 4 of a satellite with k = 2
        // reads 2.2e7 + 40 as range and 1002 as clock, so a test can tell which record fed a band.
        r.satClock = 1000.0 + k;
        r.broadcastClock = 999.0 + k;
        r.iod = 40 + k;
        for (int slot : slots) {
            r.rangeFlag[slot] = r.phaseFlag[slot] = r.snrFlag[slot] = ppp::VALID;
            r.range[slot] = 2.2e7 + 10.0 * slot;
            r.phase[slot] = 1.1e8 + slot;
            r.snr[slot] = 45;
        }
        return r;
    }
    static void localFrameOf(Vect3d const& llh, Vect3d& n, Vect3d& e, Vect3d& u) {
        const double sp = std::sin(llh.x), cp = std::cos(llh.x), sl = std::sin(llh.y), cl = std::cos(llh.y);
        n = Vect3d(-sp * cl, -sp * sl, cp);
        e = Vect3d(-sl, cl, 0.0);
        u = Vect3d(cp * cl, cp * sl, sp);
    }
    // Closes the systems' runs (records must be added in system order).
    void close() {
        int counts[4] = {};
        for (int i = 0; i < n; ++i) {
            ++counts[epoch->sat[i].sys()];
        }
        // Running sums of the counts: 12, 10, 9 and 9 satellites give the bounds 0, 12, 22, 31 and
        // 40, and a system without satellites gets two equal bounds.
        epoch->first[0] = 0;
        for (int s = 0; s < 4; ++s) {
            epoch->first[s + 1] = epoch->first[s] + counts[s];
        }
        epoch->fillInd();
    }
    // The satellite must have been taken by the last import. slotOf gives -1 for a number that was
    // not, which would index before the array.
    mm::Measurement& meas(int s, int number, int band, int kind) {
        mm::SystemData& d = *m.system[s];
        return d.bands[band]->collection[kind].measurements[d.satellites.map.slotOf(number)];
    }

    AcceptingInput in{m};
    Vect3d station;
    std::unique_ptr<ppp::RecState> epoch;
    int n = 0;
};

TEST_F(EpochFixture, ThirtyFiveSatellitesInSystemOrder) {
    int k = 0;
    for (int i = 1; i <= 12; ++i) {
        add(0, i, {0, 3}, k++);
    }
    for (int i = 1; i <= 10; ++i) {
        add(6, i, {0, 3}, k++);
    }
    for (int i = 1; i <= 9; ++i) {
        add(7, i, {0, 2}, k++);
    }
    for (int i = 1; i <= 9; ++i) {
        add(8, i, {0, 4}, k++);
    }
    close();
    in.importExtRoverMeasurements(*epoch, -4.6e-4, Vect3d(0.1, 0.0, 0.0));
    // 40 records are offered and 35 are taken. The first three systems use 31, so system 3 gets
    // the remaining 4: number 4 lands in slot 3 and number 5 is left out.
    EXPECT_EQ(in.acceptedCount, 35);
    EXPECT_EQ(m.system[3]->satellites.map.slotOf(4), 3);
    EXPECT_EQ(m.system[3]->satellites.map.slotOf(5), -1);
    EXPECT_DOUBLE_EQ(m.receiver->clockError, -4.6e-4);
    EXPECT_LT((m.receiver->position - station).norm2(), 1e-6);
    EXPECT_EQ(m.receiver->gpsWeek, 2149);
    EXPECT_EQ(m.receiver->dayOfYear, 78);
    // Code and phase carry the satellite clock; the satellite record its broadcast clock and issue.
    mm::Satellite const& sat = m.system[0]->satellites.satellites[m.system[0]->satellites.map.slotOf(1)];
    EXPECT_DOUBLE_EQ(meas(0, 1, 0, 0).code, 2.2e7 + 1000.0);
    const double l1 = m.system[0]->bands[0]->waveLength.value;
    // Phase is stored in metres, so the cycles are multiplied by the wavelength before the same
    // clock of 1000 m is added.
    EXPECT_DOUBLE_EQ(meas(0, 1, 0, 0).phase, 1000.0 + l1 * 1.1e8);
    EXPECT_TRUE(meas(0, 1, 1, 1).has(mm::Measurement::HAS_CODE | mm::Measurement::HAS_PHASE));
    EXPECT_EQ(sat.issue, 40);
    EXPECT_DOUBLE_EQ(sat.rangeCorrection, 999.0);
    EXPECT_DOUBLE_EQ(sat.rangeOffset, 1000.0);
    EXPECT_TRUE(sat.status & mm::Satellite::BROADCAST_IONO);
    EXPECT_GT(sat.ionosphere, 0.5);
    // The earth has turned while the signal travelled.
    EXPECT_GT((sat.position - epoch->sat[0].satPosition).norm2(), 10.0);
}

TEST_F(EpochFixture, GpsNumbersSnrAndBansAndSourceChanges) {
    add(0, 75, {0, 3}, 0);             // QZSS channel 75
    add(0, 5, {0, 3}, 1).snr[0] = 29;  // SNR equal to the mask of L1 civil
    add(0, 6, {0, 3}, 2).hasPosition = 0;
    close();
    in.importRoverMeasurements(*epoch);
    EXPECT_EQ(m.system[0]->satellites.map.slotOf(36), 0);
    // An SNR equal to the mask already counts as too low. Only that signal is marked: the one on
    // band 1 with 45 stays usable, while the satellite's extended status records LOW_SNR.
    EXPECT_TRUE(meas(0, 5, 0, 0).has(mm::Measurement::ANOMALOUS));
    EXPECT_FALSE(meas(0, 5, 1, 1).has(mm::Measurement::ANOMALOUS));
    EXPECT_TRUE(m.system[0]->satellites.satellites[1].extStatus.test(mm::Satellite::LOW_SNR));
    ASSERT_EQ(m.system[0]->excludedCount, 1);
    EXPECT_EQ(m.system[0]->excluded[0].number, 6);
    EXPECT_EQ(m.system[0]->excluded[0].reasons, unsigned(mm::Satellite::NO_POSITION));

    // Banned for three epochs: taken (still banned) twice more, released at the third.
    mm::Measurement& l1 = meas(0, 36, 0, 0);
    l1.flags |= mm::Measurement::BANNED;
    // A ban counts up from a negative epochCount, here from -3 to 0, and the flags are cleared on
    // arrival, at e = 2. `l1` stays good because the same epoch gives the satellite the same slot
    // again.
    l1.epochCount = -3;
    for (int e = 0; e < 3; ++e) {
        in.importRoverMeasurements(*epoch);
        EXPECT_EQ(l1.flags == 0, e == 2) << e;
    }
    in.inputSource = 0;  // a first source is no change
    in.importRoverMeasurements(*epoch);
    EXPECT_FALSE(meas(0, 36, 1, 1).has(mm::Measurement::DISCONTINUITY));
    // A real change from 0 to 4 marks the phase once; the next import from the same source comes
    // without the mark.
    in.inputSource = 4;
    in.importRoverMeasurements(*epoch);
    EXPECT_TRUE(meas(0, 36, 1, 1).has(mm::Measurement::DISCONTINUITY));
    in.importRoverMeasurements(*epoch);
    EXPECT_FALSE(meas(0, 36, 1, 1).has(mm::Measurement::DISCONTINUITY));
}

TEST_F(EpochFixture, BroadcastIonosphereDefaultsAndSsrBandSwitch) {
    add(0, 1, {0, 3}, 0);
    add(0, 2, {0, 4}, 1);  // L5 without L2P
    add(0, 3, {0, 3, 4}, 2);
    close();
    p.correctionSource = pppEngineParams::ssr;
    in.importSettings(p);
    in.importRoverMeasurements(*epoch);
    // The epoch carries no valid ionosphere parameters yet, so the import falls back to default
    // ones and still reports them as valid.
    EXPECT_EQ(in.klobuchar.tow, 147456u);
    EXPECT_FLOAT_EQ(in.klobuchar.beta[3], 262144.0f);
    EXPECT_TRUE(in.ionoParamsValid);
    // From the second satellite on, L5 takes band 1.
    EXPECT_EQ(in.bandConfig, mm::SystemData::GPS_L5);
    EXPECT_TRUE(meas(0, 2, 1, 1).has(mm::Measurement::HAS_PHASE));
    // Satellite 3 offers slots 3 and 4, yet its band 1 code shows the 40 m of slot 4: the switch
    // that satellite 2 caused stays on.
    EXPECT_DOUBLE_EQ(meas(0, 3, 1, 1).code, 2.2e7 + 40.0 + 1002.0);
    epoch->iono.valid = 1;
    epoch->iono.timeOfWeek = 7;
    epoch->iono.alpha[0] = 1e-8f;
    in.importRoverMeasurements(*epoch);
    EXPECT_EQ(in.klobuchar.tow, 7u);
    EXPECT_FLOAT_EQ(in.klobuchar.alpha[0], 1e-8f);
}

TEST_F(EpochFixture, GalileoAltBocWithoutE6LeavesBandTwoEmpty) {
    // E1 in L1C, E5a in L3C, E5 AltBOC in L2P, no E6 (L2C).
    add(8, 11, {0, 3, 4}, 0);
    // E1, E6, E5a, E5 AltBOC: E6 moves on to band 2.
    add(8, 12, {0, 2, 3, 4}, 1);
    close();
    in.importRoverMeasurements(*epoch);
    EXPECT_DOUBLE_EQ(meas(3, 11, 1, 0).code, 2.2e7 + 40.0 + 1000.0);  // E5a on band 1
    // Slot 3 is not used to fill the gap: without slot 2, band 2 stays empty, and so does kind 1
    // of band 1.
    EXPECT_FALSE(meas(3, 11, 2, 0).has(mm::Measurement::HAS_CODE));
    EXPECT_FALSE(meas(3, 11, 1, 1).has(mm::Measurement::HAS_CODE));
    EXPECT_DOUBLE_EQ(meas(3, 12, 1, 0).code, 2.2e7 + 40.0 + 1001.0);
    EXPECT_DOUBLE_EQ(meas(3, 12, 2, 0).code, 2.2e7 + 20.0 + 1001.0);  // E6 on band 2
}

TEST_F(EpochFixture, ExclusionListKeepsItsThirtyFiveEntries) {
    mm::SystemData& d = *m.system[2];
    for (int i = 1; i <= 40; ++i) {
        in.addExcludedSat(d, i, mm::InputManager::Reasons(mm::Satellite::LOW_ELEVATION));
    }
    // Number 7 is already listed, so its new reason is added to entry 6 and no entry is used up.
    // Numbers 36 to 40 found the list full and were dropped.
    in.addExcludedSat(d, 7, mm::InputManager::Reasons(mm::Satellite::LOW_SNR));
    in.addExcludedSat(d, 0, mm::InputManager::Reasons(mm::Satellite::LOW_SNR));
    EXPECT_EQ(d.excludedCount, 35);
    EXPECT_EQ(d.excluded[34].number, 35);
    EXPECT_EQ(d.excluded[6].reasons, unsigned(mm::Satellite::LOW_ELEVATION | mm::Satellite::LOW_SNR));
}

class PppEpochFixture : public EpochFixture {
  protected:
    void SetUp() override {
        EpochFixture::SetUp();
        // Has to come before the settings import, which otherwise ends early; without this pointer
        // the manager also takes no satellites.
        ppp.taskSettings = &settings;
        p.isModePPP = true;
        ppp.importSettings(p);
    }
    ppp::ExtSatObs& ext(int i) { return epoch->ext[i]; }
    // Null when the number is not on the list. An import rebuilds the list, so read the entry
    // before the next one.
    mm::SystemData::Exclusion const* excluded(int s, int number) const {
        mm::SystemData const& d = *m.system[s];
        for (int k = 0; k < d.excludedCount; ++k) {
            if (d.excluded[k].number == number) {
                return &d.excluded[k];
            }
        }
        return nullptr;
    }

    // A second manager on the same `m`, so its import replaces what `in` wrote. `ppp::` before a
    // name still means the namespace, because that lookup passes over variables.
    mm::PPP_InputManager ppp{m};
    AmbiguityTaskSettings settings;
};

TEST_F(PppEpochFixture, PreciseOrbitsAndCorrectionSwitches) {
    // Precise orbits are asked for in PPP mode: satellite 1 is refused here but taken further
    // down, once the mode is off.
    add(0, 1, {0, 3}, 0).precise = 0;
    add(0, 2, {0, 3}, 1);
    close();
    ppp.importRoverMeasurements(*epoch);
    ASSERT_NE(excluded(0, 1), nullptr);
    EXPECT_EQ(excluded(0, 1)->reasons, unsigned(mm::Satellite::NOT_PRECISE));
    EXPECT_EQ(ppp.acceptedCount, 1);

    // Outside PPP mode with no correction switch, a satellite with an extended record is refused.
    p.isModePPP = false;
    ppp.importSettings(p);
    ppp.importRoverMeasurements(*epoch);
    EXPECT_EQ(ppp.acceptedCount, 0);
    EXPECT_EQ(excluded(0, 2)->reasons, unsigned(mm::Satellite::NO_CORRECTIONS));
    // Without extended records it is taken, and nothing is recorded.
    ppp::RecState plain(false, false);
    plain = *epoch;
    ppp.importRoverMeasurements(plain);
    EXPECT_EQ(ppp.acceptedCount, 2);
    EXPECT_EQ(m.system[0]->excludedCount, 0);

    // Without the float task's settings nothing is taken.
    ppp.taskSettings = nullptr;
    ppp.importRoverMeasurements(plain);
    EXPECT_EQ(ppp.acceptedCount, 0);
}

TEST_F(PppEpochFixture, BiasesRecordsAndIntegerBookkeeping) {
    add(0, 1, {0, 3}, 0);
    add(8, 5, {0, 4}, 1);  // Galileo: E5a goes to band 1 with channel number 0
    add(8, 6, {0, 4}, 2);
    close();
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 6; ++k) {
            // The fields are value and valid flag, and for the phase also the discontinuity
            // counter and the integer flag. The value tells its record: the code bias is -0.1 * (k
            // + 1), so -0.4 comes from record 3.
            ext(i).codeBias[k] = {-0.1 * (k + 1), 1};
            ext(i).phaseBias[k] = {0.01 * (k + 1), 1, 3, 1};
        }
    }
    ext(0).phaseBias[3].integer = 0;  // GPS: only L1 civil (kind 0) carries the integer property
    ext(2).codeBias[3].valid = 0;     // Galileo 6: falls back to its own kind-2 record
    ppp.importRoverMeasurements(*epoch);
    ASSERT_EQ(ppp.acceptedCount, 3);
    mm::Measurement const& gpsL1 = meas(0, 1, 0, 0);
    EXPECT_DOUBLE_EQ(gpsL1.codeBias, -0.1);
    EXPECT_DOUBLE_EQ(gpsL1.phaseBias, 0.01);
    EXPECT_TRUE(gpsL1.has(mm::Measurement::DISCONTINUITY));  // first epoch of the satellite
    EXPECT_TRUE(gpsL1.has(mm::Measurement::INTEGER_PHASE_BIAS));
    EXPECT_FALSE(meas(0, 1, 1, 1).has(mm::Measurement::INTEGER_PHASE_BIAS));
    EXPECT_EQ(gpsL1.phaseBiasDiscontinuity, 3);
    mm::SystemData const& g = *m.system[0];
    EXPECT_EQ(g.corrections->integerCorrectionFlags[g.satellites.map.slotOf(1)], 0);  // ORed with kind 0
    // E5a arrives in slot 4 but takes its bias from record 3, hence -0.4. For satellite 6 that
    // record is invalid, so record 2 with -0.3 steps in.
    EXPECT_DOUBLE_EQ(meas(3, 5, 1, 0).codeBias, -0.4);
    EXPECT_DOUBLE_EQ(meas(3, 6, 1, 0).codeBias, -0.3);

    // Same counter next epoch: no discontinuity; a new counter marks one.
    ppp.importRoverMeasurements(*epoch);
    EXPECT_FALSE(meas(0, 1, 0, 0).has(mm::Measurement::DISCONTINUITY));
    ext(0).phaseBias[0].discontinuity = 4;
    ppp.importRoverMeasurements(*epoch);
    EXPECT_TRUE(meas(0, 1, 0, 0).has(mm::Measurement::DISCONTINUITY));

    // The beidou service scales its biases by 255.
    p.correctionSource = pppEngineParams::beidou;
    ppp.importSettings(p);
    ext(0).codeBias[0].value = 0.01;
    ppp.importRoverMeasurements(*epoch);
    EXPECT_NEAR(meas(0, 1, 0, 0).codeBias, 2.55, 1e-12);
}

TEST_F(PppEpochFixture, SeedFromTheEpochPosition) {
    Seeding seeding;
    ppp.seeding = &seeding;
    p.isSeeding = true;
    ppp.importSettings(p);
    add(0, 1, {0, 3}, 0);
    close();
    struct Case {
        // A positive accuracy is used as the sigma directly. With a negative one the sigma follows
        // from the solution type: 0.008 for 4, 0.08 for 11 and 10050 for 13.
        float accuracy;
        int type;
        double sigma;
    } cases[] = {{0.3f, 4, 0.3}, {-1.0f, 4, 0.008}, {-1.0f, 11, 0.08}, {-1.0f, 13, 10050.0}};
    for (auto const& c : cases) {
        epoch->position.accuracy = c.accuracy;
        epoch->position.solutionType = static_cast<uint8_t>(c.type);
        ppp.importRoverMeasurements(*epoch);
        EXPECT_NEAR(settings.SeedSigma, c.sigma, 1e-7) << c.type;
        EXPECT_TRUE(seeding.seedExtern.vflg);
        EXPECT_EQ(seeding.seedExtern.time, epoch->timeOfWeek);
        EXPECT_DOUBLE_EQ(settings.SeedPosition[2], station.z);
    }
}

TEST_F(PppEpochFixture, BroadcastCorrectionsMoveTheOrbitOnce) {
    p.isModePPP = false;
    p.correctionsFlag = true;
    ppp.importSettings(p);
    add(0, 1, {0, 3}, 0);
    close();
    // The first import runs with a valid correction of zero and gives the baseline for the second.
    ext(0).correctionValid = 1;
    ext(0).orbitClockQuality = 1.0;
    ppp.importRoverMeasurements(*epoch);
    mm::Satellite const& sat = m.system[0]->satellites.satellites[0];
    // Copied, because `sat` refers to the slot that the next import overwrites.
    const Vect3d before = sat.position;
    const double code = meas(0, 1, 0, 0).code;
    ext(0).orbitCorrection[0] = 1.0;
    ext(0).clockCorrection = 0.5;
    ppp.importRoverMeasurements(*epoch);
    // Both imports start from the epoch's own satellite position, so the move is 1 m and does not
    // add up. The code takes the clock part alone, while rangeCorrection also takes the orbit part
    // projected on the line of sight.
    EXPECT_NEAR((sat.position - before - Vect3d(1.0, 0.0, 0.0)).norm2(), 0.0, 1e-9);
    EXPECT_NEAR(meas(0, 1, 0, 0).code - code, 0.5, 1e-9);
    EXPECT_NEAR(sat.rangeCorrection, sat.lineOfSight.x + 0.5, 1e-9);
}

TEST_F(InputFixture, TaskSettingsSeedAndReconvergence) {
    mm::PPP_InputManager in(m);
    AmbiguityTaskSettings t;
    Seeding seeding;
    in.taskSettings = &t;
    in.seeding = &seeding;
    p.fastReconvergence = true;
    p.correctionsFlagB = true;
    p.isSeeding = p.useKnownPos = true;
    p.seedPosition = Vect3d(4.0e6, 1.0e6, 4.8e6);
    in.importSettings(p);
    // Fast reconvergence needs PPP mode and correctionsFlagB is dropped in it, so the same
    // requests give opposite results before and after isModePPP is set.
    EXPECT_FALSE(t.fastReconvergence);
    EXPECT_TRUE(t.correctionsFlagB);
    EXPECT_TRUE(t.isInteger);
    EXPECT_DOUBLE_EQ(t.SeedPosition[1], 1.0e6);
    EXPECT_DOUBLE_EQ(t.SeedSigma, 0.01);  // the reset sigma 0 would weigh the seed infinitely
    EXPECT_TRUE(seeding.seedFromUser.vflg);
    EXPECT_DOUBLE_EQ(seeding.seedFromUser.position.y, 1.0e6);
    p.isModePPP = true;
    p.seedSigma = 0.05;
    in.importSettings(p);
    EXPECT_TRUE(t.fastReconvergence);
    EXPECT_FALSE(t.correctionsFlagB);
    EXPECT_DOUBLE_EQ(t.SeedSigma, 0.05);
}

}  // namespace
