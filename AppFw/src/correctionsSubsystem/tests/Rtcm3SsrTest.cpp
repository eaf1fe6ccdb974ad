/*
 * Feeds hand-built RTCM 3 SSR frames through an Rtcm3Harness and checks the records, statuses and
 * counters that come out. The header, clock and combined helpers turn a set of header values into
 * payload bits, the harness passes the finished frame to the decoder, and its recording client
 * keeps what the decoder reports. The mmi field steers the clock and combined tests: 1 leaves a
 * set open for a further message, 0 closes it so that it is reported. Raw integers are small
 * enough to work out the scaled results by hand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "LogCapture.h"
#include "RecordingRtcm3Client.h"
#include "Rtcm3TestFrames.h"

namespace {

// The defaults describe a set that is complete in one message (mmi 0). Tests change one field to
// leave a set open or to make a message belong to a different set.
struct Hdr {
    unsigned epoch = 1000;
    unsigned mmi = 0;
    unsigned iodSsr = 3;
    unsigned provider = 77;
    unsigned solution = 2;
};

// Stops just before the satellite count, so the caller adds that itself. The optional parts sit at
// different places: the datum bit goes between mmi and iodSsr, the two phase bias flags go after
// solution. A wrong flag here shifts each field that follows.
FrameBuilder header(int m, const Hdr& h, int epochBits, bool datum, bool phase = false) {
    FrameBuilder b(m);
    b.put(h.epoch, epochBits).put(5, 4).put(h.mmi, 1);
    if (datum) b.put(1, 1);
    b.put(h.iodSsr, 4).put(h.provider, 16).put(h.solution, 4);
    if (phase) b.put(1, 1).put(0, 1);
    return b;
}

// Satellite n carries the raw terms c0 = -n, c1 = 2 and c2 = -3, so an entry can be recognised by
// its c0 alone. GLONASS needs satBits 5 and epochBits 17 instead of the defaults. The count field
// has 6 bits, so count must not exceed 63.
std::vector<unsigned char> clockMsg(int m, const Hdr& h, int count, int firstSat = 1, int satBits = 6,
                                    int epochBits = 20) {
    FrameBuilder b = header(m, h, epochBits, false);
    b.put(count, 6);
    for (int i = 0; i < count; ++i) {
        b.put(firstSat + i, satBits).putSigned(-(firstSat + i), 22).putSigned(2, 21).putSigned(-3, 27);
    }
    return b.frame();
}

}  // namespace

TEST(Rtcm3Ssr, GlonassClockUsesDayTimeAndFiveBitIds) {
    Rtcm3Harness h;
    Hdr hd;
    // A time of day in seconds; it fits the 17-bit field, whose largest value is 131071.
    hd.epoch = 86000;
    h.feed(clockMsg(1064, hd, 2, 23, 5, 17));
    ASSERT_EQ(h.client.clocks.size(), 1u);
    const auto& got = h.client.clocks[0];
    EXPECT_EQ(got.system, 1);
    EXPECT_EQ(got.rec.epochTime, 86000u);
    ASSERT_EQ(got.rec.numSat, 2);
    EXPECT_EQ(got.rec.sat[1].sat, 24);
    // The second satellite is 23 + 1 = 24 with raw c0 -24, and the 0.0001 step makes that -0.0024.
    // Likewise c1 is 2 * 0.000001 and c2 is -3 * 0.00000002.
    EXPECT_NEAR(got.rec.sat[1].c0, -0.0024, 1e-12);
    EXPECT_NEAR(got.rec.sat[1].c1, 0.000002, 1e-15);
    EXPECT_NEAR(got.rec.sat[1].c2, -0.00000006, 1e-16);
    EXPECT_EQ(h.client.statuses.back().refId, 60);
}

// Messages of 20, 20 and 10 satellites share one header apart from mmi. The client sees nothing
// until the third arrives, then gets a single record of 50 in order of arrival.
TEST(Rtcm3Ssr, ClockSetsAccumulateUntilTheLastMessage) {
    Rtcm3Harness h;
    Hdr a;
    a.mmi = 1;
    h.feed(clockMsg(1259, a, 20, 1));
    h.feed(clockMsg(1259, a, 20, 21));
    EXPECT_TRUE(h.client.clocks.empty());
    a.mmi = 0;
    h.feed(clockMsg(1259, a, 10, 41));
    ASSERT_EQ(h.client.clocks.size(), 1u);
    const auto& set = h.client.clocks[0].rec;
    EXPECT_EQ(set.numSat, 50);
    EXPECT_EQ(set.runningCount, 50);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(set.sat[i].sat, i + 1);
    }
    // A new epoch starts from an empty record.
    a.epoch = 1005;
    h.feed(clockMsg(1259, a, 3, 7));
    ASSERT_EQ(h.client.clocks.size(), 2u);
    EXPECT_EQ(h.client.clocks[1].rec.numSat, 3);
    // With leftovers from the earlier set the first entry would be satellite 1 and the count 53.
    EXPECT_EQ(h.client.clocks[1].rec.sat[0].sat, 7);
}

TEST(Rtcm3Ssr, SetsAreCappedAtSixtyFourAndUnfinishedSetsDropped) {
    Rtcm3Harness h;
    Hdr a;
    a.mmi = 1;
    h.feed(clockMsg(1259, a, 40, 1));
    // Repeats satellites 1 to 40. Entries are appended without merging duplicates, so the set
    // would reach 80 and is cut at 64.
    h.feed(clockMsg(1259, a, 40, 1));
    a.mmi = 0;
    // A closing message without satellites still completes the set and gets it reported.
    h.feed(clockMsg(1259, a, 0));
    ASSERT_EQ(h.client.clocks.size(), 1u);
    EXPECT_EQ(h.client.clocks[0].rec.numSat, 64);
    // The first message fills indexes 0 to 39, so index 63 is the 24th entry of the second one.
    EXPECT_EQ(h.client.clocks[0].rec.sat[63].sat, 24);

    // An unfinished set is discarded by a message of a new epoch.
    a.mmi = 1;
    h.feed(clockMsg(1058, a, 5, 1));
    a.epoch = 2000;
    a.mmi = 0;
    h.feed(clockMsg(1058, a, 2, 30));
    ASSERT_EQ(h.client.clocks.size(), 2u);
    // Had the five open satellites been kept, this would be 7.
    EXPECT_EQ(h.client.clocks[1].rec.numSat, 2);
}

// Every dropped set is counted; the notice comes once a minute, with the count, not per message.
TEST(Rtcm3Ssr, DroppedSetsAreCountedAndReportedOnceAMinute) {
    Hdr a;
    // Each call causes one drop and one report: five satellites are left open at epoch 1000 + 5 *
    // i, then a complete set follows one second later. For i = 0 the epochs are 1000 and 1001, for
    // i = 1 they are 1005 and 1006, so calls never share an epoch.
    const auto dropOne = [&a](Rtcm3Harness& h, int i) {
        a.epoch = 1000 + 5 * i;
        a.mmi = 1;
        h.feed(clockMsg(1058, a, 5, 1));
        a.epoch += 1;
        a.mmi = 0;
        h.feed(clockMsg(1058, a, 2, 30));
    };
    {
        Rtcm3Harness first;  // the decoders' logger is set up at their first line
        dropOne(first, 0);
    }
    // A new harness, so its count starts at 0 and does not include the drop made above.
    Rtcm3Harness h;
    testsupport::LogCapture log("RTCM3_Decoder");
    for (int i = 0; i < 20; ++i)
        dropOne(h, i);
    EXPECT_EQ(h.client.clocks.size(), 20u);
    EXPECT_EQ(h.kernel.ssrSetsDropped(), 20u);
    EXPECT_EQ(log.count("unfinished SSR set dropped"), 1u) << log.all();
    // The one line carries the count 1, so it is written at the first drop; the other 19 raise the
    // counter without a line.
    EXPECT_EQ(log.count("unfinished SSR set dropped by message 1058, 1 dropped so far"), 1u) << log.all();
}

std::vector<unsigned char> combinedMsg(int m, const Hdr& hd, int count, int first) {
    FrameBuilder b = header(m, hd, 20, true);
    b.put(count, 6);
    const bool beidou = m == 1261;
    // GPS sends an 8-bit IOD, Galileo (1243) and BeiDou (1261) a 10-bit one, and BeiDou adds 8
    // IODCRC bits behind it. A wrong width would shift the orbit and clock terms that follow.
    const int iodBits = (beidou || m == 1243) ? 10 : 8;
    for (int i = 0; i < count; ++i) {
        b.put(first + i, 6).put(40 + i, iodBits);
        if (beidou) b.put(0, 8);
        b.putSigned(10, 22).putSigned(-10, 20).putSigned(1, 20).putSigned(0, 21).putSigned(0, 19).putSigned(0, 19);
        b.putSigned(100, 22).putSigned(0, 21).putSigned(0, 27);
    }
    return b.frame();
}

// A set whose last message is lost must not lend its satellites to the next message of another
// system, epoch, IOD SSR, provider or solution.
TEST(Rtcm3Ssr, AnOpenCombinedSetGoesOnOnlyWithItsOwnSet) {
    struct Case {
        const char* name;
        int message;  // of the single message that follows the open GPS set
        Hdr single;
        // Satellites in the one record that comes out: 3 when the message joins the two open ones,
        // 1 when it stands alone.
        int reported;
        unsigned dropped;
    };
    Hdr same;
    Hdr epoch;
    epoch.epoch = 3000;
    Hdr iod;
    iod.iodSsr = 4;
    Hdr provider;
    provider.provider = 78;
    Hdr solution;
    solution.solution = 3;
    const Case cases[] = {
        {"same set", 1060, same, 3, 0},        {"other system", 1243, same, 1, 1},
        {"other epoch", 1060, epoch, 1, 1},    {"other IOD SSR", 1060, iod, 1, 1},
        {"other provider", 1060, provider, 1, 1}, {"other solution", 1060, solution, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rtcm3Harness h;
        Hdr open;
        open.mmi = 1;
        h.feed(combinedMsg(1060, open, 2, 1));  // its last message is lost
        // Satellite 9 does not occur in the open set (1 and 2), so the last entry can be told to
        // come from this message.
        h.feed(combinedMsg(c.message, c.single, 1, 9));
        ASSERT_EQ(h.client.combined.size(), 1u);
        const auto& r = h.client.combined[0].rec;
        ASSERT_EQ(r.numSat, c.reported);
        EXPECT_EQ(r.epochTime, c.single.epoch);
        EXPECT_EQ(r.sat[c.reported - 1].sat, 9);
        EXPECT_EQ(r.sat[c.reported - 1].iod, 40);
        EXPECT_NEAR(r.sat[c.reported - 1].radial, 0.001, 1e-12);
        EXPECT_NEAR(r.sat[c.reported - 1].along, -0.004, 1e-12);
        EXPECT_NEAR(r.sat[c.reported - 1].c0, 0.01, 1e-12);
        EXPECT_EQ(h.kernel.ssrSetsDropped(), c.dropped);
    }

    // The case seen on a real stream: a BeiDou set of 28 left open, then one Galileo message of 25.
    Rtcm3Harness h;
    Hdr open;
    open.mmi = 1;
    h.feed(combinedMsg(1261, open, 28, 1));
    // Together the two messages hold 28 + 25 = 53 satellites, below the limit of 64, so a mixed
    // set would show up in the count instead of being hidden by the cap.
    h.feed(combinedMsg(1243, same, 25, 1));
    ASSERT_EQ(h.client.combined.size(), 1u);
    EXPECT_EQ(h.client.combined[0].system, 3);
    EXPECT_EQ(h.client.combined[0].rec.numSat, 25);
    EXPECT_EQ(h.kernel.ssrSetsDropped(), 1u);
    // Dropping an unfinished set is not counted as a decode error.
    EXPECT_EQ(h.kernel.decodeErrors(), 0u);
}

// A message of another layout reads as satellites too: it is refused when payload is left over or a
// satellite number is not one of its system's.
TEST(Rtcm3Ssr, MessagesThatDoNotFitTheStandardLayoutAreRefused) {
    struct Case {
        const char* name;
        int message;
        int sat;
        // Must be a multiple of 8, since the loop below adds whole bytes. Up to 7 zero bits of
        // padding come from frame() anyway and are legal, so a leftover needs at least a full byte
        // to be noticed.
        int spareBits;
    };
    const Case cases[] = {
        {"code bias with payload left", 1059, 3, 16}, {"clock with payload left", 1058, 3, 40},
        {"GPS satellite 0", 1058, 0, 0},              {"GPS satellite 40", 1059, 40, 0},
        {"Galileo satellite 37", 1242, 37, 0},         {"QZSS satellite 11", 1247, 11, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rtcm3Harness h;
        const bool clock = c.message == 1058 || c.message == 1247;
        FrameBuilder b = header(c.message, Hdr{}, 20, false);
        // QZSS numbers take 4 bits. The value 11 fits that field, so it has to be refused by its
        // range and not by its width.
        const int satBits = c.message == 1247 ? 4 : 6;
        b.put(1, 6).put(static_cast<std::uint32_t>(c.sat), satBits);
        if (clock) {
            b.putSigned(1, 22).putSigned(0, 21).putSigned(0, 27);
        } else {
            b.put(1, 5).put(1, 5).putSigned(1, 14);
        }
        for (int k = 0; k < c.spareBits; k += 8) b.put(0x5A, 8);
        h.feed(b.frame());
        EXPECT_EQ(h.client.ssrReports(), 0u);
        EXPECT_EQ(h.kernel.decodeErrors(), 1u);
        // A refusal raises both counters, while the client still receives one status for the
        // message.
        EXPECT_EQ(h.kernel.ssrRefused(), 1u);
        EXPECT_EQ(h.client.statuses.size(), 1u);
    }
}

TEST(Rtcm3Ssr, CodeBiasReportedWhateverItsIndicator) {
    Rtcm3Harness h;
    Hdr a;
    // The same indicator would hold back a clock set. Code biases go out at once, without waiting
    // for a closing message.
    a.mmi = 1;
    FrameBuilder b = header(1242, a, 20, false);
    // One satellite, number 11, with two biases: signal 1 with -150 steps of 0.01, which is -1.5,
    // and signal 7 with 3 steps.
    b.put(1, 6).put(11, 6).put(2, 5).put(1, 5).putSigned(-150, 14).put(7, 5).putSigned(3, 14);
    h.feed(b.frame());
    ASSERT_EQ(h.client.codeBiases.size(), 1u);
    const auto& got = h.client.codeBiases[0];
    EXPECT_EQ(got.system, 3);
    EXPECT_EQ(got.rec.sat[0].sat, 11);
    ASSERT_EQ(got.rec.sat[0].numBiases, 2);
    EXPECT_NEAR(got.rec.sat[0].bias[0].bias, -1.5, 1e-12);
    EXPECT_EQ(got.rec.sat[0].bias[1].signal, 7);
    EXPECT_EQ(h.client.statuses.back().refId, 64);
}

TEST(Rtcm3Ssr, BeidouOrbitScalesIodAndReadsIodCrc) {
    Rtcm3Harness h;
    FrameBuilder b = header(1258, Hdr{}, 20, true);
    b.put(1, 6).put(12, 6).put(1023, 10).put(0xAB, 8);
    b.putSigned(-5, 22).putSigned(0, 20).putSigned(0, 20).putSigned(-7, 21).putSigned(0, 19).putSigned(0, 19);
    h.feed(b.frame());
    ASSERT_EQ(h.client.orbits.size(), 1u);
    const auto& o = h.client.orbits[0];
    EXPECT_EQ(o.system, 4);
    // The sent value 1023 is the largest that 10 bits hold; BeiDou counts it in units of 8, so
    // 1023 * 8 = 8184.
    EXPECT_EQ(o.rec.sat[0].iod, 8184);
    EXPECT_EQ(o.rec.sat[0].iodcrc, 0xABu);
    EXPECT_NEAR(o.rec.sat[0].radial, -0.0005, 1e-12);
    EXPECT_NEAR(o.rec.sat[0].dotRadial, -0.000007, 1e-15);
    EXPECT_EQ(o.rec.datum, 1);
    EXPECT_EQ(h.client.statuses.back().refId, 66);
}

TEST(Rtcm3Ssr, UraKeepsEverySatelliteWithTheInvalidConvention) {
    Rtcm3Harness h;
    FrameBuilder b = header(1250, Hdr{}, 20, false);
    // Each satellite is a triple of number, class and value. The result is 3^class * (1 + value /
    // 4) - 1: class 7 and value 7 give 2187 * 2.75 - 1 = 6013.25, class 1 and value 2 give 3.5.
    b.put(3, 6).put(1, 4).put(0, 3).put(0, 3).put(2, 4).put(7, 3).put(7, 3).put(3, 4).put(1, 3).put(2, 3);
    h.feed(b.frame());
    ASSERT_EQ(h.client.uras.size(), 1u);
    const auto& u = h.client.uras[0];
    EXPECT_EQ(u.system, 5);
    ASSERT_EQ(u.rec.numSat, 3);
    // The formula would give 0 for class 0 and value 0; this pair is reported as -10000 instead,
    // and the satellite stays in the list.
    EXPECT_EQ(u.rec.sat[0].ura, -10000.0);
    EXPECT_DOUBLE_EQ(u.rec.sat[1].ura, 6013.25);
    EXPECT_DOUBLE_EQ(u.rec.sat[2].ura, 3.0 * 1.5 - 1.0);
}

TEST(Rtcm3Ssr, HighRateClockAndPhaseBias) {
    Rtcm3Harness h;
    FrameBuilder hc = header(1062, Hdr{}, 20, false);
    hc.put(1, 6).put(4, 6).putSigned(-20, 22);
    h.feed(hc.frame());
    ASSERT_EQ(h.client.highClocks.size(), 1u);
    EXPECT_NEAR(h.client.highClocks[0].rec.sat[0].highRateClock, -0.002, 1e-12);
    EXPECT_EQ(h.client.statuses.back().refId, 59);

    FrameBuilder pb = header(1269, Hdr{}, 20, false, true);
    // The yaw angle is 128 / 256 = 0.5 and the yaw rate -8 / 8192. The next line holds signal 4,
    // its integer flag, the wide-lane indicator 2, the discontinuity counter 9 and a bias of
    // -12345 * 0.0001.
    pb.put(1, 6).put(33, 6).put(1, 5).put(128, 9).putSigned(-8, 8);
    pb.put(4, 5).put(1, 1).put(2, 2).put(9, 4).putSigned(-12345, 20);
    h.feed(pb.frame());
    ASSERT_EQ(h.client.phaseBiases.size(), 1u);
    const auto& p = h.client.phaseBiases[0];
    EXPECT_EQ(p.system, 2);
    EXPECT_EQ(p.rec.dispersiveConsistency, 1);
    EXPECT_DOUBLE_EQ(p.rec.sat[0].yawAngle, 0.5);
    EXPECT_DOUBLE_EQ(p.rec.sat[0].yawRate, -8 * 0.0001220703125);
    EXPECT_EQ(p.rec.sat[0].bias[0].wideLaneIndicator, 2);
    EXPECT_EQ(p.rec.sat[0].bias[0].discontinuity, 9);
    EXPECT_NEAR(p.rec.sat[0].bias[0].bias, -1.2345, 1e-12);
    EXPECT_EQ(h.client.statuses.back().refId, 0);
}

TEST(Rtcm3Ssr, VtecCoefficientCountsFollowDegreeAndOrder) {
    Rtcm3Harness h;
    FrameBuilder b(1264);
    b.put(1000, 20).put(0, 4).put(0, 1).put(1, 4).put(9, 16).put(0, 4);
    // Quality is 40 * 0.05 = 2.0 and the height 45 steps of 10 km. The layer count, degree and
    // order are sent less one, so 0 means one layer and 15 means 16.
    b.put(40, 9).put(0, 2).put(45, 8).put(15, 4).put(15, 4);
    // Degree and order 16 give 17 * 18 / 2 = 153 cosine terms and 153 - 17 = 136 sine terms. They
    // lie one behind the other, so index 152 is the last cosine and 288 the last sine, which is
    // negative to check its sign.
    for (int k = 0; k < 153 + 136; ++k) b.putSigned(k == 288 ? -42 : k, 16);
    h.feed(b.frame());
    ASSERT_EQ(h.client.ionos.size(), 1u);
    const auto& io = h.client.ionos[0].rec;
    EXPECT_NEAR(io.quality, 2.0, 1e-12);
    EXPECT_EQ(io.numLayers, 1);
    EXPECT_EQ(io.layer[0].height, 450000.0);
    EXPECT_EQ(io.layer[0].coeff[152], 152);
    EXPECT_EQ(io.layer[0].coeff[288], -42);
    EXPECT_EQ(h.client.statuses.back().refId, 72);

    // An order above the degree adds no terms (degree 1: cosine 3, sine 1).
    FrameBuilder small(1264);
    small.put(1000, 20).put(0, 4).put(0, 1).put(1, 4).put(9, 16).put(0, 4);
    small.put(0, 9).put(0, 2).put(45, 8).put(0, 4).put(15, 4);
    for (int k = 0; k < 4; ++k) small.putSigned(k + 1, 16);
    h.feed(small.frame());
    ASSERT_EQ(h.client.ionos.size(), 2u);
    EXPECT_EQ(h.client.ionos[1].rec.layer[0].coeff[3], 4);
    // The first message left the value 4 at this index, so 0 also shows that nothing is carried
    // over.
    EXPECT_EQ(h.client.ionos[1].rec.layer[0].coeff[4], 0);
}

TEST(Rtcm3Ssr, CountsBeyondThePayloadEndTheMessage) {
    Rtcm3Harness h;
    Hdr a;
    // Claims 60 satellites, carries 2.
    FrameBuilder b = header(1058, a, 20, false);
    b.put(60, 6);
    for (int i = 0; i < 2; ++i) b.put(i + 1, 6).putSigned(1, 22).putSigned(0, 21).putSigned(0, 27);
    h.feed(b.frame());
    FrameBuilder cb = header(1059, a, 20, false);
    cb.put(1, 6).put(3, 6).put(31, 5).put(1, 5).putSigned(1, 14);
    h.feed(cb.frame());
    // The two complete satellites of the first message are not reported either: a message that
    // runs out of payload yields no partial record.
    EXPECT_EQ(h.client.ssrReports(), 0u);
    EXPECT_EQ(h.kernel.decodeErrors(), 2u);
    EXPECT_EQ(h.client.statuses.size(), 2u);
}

// Full BeiDou messages in the standard's layout (toe 10 bits, IOD 8 bits) fill their payload to the
// last byte; SBAS keeps its 24-bit IODCRC.
TEST(Rtcm3Ssr, FullBeidouOrbitAndCombinedMessagesFitTheirPayload) {
    struct Case {
        int message;
        int satellites;
        int iodCrcBits;
        bool clock;
    };
    const Case cases[] = {{1258, 43, 8, false}, {1261, 33, 8, true}, {1252, 3, 24, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Rtcm3Harness h;
        FrameBuilder b = header(c.message, Hdr{}, 20, true);
        b.put(static_cast<std::uint32_t>(c.satellites), 6);
        for (int i = 0; i < c.satellites; ++i) {
            // The BeiDou value 100 comes back as 100 * 8 = 800. SBAS sends 9 bits here.
            b.put(static_cast<std::uint32_t>(i + 1), 6).put(100, c.message == 1252 ? 9 : 10);
            b.put(static_cast<std::uint32_t>(i + 7), c.iodCrcBits);
            b.putSigned(-5, 22).putSigned(1, 20).putSigned(2, 20).putSigned(-7, 21).putSigned(3, 19).putSigned(4, 19);
            if (c.clock) b.putSigned(9, 22).putSigned(0, 21).putSigned(0, 27);
        }
        h.feed(b.frame());
        EXPECT_EQ(h.kernel.decodeErrors(), 0u);
        // Falls back to 0 when nothing was reported, so the assertion below fails before an empty
        // list is indexed.
        const int got = c.clock ? (h.client.combined.empty() ? 0 : h.client.combined[0].rec.numSat)
                                : (h.client.orbits.empty() ? 0 : h.client.orbits[0].rec.numSat);
        ASSERT_EQ(got, c.satellites);
        if (c.clock) {
            const auto& last = h.client.combined[0].rec.sat[c.satellites - 1];
            EXPECT_EQ(last.iod, 800);
            // The last satellite has i = satellites - 1 and was sent i + 7, hence satellites + 6:
            // 39 for the 33 combined ones.
            EXPECT_EQ(last.iodcrc, static_cast<std::uint32_t>(c.satellites + 6));
            EXPECT_NEAR(last.c0, 0.0009, 1e-12);
        } else {
            const auto& last = h.client.orbits[0].rec.sat[c.satellites - 1];
            EXPECT_EQ(last.iodcrc, static_cast<std::uint32_t>(c.satellites + 6));
            EXPECT_NEAR(last.dotAlong, 0.000012, 1e-15);
        }
    }
}
