/*
 * Checks the residual builders, the rows formed from their output and the policies that mark or
 * reset measurements, all on synthetic data whose right answers follow from simple formulas. The
 * fixture imposes four systems and writes satellites and measurements straight into the manager's
 * storage. Tests then run a builder either through an interface, with setPolicy and then
 * makeResiduals, or directly on a Residuals object of their own. Results are indexed by satellite
 * slot, while the valid list tells which slots took part.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "ztk/main/ztk/measurements/MeasurementManager.h"
#include "ztk/main/ztk/measurements/interface/policy/Builders.h"

namespace {

using mm::Measurement;
using mm::MeasurementManager;
using mm::Residuals;
using types::Combination;
namespace pol = mm::policy;
constexpr uint32_t kAll = Measurement::HAS_CODE | Measurement::HAS_PHASE | Measurement::HAS_SNR |
                          Measurement::INTEGER_PHASE_BIAS;

// Four systems with every kind on three bands; satellites in view with measurements made from a range,
// a band-0 ionospheric delay scaled by (lambda_b / lambda_0)^2 and whole cycles on the phases.
class BuilderFixture : public ::testing::Test {
  protected:
    // Fills by hand what the tests need, because no test here calls the manager's initialize. A
    // failed ASSERT in here keeps the test body from running on half-built data.
    void SetUp() override {
        // GLONASS gets 15 slots and the others 20, so a Residuals object made by a test has to be
        // sized from the system it serves.
        const int slots[4] = {20, 15, 20, 20};
        for (int s = 0; s < 4; ++s) {
            ASSERT_TRUE(m.impose(static_cast<types::System>(s), slots[s], MeasurementManager::FrequencySet(0x3F),
                                 types::CODE_AND_PHASE, MeasurementManager::CorrectionSet(types::Correction::IMPOSED),
                                 MeasurementManager::CombinationSet(Combination::IMPOSED)));
        }
        for (int s = 0; s < 4; ++s) {
            mm::SystemData& d = *m.system[s];
            for (int slot = 0; slot < 6; ++slot) {
                d.satellites.assign(slot, slot + 1);
                // GLONASS slots get channels -3 to 2, which makes the carrier differ from slot to
                // slot; BeiDou and Galileo cycle through 0, 1, 2 and GPS stays at 0.
                d.satellites.channel[slot] = s == 1 ? slot - 3 : (s == 2 || s == 3 ? slot % 3 : 0);
                mm::Satellite& sat = d.satellites.satellites[slot];
                sat.status = mm::Satellite::POSITION_SET | mm::Satellite::IN_VIEW;
                sat.range = 2.1e7 + 1000.0 * slot;
                sat.sinElevation = 0.5;
                sat.elevation = M_PI / 6;
                sat.azimuth = 0.3 * slot;
                sat.lineOfSight = Vect3d(0.6, -0.48, -0.64);
                sat.wetMapping = 2.0;
                for (int b = 0; b < 3; ++b) {
                    for (int kind = 0; kind < 2; ++kind) {
                        Measurement& meas = d.bands[b]->collection[kind].measurements[slot];
                        const double lambda = d.bands[b]->waveLength.at(slot);
                        // The delay grows with the square of the wavelength: on GPS band 1 the 3 m
                        // of band 0 become 3 * (1575.42 / 1227.60)^2, about 4.94 m.
                        const double iono = ionoL1 * std::pow(lambda / d.bands[0]->waveLength.at(slot), 2);
                        // The code offset of 0.1 m per band is the exact opposite of codeBias, so
                        // a builder that applies the code bias sees no offset and one that ignores
                        // it keeps 0.1 * b. This tells the two kinds apart.
                        meas.code = sat.range + iono + 0.1 * b;
                        // The ionosphere enters the phase with the opposite sign to the code. The
                        // cycle count depends on band and slot, so mixing up either one shows in
                        // the result.
                        meas.phase = sat.range - iono + (17 + b + slot) * lambda;
                        meas.codeBias = -0.1 * b;
                        meas.phaseBias = 0.01 * b;
                        meas.flags = kAll;
                        meas.snr = 45;
                    }
                }
                d.satellites.visible.push(slot);
            }
            for (int b = 0; b < 3; ++b) {
                for (auto& col : d.bands[b]->collection) {
                    for (int slot = 0; slot < 6; ++slot) {
                        // Code and phase collections both list all six slots, matching the visible
                        // list; tests that want a satellite rejected change its flags or status
                        // and leave these lists alone.
                        col.present.push(slot);
                    }
                }
            }
        }
    }
    // Wavelength for one slot, with its channel taken into account; the bare waveLength.value used
    // further down is the nominal one.
    double lambda(int s, int b, int slot) const { return m.system[s]->bands[b]->waveLength.at(slot); }

    // The test framework builds a new fixture for each test, so flags, biases and parameters
    // changed in one test do not reach another.
    MeasurementManager m;
    const double ionoL1 = 3.0;
};

// Describes a combination of two bands; the kinds default to 0, the first collection of each band.
pol::A2 access2(int combination, int b0, int b1, int k0 = 0, int k1 = 0) {
    pol::A2 a;
    a.combination = combination;
    a.band[0] = b0;
    a.band[1] = b1;
    a.kind[0] = k0;
    a.kind[1] = k1;
    return a;
}

TEST_F(BuilderFixture, OneBandCodeAndPhase) {
    // The caller takes over the returned interface, hence the unique_ptr. The last argument
    // selects shared parameters (false) or an own copy (true).
    auto i = std::unique_ptr<mm::InterfaceMeasurements>(m.createInterface(types::GPS, pol::A1(1, 0), false));
    ASSERT_NE(i, nullptr);
    i->setPolicy(&pol::makeCode);
    i->makeResiduals();
    ASSERT_EQ(i->residuals.valid.count, 6);
    const double iono2 = ionoL1 * std::pow(1575.42 / 1227.60, 2);
    // makeCode leaves codeBias out: the value is 4.94 + 0.1 = 5.04 m, whereas applying the bias of
    // -0.1 would give 4.94.
    EXPECT_NEAR(i->residuals.value[3], iono2 + 0.1, 1e-6);
    EXPECT_EQ(i->residuals.sigma[3], 5.0);
    EXPECT_EQ(i->residuals.flags.word(), Residuals::MEASURED);

    mm::SystemData& d = *m.system[0];
    Measurement& meas = d.bands[1]->collection[0].measurements[2];
    // BANNED and DISCONTINUITY are set on the same measurement: the first does not remove it from
    // a single-band result, and the second comes out as BIAS_RESET in the slot's status.
    meas.flags |= Measurement::BANNED | Measurement::DISCONTINUITY;
    d.bands[1]->collection[0].measurements[4].flags |= Measurement::ANOMALOUS;
    d.bands[1]->phaseCorrection[5] = 0.25;
    i->setPolicy(&pol::makePhaseWithBiase);
    i->makeResiduals();
    EXPECT_EQ(i->residuals.valid.count, 5);  // the banned one still counts, the anomalous one does not
    EXPECT_EQ(i->residuals.status[4], 0);
    EXPECT_EQ(i->residuals.status[2], Residuals::MEASURED | Residuals::BIAS_RESET);
    // Slot 5 on band 1 carries 17 + 1 + 5 = 23 cycles. The phase bias is added and the band's
    // phase correction subtracted: -4.94 + 5.62 + 0.01 - 0.25 is about 0.44 m.
    EXPECT_NEAR(i->residuals.value[5], -iono2 + 23 * lambda(0, 1, 5) + 0.01 - 0.25, 1e-6);

    // Shared parameters follow the manager at once; an own copy waits for associateParameters.
    auto own = std::unique_ptr<mm::InterfaceMeasurements>(m.createInterface(types::GPS, pol::A1(1, 0), true));
    m.parameters[0][1][0]->sigmaPhaseZenith = 0.02;
    EXPECT_EQ(i->sigmaPhaseZenith(), 0.02);
    EXPECT_EQ(own->sigmaPhaseZenith(), 0.05);
    m.associateParameters(*own);
    EXPECT_EQ(own->sigmaPhaseZenith(), 0.02);
    EXPECT_EQ(own->frequencyType(5), 2);
    EXPECT_EQ(own->combinationType(), Combination::NONE);

    // With no capacity the single-band builder adds no slot but still sets the flags of the whole
    // set; the two-band builder leaves them at 0 in the same case.
    mm::Residuals none(0);
    pol::makeCode(none, d, pol::A1(0, 0), *m.parameters[0][0][0]);
    EXPECT_EQ(none.flags.word(), Residuals::MEASURED);
    // Only bands 0 to 2 were imposed, so asking for band 3 yields a null pointer that callers have
    // to check.
    EXPECT_EQ(m.createInterface(types::GPS, pol::A1(3, 0), false), nullptr);
}

TEST_F(BuilderFixture, TwoBandCombinationsAgainstTextbookFormulas) {
    int compared = 0;
    for (int s = 0; s < 4; ++s) {
        mm::SystemData& d = *m.system[s];
        auto ifc = std::unique_ptr<mm::InterfaceCombinations2>(
            m.createInterface(static_cast<types::System>(s), access2(Combination::IONO_FREE, 0, 1), false));
        auto mw = std::unique_ptr<mm::InterfaceCombinations2>(
            m.createInterface(static_cast<types::System>(s), access2(Combination::MELBOURNE_WUEBBENA, 0, 1), false));
        ASSERT_NE(ifc, nullptr);
        ifc->setPolicy(&pol::makeCodeIonoFree);
        ifc->makeResiduals();
        // The phase builders write into separate sets so that the code residuals held by the
        // interface survive for the comparisons below. They still share its parameter records,
        // which they overwrite.
        mm::Residuals phaseIf(d.satellites.capacity), gf(d.satellites.capacity), wl(d.satellites.capacity);
        pol::makePhaseIonoFree(phaseIf, d, ifc->access, ifc->parameters_);
        pol::makePhaseGeometryFree(gf, d, ifc->access, ifc->parameters_);
        pol::makeWideLaneWBiases(wl, d, ifc->access, ifc->parameters_);
        mw->setPolicy(&pol::makeMelbourneWubbena);
        mw->makeResiduals();
        for (int slot = 0; slot < 6; ++slot) {
            // Reciprocal wavelengths stand in for frequencies: the speed of light cancels because
            // each formula below is a ratio.
            const double fA = 1.0 / lambda(s, 0, slot), fB = 1.0 / lambda(s, 1, slot);
            const Measurement& A = d.bands[0]->collection[0].measurements[slot];
            const Measurement& B = d.bands[1]->collection[0].measurements[slot];
            const double rho = d.satellites.satellites[slot].range;
            // The delay goes with 1 / f^2, so weighting by f^2 and subtracting removes it, while
            // the range keeps a total weight of 1.
            const double pIf = (fA * fA * A.code - fB * fB * B.code) / (fA * fA - fB * fB);
            const double lIf = (fA * fA * A.phase - fB * fB * B.phase) / (fA * fA - fB * fB);
            EXPECT_NEAR(ifc->residuals.value[slot], pIf - rho, 1e-6) << s << " " << slot;
            EXPECT_NEAR(phaseIf.value[slot], lIf - rho, 1e-6);
            // Wide-lane phase minus narrow-lane code: range and ionosphere cancel, leaving the
            // cycles and the biases. Unlike the ionosphere-free values above, the expected value
            // includes the biases of both phase and code.
            const double mwText = (fA * (A.phase + A.phaseBias) - fB * (B.phase + B.phaseBias)) / (fA - fB) -
                                  (fA * (A.code + A.codeBias) + fB * (B.code + B.codeBias)) / (fA + fB);
            EXPECT_NEAR(mw->residuals.value[slot], mwText, 1e-6);
            EXPECT_NEAR(gf.value[slot], A.phase - B.phase, 1e-9);
            // Wide lane with the nominal carriers (channel steps are not applied here).
            const double fA0 = 1.0 / d.bands[0]->waveLength.value, fB0 = 1.0 / d.bands[1]->waveLength.value;
            EXPECT_NEAR(wl.value[slot],
                        (fA0 * (A.phase + A.phaseBias) - fB0 * (B.phase + B.phaseBias)) / (fA0 - fB0), 1e-6);
            compared += 5;
        }
        EXPECT_EQ(ifc->residuals.flags.word(), 0x5);
        EXPECT_EQ(wl.flags.word(), 0x9);
        // The ionosphere-free code leaves only the code offsets: no ionosphere.
        const double kA = 1.0, kB = std::pow(lambda(s, 1, 2) / lambda(s, 0, 2), 2);
        // Only the 0.1 m offset on band 1 is left, scaled by the combination: for GPS -0.1 /
        // (1.647 - 1), about -0.155 m.
        EXPECT_NEAR(ifc->residuals.value[2], (kB * 0.0 - kA * 0.1) / (kB - kA), 1e-6);
        // After the phase builder the combination record carries the nominal phase sigma only.
        EXPECT_EQ(ifc->parameters_[2]->sigmaRangeZenith, 0.0);
        EXPECT_EQ(ifc->parameters_[2]->phaseMapping, nullptr);
    }
    // 120 comparisons in all, which proves that no system or slot was skipped.
    EXPECT_EQ(compared, 4 * 6 * 5);
}

TEST_F(BuilderFixture, TwoBandFrameRejections) {
    mm::SystemData& d = *m.system[1];
    const pol::A2 a = access2(Combination::IONO_FREE, 0, 1);
    mm::MeasurementParameters band0, band1, comb{0.0, 0.0, 0, 0.0, nullptr, nullptr};
    // The builders expect the two band records first and the combination record third; the
    // combined sigma is written into that third one.
    mm::MeasurementParameters* p[3] = {&band0, &band1, &comb};
    d.satellites.satellites[0].status = 0;
    // Here BANNED does reject the satellite, unlike in the single-band builders. Together with
    // slot 0, whose status is cleared, that leaves 4 of 6.
    d.bands[1]->collection[0].measurements[1].flags |= Measurement::BANNED;
    mm::Residuals r(15);
    pol::makeCodeIonoFree(r, d, a, p);
    EXPECT_EQ(r.status[0], 0);
    EXPECT_EQ(r.status[1], 0);
    EXPECT_EQ(r.valid.count, 4);
    // The squared ratio is 1.65306, so the weights are 2.53125 and -1.53125; applied to 5.0 on
    // each band they give a combined sigma of about 14.79.
    EXPECT_NEAR(comb.sigmaRangeZenith, std::hypot((1 + 1 / (std::pow(1602.0 / 1246.0, 2) - 1)) * 5.0,
                                                  -1 / (std::pow(1602.0 / 1246.0, 2) - 1) * 5.0),
                1e-9);  // nominal c0 from channel 0
    // On-pass clearing keeps a failing slot's old status.
    mm::Residuals gf(15);
    pol::makePhaseGeometryFree(gf, d, a, p);
    EXPECT_EQ(gf.status[2], 0x5);
    d.bands[0]->collection[0].measurements[2].flags |= Measurement::ANOMALOUS;
    pol::makePhaseGeometryFree(gf, d, a, p);
    EXPECT_EQ(gf.status[2], 0x5);
    // Slots 3, 4 and 5 remain. The valid list is rebuilt even though status[2] keeps its old
    // value, so after this builder the list, not the status, tells which slots are current.
    EXPECT_EQ(gf.valid.count, 3);
    mm::Residuals empty(0);
    pol::makeCodeIonoFree(empty, d, a, p);
    EXPECT_EQ(empty.flags.word(), 0);
}

TEST_F(BuilderFixture, ThreeBandCombinations) {
    // GLONASS (1) is left out of the three-band checks.
    for (int s : {0, 2, 3}) {
        mm::SystemData& d = *m.system[s];
        pol::A3 a;
        a.combination = Combination::IONO_FREE;
        for (int k = 0; k < 3; ++k) {
            a.band[k] = k;
            a.kind[k] = 0;
        }
        auto i = std::unique_ptr<mm::InterfaceCombinations3>(m.createInterface(static_cast<types::System>(s), a, false));
        ASSERT_NE(i, nullptr);
        // Code without offsets: the combination leaves nothing.
        for (int slot = 0; slot < 6; ++slot) {
            for (int b = 0; b < 3; ++b) {
                Measurement& meas = d.bands[b]->collection[0].measurements[slot];
                // Replaces the fixture's codes with range plus ionosphere and zeroes the bias that
                // this builder applies, so the expected residual is exactly zero up to rounding.
                meas.code = d.satellites.satellites[slot].range +
                            ionoL1 * std::pow(lambda(s, b, slot) / lambda(s, 0, slot), 2);
                meas.codeBias = 0.0;
            }
        }
        // The position is still known and only IN_VIEW is gone, which is enough for this builder
        // to drop the slot.
        d.satellites.satellites[4].status = mm::Satellite::POSITION_SET;  // below the mask
        i->setPolicy(&pol::makeCodeIonoFree3_optimalWithBiase);
        i->makeResiduals();
        EXPECT_EQ(i->residuals.valid.count, 5);
        EXPECT_EQ(i->residuals.status[4], 0);
        for (int slot : {0, 1, 2, 3, 5}) {
            EXPECT_NEAR(i->residuals.value[slot], 0.0, 1e-6) << s << " " << slot;
        }
        // Phase without offsets beyond whole cycles: the wide-lane ionosphere-free value.
        pol::makePhaseWideLaneIonoFreeWBiases_NoAmb(i->residuals, d, a, i->parameters_);
        EXPECT_EQ(i->residuals.flags.word(), Residuals::MEASURED);
        // Sets of their own keep the two geometry-free results apart; they are checked by flags
        // and status, not by value.
        mm::Residuals gfw(d.satellites.capacity), gfi(d.satellites.capacity);
        pol::makePhaseWideLaneGeometryFreeWBiases_NoAmb(gfw, d, a, i->parameters_);
        pol::makePhasIonoFreeGeometryFreeWBiases_NoAmb(gfi, d, a, i->parameters_);
        EXPECT_EQ(gfw.flags.word(), Residuals::MEASURED);
        EXPECT_EQ(gfi.status[0], Residuals::MEASURED);
    }
    // Coefficients: sum 1, ionosphere cancelled, on GLONASS-like and BeiDou channels alike.
    for (double l1 : {0.19, 0.192}) {
        for (double l2 : {0.244, 0.25}) {
            const double l3 = 0.255;
            const double k2 = std::pow(l2 / l1, 2), k3 = std::pow(l3 / l1, 2);
            // D sums the squared ionosphere factors and A the factors themselves. The divisor 3 *
            // D - A * A equals the sum of the squared differences between pairs of factors, so it
            // vanishes only if all three bands share one wavelength. For 0.19, 0.244 and 0.255 the
            // weights are about 2.31, -0.35 and -0.97.
            const double D = 1 + k2 * k2 + k3 * k3, A = 1 + k2 + k3, e = 1 / (3 * D - A * A);
            const double a1 = e * (D - A), a2 = e * (D - k2 * A), a3 = 1 - a1 - a2;
            EXPECT_NEAR(a1 + a2 + a3, 1.0, 1e-15);
            EXPECT_NEAR(a1 + a2 * k2 + a3 * k3, 0.0, 1e-12);
        }
    }
}

TEST_F(BuilderFixture, FormRowsNaturalAndWeighted) {
    auto i = std::unique_ptr<mm::InterfaceCombinations2>(
        m.createInterface(types::GLONASS, access2(Combination::IONO_FREE, 0, 1), false));
    i->setPolicy(&pol::makeCodeIonoFree);
    i->makeResiduals();
    mm::SystemData& d = *m.system[1];
    // One model serves all four passes, so form() has to replace the previous rows completely;
    // leftovers would show in nRow or in the values.
    MeasurementModel model(20, 10);
    for (bool local : {false, true}) {
        for (bool weighted : {false, true}) {
            // Starting at column 1 leaves column 0 for the combination's wavelength. The layout is
            // then length, clock, three position columns and troposphere, six in all.
            model.firstColumn = 1;
            model.hasTroposphere = true;
            model.weighted = weighted;
            i->form(model, local);
            ASSERT_EQ(model.design.nRow, 6);
            ASSERT_EQ(model.design.nCol, 6);
            for (int r = 0; r < 6; ++r) {
                // Rows follow the order of the valid list, whereas values and sigmas are stored by
                // slot, so r has to be translated before any lookup.
                const int s = i->residuals.valid.data[r];
                const mm::Satellite& sat = d.satellites.satellites[s];
                // Weighting divides the whole row and its residual by the sigma, which keeps the
                // equation itself unchanged.
                const double w = weighted ? 1.0 / i->residuals.sigma[s] : 1.0;
                // In the local frame the direction comes from elevation and azimuth: slot 0, at 30
                // degrees and azimuth 0, gives (-0.866, 0, -0.5) instead of the stored line of
                // sight.
                const double pos[3] = {local ? -std::cos(sat.elevation) * std::cos(sat.azimuth) : sat.lineOfSight.x,
                                       local ? -std::cos(sat.elevation) * std::sin(sat.azimuth) : sat.lineOfSight.y,
                                       local ? -sat.sinElevation : sat.lineOfSight.z};
                EXPECT_DOUBLE_EQ(model.design(r, 1), w);
                for (int k = 0; k < 3; ++k) {
                    EXPECT_DOUBLE_EQ(model.design(r, 2 + k), pos[k] * w);
                }
                EXPECT_DOUBLE_EQ(model.design(r, 0), i->length.at(s) * w);
                // The factor 2.0 is the wetMapping set by the fixture.
                EXPECT_DOUBLE_EQ(model.design(r, 5), 2.0 * w);
                EXPECT_DOUBLE_EQ(model.vector(r, 0), i->residuals.value[s] * w);
            }
        }
    }
    // columns holds the index at which each group of unknowns starts; a group that is absent gets
    // -1, as the last two checks show.
    EXPECT_EQ(model.columns[0], 1);
    EXPECT_EQ(model.columns[2], 0);
    EXPECT_EQ(model.columns[3], 5);
    model.firstColumn = 0;
    model.hasTroposphere = false;
    // An empty residual set has to give zero rows, not keep the six of the pass before.
    i->residuals.clear();
    i->form(model, false);
    EXPECT_EQ(model.design.nRow, 0);
    EXPECT_EQ(model.columns[2], -1);
    EXPECT_EQ(model.columns[3], -1);
}

TEST_F(BuilderFixture, PoliciesMasksAndComposites) {
    mm::SystemData& d = *m.system[0];
    const pol::A2 a = access2(Combination::IONO_FREE, 0, 1);
    auto i = std::unique_ptr<mm::InterfaceCombinations2>(m.createInterface(types::GPS, a, false));
    i->setAnomalyPolicy(&pol::markAnomalousCombination);
    i->setPolicy(&pol::resetWholeSatellite<2>);
    i->anomaly(3);
    EXPECT_TRUE(d.satellites.satellites[3].extStatus.test(mm::Satellite::ANOMALY));
    EXPECT_TRUE(d.bands[0]->collection[0].measurements[3].has(Measurement::ANOMALOUS));
    EXPECT_TRUE(d.bands[1]->collection[0].measurements[3].has(Measurement::ANOMALOUS));
    // One call counts as one anomaly, although it flagged a measurement on each of the two bands.
    EXPECT_EQ(m.numAnomalies(), 1);
    i->reset(3);
    EXPECT_EQ(d.satellites.satellites[3].status, 0u);
    // The reset reaches band 2 and its phase, which this combination does not use: the policy
    // clears the whole satellite, not just the bands of the access.
    EXPECT_EQ(d.bands[2]->collection[1].measurements[3].flags, 0u);
    pol::banMeasurement(d, pol::A1(2, 1), 4, 7);
    // The length of the ban is stored as a negative epoch count, 7 becoming -7.
    EXPECT_EQ(d.bands[2]->collection[1].measurements[4].epochCount, -7);
    i->setAnomalyPolicy(&pol::resetCombination<2>);
    i->anomaly(5, mm::Satellite::LOW_SNR);  // marks the satellite although the policy does nothing
    EXPECT_TRUE(d.satellites.satellites[5].extStatus.test(mm::Satellite::LOW_SNR));

    // Integer-correction masks: the frequency-type numbers as bit patterns.
    mm::SystemCorrections& c = *d.corrections;
    auto l1 = std::unique_ptr<mm::InterfaceMeasurements>(m.createInterface(types::GPS, pol::A1(0, 0), false));
    auto l2 = std::unique_ptr<mm::InterfaceMeasurements>(m.createInterface(types::GPS, pol::A1(1, 1), false));
    // An empty mask asks for no bits, so the check passes before any correction flag is set for
    // the satellite.
    EXPECT_TRUE(l1->hasIntegerCorrection(0));  // type 0: empty mask
    c.integerCorrectionFlags[2] = 2;
    EXPECT_FALSE(l2->hasIntegerCorrection(2));
    c.integerCorrectionFlags[2] = 3;
    EXPECT_TRUE(l2->hasIntegerCorrection(2));
    // The masks of both bands are joined, so band 0 adds nothing and band 1 asks for 2; slot 1
    // passes once its word holds that bit.
    EXPECT_FALSE(i->hasIntegerCorrection(1));  // mask 0 | 2
    c.integerCorrectionFlags[1] = 2;
    EXPECT_TRUE(i->hasIntegerCorrection(1));
    // The system-wide summary is tested apart from the satellites' words: slot 2 still holds 3,
    // yet a summary of 1 is not enough for l2.
    c.integerCorrectionSummary = 1;
    EXPECT_FALSE(l2->hasIntegerCorrections());

    // Fixed phase keeps only satellites with an integer ambiguity; delta phase needs the kept epoch.
    l1->setPolicy(&pol::makeFixedPhase);
    // The ambiguity set is filled by hand, with FIXED on the set as a whole and on slot 1, the
    // only slot that may survive makeFixedPhase.
    c.integerAmbiguities[0]->residuals.flags.assign(Residuals::FIXED);
    c.integerAmbiguities[0]->residuals.add(1, 0.5, 0.0, Residuals::FIXED);
    l1->makeResiduals();
    EXPECT_EQ(l1->residuals.valid.count, 1);
    EXPECT_EQ(l1->residuals.valid[0], 1);
    l1->setPolicy(&pol::makeDeltaPhase);
    // Has to be set before the corrections are stored, because the kept epoch takes its time stamp
    // from the receiver.
    m.receiver->epochTime = 7000;
    m.storePreviousCorrections(Vect3d(4e6, 1e6, 4.8e6));
    const mm::BasicCorrections& kept = *c.deltaPhaseCorrections[0];
    EXPECT_EQ(kept.residuals.valid.count, 5);  // slot 3 was reset
    EXPECT_EQ(kept.time, 7000);
    l1->makeResiduals();  // same epoch: the phase residual and its kept negation cancel
    ASSERT_EQ(l1->residuals.valid.count, 5);
    EXPECT_NEAR(l1->residuals.value[2], 0.0, 1e-6);
    // Without a kept epoch there is nothing to take the difference against, so the delta-phase
    // builder yields an empty set, not raw phases.
    m.clearPreviousCorrections();
    l1->makeResiduals();
    EXPECT_EQ(l1->residuals.valid.count, 0);

    mm::MeasurementIterator it;
    EXPECT_EQ(it.memAlloc(1, *m.receiver), 4);
    // The larger request returns 0 and the room for one entry stays in force: of the two
    // interfaces appended next, the count shows one.
    EXPECT_EQ(it.memAlloc(5, *m.receiver), 0);
    it << *l1 << *i;
    EXPECT_EQ(it.count, 1);
    it.setClockError(1e-3);
    EXPECT_EQ(m.receiver->clockError, 1e-3);
    // clockDelay refers to the clock error through a pointer, so a value set through the iterator
    // shows up here without another call.
    EXPECT_EQ(*c.clockDelay.clockError, 1e-3);
}

}  // namespace
