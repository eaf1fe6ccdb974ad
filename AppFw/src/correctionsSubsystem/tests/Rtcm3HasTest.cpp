#include <gtest/gtest.h>

#include "RecordingRtcm3Client.h"
#include "Rtcm3TestFrames.h"

namespace {

enum : unsigned { MASK = 0x20, ORBIT = 0x10, CLOCK = 0x08, SUBSET = 0x04, CODE = 0x02, PHASE = 0x01 };

FrameBuilder hasHeader(unsigned flags, unsigned maskId, unsigned toh = 1234) {
    FrameBuilder b(4081);
    b.put(toh, 12).put(flags, 6).put(0, 4).put(maskId, 5).put(0, 5);
    return b;
}

// Mask: GPS satellites 1 and 3 with signals 0 and 11 (no cell mask), Galileo satellite 5 with
// signals 5 and 12 and a cell mask keeping only signal 12.
void putMask(FrameBuilder& b) {
    b.put(2, 4);
    b.put(0, 4).put(0xA000000000ull >> 32, 8).put(0, 32).put(0x8010, 16).put(0, 1).put(0, 3);
    b.put(2, 4).put(0x0800000000ull >> 32, 8).put(0, 32).put(0x0408, 16).put(1, 1).put(0b01, 2).put(0, 3);
    b.put(0, 6);
}

}  // namespace

TEST(Rtcm3Has, MaskAloneReportsNothingAndWrongMaskIdDropsCorrections) {
    Rtcm3Harness h;
    FrameBuilder m = hasHeader(MASK, 7);
    putMask(m);
    h.feed(m.frame());
    EXPECT_EQ(h.client.ssrReports(), 0u);

    FrameBuilder o = hasHeader(ORBIT | CLOCK, 8);
    o.put(0, 4);
    for (int i = 0; i < 3; ++i) o.put(1, 10).putSigned(100, 13).putSigned(0, 12).putSigned(0, 12);
    h.feed(o.frame());
    EXPECT_EQ(h.client.ssrReports(), 0u);
}

TEST(Rtcm3Has, OrbitClockAndBiasesPerSystem) {
    Rtcm3Harness h;
    FrameBuilder b = hasHeader(MASK | ORBIT | CLOCK | CODE | PHASE, 3);
    putMask(b);
    // Orbit: GPS 1 (radial 100, in-track -50, cross 0), GPS 3 invalid, Galileo 5.
    b.put(0, 4);
    b.put(11, 8).putSigned(100, 13).putSigned(-50, 12).putSigned(0, 12);
    b.put(12, 8).putSigned(-4096, 13).putSigned(0, 12).putSigned(0, 12);
    b.put(900, 10).putSigned(4, 13).putSigned(0, 12).putSigned(0, 12);
    // Clock full set: multipliers 1 (GPS) and 3 (Galileo).
    b.put(0, 4).put(0, 2).put(2, 2);
    b.putSigned(8, 13).putSigned(-4096, 13).putSigned(20, 13);
    // Code biases: GPS sats two signals each, Galileo one.
    b.put(0, 4);
    b.putSigned(10, 11).putSigned(-1024, 11).putSigned(-5, 11).putSigned(6, 11).putSigned(7, 11);
    // Phase biases.
    b.put(0, 4);
    for (int i = 0; i < 4; ++i) b.putSigned(i, 11).put(1, 2);
    b.putSigned(50, 11).put(3, 2);
    h.feed(b.frame());

    ASSERT_EQ(h.client.orbits.size(), 2u);
    const auto& gps = h.client.orbits[0];
    EXPECT_EQ(gps.system, 0);
    EXPECT_EQ(gps.rec.epochTime, 1234u);
    ASSERT_EQ(gps.rec.numSat, 1);
    EXPECT_EQ(gps.rec.sat[0].iod, 11);
    EXPECT_DOUBLE_EQ(gps.rec.sat[0].radial, -0.25);
    EXPECT_DOUBLE_EQ(gps.rec.sat[0].along, 0.4);
    EXPECT_DOUBLE_EQ(gps.rec.sat[0].cross, 0.0);
    EXPECT_EQ(h.client.orbits[1].system, 3);
    EXPECT_EQ(h.client.orbits[1].rec.sat[0].sat, 5);
    EXPECT_EQ(h.client.orbits[1].rec.sat[0].iod, 900);

    ASSERT_EQ(h.client.clocks.size(), 2u);
    EXPECT_EQ(h.client.clocks[0].rec.numSat, 1);
    EXPECT_DOUBLE_EQ(h.client.clocks[0].rec.sat[0].c0, 0.02);
    EXPECT_DOUBLE_EQ(h.client.clocks[1].rec.sat[0].c0, 0.15);

    ASSERT_EQ(h.client.codeBiases.size(), 2u);
    const auto& cb = h.client.codeBiases[0].rec;
    ASSERT_EQ(cb.numSat, 2);
    ASSERT_EQ(cb.sat[0].numBiases, 1);
    EXPECT_EQ(cb.sat[0].bias[0].signal, 0);
    EXPECT_DOUBLE_EQ(cb.sat[0].bias[0].bias, 0.2);
    EXPECT_EQ(cb.sat[1].bias[1].signal, 15);
    const auto& gal = h.client.codeBiases[1].rec;
    ASSERT_EQ(gal.sat[0].numBiases, 1);
    EXPECT_EQ(gal.sat[0].bias[0].signal, 17);

    ASSERT_EQ(h.client.phaseBiases.size(), 2u);
    const auto& pb = h.client.phaseBiases[1].rec.sat[0].bias[0];
    EXPECT_EQ(pb.signal, 17);
    EXPECT_DOUBLE_EQ(pb.bias, 0.5);
    EXPECT_EQ(pb.discontinuity, 3);
    EXPECT_EQ(pb.integerIndicator, 1);
}

TEST(Rtcm3Has, ClockSubsetAndMaskRefusals) {
    Rtcm3Harness h;
    FrameBuilder m = hasHeader(MASK, 3);
    putMask(m);
    h.feed(m.frame());

    FrameBuilder s = hasHeader(SUBSET, 3);
    s.put(0, 4).put(1, 4).put(0, 4).put(1, 2).put(0b01, 2).putSigned(-7, 13);
    h.feed(s.frame());
    ASSERT_EQ(h.client.clocks.size(), 1u);
    EXPECT_EQ(h.client.clocks[0].rec.sat[0].sat, 3);
    EXPECT_DOUBLE_EQ(h.client.clocks[0].rec.sat[0].c0, -7 * 0.0025 * 2);

    // Four systems: the mask becomes invalid and later corrections are dropped.
    FrameBuilder bad = hasHeader(MASK, 3);
    bad.put(4, 4);
    h.feed(bad.frame());
    h.feed(s.frame());
    EXPECT_EQ(h.client.clocks.size(), 1u);
}
