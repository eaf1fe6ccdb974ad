/*
 * Checks per-receiver satellite geometry, channel weights, antenna corrections and table
 * allocation, then a stored position prior. The geometry, weight and antenna cases share a rover
 * fixture and write inputs straight into its tables. update() derives geometry and weight
 * together, while other cases set elevation or line of sight by hand to test a single getter.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/EngineTables.h"
#include "core/ReceiverData.h"

namespace {

// A rover of one system with its five frequency records wired, at a position on the equator.
struct RoverTables {
    // sysData and the frequency records keep pointers to members of this struct, so an instance
    // must stay where it was built. A test that changes mode or pcv reaches the records through
    // those pointers.
    explicit RoverTables(int sys = TYPES::GPS, bool extended = false) : sysData(4, TYPES::Rover, extended, false) {
        sysData.sys = sys;
        llh.llhxyz(position);
        llh.llhneu(rotation);
        sysData.position = &position;
        sysData.geoPosition = &llh;
        sysData.rotation = rotation;
        sysData.weightMode = &mode;
        for (int b = 0; b < 5; ++b) {
            freq[b] = std::make_unique<ReceiverFreqData>(4, TYPES::Rover, extended, b, false);
            freq[b]->sysData = &sysData;
            freq[b]->pco = &pco[b < 3 ? b : 0];
            freq[b]->pcv = pcv[b < 3 ? b : 0];
            sysData.freq[b] = freq[b].get();
        }
    }
    Vect3d llh{0.0, 0.0, 0.0};
    Vect3d position, rotation[3];
    int mode = 1;
    Vect3d pco[3] = {{0.0, 0.0, 0.1}, {0.0, 0.0, 0.2}, {0.0, 0.0, 0.3}};
    double pcv[3][19] = {};
    ReceiverSysData sysData;
    std::unique_ptr<ReceiverFreqData> freq[5];
};

TEST(ReceiverSysData, GeometryOfASatelliteOverhead) {
    RoverTables t;
    t.sysData.satPosition[0] = Vect3d(t.position[0] + 20000e3, 0.0, 0.0);
    t.sysData.satPosition[1] = Vect3d(t.position[0] + 20000e3, 20000e3, 0.0);
    const Vect3d up = t.sysData.update(0);
    EXPECT_NEAR(up[2], 20000e3, 1e-6);
    EXPECT_FLOAT_EQ(t.sysData.sinElevation[0], 1.0f);
    EXPECT_NEAR(t.sysData.range[0], 20000e3, 1e-9);  // no Sagnac term along the x axis
    EXPECT_NEAR(t.sysData.lineOfSight[0][0], -1.0, 1e-12);
    t.sysData.update(1);
    const Vect3d v = t.sysData.satPosition[1] - t.position;
    // The Earth's rotation during the signal's flight shortens this range by about 31 m: 2e7 *
    // 6378137 * 2.432e-13. The term vanishes for channel 0, where both y coordinates are zero.
    EXPECT_NEAR(t.sysData.range[1], std::sqrt(v * v) - 20000e3 * t.position[0] * 2.432387791e-13, 1e-6);
}

TEST(ReceiverSysData, ChannelWeightByMode) {
    RoverTables t;
    t.sysData.satPosition[0] = Vect3d(t.position[0] + 20000e3, 0.0, 0.0);
    // A weak signal gives the floor of 0.1 in modes 3 and 4, and its square root, 0.316, in modes
    // 1 and 2.
    struct Case {
        int mode;
        uint8_t cn0;
        float weight;
    } cases[] = {{1, 0, 0.31622776f}, {2, 0, 0.31622776f}, {3, 0, 0.1f}, {4, 0, 0.1f},
                 {1, 45, 1.0f},       {3, 45, 1.0f},       {4, 20, 0.1f},  {2, 20, 0.31622776f}, {5, 45, 1.0f}};
    for (const auto& c : cases) {
        t.mode = c.mode;
        t.freq[0]->cn0[0][0] = c.cn0;
        t.sysData.update(0);
        EXPECT_FLOAT_EQ(t.sysData.weight[0], c.weight) << c.mode << " " << int{c.cn0};
    }
    t.sysData.currentSinElevation = 0.1f;
    t.freq[0]->cn0[0][0] = 60;
    EXPECT_FLOAT_EQ(t.sysData.getWeight(0, 2, 0, 0), 0.31622776f);  // 0.1 is not above 0.1
    EXPECT_FLOAT_EQ(t.sysData.getWeight(0, 3, 0, 0), 0.1f);
    t.sysData.currentSinElevation = 0.5f;
    t.freq[1]->cn0[1][0] = 40;
    EXPECT_DOUBLE_EQ(t.sysData.getPot(0, 1, 1), 40 - (36 * 0.5 - 7));  // GPS P signal
    EXPECT_DOUBLE_EQ(t.sysData.getPot(0, 1, 0), 0 - (28 + 18 * 0.5));
}

TEST(ReceiverFreqData, PhaseCentreVariationByElevation) {
    RoverTables t;
    for (int i = 0; i < 19; ++i)
        t.pcv[0][i] = i * 0.001;
    // The table runs from the zenith down in 5 degree steps: 47.5 degrees lies at index (90 -
    // 47.5) / 5 = 8.5, halfway between 0.008 and 0.009. Below the horizon the last entry, index
    // 18, still applies.
    struct Case {
        double elevationDeg, pcv;
    } cases[] = {{90.0, 0.0}, {2.5, 0.0175}, {0.0, 0.018}, {45.0, 0.009}, {47.5, 0.0085}, {-1.0, 0.018}};
    for (const auto& c : cases) {
        t.sysData.elevation[0] = static_cast<float>(c.elevationDeg * M_PI / 180.0);
        EXPECT_NEAR(t.freq[0]->getPCV(0, 0), c.pcv, 1e-6) << c.elevationDeg;
    }
}

TEST(ReceiverFreqData, WideLaneOffsetsCombineTheirBands) {
    RoverTables t(TYPES::GLN);
    t.sysData.lineOfSight[0] = Vect3d(0.0, 0.0, -1.0);
    for (int i = 0; i < 19; ++i) {
        t.pcv[0][i] = 0.002;
        t.pcv[1][i] = 0.004;
    }
    const int k = -7;
    // For k = -7 the bands lie at 1598.0625 and 1242.9375 MHz, 355.125 MHz apart. The wide-lane
    // offset becomes +0.25 m, opposite in sign to the first band's -0.1 m, and the variations
    // combine to -0.005 m.
    const double f1 = 1602e6 + k * 562500.0, f2 = 1246e6 + k * 437500.0, fw = 356e6 + k * 125000.0;
    EXPECT_NEAR(f1 - f2, fw, 1e-3);
    EXPECT_DOUBLE_EQ(t.freq[0]->getPCO(0, k), -0.1);
    EXPECT_NEAR(t.freq[TYPES::WL12]->getPCO(0, k), -(f1 * 0.1 - f2 * 0.2) / fw, 1e-12);
    t.sysData.elevation[0] = 0.7f;
    EXPECT_NEAR(t.freq[TYPES::WL12]->getPCV(0, k), (f1 * 0.002 - f2 * 0.004) / fw, 1e-12);
}

TEST(ReceiverTables, OnlyTheTablesAConfigurationReadsAreAllocated) {
    ReceiverFreqData wideOfExtended(80, TYPES::Rover, true, TYPES::WL13, false);
    EXPECT_EQ(wideOfExtended.lockMs[0], nullptr);
    EXPECT_EQ(wideOfExtended.code[1], nullptr);
    EXPECT_NE(wideOfExtended.cn0[1], nullptr);
    // Tables a configuration does not read stay null and must not be indexed. This record holds
    // just two one-byte values for each of its 80 cells.
    EXPECT_EQ(wideOfExtended.bytesUsed, 2 * 80);
    ReceiverFreqData baseL1(80, TYPES::Base, false, TYPES::L1, false);
    EXPECT_EQ(baseL1.rangeRate[0], nullptr);
    EXPECT_EQ(baseL1.marker[0], nullptr);
    EXPECT_EQ(baseL1.bytesUsed, 2 * 80 * (4 + 4 + 8 + 8 + 1 + 1 + 1));

    ReceiverSysData base(18, TYPES::Base, false, false);
    EXPECT_NE(base.baseWord, nullptr);
    EXPECT_EQ(base.satVelocity, nullptr);
    EXPECT_EQ(base.iod[17], -1);
    ReceiverSysData extendedRover(18, TYPES::Rover, true, false);
    EXPECT_EQ(extendedRover.elevation, nullptr);
    EXPECT_NE(extendedRover.tropoCached, nullptr);
    EXPECT_EQ(extendedRover.fkpParams, nullptr);
}

TEST(Memory, StoresCountsErrorsAndConstrains) {
    Memory m;
    m.reset();  // nothing remembered: unchanged
    EXPECT_EQ(m.valid, 0);
    MatrixRTK w(3, 3, false);
    w.eye(3);
    // The scale must be set before store(), which multiplies it into the weights: identity times
    // 2.
    m.scale = 2.0;
    m.store(w, Vect3d(1.0, 2.0, 3.0));
    EXPECT_EQ(m.valid, 1);
    EXPECT_EQ(m.storeCount, 1);
    EXPECT_DOUBLE_EQ(m.weightMatrix(1, 1), 2.0);

    MatrixRTK design(8, 3, false), rhs(8, 1, false);
    design.reset(2, 3);
    rhs.reset(2, 1);
    // Three rows follow the two in use, each weight 2 times stored minus given position: 2 * (1 -
    // 0) = 2 and 2 * (3 - 4) = -2.
    m.addToFast(design, rhs, Vect3d(0.0, 2.0, 4.0));
    ASSERT_EQ(design.nRow, 5);
    EXPECT_DOUBLE_EQ(design(2, 0), 2.0);
    EXPECT_DOUBLE_EQ(rhs(2, 0), 2.0);
    EXPECT_DOUBLE_EQ(rhs(4, 0), -2.0);

    // The two calls add up: 149 is still accepted, 150 is not.
    EXPECT_TRUE(m.procError(149));
    EXPECT_FALSE(m.procError(1));

    Memory other;
    other.import(m);
    EXPECT_EQ(other.valid, 1);
    EXPECT_EQ(other.position[2], 3.0);
    Memory empty;
    // Importing an empty memory also clears the earlier prior, so no stale weights remain.
    other.import(empty);
    EXPECT_EQ(other.valid, 0);
    EXPECT_DOUBLE_EQ(other.weightMatrix(0, 0), 0.0);
}

}  // namespace
