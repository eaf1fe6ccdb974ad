#include <gtest/gtest.h>

#include <cmath>

#include "ztk/main/ztk/measurements/MeasurementManager.h"

namespace {

using mm::MeasurementManager;
using types::Combination;

MeasurementManager::FrequencySet bands(unsigned int w) {
    return MeasurementManager::FrequencySet(w);
}

// The engine's configuration: four systems with corrections 0xBC4 and combinations {IF, MW}.
void imposeCore(MeasurementManager& m, unsigned int frequencies = 0x3F) {
    const int slots[4] = {20, 15, 20, 20};
    for (int s = 0; s < 4; ++s) {
        ASSERT_TRUE(m.impose(static_cast<types::System>(s), slots[s], bands(frequencies), types::CODE_AND_PHASE,
                             MeasurementManager::CorrectionSet(types::Correction::IMPOSED),
                             MeasurementManager::CombinationSet(Combination::IMPOSED)));
    }
}

TEST(PppMeasurementManager, ImposeAndDispose) {
    MeasurementManager m;
    imposeCore(m, 0x0F);
    EXPECT_EQ(m.parameterCount, 16);
    EXPECT_EQ(m.measurementSlots, 4 * (20 + 15 + 20 + 20));
    EXPECT_EQ(m.maxSlots, 20);
    EXPECT_GT(m.allocated, 0);
    EXPECT_EQ(m.allocated, m.systemBytes[0] + m.systemBytes[1] + m.systemBytes[2] + m.systemBytes[3]);
    ASSERT_NE(m.parameters[1][1][1], nullptr);
    EXPECT_EQ(m.parameters[1][2][0], nullptr);
    EXPECT_EQ(m.parameters[0][0][0]->sigmaRangeZenith, 5.0);
    EXPECT_EQ(m.parameters[0][0][0]->phaseMapping, &mm::uniformMapping);
    mm::SystemData& gps = *m.system[0];
    EXPECT_EQ(gps.bands[2], nullptr);
    ASSERT_NE(gps.corrections, nullptr);
    EXPECT_EQ(gps.corrections->clockDelay.clockError, &m.receiver->clockError);
    // 0xBC4: delta phase, float and integer ambiguities per kind, combination terms of IF and MW, the
    // service ionosphere; no code or phase correction sets.
    EXPECT_NE(gps.corrections->deltaPhaseCorrections[3], nullptr);
    EXPECT_EQ(gps.corrections->deltaPhaseCorrections[4], nullptr);
    EXPECT_EQ(gps.corrections->codeCorrections[0], nullptr);
    EXPECT_NE(gps.corrections->combinationAmbiguities[Combination::IONO_FREE], nullptr);
    EXPECT_NE(gps.corrections->combinationIntegerAmbiguities[Combination::MELBOURNE_WUEBBENA], nullptr);
    EXPECT_EQ(gps.corrections->combinationAmbiguities[Combination::WIDE_LANE], nullptr);
    EXPECT_NE(gps.corrections->serviceIonosphere, nullptr);
    EXPECT_EQ(gps.corrections->fkp[0].first, nullptr);
    EXPECT_EQ(gps.corrections->troposphere.satellites, &gps.satellites);

    const int before = m.systemBytes[1];
    EXPECT_FALSE(m.impose(types::GLONASS, 3, bands(1), types::CODE_AND_PHASE, {}, {}));
    EXPECT_EQ(m.systemBytes[1], before);
    EXPECT_EQ(m.system[1]->satellites.capacity, 15);

    EXPECT_TRUE(m.dispose(types::GLONASS));
    EXPECT_FALSE(m.dispose(types::GLONASS));
    EXPECT_EQ(m.parameterCount, 12);
    EXPECT_EQ(m.numSatellites(types::GLONASS), 0);
    EXPECT_EQ(m.capacity(types::GLONASS), 0);
    EXPECT_EQ(m.capacity(types::GPS), 20);
    EXPECT_TRUE(m.impose(types::GLONASS, 4, bands(1), types::CODE_AND_PHASE, {}, {}));
    EXPECT_EQ(m.system[1]->corrections, nullptr);  // no corrections imposed: no store
    EXPECT_TRUE(m.disposeAll());
    EXPECT_EQ(m.allocated, 0);
    EXPECT_EQ(m.parameterCount, 0);
    EXPECT_EQ(m.measurementSlots, 0);
    EXPECT_FALSE(m.disposeAll());
}

TEST(PppMeasurementManager, CombinationWavelengths) {
    MeasurementManager m;
    imposeCore(m);
    // Textbook carriers per satellite channel.
    auto lambda = [](int s, int b, int k) { return types::waveLength(s, b, k); };
    struct Case {
        int system, channel;
    };
    int compared = 0;
    for (Case c : {Case{0, 0}, Case{1, -7}, Case{1, 0}, Case{1, 6}, Case{2, 1}, Case{3, 0}}) {
        m.system[c.system]->satellites.channel[3] = c.channel;
        const double l1 = lambda(c.system, 0, c.channel), l2 = lambda(c.system, 1, c.channel);
        const struct {
            Combination::Type type;
            double expected;
        } combos[] = {
            {Combination::WIDE_LANE, l1 * l2 / (l2 - l1)},  {Combination::MELBOURNE_WUEBBENA, l1 * l2 / (l2 - l1)},
            {Combination::IONO_FREE, l1 * l2 / (l1 + l2)},  {Combination::NARROW_LANE, l1 * l2 / (l1 + l2)},
            {Combination::GEOMETRY_FREE, -l1 * l1 / (l1 + l2)},
        };
        for (const auto& k : combos) {
            if (c.system == 2 && k.type == Combination::GEOMETRY_FREE) {
                continue;  // unequal BeiDou steps: the band-0 step is exact only for the first band
            }
            const mm::WaveLength w = m.waveLength(static_cast<types::System>(c.system), k.type);
            EXPECT_NEAR(w.at(3), k.expected, 1e-12) << c.system << " " << c.channel << " " << k.type;
            ++compared;
        }
    }
    EXPECT_EQ(compared, 29);
    const mm::WaveLength none = m.waveLength(types::GPS, Combination::NONE);
    EXPECT_EQ(none.value, 0.0);
    EXPECT_EQ(none.step, 0.0);
    EXPECT_EQ(none.channel, m.system[0]->satellites.channel);
    // Bands 0 and 2 of Galileo through the explicit form.
    const double e1 = lambda(3, 0, 0), e5b = lambda(3, 2, 0);
    EXPECT_NEAR(m.waveLength(types::GALILEO, Combination::IONO_FREE, 0, 2).value, e1 * e5b / (e1 + e5b), 1e-15);
    EXPECT_NEAR(m.waveLength(types::GPS, types::L2).value, 0.24421021342456825, 1e-17);
    MeasurementManager empty;
    EXPECT_EQ(empty.waveLength(types::GPS, types::L1).value, 0.0);
    EXPECT_EQ(empty.waveLength(types::GPS, Combination::IONO_FREE).channel, nullptr);
}

TEST(PppSystemData, BandConfigurations) {
    MeasurementManager m;
    imposeCore(m);
    auto mhz = [&](int s, int b) {
        const mm::WaveLength& w = m.system[s]->bands[b]->waveLength;
        return types::SPEED_OF_LIGHT / w.value / 1e6;
    };
    m.system[0]->setBandConfig(mm::SystemData::GPS_L5);
    EXPECT_NEAR(mhz(0, 1), 1176.45, 1e-9);
    m.system[0]->setBandConfig(mm::SystemData::MODERN_BDS_GAL);
    EXPECT_NEAR(mhz(0, 1), 1176.45, 1e-9);  // unchanged
    m.system[0]->setBandConfig(mm::SystemData::NOMINAL);
    EXPECT_NEAR(mhz(0, 1), 1227.60, 1e-9);
    m.system[2]->setBandConfig(mm::SystemData::GPS_L5_MODERN_BDS_GAL);
    EXPECT_NEAR(mhz(2, 0), 1575.42, 1e-9);
    EXPECT_NEAR(mhz(2, 1), 1176.45, 1e-9);
    EXPECT_NEAR(mhz(2, 2), 1207.14, 1e-9);
    EXPECT_EQ(m.system[2]->bands[0]->waveLength.step, 0.0);
    EXPECT_NEAR(m.system[2]->bands[1]->ionoScale.value, std::pow(1561.098 / 1207.14, 2), 1e-12);  // not changed
    m.system[3]->setBandConfig(mm::SystemData::MODERN_BDS_GAL);
    EXPECT_NEAR(mhz(3, 0), 1575.42, 1e-9);
    EXPECT_NEAR(mhz(3, 2), 1207.14, 1e-9);
    EXPECT_EQ(m.system[3]->bands[1]->waveLength.step, 0.0);
    m.system[1]->setBandConfig(mm::SystemData::MODERN_BDS_GAL);
    EXPECT_NEAR(m.system[1]->bands[0]->waveLength.step, 9.0 / 25632.0, 1e-18);
}

// A satellite at a given elevation and azimuth 20,000 km from the receiver.
Vect3d satelliteAt(mm::ReceiverData const& r, double elevation, double azimuth) {
    const Vect3d dir = r.north * (std::cos(elevation) * std::cos(azimuth)) +
                       r.east * (std::cos(elevation) * std::sin(azimuth)) + r.up * std::sin(elevation);
    return r.position + dir * 2.0e7;
}

TEST(PppSystemData, GeometryAndEpochList) {
    MeasurementManager m;
    imposeCore(m, 0x03);
    m.receiver->dayOfYear = 100;
    Vect3d station;
    Vect3d(45.0 * M_PI / 180, 10.0 * M_PI / 180, 200.0).llhxyz(station);
    m.receiver->update(station);
    EXPECT_NEAR(m.receiver->geodetic.x, 45.0 * M_PI / 180, 1e-12);
    EXPECT_NEAR(m.receiver->zenithTroposphere, m.receiver->gpt.dryZenithDelay() + m.receiver->gpt.wetZenithDelay(),
                1e-15);

    mm::SatellitesCollection& sats = m.system[0]->satellites;
    sats.sinElevationMask = std::sin(10.0 * M_PI / 180);
    const double elev[5] = {2.0, 3.0, 30.0, 60.0, 8.0};
    for (int i = 0; i < 5; ++i) {
        sats.assign(i, i + 1);
        sats.satellites[i].position = satelliteAt(*m.receiver, elev[i] * M_PI / 180, 1.0);
        sats.satellites[i].status = mm::Satellite::POSITION_SET;
        sats.satellites[i].epochs = i;
    }
    sats.assign(5, 9);  // not imported this epoch: released
    sats.channel[5] = 4;
    mm::FrequencyBandData& l1 = *m.system[0]->bands[0];
    l1.collection[0].measurements[2].flags = mm::Measurement::HAS_SNR | mm::Measurement::HAS_CODE;
    l1.collection[0].measurements[3].flags = mm::Measurement::HAS_SNR;
    l1.collection[0].measurements[4].flags = mm::Measurement::HAS_CODE | mm::Measurement::BANNED;
    l1.collection[1].measurements[3].flags = mm::Measurement::HAS_CODE | mm::Measurement::BANNED;

    m.initialize(station, false);
    EXPECT_EQ(m.numSatellites(types::GPS), 5);
    EXPECT_NEAR(sats.satellites[0].sinElevation, 0.05, 1e-15);
    EXPECT_NEAR(sats.satellites[1].sinElevation, std::sin(3.0 * M_PI / 180), 1e-9);
    EXPECT_NEAR(sats.satellites[2].azimuth, 1.0, 1e-9);
    EXPECT_NEAR(sats.satellites[3].elevation, 60.0 * M_PI / 180, 1e-9);
    EXPECT_NEAR(sats.satellites[3].range, 2.0e7, 1e-6);
    EXPECT_NEAR(sats.satellites[3].troposphere, m.receiver->gpt(std::sin(60.0 * M_PI / 180)), 1e-12);
    EXPECT_EQ(sats.map.slotOf(9), -1);
    EXPECT_EQ(sats.satellites[5].number, 0);
    EXPECT_EQ(sats.channel[5], 0);
    EXPECT_EQ(sats.map.findEmptySlot(), 5);
    EXPECT_TRUE(sats.satellites[3].status & mm::Satellite::TRACKED);
    EXPECT_FALSE(sats.satellites[1].status & mm::Satellite::TRACKED);
    // Present measurements: SNR plus an observable; no SNR clears the flags.
    ASSERT_EQ(l1.collection[0].present.count, 1);
    EXPECT_EQ(l1.collection[0].present[0], 2);
    EXPECT_EQ(l1.collection[0].measurements[3].flags, mm::Measurement::HAS_SNR);
    EXPECT_EQ(l1.collection[0].measurements[4].flags, 0u);
    EXPECT_EQ(l1.collection[1].measurements[3].flags, 0u);

    m.initialize(station, true);
    EXPECT_EQ(m.numSatellites(types::GPS), 2);
    EXPECT_FALSE(sats.satellites[4].status & mm::Satellite::IN_VIEW);

    // At the origin the true elevation stays.
    mm::Satellite s;
    mm::ReceiverData origin;
    origin.up.set(0, 0, 1);
    origin.north.set(1, 0, 0);
    origin.east.set(0, 1, 0);
    s.position = Vect3d(std::cos(2.0 * M_PI / 180), 0, std::sin(2.0 * M_PI / 180)) * 2.0e7;
    mm::computeGeometry(s, origin);
    EXPECT_NEAR(s.sinElevation, std::sin(2.0 * M_PI / 180), 1e-12);
    s.position = Vect3d(NAN, 0, 0);
    mm::computeGeometry(s, origin);
    EXPECT_TRUE(s.status & mm::Satellite::GEOMETRY_INVALID);
    EXPECT_EQ(s.sinElevation, 0.05);

    // Full slots.
    for (int i = 0; i < 20; ++i) {
        sats.assign(i, i + 1);
    }
    EXPECT_EQ(sats.map.findEmptySlot(), -1);
}

TEST(PppSystemData, AntennaCorrectionsOfTheBands) {
    MeasurementManager m;
    imposeCore(m, 0x05);
    Vect3d station;
    Vect3d(0.3, -1.2, 50.0).llhxyz(station);
    mm::ReceiverData& r = *m.receiver;
    r.dayOfYear = 50;
    r.phaseOffsetLocal[3][1][0] = 0.01;  // Galileo band 1: 1 cm north, 2 cm east, 9 cm up
    r.phaseOffsetLocal[3][1][1] = 0.02;
    r.phaseOffsetLocal[3][1][2] = 0.09;
    r.codeOffsetLocal[3][1][2] = 0.05;
    double pcv[19];
    for (int k = 0; k < 19; ++k) {
        pcv[k] = 0.001 * k;
    }
    r.phaseCenterVariation[3][1].set(pcv);
    mm::SatellitesCollection& sats = m.system[3]->satellites;
    r.update(station);
    sats.assign(7, 11);
    sats.satellites[7].position = satelliteAt(r, 40.0 * M_PI / 180, 2.0);
    sats.satellites[7].status = mm::Satellite::POSITION_SET;
    sats.satellites[7].antennaCorrection[1] = 0.003;
    m.initialize(station, false);
    m.system[3]->updateGeometry(r);
    const mm::Satellite& s = sats.satellites[7];
    const Vect3d offset = r.north * 0.01 + r.east * 0.02 + r.up * 0.09;
    const double zenithDeg = 50.0;  // variation at zenith 50 degrees: index 10
    EXPECT_NEAR(m.system[3]->bands[1]->phaseCorrection[7], 0.003 + 0.001 * zenithDeg / 5 + offset * s.lineOfSight,
                1e-12);
    // An up offset shortens the range by its projection on the direction to the satellite.
    EXPECT_NEAR(m.system[3]->bands[1]->codeCorrection[7], 0.003 - 0.05 * std::sin(40.0 * M_PI / 180), 1e-12);
    EXPECT_EQ(m.system[3]->bands[0]->phaseCorrection[7], 0.0);
}

TEST(PppCorrectionStore, VariationTableTroposphereAndClear) {
    mm::PhaseCenterVariation v;
    double values[19];
    for (int k = 0; k < 19; ++k) {
        values[k] = k * k;
    }
    v.set(values);
    EXPECT_EQ(v(0.0), 324.0);
    EXPECT_NEAR(v(M_PI / 4), 81.0, 1e-12);
    EXPECT_NEAR(v(87.5 * M_PI / 180), 0.5, 1e-12);
    EXPECT_EQ(v(M_PI), 0.0);
    EXPECT_EQ(v(-0.2), 324.0);
    v *= 2.0;
    EXPECT_EQ(v.value[3], 18.0);

    MeasurementManager m;
    imposeCore(m, 0x01);
    mm::SystemCorrections& c = *m.system[0]->corrections;
    mm::SatellitesCollection& sats = m.system[0]->satellites;
    sats.satellites[1].status = mm::Satellite::IN_VIEW;
    sats.satellites[1].wetMapping = 2.0;
    c.troposphere.zenith = 0.1;
    mm::Residuals r(20);
    r.flags.assign(mm::Residuals::MEASURED);
    r.add(1, 5.0, 1.0, mm::Residuals::MEASURED);
    r.add(2, 6.0, 1.0, mm::Residuals::MEASURED);
    c.troposphere.applyTo(r);
    EXPECT_DOUBLE_EQ(r.value[1], 4.8);
    EXPECT_EQ(r.status[2], 0);  // its satellite has no status
    EXPECT_EQ(r.valid.count, 1);
    EXPECT_EQ(r.flags.word(), 0x3);

    c.deltaPhaseCorrections[0]->residuals.add(4, 1.0, 1.0, 1);
    c.integerCorrectionFlags[6] = 3;
    c.integerCorrectionSummary = 3;
    c.clear();
    EXPECT_EQ(c.deltaPhaseCorrections[0]->residuals.valid.count, 0);
    EXPECT_EQ(c.deltaPhaseCorrections[0]->residuals.status[4], 0);
    EXPECT_EQ(c.integerCorrectionFlags[6], 0);
    EXPECT_EQ(c.integerCorrectionSummary, 0);

    c.integerCorrectionFlags[2] = 1;
    c.integerCorrectionFlags[9] = 4;
    c.deltaPhaseCorrections[0]->residuals.add(4, 1.0, 1.0, 1);
    c.deltaPhaseCorrections[0]->time = 1000;
    m.initialize(Vect3d(4e6, 1e6, 4.8e6), true);
    EXPECT_EQ(c.integerCorrectionSummary, 5);
    m.clearPreviousCorrections();
    EXPECT_EQ(c.deltaPhaseCorrections[0]->time, 0);
    EXPECT_EQ(c.deltaPhaseCorrections[0]->residuals.valid.count, 0);
}

}  // namespace
