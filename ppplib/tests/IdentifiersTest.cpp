/*
 * Checks the compact identifiers for satellites, bands, signals and frequencies, their translation
 * to and from the receiver's one-byte satellite number (USI), and the carrier tables indexed by
 * them. Most translations are fixed ranges, checked at their ends and in the gaps between. GLONASS
 * differs: its USI stands for a frequency channel, so the way back to a satellite needs a mapping
 * filled at run time. That mapping lives outside any object and is shared between tests, which
 * therefore clear it before they rely on it.
 */
#include <gtest/gtest.h>

#include "gnx/gnx_gnss_const.h"
#include "gnx/types/gnx_types_zek.h"
#include "ztk/measurements/ztk_WaveLength.h"

using namespace gnx::types;

TEST(GnxIdentifiers, ProductsSplitIntoTheirParts) {
    // The index counts from 0, so 4 is E05. Each system takes 64 values: S58 is 4 * 64 + 38 = 294
    // and I14 is 5 * 64 + 13 = 333. J10 is 46 because QZSS follows the 37 GPS satellites within
    // the GPS system.
    EXPECT_EQ(SatelliteId(System::GAL, 4).value, SatelliteId::E05);
    EXPECT_EQ(SatelliteId(SatelliteId::C59).index().value, 37);
    EXPECT_EQ(SatelliteId(SatelliteId::S58).value, 294);
    EXPECT_EQ(SatelliteId(SatelliteId::I14).value, 333);
    EXPECT_EQ(SatelliteId(SatelliteId::J10).value, 46);
    EXPECT_EQ(Frequency(Band::L3, Signal::PROTECTED).value, Frequency::B2a);
    const Frequency e5b = Frequency::E5b;
    EXPECT_EQ(Band(e5b).value, Band::L2);
    EXPECT_EQ(Signal(e5b).value, Signal::CIVIL);
    // An empty frequency has an empty signal, but its band part is 0.
    const Frequency none;
    EXPECT_EQ(Signal(none).value, Signal::empty);
    // A band of 0 is also what the lowest band gives, so an empty frequency can be recognised by
    // its signal but not by its band.
    EXPECT_EQ(Band(none).value, 0);
    Band band;
    band = Frequency(Frequency::P2);
    Signal signal;
    signal = Frequency(Frequency::P2);
    // A frequency is twice its band plus its signal: P2 has the value 3, which splits into band 1
    // and signal 1.
    EXPECT_EQ(band.value, 1);
    EXPECT_EQ(signal.value, 1);
}

TEST(GnxIdentifiers, UsiTranslationAndRanges) {
    clearMappingGLN();
    struct Case {
        int usi;
        int satId;
        int system;
    };
    // The rows hold the first and last USI of the ranges. QZSS numbers 193 to 202 answer with
    // system GPS, in line with their satellite identifiers.
    const Case cases[] = {
        {1, SatelliteId::G01, System::GPS},    {37, SatelliteId::G37, System::GPS},
        {71, SatelliteId::E01, System::GAL},   {106, SatelliteId::E36, System::GAL},
        {120, SatelliteId::S20, System::SBAS}, {158, SatelliteId::S58, System::SBAS},
        {169, SatelliteId::I01, System::IRN},  {182, SatelliteId::I14, System::IRN},
        {193, SatelliteId::J01, System::GPS},  {202, SatelliteId::J10, System::GPS},
        {203, SatelliteId::C01, System::BDS},  {240, SatelliteId::C59, System::BDS},
        {244, SatelliteId::C59 + 4, System::BDS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usi);
        EXPECT_EQ(usi2satId(static_cast<std::uint8_t>(c.usi)).value, c.satId);
        EXPECT_EQ(usi2system(static_cast<std::uint8_t>(c.usi)).value, c.system);
        EXPECT_EQ(satId2usi(SatelliteId(c.satId)), c.usi);
    }
    // C59 follows C37 in the receiver's numbering.
    EXPECT_EQ(usi2satId(chandata::Usi::BDS_USI_59).value, SatelliteId::C59);
    // Numbers on the edges of the gaps between the ranges, where an off-by-one in a bound would
    // show.
    for (int usi : {0, 107, 119, 159, 168, 183, 192, 245, 255}) {
        SCOPED_TRACE(usi);
        EXPECT_EQ(usi2satId(static_cast<std::uint8_t>(usi)).value, SatelliteId::maxId);
        EXPECT_EQ(usi2system(static_cast<std::uint8_t>(usi)).value, System::maxId);
    }
    // 0 is the answer for "no USI", and 0 itself translates back to no satellite.
    EXPECT_EQ(satId2usi(SatelliteId(SatelliteId::maxId)), 0);
    EXPECT_EQ(satId2usi(System(System::maxId), 3), 0);
    // Every GPS (with QZSS), Galileo, BeiDou, SBAS and NavIC satellite that has a USI comes back as itself.
    const int counts[System::maxId] = {47, 0, 42, 36, 39, 14};
    int roundTrips = 0;
    for (int system = 0; system < System::maxId; ++system) {
        for (int index = 0; index < counts[system]; ++index) {
            const SatelliteId s{System(system), SatelliteIndex(index)};
            EXPECT_EQ(usi2satId(satId2usi(s)).value, s.value);
            ++roundTrips;
        }
    }
    EXPECT_EQ(roundTrips, 47 + 42 + 36 + 39 + 14);
}

TEST(GnxIdentifiers, GlonassChannelsAndTheDynamicMapping) {
    clearMappingGLN();
    // The nominal channel table: slots 1 and 5 share +1.
    EXPECT_EQ(satId2usi(SatelliteId(SatelliteId::R05)), 46);
    EXPECT_EQ(satId2usi(SatelliteId(SatelliteId::R01)), 46);
    EXPECT_EQ(satId2usi(SatelliteId(SatelliteId::R10)), 38);   // -7
    EXPECT_EQ(satId2usi(SatelliteId(SatelliteId::R24)), 47);   // +2
    // Past the 24 slots there is no satellite (the table is never read past its end).
    EXPECT_EQ(satId2usi(System::GLN, 24), 0);
    EXPECT_EQ(satId2usi(System::GLN, 63), 0);
    EXPECT_EQ(satId2usi(System::GLN, -1), 0);

    EXPECT_EQ(usi2satId(46).value, SatelliteId::maxId);  // channel +1 not seen yet
    updateMappingGLN(0, 1);
    EXPECT_EQ(usi2satId(46).value, SatelliteId::R01);
    updateMappingGLN(4, 1);  // a later satellite on the same channel wins
    EXPECT_EQ(usi2satId(46).value, SatelliteId::R05);
    // An invalid satellite must not enter the mapping, so channel -7 stays without one until R10
    // is reported.
    updateMappingGLN(SatelliteIndex::maxId, -7);
    EXPECT_EQ(usi2satId(38).value, SatelliteId::maxId);
    updateMappingGLN(9, -7);
    EXPECT_EQ(usi2satId(38).value, SatelliteId::R10);
    EXPECT_EQ(usi2system(38).value, System::GLN);
    // Clearing at the end keeps these channels from leaking into tests that run later.
    clearMappingGLN();
    for (int usi = 38; usi <= 70; ++usi) EXPECT_EQ(usi2satId(static_cast<std::uint8_t>(usi)).value, SatelliteId::maxId);
}

TEST(GnxIdentifiers, SignalCodesGiveFrequencies) {
    struct Case {
        int system;
        int code;
        int frequency;
    };
    // The same code means different things per system: code 22 is frequency 4 for GPS but 5 for
    // BeiDou. A result of 6, one past the six real values, means that the system has no such
    // signal.
    const Case bySystem[] = {
        {System::GPS, 1, 0},   {System::GPS, 3, 1},   {System::GPS, 9, 3},   {System::GPS, 12, 3},
        {System::GPS, 16, 2},  {System::GPS, 22, 4},  {System::GPS, 31, 5},  {System::GPS, 2, 6},
        {System::GLN, 2, 1},   {System::GLN, 7, 2},   {System::GLN, 8, 3},   {System::GLN, 14, 4},
        {System::BDS, 3, 1},   {System::BDS, 24, 3},  {System::BDS, 22, 5},  {System::BDS, 29, 0},
        {System::GAL, 4, 0},   {System::GAL, 10, 1},  {System::GAL, 15, 2},  {System::GAL, 19, 3},
        {System::GAL, 21, 4},  {System::GAL, 1, 6},   {System::SBAS, 1, 0},  {System::SBAS, 23, 4},
        {System::IRN, 21, 4},  {System::IRN, 1, 6},   {System::maxId, 1, 6},
    };
    for (const Case& c : bySystem) {
        SCOPED_TRACE(testing::Message() << c.system << "/" << c.code);
        EXPECT_EQ(signalId2frequency(System(c.system), c.code).value, c.frequency);
    }
    // The first field holds a USI here, not a system. The two overloads are not interchangeable:
    // code 12 gives 3 for system GPS but 6 for USI 5, and code 2 gives 6 for system GPS but 0 for
    // the QZSS number 195.
    const Case byUsi[] = {
        {5, 9, 3},    {5, 12, 6},   {5, 1, 0},    {50, 7, 2},   {80, 18, 3},  {130, 21, 4}, {170, 21, 4},
        {185, 5, 0},  {185, 1, 6},  {195, 2, 0},  {195, 12, 5}, {195, 29, 1}, {195, 15, 2}, {210, 7, 2},
        {0, 1, 6},    {250, 1, 6},
    };
    for (const Case& c : byUsi) {
        SCOPED_TRACE(testing::Message() << "usi " << c.system << "/" << c.code);
        EXPECT_EQ(signalId2frequency(static_cast<std::uint8_t>(c.system), c.code).value, c.frequency);
    }
}

TEST(GnxIdentifiers, CarrierTablesAndWavelengths) {
    namespace k = gnx::gnss_const;
    EXPECT_DOUBLE_EQ(k::lambda[System::GPS][Frequency::L1_CIVIL], 0.19029367279836487);
    EXPECT_DOUBLE_EQ(k::frequency[System::BDS][Frequency::B1], 1561.098e6);
    EXPECT_DOUBLE_EQ(k::frequency[System::GAL][Frequency::E5ab], 1191.795e6);
    // eps is the channel step relative to the carrier, 0.5625 / 1602 for GLONASS L1, and the same
    // ratio holds on L2. It is 0 where all satellites share one carrier.
    EXPECT_DOUBLE_EQ(k::eps[System::GLN][Frequency::L2_PROTECTED], 0.00035112359550561797);
    EXPECT_EQ(k::eps[System::GLN][Frequency::L3_CIVIL], 0.0);
    EXPECT_EQ(k::eps[System::GPS][Frequency::L1_CIVIL], 0.0);
    // The product must hold for every system and frequency, so no table entry may be left at 0,
    // even for an unused combination.
    for (int s = 0; s < k::NSYS; ++s)
        for (int f = 0; f < k::NFREQ; ++f) EXPECT_DOUBLE_EQ(k::lambda[s][f] * k::frequency[s][f], k::lightSpeed);

    const int liter[2] = {-7, 6};
    const gnx::WaveLength w = ztk::make_WaveLength(System::GLONASS, Frequency::L1_CIVIL, liter);
    EXPECT_DOUBLE_EQ(w.lambda0_, 299792458.0 / 1602e6);
    EXPECT_DOUBLE_EQ(w.eps0_, 0.00035112359550561797);
    // This compares addresses: the wavelength object refers to the caller's channel array, which
    // has to outlive it.
    EXPECT_EQ(w.liter_, liter);
    // Channel k transmits at 1602 MHz + k * 0.5625 MHz.
    EXPECT_NEAR(w[0], 299792458.0 / (1602e6 - 7 * 0.5625e6), 1e-15);
    EXPECT_NEAR(w[1], 299792458.0 / (1602e6 + 6 * 0.5625e6), 1e-15);
}
