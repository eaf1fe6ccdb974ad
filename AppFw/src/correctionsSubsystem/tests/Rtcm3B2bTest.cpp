/*
 * Builds B2b messages bit by bit under RTCM 3 number 4077, feeds them to a decoder kernel and
 * checks what reaches the recording client. Each test feeds the mask message first, because the
 * later messages refer to its satellites and are accepted by its IOD SSR and, where they carry
 * one, its IODP. Orbit, bias and type 7 clock entries name a satellite by slot: BeiDou from 1, GPS
 * from 64, Galileo from 101, GLONASS from 138. Results arrive as separate reports for each system.
 */
#include <gtest/gtest.h>

#include "RecordingRtcm3Client.h"
#include "Rtcm3TestFrames.h"

namespace {

FrameBuilder b2b(unsigned type) {
    FrameBuilder b(4077);
    b.put(type, 6);
    return b;
}

// Mask with IOD SSR 1, IODP 5: BeiDou 1..40, GPS 1..10, Galileo 2..3, GLONASS 3.
std::vector<unsigned char> maskMessage() {
    FrameBuilder b = b2b(1);
    b.put(1000, 17).put(0, 4).put(1, 2).put(5, 4);
    // The first satellite is the highest bit of its field. BeiDou has 63 bits, so 40 ones move up
    // by 63 - 40 = 23. The other systems have 37 bits. Each field goes out in two puts, as one put
    // takes a 32-bit value.
    const std::uint64_t bds = ((1ull << 40) - 1) << 23;
    b.put(static_cast<std::uint32_t>(bds >> 32), 31).put(static_cast<std::uint32_t>(bds), 32);
    const std::uint64_t gps = ((1ull << 10) - 1) << 27;
    b.put(static_cast<std::uint32_t>(gps >> 32), 5).put(static_cast<std::uint32_t>(gps), 32);
    // Bit 36 would be satellite 1, so bits 35 and 34 are satellites 2 and 3. The GLONASS mask sets
    // bit 34 alone.
    const std::uint64_t gal = 0x3ull << 34;
    b.put(static_cast<std::uint32_t>(gal >> 32), 5).put(static_cast<std::uint32_t>(gal), 32);
    const std::uint64_t glo = 0x1ull << 34;
    b.put(static_cast<std::uint32_t>(glo >> 32), 5).put(static_cast<std::uint32_t>(glo), 32);
    return b.frame();
}

// The issue number is 100 + slot, so a test can tell which block a record came from. A ura of 0
// marks the block as one to pass over.
void orbitBlock(FrameBuilder& b, unsigned slot, unsigned ura = 9) {
    b.put(slot, 9).put(100 + slot, 10).put(0, 3).putSigned(10, 15).putSigned(-1, 13).putSigned(2, 13).put(ura, 6);
}

}  // namespace

TEST(Rtcm3B2b, OrbitBlocksReportedPerSystemWithDayTimes) {
    Rtcm3Harness h;
    h.feed(maskMessage());
    // The message says 1000 in BeiDou time; the kernel keeps GPS time, 14 seconds ahead.
    EXPECT_EQ(h.kernel.b2bMask().time, 1014u);
    FrameBuilder b = b2b(2);
    b.put(86390, 17).put(0, 4).put(1, 2);
    // Slots 5 and 7 are BeiDou, 70 is GPS 7, 102 and 103 are Galileo 2 and 3, and 140 is GLONASS
    // 3, which makes four reports.
    for (unsigned slot : {5u, 7u, 70u, 102u, 103u, 140u}) orbitBlock(b, slot);
    h.feed(b.frame());
    ASSERT_EQ(h.client.orbits.size(), 4u);
    EXPECT_EQ(h.client.orbits[0].system, 4);
    EXPECT_EQ(h.client.orbits[0].rec.numSat, 2);
    EXPECT_EQ(h.client.orbits[0].rec.epochTime, 86390u);
    EXPECT_EQ(h.client.orbits[0].rec.providerId, 4077);
    EXPECT_EQ(h.client.orbits[0].rec.updateInterval, 6);
    EXPECT_EQ(h.client.orbits[1].system, 0);
    EXPECT_EQ(h.client.orbits[1].rec.sat[0].sat, 7);
    // The GPS report is in GPS time and wraps at the end of the day: 86390 + 14 - 86400 = 4. The
    // BeiDou report keeps 86390.
    EXPECT_EQ(h.client.orbits[1].rec.epochTime, 4u);
    EXPECT_NEAR(h.client.orbits[1].rec.sat[0].radial, 0.016, 1e-12);
    EXPECT_NEAR(h.client.orbits[1].rec.sat[0].along, -0.0064, 1e-12);
    EXPECT_EQ(h.client.orbits[2].system, 3);
    EXPECT_EQ(h.client.orbits[2].rec.sat[1].sat, 3);
    EXPECT_EQ(h.client.orbits[3].system, 1);
    EXPECT_EQ(h.client.orbits[3].rec.sat[0].sat, 3);
}

TEST(Rtcm3B2b, EmptySlotsAndMissingUraArePassedOver) {
    Rtcm3Harness h;
    h.feed(maskMessage());
    FrameBuilder b = b2b(2);
    b.put(100, 17).put(0, 4).put(1, 2);
    // Slot 0 is empty, slots 3 and 8 have no URA and slot 200 is past the last system. Slots 4 and
    // 6 must still share one report, so a skipped block does not split it.
    orbitBlock(b, 0);
    orbitBlock(b, 3, 0);
    orbitBlock(b, 4);
    orbitBlock(b, 200);
    orbitBlock(b, 6);
    orbitBlock(b, 8, 0);
    h.feed(b.frame());
    ASSERT_EQ(h.client.orbits.size(), 1u);
    const auto& r = h.client.orbits[0].rec;
    ASSERT_EQ(r.numSat, 2);
    EXPECT_EQ(r.sat[0].sat, 4);
    EXPECT_EQ(r.sat[1].sat, 6);

    // Before a mask, or with another IOD SSR: dropped.
    Rtcm3Harness fresh;
    fresh.feed(b.frame());
    EXPECT_TRUE(fresh.client.orbits.empty());
}

TEST(Rtcm3B2b, ClockSubtypesPickTheirMaskSatellites) {
    Rtcm3Harness h;
    h.feed(maskMessage());
    FrameBuilder b = b2b(4);
    b.put(500, 17).put(0, 4).put(1, 2).put(5, 4).put(1, 5);
    // Subtype 1 covers the second group of 23 mask satellites. The value -16383 means no clock, so
    // BeiDou 25 is left out and 17 - 1 = 16 remain. The sign is turned round: 100 * -0.0016 =
    // -0.16.
    for (int i = 0; i < 23; ++i) b.put(0, 3).putSigned(i == 0 ? 100 : (i == 1 ? -16383 : i), 15);
    h.feed(b.frame());
    // Mask satellites 24 to 46: BeiDou 24 to 40, then GPS 1 to 6.
    ASSERT_EQ(h.client.clocks.size(), 2u);
    const auto& r = h.client.clocks[0].rec;
    EXPECT_EQ(h.client.clocks[0].system, 4);
    ASSERT_EQ(r.numSat, 16);
    EXPECT_EQ(r.sat[0].sat, 24);
    EXPECT_NEAR(r.sat[0].c0, -0.16, 1e-12);
    EXPECT_EQ(r.sat[1].sat, 26);
    EXPECT_EQ(r.updateInterval, 3);
    EXPECT_EQ(h.client.clocks[1].system, 0);
    EXPECT_EQ(h.client.clocks[1].rec.numSat, 6);
    EXPECT_EQ(h.client.clocks[1].rec.sat[0].sat, 1);

    // IODP other than the mask's: dropped.
    FrameBuilder other = b2b(4);
    other.put(500, 17).put(0, 4).put(1, 2).put(4, 4).put(1, 5);
    // Each satellite takes 3 + 15 = 18 bits, so this message has the full length and differs from
    // the accepted one in its header by the IODP alone.
    for (int i = 0; i < 23; ++i) other.put(0, 18);
    h.feed(other.frame());
    EXPECT_EQ(h.client.clocks.size(), 2u);
}

TEST(Rtcm3B2b, CombinationsKeepTheirOrbitPartInPlace) {
    Rtcm3Harness h;
    h.feed(maskMessage());
    // Type 6 whose IODP differs: the two clock blocks are dropped, the orbit part still read.
    FrameBuilder b = b2b(6);
    // The counts come first: two clocks, one orbit. The dropped clock blocks must still be stepped
    // over, 2 * 18 bits, or the orbit header would be read from the wrong place.
    b.put(2, 5).put(1, 3);
    b.put(700, 17).put(0, 4).put(1, 2).put(3, 4).put(1, 9);
    b.put(0, 18).put(0, 18);
    b.put(700, 17).put(0, 4).put(1, 2);
    orbitBlock(b, 66);
    h.feed(b.frame());
    EXPECT_TRUE(h.client.clocks.empty());
    ASSERT_EQ(h.client.orbits.size(), 1u);
    EXPECT_EQ(h.client.orbits[0].rec.sat[0].sat, 3);
    EXPECT_EQ(h.client.orbits[0].rec.sat[0].iod, 166);

    // Type 7 with only GPS satellites: one clock record.
    FrameBuilder c = b2b(7);
    c.put(3, 5).put(0, 3).put(800, 17).put(0, 4).put(1, 2);
    // In type 7 each clock names its own slot, so there is no IODP to compare.
    for (unsigned slot : {64u, 65u, 70u}) c.put(slot, 9).put(0, 3).putSigned(-5, 15);
    h.feed(c.frame());
    ASSERT_EQ(h.client.clocks.size(), 1u);
    EXPECT_EQ(h.client.clocks[0].system, 0);
    EXPECT_EQ(h.client.clocks[0].rec.numSat, 3);
    EXPECT_NEAR(h.client.clocks[0].rec.sat[2].c0, 0.008, 1e-12);
    EXPECT_EQ(h.client.clocks[0].rec.sat[2].sat, 7);
}

TEST(Rtcm3B2b, BiasCodesTranslatedPerSystem) {
    Rtcm3Harness h;
    h.feed(maskMessage());
    FrameBuilder b = b2b(3);
    b.put(900, 17).put(0, 4).put(1, 2).put(3, 5);
    b.put(103, 9).put(1, 4).put(12, 4).putSigned(100, 12);
    // Code 3 has no GPS signal here and gives 255, while the same code for GLONASS in the next
    // entry gives signal 3.
    b.put(70, 9).put(1, 4).put(3, 4).putSigned(1, 12);
    b.put(141, 9).put(1, 4).put(3, 4).putSigned(-1, 12);
    h.feed(b.frame());
    ASSERT_EQ(h.client.codeBiases.size(), 3u);
    EXPECT_EQ(h.client.codeBiases[0].system, 3);
    EXPECT_EQ(h.client.codeBiases[0].rec.sat[0].bias[0].signal, 13);
    // 100 steps of 0.017 m.
    EXPECT_NEAR(h.client.codeBiases[0].rec.sat[0].bias[0].bias, 1.7, 1e-12);
    EXPECT_EQ(h.client.codeBiases[1].rec.sat[0].bias[0].signal, 255);
    EXPECT_EQ(h.client.codeBiases[2].system, 1);
    EXPECT_EQ(h.client.codeBiases[2].rec.sat[0].bias[0].signal, 3);
}
