/*
 * Builds compact SSR messages under RTCM 3 number 4073 and checks the reports the kernel makes of
 * them. A mask message comes first: it sets the full epoch, the issue number and the list of
 * satellites and signals. The later messages carry just a second within the hour and values in
 * mask order, with no satellite numbers, so their bits have meaning only together with that mask.
 * The helpers below write both kinds of header, and each test adds its own body. Values equal to
 * the lowest number of their field mean "not available".
 */
#include <gtest/gtest.h>

#include "RecordingRtcm3Client.h"
#include "Rtcm3TestFrames.h"

namespace {

struct Gnss {
    unsigned id;
    std::uint64_t sats;  // 40 bits, first satellite highest
    unsigned sigs;       // 16 bits
};

// Sets the top n of 40 bits: for n = 2 this is 3 << 38, satellites 1 and 2.
std::uint64_t firstSats(int n) {
    return ((1ull << n) - 1) << (40 - n);
}

// The 40 satellite bits are written as 8 + 32, since one put takes a 32-bit value. The closing 0
// of each system says that no satellite-by-signal cell mask follows.
std::vector<unsigned char> maskMsg(unsigned epoch, unsigned iod, const std::vector<Gnss>& systems) {
    FrameBuilder b(4073);
    b.put(1, 4).put(epoch, 20).put(0, 4).put(0, 1).put(iod, 4).put(static_cast<unsigned>(systems.size()), 4);
    for (const Gnss& g : systems) {
        b.put(g.id, 4).put(static_cast<std::uint32_t>(g.sats >> 32), 8).put(static_cast<std::uint32_t>(g.sats), 32);
        b.put(g.sigs, 16).put(0, 1);
    }
    return b.frame();
}

// The hour argument is the second within the hour, 0 to 3599. The iod must equal that of the mask.
// An mmi of 1 announces a further message of the same set.
FrameBuilder hourly(unsigned subtype, unsigned hour, unsigned iod, unsigned mmi = 0) {
    FrameBuilder b(4073);
    b.put(subtype, 4).put(hour, 12).put(2, 4).put(mmi, 1).put(iod, 4);
    return b;
}

// The message does not state how many clocks it holds, so count must match the satellites of the
// mask for a well-formed message.
std::vector<unsigned char> clockMsg(unsigned hour, unsigned iod, int count) {
    FrameBuilder b = hourly(3, hour, iod);
    for (int i = 0; i < count; ++i) b.putSigned(10, 15);
    return b.frame();
}

}  // namespace

TEST(Rtcm3Cssr, FullTimeFromMaskEpochAndHourlyEpoch) {
    struct Case {
        unsigned maskEpoch, hour, want;
    };
    // A second smaller than the mask's belongs to the next hour: 7199 is 3599 s into its hour, so
    // 5 means 7200 + 5. The last case goes forward to 7199, though 3599 would lie nearer to 3605.
    for (const Case c : {Case{7199, 5, 7205}, Case{3605, 5, 3605}, Case{3605, 3599, 7199}}) {
        Rtcm3Harness h;
        h.feed(maskMsg(c.maskEpoch, 2, {{0, firstSats(2), 0x8000}}));
        h.feed(clockMsg(c.hour, 2, 2));
        ASSERT_EQ(h.client.clocks.size(), 1u);
        EXPECT_EQ(h.client.clocks[0].rec.epochTime, c.want);
    }
}

TEST(Rtcm3Cssr, AcceptanceAndPerSystemReports) {
    Rtcm3Harness h;
    // Before any mask: dropped.
    h.feed(clockMsg(10, 2, 3));
    EXPECT_TRUE(h.client.clocks.empty());
    h.feed(maskMsg(100, 2, {{0, firstSats(10), 0x8000}, {4, firstSats(3), 0x8000}}));
    EXPECT_EQ(h.client.statuses.back().refId, 73);
    // Another IOD SSR, or an hourly epoch of 3600: dropped.
    FrameBuilder other = hourly(2, 10, 3);
    h.feed(other.frame());
    // The issue number and the 13 clocks are right here, so the epoch alone causes the drop.
    h.feed(clockMsg(3600, 2, 13));
    EXPECT_EQ(h.client.ssrReports(), 0u);

    FrameBuilder orbit = hourly(2, 10, 2);
    for (int i = 0; i < 13; ++i) {
        // The lowest 15-bit value, -16384, makes the radial part invalid and removes the whole
        // satellite from the orbit report.
        orbit.put(i, 8).putSigned(i == 4 ? -16384 : 5, 15).putSigned(-2, 13).putSigned(1, 13);
    }
    h.feed(orbit.frame());
    ASSERT_EQ(h.client.orbits.size(), 2u);
    EXPECT_EQ(h.client.orbits[0].system, 0);
    EXPECT_EQ(h.client.orbits[0].rec.numSat, 9);  // the fifth is invalid
    EXPECT_NEAR(h.client.orbits[0].rec.sat[0].radial, 0.008, 1e-12);
    EXPECT_NEAR(h.client.orbits[0].rec.sat[0].along, -0.0128, 1e-12);
    EXPECT_EQ(h.client.orbits[0].rec.datum, 1);
    EXPECT_EQ(h.client.orbits[1].system, 5);
    // The satellite field is a signed byte, so QZSS 193 reads as -63. Casting back to unsigned
    // gives the real number, 195 for the third satellite.
    EXPECT_EQ(h.client.orbits[1].rec.sat[0].sat, static_cast<std::int8_t>(193));
    EXPECT_EQ(static_cast<std::uint8_t>(h.client.orbits[1].rec.sat[2].sat), 195);
}

TEST(Rtcm3Cssr, GlonassGroupTimeUsesLeapSeconds) {
    Rtcm3Harness h;
    h.feed(maskMsg(100000, 1, {{0, firstSats(1), 0x8000}, {1, firstSats(1), 0x8000}, {3, firstSats(1), 0x8000}}));
    h.feed(clockMsg(100000 % 3600, 1, 3));
    ASSERT_EQ(h.client.clocks.size(), 3u);
    EXPECT_EQ(h.client.clocks[0].rec.epochTime, 100000u);
    // GLONASS time is UTC plus three hours: 100000 + 10800 - 18 = 110782, less 86400 is 24382.
    EXPECT_EQ(h.client.clocks[1].rec.epochTime, 24382u);
    // BeiDou time runs 14 seconds behind GPS time.
    EXPECT_EQ(h.client.clocks[2].rec.epochTime, 100000u - 14);
}

TEST(Rtcm3Cssr, BiasSignalsAndInvalidValues) {
    Rtcm3Harness h;
    // GPS satellite 1 with signal indices 0 and 12; Galileo satellite 1 with index 5.
    h.feed(maskMsg(100, 1, {{0, firstSats(1), 0x8008}, {2, firstSats(1), 0x0400}}));
    FrameBuilder b = hourly(6, 100, 1);
    // Three flags: code biases present, phase biases present, no network part. Each signal then
    // has an 11-bit code bias, a 15-bit phase bias and a 2-bit discontinuity counter.
    b.put(1, 1).put(1, 1).put(0, 1);
    b.putSigned(-1024, 11).putSigned(7, 15).put(2, 2);
    b.putSigned(50, 11).putSigned(-16384, 15).put(0, 2);
    b.putSigned(-3, 11).putSigned(100, 15).put(1, 2);
    h.feed(b.frame());
    ASSERT_EQ(h.client.codeBiases.size(), 2u);
    const auto& gps = h.client.codeBiases[0].rec.sat[0];
    // Unlike a satellite with an invalid orbit, an invalid bias keeps its place and carries
    // -10000, so the signals after it do not move up.
    EXPECT_EQ(gps.bias[0].bias, -10000.0);
    EXPECT_EQ(gps.bias[1].signal, 15);
    EXPECT_NEAR(gps.bias[1].bias, 1.0, 1e-6);
    EXPECT_EQ(h.client.codeBiases[1].system, 3);
    EXPECT_EQ(h.client.codeBiases[1].rec.sat[0].bias[0].signal, 10);
    ASSERT_EQ(h.client.phaseBiases.size(), 2u);
    EXPECT_NEAR(h.client.phaseBiases[0].rec.sat[0].bias[0].bias, 0.007, 1e-6);
    EXPECT_EQ(h.client.phaseBiases[0].rec.sat[0].bias[0].discontinuity, 2);
    EXPECT_EQ(h.client.phaseBiases[0].rec.sat[0].bias[1].bias, -10000.0);
}

TEST(Rtcm3Cssr, GridsCollectAcrossMessagesUpToSixtyFourPoints) {
    Rtcm3Harness h;
    h.feed(maskMsg(100, 1, {{0, firstSats(2), 0x8000}}));
    auto grid = [](unsigned mmi, int points) {
        FrameBuilder b = hourly(9, 100, 1, mmi);
        b.put(1, 2).put(0, 1).put(5, 5).put(0b11, 2).put(0, 3).put(0, 3).put(static_cast<unsigned>(points), 6);
        // The values -128 and -64 are the lowest of their fields and stand for a missing wet delay
        // and a missing first slant value.
        for (int p = 0; p < points; ++p) b.putSigned(p, 9).putSigned(-128, 8).putSigned(-64, 7).putSigned(3, 7);
        return b.frame();
    };
    h.feed(grid(1, 30));
    // 30 + 40 = 70 points exceed the 64 a grid can hold, so the whole set is dropped. The next two
    // messages must start from zero again to give 50.
    h.feed(grid(0, 40));
    EXPECT_TRUE(h.client.grids.empty());
    h.feed(grid(1, 30));
    h.feed(grid(0, 20));
    ASSERT_EQ(h.client.grids.size(), 1u);
    const auto& g = *h.client.grids[0];
    EXPECT_EQ(g.numGridPoints, 50);
    // Point 1 of the second message lands at 30 + 1, behind the points of the first.
    EXPECT_EQ(g.hydro[31], 1);
    EXPECT_EQ(g.wet[0], -10000);
    EXPECT_EQ(g.stec[0][0], -10000.0f);
    EXPECT_NEAR(g.stec[0][1], 0.12, 1e-6);
    EXPECT_EQ(g.sv[0][1].number, 2);
}

TEST(Rtcm3Cssr, StecTableHoldsFortySatellites) {
    Rtcm3Harness h;
    h.feed(maskMsg(100, 1, {{0, firstSats(30), 0x8000}, {3, firstSats(15), 0x8000}}));
    FrameBuilder b = hourly(8, 100, 1);
    b.put(1, 2).put(3, 5);
    // All 30 GPS and 15 BeiDou satellites are selected, written as 13 + 32 bits.
    b.put((1u << 13) - 1, 13).put(0xFFFFFFFFu, 32);  // 45-satellite network mask
    for (int k = 0; k < 45; ++k) b.put(1, 3).put(2, 3).putSigned(k, 14).putSigned(-2048, 12).putSigned(1, 12);
    h.feed(b.frame());
    ASSERT_EQ(h.client.stecs.size(), 1u);
    const auto& s = *h.client.stecs[0];
    // The message has 45 satellites; those after the fortieth find no room in the table.
    EXPECT_EQ(s.numSat, 40);
    EXPECT_NEAR(s.poly[39][0], 39 * 0.05, 1e-9);
    EXPECT_EQ(s.poly[0][1], -10000.0);
    // Class 1 and value 2 give 3^1 * (1 + 2/4) - 1 = 3.5 mm, kept in metres.
    EXPECT_NEAR(s.quality[0], (3.0 * 1.5 - 1) / 1000, 1e-7);
    EXPECT_EQ(s.sv[35].system, 4);
}

TEST(Rtcm3Cssr, CombinedWithoutClocksCarriesTheInvalidValue) {
    Rtcm3Harness h;
    h.feed(maskMsg(100, 1, {{2, firstSats(2), 0x8000}}));
    FrameBuilder b = hourly(11, 100, 1);
    // Orbits are present, clocks and the network part are not.
    b.put(1, 1).put(0, 1).put(0, 1);
    // The issue of data has 10 bits for Galileo, against 8 for the GPS and QZSS orbits above. An
    // invalid along value leaves this satellite in the report.
    b.put(700, 10).putSigned(1, 15).putSigned(-4096, 13).putSigned(2, 13);
    b.put(5, 10).putSigned(0, 15).putSigned(0, 13).putSigned(0, 13);
    h.feed(b.frame());
    ASSERT_EQ(h.client.cssrCombined.size(), 1u);
    const auto& c = h.client.cssrCombined[0];
    EXPECT_EQ(c.system, 3);
    EXPECT_EQ(c.rec.numSat, 2);
    EXPECT_EQ(c.rec.sat[0].iode, 700);
    EXPECT_EQ(c.rec.sat[0].along, -10000.0);
    EXPECT_EQ(c.rec.sat[0].c0, -10000.0);
}
