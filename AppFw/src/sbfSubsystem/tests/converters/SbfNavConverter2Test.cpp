/*
 * Feeds hand-built SBF navigation blocks to nine converters and checks, byte for byte, the binary
 * messages they post for GLONASS, Galileo, QZSS, UTC and SBAS data. The builders put recognisable
 * values at fixed block offsets; the fixture subscribes the converters to one notification centre,
 * and posted(type) hands back the texts sent since it was last read. A text may hold several
 * frames of equal size, one for each satellite held so far, which framesOf cuts apart. Order
 * matters: reading posted() drains it, and what a GLONASS frame carries depends on whether a time
 * block came before it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <tuple>

#include "NavConverterSupport.h"
#include "sbfSubsystem/converters/SbfConverterLE.h"
#include "sbfSubsystem/converters/SbfConverterNA.h"
#include "sbfSubsystem/converters/SbfConverterNE.h"
#include "sbfSubsystem/converters/SbfConverterQA.h"
#include "sbfSubsystem/converters/SbfConverterQE.h"
#include "sbfSubsystem/converters/SbfConverterUO.h"
#include "sbfSubsystem/converters/SbfConverterWA.h"
#include "sbfSubsystem/converters/SbfConverterWE.h"
#include "sbfSubsystem/converters/SbfConverterWO.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using convtest::framesOf;
using convtest::payloadAt;

// Bit patterns are compared instead of values because a NaN placeholder is unequal to itself, so
// EXPECT_EQ on the floats would fail even when the bytes are right. memcpy reads the bits without
// breaking the aliasing rules.
std::uint32_t bitsOf(float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}
std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}

// The tau at byte 48 tells two almanacs of the same satellite apart, so a test can see which one
// was kept.
Bytes gloAlm(std::uint8_t svid, float tau = 1e-5f) {
    return sbf::BlockWriter(4005, 0, 1000, 2380).u1(14, svid).u1(15, 9).f4(48, tau).u1(53, 1).u2(54, 700).reserve(60).finish();
}
// tauC completes both the almanac and the ephemeris frames, while tauGps and n4 show up in the
// ephemeris frames alone. Giving each its own value shows which block a frame was completed from.
Bytes gloTime(double tauC, float tauGps = 3e-9f, std::uint8_t n4 = 7) {
    return sbf::BlockWriter(4036, 0, 2000, 2380).u1(16, n4).f4(20, tauGps).f8(24, tauC).reserve(48).finish();
}
// The defaults describe one ordinary ephemeris of SVID 40; a test changes just the members its
// case is about.
struct GloNavFields {
    std::uint8_t svid = 40;
    std::uint32_t toe = 0;
    std::uint16_t tb = 15;
    std::uint8_t c = 1, l = 1, b = 3, p = 3, p4 = 1, m = 1;
    std::uint16_t ft = 250;
    std::uint8_t revision = 1;
};
// Byte 96 exists from revision 1 on. A revision 0 block ends at 96 bytes, so c is left out there
// and the converter has to do without it.
Bytes gloNav(const GloNavFields& g) {
    sbf::BlockWriter w(4004, g.revision, 3000, 2380);
    w.u1(14, g.svid).u1(15, 6).f8(16, 1e4).f8(24, -2e4).f8(32, 5e3).f4(40, 1.5f).f4(52, 1e-9f);
    w.u4(76, g.toe).u1(85, g.b).u2(86, g.tb).u1(88, g.m).u1(89, g.p).u1(90, g.l).u1(91, g.p4).u2(92, 700).u2(94, g.ft);
    if (g.revision >= 1)
        w.u1(96, g.c).reserve(100);
    else
        w.reserve(96);
    return w.finish();
}
// The two accuracy bytes at 133 and 134 differ (107 and 108) so that a frame shows which one was
// picked for the given source. The time ends in 999 ms to tell truncation to seconds from
// rounding. By default bgdB is the "do not use" value, which has to come out as NaN.
Bytes galNav(std::uint8_t svid, std::uint8_t source, std::uint16_t wnc = 2383, std::uint16_t health = 0x0E79,
             float bgdB = sbf::kDnuF4) {
    return sbf::BlockWriter(4002, 0, 345600999, wnc)
        .u1(14, svid)
        .u1(15, source)
        .f8(16, 5440.6)
        .f8(116, -3.5e-4)
        .u2(128, 77)
        .u2(130, health)
        .u1(133, 107)
        .u1(134, 108)
        .f4(136, 1.2e-9f)
        .f4(140, bgdB)
        .reserve(152)
        .finish();
}
// The two issue numbers agree by default; passing different ones builds a block that mixes two
// data sets and has to be dropped.
Bytes qzsNav(std::uint8_t prn, std::uint8_t iode2 = 4, std::uint8_t iode3 = 4, float tgd = sbf::kDnuF4) {
    return sbf::BlockWriter(4095, 0, 1000, 2380)
        .u1(14, prn)
        .u1(18, 1)
        .u1(21, 1)
        .u1(24, iode2)
        .u1(25, iode3)
        .f4(28, tgd)
        .reserve(140)
        .finish();
}
Bytes qzsAlm(std::uint8_t prn) {
    return sbf::BlockWriter(4116, 0, 1000, 2380).u1(14, prn).u1(56, 201).u1(58, 8).u1(59, 6).reserve(60).finish();
}
// Week arguments are split as in the block: wnc is the full current week, while wnt and wnlsf hold
// eight bits each and need a nearby full week to be placed.
Bytes utcBlock(std::uint16_t wnc, std::uint8_t wnt, std::uint8_t wnlsf = 137) {
    return sbf::BlockWriter(5894, 0, 5000, wnc)
        .f4(16, 1e-14f)
        .f8(20, -2e-9)
        .u4(28, 405504)
        .u1(32, wnt)
        .i1(33, 18)
        .u1(34, wnlsf)
        .u1(35, 7)
        .i1(36, 18)
        .reserve(40)
        .finish();
}
// The .9 fractions separate truncation from rounding, the third coordinate is "do not use", and
// 90000 s lies past one day so that the reduction to a time of day shows.
Bytes geoAlm(std::uint8_t svid, double xg = 42164000.9) {
    return sbf::BlockWriter(5897, 0, 345600999, 2345)
        .u1(14, svid)
        .u1(16, 3)
        .u4(20, 90000)
        .f8(24, xg)
        .f8(32, -1234.9)
        .f8(40, sbf::kDnuF8)
        .f8(48, 1.0000000001)
        .reserve(72)
        .finish();
}
// The 16-bit values at 16 and 18 do not fit the single bytes they are sent in, and the time is the
// "do not use" value, so the test pins what becomes of each.
Bytes geoNav(std::uint8_t svid) {
    return sbf::BlockWriter(5896, 0, sbf::kDnuU4, 2345)
        .u1(14, svid)
        .u2(16, 0x1234)
        .u2(18, 300)
        .f8(24, sbf::kDnuF8)
        .f8(48, 1.0000000001)
        .f8(88, 2.5e-3)
        .f4(100, 1e-12f)
        .reserve(104)
        .finish();
}
// The negative leap second count at byte 33 checks that the sign survives the copy.
Bytes geoTime(std::uint32_t tow) {
    return sbf::BlockWriter(5918, 0, tow, 2345)
        .f4(16, 1e-14f)
        .f8(20, 5e-9)
        .u4(28, 61440)
        .u1(32, 200)
        .i1(33, -18)
        .u1(34, 40)
        .u1(35, 3)
        .i1(36, 18)
        .u1(37, 2)
        .reserve(48)
        .finish();
}

// GoogleTest builds a new fixture for each test, so the satellites and times the converters hold
// do not leak from one test to the next.
struct Nav2Fixture : ::testing::Test {
    convtest::NavCentre c;
    SbfConverterNA na;
    SbfConverterNE ne;
    SbfConverterLE le;
    SbfConverterQE qe;
    SbfConverterQA qa;
    SbfConverterUO uo;
    SbfConverterWA wa;
    SbfConverterWE we;
    SbfConverterWO wo;
    Nav2Fixture() {
        for (SbfConverter* conv : all())
            conv->subscribe(c.sbf);
    }
    // Unsubscribing runs in the destructor body, before the members are destroyed, so the centre
    // no longer refers to converters that are about to go.
    ~Nav2Fixture() override {
        for (SbfConverter* conv : all())
            conv->unsubscribe(c.sbf);
    }
    std::vector<SbfConverter*> all() { return {&na, &ne, &le, &qe, &qa, &uo, &wa, &we, &wo}; }
};

// SVIDs 38 to 61 map to slots 1 to 24 (svid - 37). 62 means an unknown slot and gives 0, and
// because of that gap 63 to 68 continue as 25 to 30 (svid - 38). Anything else gives 0 too.
TEST(GlonassSlot, FollowsTheSatelliteIndexAndRefusesWhatHasNoSlot) {
    for (auto [svid, slot] : std::vector<std::pair<int, int>>{
             {38, 1}, {61, 24}, {62, 0}, {63, 25}, {68, 30}, {37, 0}, {69, 0}, {120, 0}})
        EXPECT_EQ(glonassSlot(static_cast<std::uint8_t>(svid)), slot) << svid;
}

TEST_F(Nav2Fixture, GlonassAlmanacsCarryThePlaceholderUntilTheFirstTime) {
    c.post<SbfNotificationGloAlm>(gloAlm(38));
    c.post<SbfNotificationGloAlm>(gloAlm(63));
    c.post<SbfNotificationGloAlm>(gloAlm(38, 2e-5f));  // replaces slot 1
    auto texts = c.posted(201);
    ASSERT_EQ(texts.size(), 3u);
    // Two frames of 52 bytes, although three almanacs were posted, since SVID 38 came twice. The
    // hexadecimal digits in the head count what follows it: 0x2E is 46, and 5 + 46 plus the
    // closing byte make 52.
    ASSERT_EQ(texts[2].size(), 104u);
    for (const auto& f : framesOf(texts[2], 52)) {
        EXPECT_EQ(f.substr(0, 5), "NA02E");
        // This is the bit pattern of a quiet NaN, which stands in the system time field until a
        // GloTime block has been seen.
        EXPECT_EQ(bitsOf(payloadAt<double>(f, 13)), 0x7FF8000000000000ull);
        EXPECT_EQ(payloadAt<std::int8_t>(f, 1), 1);
        EXPECT_TRUE(f[5] == 1 || f[5] == 25) << int(f[5]);
    }
    // The first time block fills the held frames and sends them again without waiting for another
    // almanac. Their checksums have to be renewed as well, hence the frameIsWhole check below.
    c.post<SbfNotificationGloTime>(gloTime(-1.5e-8));
    texts = c.posted(201);
    ASSERT_EQ(texts.size(), 1u) << "one publication completes them all";
    ASSERT_EQ(texts[0].size(), 104u);
    for (const auto& f : framesOf(texts[0], 52)) {
        EXPECT_EQ(payloadAt<double>(f, 13), -1.5e-8);
        EXPECT_TRUE(convtest::frameIsWhole(f));
        if (f[5] == 1) {
            EXPECT_EQ(payloadAt<float>(f, 9), 2e-5f) << "the newer almanac of the slot";
        }
    }
    // Later times only reach the next almanac's frame.
    c.post<SbfNotificationGloTime>(gloTime(-2.5e-8));
    EXPECT_TRUE(c.posted(201).empty());
    // SVID 40 is slot 3. Its frame takes the latest time, -2.5e-8, while the frames of slots 1 and
    // 25 keep the -1.5e-8 they were completed with.
    c.post<SbfNotificationGloAlm>(gloAlm(40));
    texts = c.posted(201);
    ASSERT_EQ(texts.size(), 1u);
    for (const auto& f : framesOf(texts[0], 52))
        EXPECT_EQ(payloadAt<double>(f, 13), f[5] == 3 ? -2.5e-8 : -1.5e-8);

    convtest::LogCapture log("SbfConverterNA");
    // Two refused SVIDs in a row, one without a known slot and one that is not GLONASS, share a
    // single warning.
    c.post<SbfNotificationGloAlm>(gloAlm(62));
    c.post<SbfNotificationGloAlm>(gloAlm(5));
    EXPECT_TRUE(c.posted(201).empty());
    EXPECT_EQ(log.count("GLONASS SVID is out of range"), 1) << "once a stretch";
}

// With no frames held, a time block has nothing to complete, yet it must be remembered for the
// frames that follow.
TEST_F(Nav2Fixture, GlonassTimeBeforeAnyFramePostsNothing) {
    c.post<SbfNotificationGloTime>(gloTime(1e-8));
    EXPECT_TRUE(c.posted(201).empty());
    EXPECT_TRUE(c.posted(202).empty());
    // Time already known: a first ephemeris goes out complete at once.
    c.post<SbfNotificationGloNav>(gloNav({}));
    const auto texts = c.posted(202);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(payloadAt<double>(texts[0], 63), 1e-8);
    EXPECT_EQ(payloadAt<std::uint8_t>(texts[0], 93), 7);
}

TEST_F(Nav2Fixture, GlonassEphemerisFields) {
    struct Case {
        GloNavFields in;
        std::int32_t tk;
        std::int32_t tb;
        std::uint8_t health, flags, flags2, ft;
    };
    // At 75618 s the Moscow time of day wraps exactly to zero: 75618 + 10800 - 18 = 86400. The
    // 10800 is the three hour offset and the 18 the leap seconds.
    GloNavFields quiet;
    quiet.toe = 75618;
    quiet.c = 0, quiet.l = 0, quiet.b = 0, quiet.p = 0, quiet.p4 = 0, quiet.m = 0, quiet.ft = 65535;
    GloNavFields late;
    // The last second of the week: 604799 + 10782 = 615581, and taking off seven days of 86400
    // leaves 10781. With toe 0 the same sum gives 10782.
    late.toe = 604799;
    late.revision = 0;  // too short for C: health bit 3 stays 0
    const std::vector<Case> cases = {
        {GloNavFields{}, 10782, 900, 0x19, 0x30, 0x2F, 2},
        {quiet, 0, 900, 0x10, 0x00, 0x00, 143},
        {late, 10781, 900, 0x11, 0x30, 0x2F, 2},
    };
    // Each case uses SVID 40, so each new frame replaces the one before and the text stays at one
    // frame of 101 bytes.
    for (const Case& k : cases) {
        c.post<SbfNotificationGloNav>(gloNav(k.in));
        const auto texts = c.posted(202);
        ASSERT_EQ(texts.size(), 1u);
        ASSERT_EQ(texts[0].size(), 101u);
        const std::string& f = texts[0];
        EXPECT_EQ(f.substr(0, 5), "NE05F");
        EXPECT_EQ(payloadAt<std::int32_t>(f, 4), k.tk) << k.in.toe;
        // tb counts quarter-hour marks in minutes, so the 15 in the block becomes 900 seconds.
        EXPECT_EQ(payloadAt<std::int32_t>(f, 8), k.tb);
        EXPECT_EQ(payloadAt<std::uint8_t>(f, 12), k.health) << k.in.toe;
        EXPECT_EQ(payloadAt<std::uint8_t>(f, 14), k.flags);
        EXPECT_EQ(payloadAt<std::uint8_t>(f, 79), k.flags2);
        EXPECT_EQ(payloadAt<std::uint8_t>(f, 92), k.ft);
        EXPECT_EQ(payloadAt<double>(f, 23), -2e4);
        EXPECT_EQ(payloadAt<float>(f, 39), 1.5f);
        EXPECT_EQ(payloadAt<std::int16_t>(f, 88), 700);
        // No time block has come yet, so the three fields it supplies hold placeholders: NaN in
        // both widths here and 255 for n4.
        EXPECT_EQ(bitsOf(payloadAt<double>(f, 63)), 0x7FF8000000000000ull);
        EXPECT_EQ(bitsOf(payloadAt<float>(f, 80)), 0x7FC00000u);
        EXPECT_EQ(payloadAt<std::uint8_t>(f, 93), 255);
    }
    GloNavFields other;
    other.svid = 50;
    c.post<SbfNotificationGloNav>(gloNav(other));
    // Drains the text this ephemeris caused, so that the count after the time block covers just
    // the completed frames.
    c.posted(202);
    c.post<SbfNotificationGloTime>(gloTime(-1.5e-8, 4e-9f, 9));
    const auto texts = c.posted(202);
    ASSERT_EQ(texts.size(), 1u);
    ASSERT_EQ(texts[0].size(), 202u);
    for (const auto& f : framesOf(texts[0], 101)) {
        EXPECT_TRUE(convtest::frameIsWhole(f));
        EXPECT_EQ(payloadAt<double>(f, 63), -1.5e-8);
        EXPECT_EQ(payloadAt<float>(f, 80), 4e-9f);
        EXPECT_EQ(payloadAt<std::uint8_t>(f, 93), 9);
    }
}

TEST_F(Nav2Fixture, GalileoEphemerisFieldsAndSources) {
    // The Galileo week is the GPS week less 1024, reduced by 4096 with the sign kept: 2383 gives
    // 1359, 1000 gives -24, and 65535 gives 64511, which leaves 3071.
    for (auto [wnc, week] : std::vector<std::pair<int, int>>{{2383, 1359}, {1024, 0}, {1000, -24}, {65535, 3071}})
        EXPECT_EQ(galileoWeek(static_cast<std::uint16_t>(wnc)), week);
    // Each hex digit describes one signal: bit 0 says the digit is valid, bit 1 is data validity,
    // bits 2-3 the health. In 0x0E79 the 9 gives health 2, the 7 gives health 1 and validity 1,
    // and the E is ignored because its bit 0 is clear. Packed from the lowest digit up, that is 2
    // + (1 << 2) = 6 and 1 << 1 = 2. 0x0EEE has no valid digit and gives zeros.
    for (auto [h, hs, dv] : std::vector<std::tuple<int, int, int>>{{0x0E79, 6, 2}, {0x0FFF, 63, 7}, {0x0EEE, 0, 0}}) {
        EXPECT_EQ(galileoHealthStatus(static_cast<std::uint16_t>(h)), hs);
        EXPECT_EQ(galileoDataValidity(static_cast<std::uint16_t>(h)), dv);
    }
    c.post<SbfNotificationGALNav>(galNav(71, 2, 2383, 0x0E79, 1e-9f));
    auto texts = c.posted(197);
    ASSERT_EQ(texts.size(), 1u);
    ASSERT_EQ(texts[0].size(), 136u);
    const std::string& first = texts[0];
    EXPECT_EQ(first.substr(0, 5), "LE082");
    EXPECT_TRUE(convtest::frameIsWhole(first));
    EXPECT_EQ(payloadAt<std::uint8_t>(first, 0), 1);
    // 345600999 ms is cut down to whole seconds, not rounded up to 345601.
    EXPECT_EQ(payloadAt<std::int32_t>(first, 1), 345600);
    EXPECT_EQ(payloadAt<std::int16_t>(first, 5), 1359);
    EXPECT_EQ(payloadAt<std::uint8_t>(first, 7), 6);
    EXPECT_EQ(payloadAt<std::uint8_t>(first, 8), 2);
    EXPECT_EQ(payloadAt<double>(first, 21), -3.5e-4);
    EXPECT_EQ(payloadAt<std::int16_t>(first, 37), 77);
    EXPECT_EQ(payloadAt<double>(first, 59), 5440.6);
    EXPECT_EQ(payloadAt<std::uint8_t>(first, 127), 108) << "I/NAV takes SISA_L1E5b";
    EXPECT_EQ(payloadAt<std::uint8_t>(first, 128), 3);

    c.post<SbfNotificationGALNav>(galNav(72, 2));
    c.post<SbfNotificationGALNav>(galNav(71, 16));  // F/NAV replaces the I/NAV frame of satellite 1
    texts = c.posted(197);
    // One text per block, and the second repeats both satellites: 2 * 136 = 272 bytes. Source 16
    // did not add a third frame.
    ASSERT_EQ(texts.size(), 2u);
    ASSERT_EQ(texts[1].size(), 272u);
    for (const auto& f : framesOf(texts[1], 136))
        if (f[5] == 1) {
            EXPECT_EQ(payloadAt<std::uint8_t>(f, 128), 4);
            EXPECT_EQ(payloadAt<std::uint8_t>(f, 127), 107) << "F/NAV takes SISA_L1E5a";
            EXPECT_EQ(bitsOf(payloadAt<float>(f, 13)), 0x7FC00000u);
            EXPECT_EQ(payloadAt<float>(f, 9), 1.2e-9f);
        }
    convtest::LogCapture log("SbfConverterLE");
    // SVIDs start at 71 for satellite 1, and 107 is just past the accepted range. It must not
    // republish or overwrite a frame already held.
    c.post<SbfNotificationGALNav>(galNav(107, 2));
    EXPECT_TRUE(c.posted(197).empty()) << "not filed under the previous satellite";
    EXPECT_EQ(log.count("Galileo Ephemeris SVID is out of range"), 1);
}

TEST_F(Nav2Fixture, QzssEphemerisAndAlmanac) {
    c.post<SbfNotificationQZSNav>(qzsNav(181));
    auto texts = c.posted(218);
    ASSERT_EQ(texts.size(), 1u);
    ASSERT_EQ(texts[0].size(), 129u);
    EXPECT_EQ(texts[0].substr(0, 5), "QE07B");
    // The ephemeris names the satellite by its broadcast PRN, 181 + 12 = 193, whereas the almanac
    // further down uses the slot, 181 - 180 = 1.
    EXPECT_EQ(payloadAt<std::uint8_t>(texts[0], 0), 193);
    EXPECT_EQ(payloadAt<std::uint8_t>(texts[0], 5), 6);
    EXPECT_EQ(bitsOf(payloadAt<float>(texts[0], 16)), 0x7FC00000u);
    c.post<SbfNotificationQZSNav>(qzsNav(183, 5, 5, 1e-9f));
    EXPECT_EQ(c.posted(218).at(0).size(), 258u);
    convtest::LogCapture log("SbfConverterQE");
    // Two different reasons to drop a block: 181 has unequal issue numbers, which is logged as an
    // error, and 188 is one past the last accepted satellite, 187.
    c.post<SbfNotificationQZSNav>(qzsNav(181, 12, 13));
    c.post<SbfNotificationQZSNav>(qzsNav(188));
    EXPECT_TRUE(c.posted(218).empty()) << "mixed issues and foreign numbers are dropped";
    EXPECT_EQ(log.priorityOf("DATA MISMATCH: Eph.IODE2 != Eph.IODE3"), Poco::Message::PRIO_ERROR);
    EXPECT_EQ(log.count("QZSS PRN is out of range"), 1);

    c.post<SbfNotificationQZSAlm>(qzsAlm(181));
    c.post<SbfNotificationQZSAlm>(qzsAlm(187));
    texts = c.posted(217);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].substr(0, 5), "QA02F");
    ASSERT_EQ(texts[1].size(), 106u);
    std::map<int, std::string> bySv;
    // Frames are keyed by satellite number, so the checks do not depend on the order of the frames
    // within the text.
    for (const auto& f : framesOf(texts[1], 53))
        bySv[f[5]] = f;
    ASSERT_EQ(bySv.count(1) + bySv.count(7), 2u);
    EXPECT_EQ(payloadAt<std::int16_t>(bySv[7], 1), 201) << "WN_a as carried";
    EXPECT_EQ(payloadAt<std::uint8_t>(bySv[7], 7), 8) << "healthA takes health8";
    EXPECT_EQ(payloadAt<std::uint8_t>(bySv[7], 8), 6);
    EXPECT_EQ(payloadAt<std::uint8_t>(bySv[7], 9), 1);
    c.post<SbfNotificationQZSAlm>(qzsAlm(180));
    EXPECT_TRUE(c.posted(217).empty());
}

TEST_F(Nav2Fixture, UtcOffsetRestoresTheReferenceWeek) {
    struct Case {
        std::uint16_t wnc;
        std::uint8_t wnt;
        int week;
    };
    // The eight-bit week is placed in the same block of 256 weeks as WNc, unless the neighbouring
    // block brings it within 15 weeks; the result is taken modulo 1024. For WNc 2545 and WN_t 0,
    // week 2560 is 15 ahead, so 2560 - 2048 = 512. For 2544 it is 16 ahead, so 2304 is used and
    // gives 256. WNc 0 with 250 lies six weeks back, across the rollover: 1024 - 6 = 1018.
    for (const Case& k : {Case{2380, 76, 332}, Case{2303, 2, 258}, Case{2306, 250, 250}, Case{2544, 0, 256},
                          Case{2545, 0, 512}, Case{2319, 255, 511}, Case{2318, 255, 255}, Case{0, 250, 1018},
                          Case{65535, 3, 3}, Case{65535, 20, 788}}) {
        gpUtc_1_0_t body;
        body.WNc = k.wnc;
        body.WN_t = k.wnt;
        EXPECT_EQ(SbfConverterUO::restoreWeekNumber(body), k.week) << k.wnc << " " << int(k.wnt);
    }
    c.post<SbfNotificationGpsUtc>(utcBlock(2380, 76));
    c.post<SbfNotificationGpsUtc>(utcBlock(2380, 76));
    auto texts = c.posted(244);
    ASSERT_EQ(texts.size(), 2u);
    // A repeated block is sent again unchanged; identical content is not suppressed.
    EXPECT_EQ(texts[0], texts[1]);
    ASSERT_EQ(texts[0].size(), 30u);
    EXPECT_EQ(texts[0].substr(0, 5), "UO018");
    EXPECT_EQ(payloadAt<double>(texts[0], 0), -2e-9);
    EXPECT_EQ(payloadAt<float>(texts[0], 8), 1e-14f);
    EXPECT_EQ(payloadAt<std::uint32_t>(texts[0], 12), 405504u);
    EXPECT_EQ(payloadAt<std::uint16_t>(texts[0], 16), 332);
    EXPECT_EQ(payloadAt<std::int8_t>(texts[0], 18), 18);
    EXPECT_EQ(payloadAt<std::uint8_t>(texts[0], 19), 7);
    EXPECT_EQ(payloadAt<std::uint16_t>(texts[0], 20), 137) << "WN_LSF unchanged";
    // No week to place it in: no UO at all.
    c.post<SbfNotificationGpsUtc>(utcBlock(65535, 3));
    EXPECT_TRUE(c.posted(244).empty());
}

TEST_F(Nav2Fixture, SbasAlmanacEphemerisAndNetworkTime) {
    // Fractions are cut towards zero, values beyond the 32-bit range stop at its ends, and NaN
    // becomes 0, since converting such doubles directly would be undefined. The lowest integer is
    // written as a difference because 2147483648 does not fit an int.
    EXPECT_EQ(truncatedMetres(-1234.9), -1234);
    EXPECT_EQ(truncatedMetres(sbf::kDnuF8), -2147483647 - 1);
    EXPECT_EQ(truncatedMetres(3e10), 2147483647);
    EXPECT_EQ(truncatedMetres(std::nan("")), 0);

    c.post<SbfNotificationGEOAlm>(geoAlm(131));
    auto texts = c.posted(247);
    ASSERT_EQ(texts.size(), 1u);
    ASSERT_EQ(texts[0].size(), 45u);
    const std::string& a = texts[0];
    EXPECT_EQ(a.substr(0, 5), "WA027");
    EXPECT_EQ(payloadAt<std::uint8_t>(a, 0), 131);
    EXPECT_EQ(payloadAt<std::uint8_t>(a, 2), 3);
    // 90000 s less one day of 86400 s.
    EXPECT_EQ(payloadAt<std::uint32_t>(a, 4), 3600u);
    EXPECT_EQ(payloadAt<std::int32_t>(a, 8), 42164000);
    EXPECT_EQ(payloadAt<std::int32_t>(a, 12), -1234);
    EXPECT_EQ(payloadAt<std::int32_t>(a, 16), -2147483647 - 1);
    EXPECT_EQ(payloadAt<float>(a, 20), 1.0f);
    EXPECT_EQ(payloadAt<std::uint32_t>(a, 32), 345600u);
    // The week is sent modulo 1024: 2345 - 2048 = 297.
    EXPECT_EQ(payloadAt<std::uint16_t>(a, 36), 297);
    c.post<SbfNotificationGEOAlm>(geoAlm(198));
    // This second block for 131 replaces the first instead of adding a frame. With SVID 198, which
    // is sent as PRN 141 (198 - 57), that makes two frames of 45 bytes.
    c.post<SbfNotificationGEOAlm>(geoAlm(131, 1.0));
    texts = c.posted(247);
    ASSERT_EQ(texts.size(), 2u);
    ASSERT_EQ(texts[1].size(), 90u);
    std::map<int, int> prns;
    for (const auto& f : framesOf(texts[1], 45))
        ++prns[payloadAt<std::uint8_t>(f, 0)];
    EXPECT_EQ(prns, (std::map<int, int>{{131, 1}, {141, 1}}));

    c.post<SbfNotificationGEONav>(geoNav(133));
    c.post<SbfNotificationGEONav>(geoNav(198));
    c.post<SbfNotificationGEONav>(geoNav(120));
    texts = c.posted(248);
    ASSERT_EQ(texts.size(), 3u);
    ASSERT_EQ(texts[2].size(), 231u);
    for (const auto& f : framesOf(texts[2], 77)) {
        EXPECT_EQ(f.substr(0, 5), "WE047");
        EXPECT_EQ(payloadAt<std::uint8_t>(f, 0), payloadAt<std::uint8_t>(f, 1));
        // Just the low byte is kept: 0x1234 gives 0x34, and 300 gives 300 - 256 = 44 in the next
        // field.
        EXPECT_EQ(payloadAt<std::uint8_t>(f, 2), 0x34);
        EXPECT_EQ(payloadAt<std::uint8_t>(f, 3), 44);
        // Unlike the almanac, which clamps it to an integer, the ephemeris passes the "do not use"
        // double through as it is.
        EXPECT_EQ(payloadAt<double>(f, 8), sbf::kDnuF8);
        EXPECT_EQ(payloadAt<float>(f, 32), 1.0f);
        EXPECT_EQ(payloadAt<float>(f, 52), 2.5e-3f);
        EXPECT_EQ(payloadAt<float>(f, 60), 1e-12f);
        // The "do not use" time gets no special treatment: 4294967295 ms divided by 1000 is
        // 4294967.
        EXPECT_EQ(payloadAt<std::uint32_t>(f, 64), 4294967u);
        EXPECT_EQ(payloadAt<std::uint16_t>(f, 68), 297);
    }

    c.post<SbfNotificationGEONetworkTime>(geoTime(345600999));
    c.post<SbfNotificationGEONetworkTime>(geoTime(345601999));
    texts = c.posted(249);
    ASSERT_EQ(texts.size(), 2u) << "one WO per block, never combined";
    ASSERT_EQ(texts[0].size(), 37u);
    const std::string& t = texts[0];
    EXPECT_EQ(t.substr(0, 5), "WO01F");
    EXPECT_EQ(payloadAt<double>(t, 0), 5e-9);
    EXPECT_EQ(payloadAt<std::uint16_t>(t, 16), 200);
    // The length is given explicitly because the expected bytes contain zeros, at which a plain
    // string literal would end. 0xEE is -18 as a signed byte.
    EXPECT_EQ(t.substr(5 + 18, 6), std::string("\xEE\x01\x01\x00\x01\x00", 6)) << "dtls, then the fixed fields";
    // Here the time stays in milliseconds and the week stays whole, unlike the almanac and
    // ephemeris messages, which send seconds and the week modulo 1024.
    EXPECT_EQ(payloadAt<std::uint32_t>(t, 24), 345600999u);
    EXPECT_EQ(payloadAt<std::uint16_t>(t, 28), 2345);
}

// Checks for each converter that a block ending before its last needed field is refused with an
// error, and that extra bytes at the end do no harm.
TEST_F(Nav2Fixture, ShortBlocksAreRefused) {
    struct Case {
        const char* logger;
        int type;
        std::function<void(Bytes)> post;
        Bytes whole;
        // Bytes a block must have for its needed fields to be present; the test cuts below this,
        // not below the full size of the built block.
        std::size_t needed;
    };
    const std::vector<Case> cases = {
        {"SbfConverterNA", 201, [&](Bytes b) { c.post<SbfNotificationGloAlm>(std::move(b)); }, gloAlm(45), 56},
        {"SbfConverterNE", 202, [&](Bytes b) { c.post<SbfNotificationGloNav>(std::move(b)); }, gloNav({}), 96},
        {"SbfConverterLE", 197, [&](Bytes b) { c.post<SbfNotificationGALNav>(std::move(b)); }, galNav(80, 2), 144},
        {"SbfConverterQE", 218, [&](Bytes b) { c.post<SbfNotificationQZSNav>(std::move(b)); }, qzsNav(182), 136},
        {"SbfConverterQA", 217, [&](Bytes b) { c.post<SbfNotificationQZSAlm>(std::move(b)); }, qzsAlm(182), 60},
        {"SbfConverterUO", 244, [&](Bytes b) { c.post<SbfNotificationGpsUtc>(std::move(b)); }, utcBlock(2380, 76), 37},
        {"SbfConverterWA", 247, [&](Bytes b) { c.post<SbfNotificationGEOAlm>(std::move(b)); }, geoAlm(124), 72},
        {"SbfConverterWE", 248, [&](Bytes b) { c.post<SbfNotificationGEONav>(std::move(b)); }, geoNav(124), 104},
        {"SbfConverterWO", 249, [&](Bytes b) { c.post<SbfNotificationGEONetworkTime>(std::move(b)); }, geoTime(9000),
         34},
    };
    for (const Case& k : cases) {
        convtest::LogCapture log(k.logger);
        Bytes cut = k.whole;
        // SBF block lengths are multiples of four, so this takes the largest one below the limit:
        // for 37 that is 36, for 56 it is 52.
        cut.resize((k.needed - 1) / 4 * 4);
        // Length field and CRC are rewritten to match the cut, so that the block is well formed
        // and its shortness is the one reason left to refuse it.
        sbf::putU2(cut, sbf::kOffsetLength, static_cast<std::uint16_t>(cut.size()));
        sbf::restoreCrc(cut);
        k.post(cut);
        EXPECT_TRUE(c.posted(k.type).empty()) << k.logger;
        EXPECT_EQ(log.priorityOf("Block too short"), Poco::Message::PRIO_ERROR) << k.logger;
        Bytes longer = k.whole;
        longer.resize(longer.size() + 8);
        sbf::putU2(longer, sbf::kOffsetLength, static_cast<std::uint16_t>(longer.size()));
        sbf::restoreCrc(longer);
        k.post(longer);
        // Exactly one text also shows that the short block before it left nothing behind to be
        // published.
        EXPECT_EQ(c.posted(k.type).size(), 1u) << k.logger << ": a later, longer revision is read";
    }
    // The GLONASS time block too: a short one completes nothing.
    c.post<SbfNotificationGloAlm>(gloAlm(50));
    // Drains the almanac's own text. The frame stays held and incomplete, so a time block that was
    // accepted would publish it and fail the last check.
    c.posted(201);
    Bytes shortTime = gloTime(1e-8);
    // 28 bytes end in the middle of the eight-byte tauC that starts at 24.
    shortTime.resize(28);
    sbf::putU2(shortTime, sbf::kOffsetLength, 28);
    sbf::restoreCrc(shortTime);
    c.post<SbfNotificationGloTime>(shortTime);
    EXPECT_TRUE(c.posted(201).empty());
}

}  // namespace
