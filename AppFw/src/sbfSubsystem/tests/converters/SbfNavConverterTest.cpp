/*
 * Builds raw SBF navigation blocks with chosen field values, posts them as notifications to six
 * converters on one centre, and checks the framed texts that come out, picked by numeric message
 * type. The ephemeris and almanac converters keep one frame per satellite and send the whole store
 * again on a change, so a text grows by one frame length for a new satellite. The ionosphere and
 * Beidou ephemeris converters need two matching blocks, and the Galileo almanac converter needs a
 * week count first, so the order of posts within a test is part of what it checks. Reading the
 * posted texts also drains them, so each read sees only what came since the last one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "ManualClock.h"
#include "NavConverterSupport.h"
#include "sbfSubsystem/converters/SbfConverterBA.h"
#include "sbfSubsystem/converters/SbfConverterDE.h"
#include "sbfSubsystem/converters/SbfConverterGA.h"
#include "sbfSubsystem/converters/SbfConverterGE.h"
#include "sbfSubsystem/converters/SbfConverterIO.h"
#include "sbfSubsystem/converters/SbfConverterLA.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using convtest::framesOf;
using convtest::payloadAt;

// Offsets count from the start of the block, and a block's own fields begin at 14, after the
// header and time stamp. The two issue-of-data defaults are equal because a block in which they
// differ is refused.
Bytes gpsNav(std::uint8_t prn, std::uint32_t tow = 345600000, std::uint8_t iode2 = 7, std::uint8_t iode3 = 7,
             double sqrtA = 5153.6) {
    return sbf::BlockWriter(5891, 0, tow, 2380)
        .u1(14, prn)
        .u2(16, 2380 % 1024)
        .u1(18, 1)
        .u1(24, iode2)
        .u1(25, iode3)
        .u4(88, 352800)
        .f8(80, sqrtA)
        .f4(132, 1.5e-10f)
        .reserve(140)
        .finish();
}
// The two health bytes get different values, 8 and 6, so that swapping them in the output would
// show.
Bytes gpsAlm(std::uint8_t prn, std::uint16_t wnc, std::uint8_t wnA) {
    return sbf::BlockWriter(5892, 0, 1000, wnc).u1(14, prn).u1(56, wnA).u1(58, 8).u1(59, 6).reserve(60).finish();
}
// 0x1FF needs nine bits, so the health word shows up wrong if it is ever squeezed into one byte.
Bytes bdsAlm(std::uint8_t prn, std::uint16_t wnc = 2380) {
    return sbf::BlockWriter(4119, 0, 1000, wnc).u1(14, prn).u1(15, 9).u2(56, 0x1FF).reserve(58).finish();
}
// Offsets 16 and 44 are the first and last of eight consecutive floats, so checking these two
// shows that the whole run lands in place. The revision goes into the header ID, above the block
// number.
Bytes gpsIon(std::uint32_t tow, float alpha0 = 1.0f, std::uint8_t revision = 0, std::uint16_t wnc = 2380) {
    return sbf::BlockWriter(5893, revision, tow, wnc).f4(16, alpha0).f4(44, 2.0f).reserve(48).finish();
}
// The week at offset 32 is a single byte and the last one the converter needs, which is why 33
// bytes are enough for this block.
Bytes gpsUtc(std::uint32_t tow, std::uint8_t wnt = 200, std::uint16_t wnc = 2380) {
    return sbf::BlockWriter(5894, 0, tow, wnc).u4(28, 405504).u1(32, wnt).reserve(52).finish();
}
// The two group delays are in seconds and differ in sign and size, so a swap or a lost scale
// factor is visible in the output.
Bytes bdsNav(std::uint8_t prn, std::uint32_t tow = 392432000, float tgd1 = -9.5e-9f, float tgd2 = 2.8e-9f) {
    return sbf::BlockWriter(4081, 0, tow, 2380)
        .u1(14, prn)
        .u2(16, 1024)
        .f4(24, tgd1)
        .f4(28, tgd2)
        .u4(32, 392400)
        .f8(80, 6493.4)
        .reserve(140)
        .finish();
}
// The default time is later than the one in bdsNav, so a message's timestamp tells which of the
// two blocks it was taken from.
Bytes bdsIon(std::uint8_t prn, std::uint32_t tow = 392500000) {
    return sbf::BlockWriter(4120, 0, tow, 2380).u1(14, prn).f4(16, 3e-8f).f4(44, 1e5f).reserve(48).finish();
}
// The satellite identifier is the satellite number plus 70: 71 is satellite 1 and 106 is satellite
// 36.
Bytes galAlm(std::uint8_t svidA, std::uint8_t wnA = 1, std::uint16_t health = 0, std::uint8_t source = 2) {
    return sbf::BlockWriter(4003, 0, 1000, 2380)
        .u1(15, source)
        .u1(56, wnA)
        .u1(57, svidA)
        .u2(58, health)
        .u1(60, 5)
        .reserve(64)
        .finish();
}
// Only the week count in the block's time stamp matters to the tests here, so no body field is
// set.
Bytes galUtc(std::uint16_t wnc) { return sbf::BlockWriter(4031, 0, 2000, wnc).reserve(40).finish(); }

// Every converter of this family, on one centre.
struct NavFixture : ::testing::Test {
    // Declared before the converters, so it is built first and destroyed last; they can be
    // subscribed to it and unsubscribed while both ends exist.
    convtest::NavCentre c;
    SbfConverterGE ge;
    SbfConverterGA ga;
    SbfConverterBA ba;
    SbfConverterIO io;
    SbfConverterDE de;
    SbfConverterLA la;
    NavFixture() {
        for (SbfConverter* conv : all())
            conv->subscribe(c.sbf);
    }
    // The destructor body runs before any member is destroyed, so no converter is still subscribed
    // when it goes away.
    ~NavFixture() override {
        for (SbfConverter* conv : all())
            conv->unsubscribe(c.sbf);
    }
    // Both subscribing and unsubscribing walk this list. A converter added as a member but not
    // here would receive no blocks.
    std::vector<SbfConverter*> all() { return {&ge, &ga, &ba, &io, &de, &la}; }
};

TEST_F(NavFixture, EphemerisStoreGrowsPerSatelliteAndReplacesItsFrame) {
    c.post<SbfNotificationGpsNav>(gpsNav(5, 999));
    auto texts = c.posted(187);
    ASSERT_EQ(texts.size(), 1u);
    // The three hex digits after the two letters are the frame length less six: 0x07B is 123,
    // which gives 129.
    ASSERT_EQ(texts[0].size(), 129u);
    EXPECT_EQ(texts[0].substr(0, 5), "GE07B");
    EXPECT_EQ(texts[0][5], 5);
    EXPECT_TRUE(convtest::frameIsWhole(texts[0]));
    // The block's time is 999 ms, which cuts down to 0 s; rounding would have given 1.
    EXPECT_EQ(payloadAt<std::uint32_t>(texts[0], 1), 0u) << "milliseconds dropped";
    EXPECT_EQ(payloadAt<std::uint8_t>(texts[0], 5), 0x04) << "CAorPonL2 1 in bits 2-3";
    EXPECT_EQ(payloadAt<std::int32_t>(texts[0], 32), 352800);
    EXPECT_EQ(payloadAt<double>(texts[0], 38), 5153.6);
    EXPECT_EQ(payloadAt<float>(texts[0], 94), 1.5e-10f);

    c.post<SbfNotificationGpsNav>(gpsNav(7, 1999));
    texts = c.posted(187);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].size(), 258u);
    c.post<SbfNotificationGpsNav>(gpsNav(5, 1000, 8, 8, 5153.7));
    texts = c.posted(187);
    ASSERT_EQ(texts.size(), 1u);
    ASSERT_EQ(texts[0].size(), 258u);
    int replaced = 0;
    // The order of frames in the text is not assumed, so satellite 5 is looked up by its number
    // byte. Counting the matches also proves that the old frame was replaced and not kept beside
    // the new one.
    for (const auto& f : framesOf(texts[0], 129)) {
        EXPECT_TRUE(convtest::frameIsWhole(f));
        if (f[5] == 5) {
            replaced += payloadAt<double>(f, 38) == 5153.7 && payloadAt<std::int16_t>(f, 36) == 8;
            EXPECT_EQ(payloadAt<std::uint32_t>(f, 1), 1u);
        }
    }
    EXPECT_EQ(replaced, 1);
}

TEST_F(NavFixture, MixedIssuesOfDataKeepThePreviousEphemeris) {
    c.post<SbfNotificationGpsNav>(gpsNav(5, 1000, 7, 7, 5153.6));
    c.posted(187);
    convtest::LogCapture log("SbfConverterGE");
    // The issues 12 and 13 differ, so this block must be dropped. The value 9999.0 is a marker
    // that would stand out if any of it reached the store.
    c.post<SbfNotificationGpsNav>(gpsNav(5, 2000, 12, 13, 9999.0));
    EXPECT_TRUE(c.posted(187).empty());
    EXPECT_EQ(log.priorityOf("DATA MISMATCH: Eph.IODE2 != Eph.IODE3"), Poco::Message::PRIO_ERROR);
    // A refused block posts nothing, so the stored frame can't be seen directly. A good block for
    // another satellite makes the converter send its store again, satellite 5 included.
    c.post<SbfNotificationGpsNav>(gpsNav(9, 3000));
    const auto texts = c.posted(187);
    ASSERT_EQ(texts.size(), 1u);
    for (const auto& f : framesOf(texts[0], 129)) {
        if (f[5] == 5) {
            EXPECT_EQ(payloadAt<double>(f, 38), 5153.6) << "satellite 5 keeps its consistent frame";
        }
    }
}

TEST_F(NavFixture, GpsAlmanacWeekAndHealthBytes) {
    struct Case {
        std::uint16_t wnc;
        std::uint8_t wnA;
        std::int16_t wna;
    };
    // The 8-bit week is placed in the same span of 256 weeks as the current one, unless the low
    // bytes differ by more than 240. For 2053 the low byte is 5, and 250 is 245 away, so the span
    // before is used: 2042, or 1018 modulo 1024. The last two cases sit on the limit: 2288 has low
    // byte 240 and stays at 0, 2289 has 241 and moves on to 256.
    for (const Case& k : {Case{2053, 250, 1018}, Case{2300, 3, 259}, Case{2300, 100, 100}, Case{2048, 255, 1023},
                          Case{0, 255, 1023}, Case{2380, 124, 380}, Case{2288, 0, 0}, Case{2289, 0, 256}})
        EXPECT_EQ(almanacWeekModulo1024(k.wnc, k.wnA), k.wna) << k.wnc << " " << int(k.wnA);

    c.post<SbfNotificationGpsAlm>(gpsAlm(5, 2380, 124));
    auto texts = c.posted(186);
    ASSERT_EQ(texts.size(), 1u);
    ASSERT_EQ(texts[0].size(), 53u);
    EXPECT_EQ(texts[0].substr(0, 5), "GA02F");
    EXPECT_EQ(payloadAt<std::int16_t>(texts[0], 1), 380);
    EXPECT_EQ(payloadAt<std::uint8_t>(texts[0], 7), 6) << "healthA takes health6";
    EXPECT_EQ(payloadAt<std::uint8_t>(texts[0], 8), 8) << "healthS takes health8";
    c.post<SbfNotificationGpsAlm>(gpsAlm(7, 2380, 124));
    c.post<SbfNotificationGpsAlm>(gpsAlm(5, 2380, 125));
    texts = c.posted(186);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1].size(), 106u);
}

TEST_F(NavFixture, BeidouAlmanacNumbersSatellitesAndRefusesOthers) {
    // There are two ranges with different offsets: 141 to 180 less 140, and 223 to 245 less 182.
    // The pairs are the ends of both.
    for (auto [prn, sv] : std::vector<std::pair<int, int>>{{141, 1}, {180, 40}, {223, 41}, {245, 63}})
        EXPECT_EQ(beidouSatelliteNumber(static_cast<std::uint8_t>(prn)), sv);
    convtest::LogCapture log("SbfConverterBA");
    // 181 and 222 are the edges of the gap between the ranges, and 246 lies just past the end of
    // the second.
    for (std::uint8_t prn : {181, 222, 246, 5})
        c.post<SbfNotificationBdsAlm>(bdsAlm(prn));
    EXPECT_TRUE(c.posted(155).empty()) << "nothing, not even an empty text";
    EXPECT_EQ(log.count("Beidou Almanac PRN is out of range"), 1) << "once a stretch";

    c.post<SbfNotificationBdsAlm>(bdsAlm(141, 2048));
    c.post<SbfNotificationBdsAlm>(bdsAlm(150, 2049));
    // Replaces the first frame of satellite 1, which was built with week count 2048 and held 2 at
    // offset 44. That is why both frames of the last text can be expected to hold 3.
    c.post<SbfNotificationBdsAlm>(bdsAlm(141, 2380));
    const auto texts = c.posted(155);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].substr(0, 5), "BA02E");
    EXPECT_EQ(payloadAt<std::uint8_t>(texts[0], 44), 2);
    ASSERT_EQ(texts[2].size(), 104u);
    for (const auto& f : framesOf(texts[2], 52)) {
        EXPECT_EQ(payloadAt<std::uint8_t>(f, 44), 3) << "WNc 2049 and 2380 both give 3";
        EXPECT_EQ(payloadAt<std::int16_t>(f, 42), 0x1FF);
        EXPECT_EQ(payloadAt<std::uint8_t>(f, 41), 9) << "WN_a unchanged";
    }
}

TEST_F(NavFixture, IonosphereIsPublishedWhenBothHalvesShareAValidEpoch) {
    convtest::LogCapture log("SbfConverterIO", Poco::Message::PRIO_DEBUG);
    c.post<SbfNotificationGpsIon>(gpsIon(10000));
    EXPECT_TRUE(c.posted(193).empty());
    EXPECT_EQ(log.count("Data is not ready to publish: timestamp mismatch!"), 1);
    c.post<SbfNotificationGpsUtc>(gpsUtc(10000));
    auto texts = c.posted(193);
    ASSERT_EQ(texts.size(), 1u);
    ASSERT_EQ(texts[0].size(), 45u);
    EXPECT_EQ(texts[0].substr(0, 5), "IO027");
    // The length is given explicitly because the literal starts with zero bytes; without it the
    // string would end up empty.
    EXPECT_EQ(texts[0].substr(11, 4), std::string("\x00\x00\x80\x3f", 4)) << "alpha0 1.0";
    EXPECT_EQ(payloadAt<float>(texts[0], 34), 2.0f);
    EXPECT_EQ(payloadAt<std::uint16_t>(texts[0], 4), 200) << "the 8-bit week as broadcast";
    EXPECT_EQ(payloadAt<std::uint32_t>(texts[0], 0), 405504u);

    // Six seconds later the UTC half alone waits; the ionosphere block of that epoch completes it.
    c.post<SbfNotificationGpsUtc>(gpsUtc(16000, 201));
    EXPECT_TRUE(c.posted(193).empty());
    // 86416000 ms less one day of 86400000 is 16000, the time of the waiting UTC half, so the two
    // count as the same epoch.
    c.post<SbfNotificationGpsIon>(gpsIon(16000 + 86400000, 3.0f));  // a day apart: same time of day
    texts = c.posted(193);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(payloadAt<float>(texts[0], 6), 3.0f);
    EXPECT_EQ(payloadAt<std::uint16_t>(texts[0], 4), 201);
}

TEST_F(NavFixture, IonosphereIgnoresBlocksWithoutTimeOrOfAnotherRevision) {
    // Before any valid epoch, blocks without time publish nothing (no zeros for the missing half).
    c.post<SbfNotificationGpsIon>(gpsIon(sbf::kDnuU4));
    c.post<SbfNotificationGpsUtc>(gpsUtc(sbf::kDnuU4));
    // Here the time of week is valid and only the week count is absent; either one missing is
    // enough for the block to be ignored.
    c.post<SbfNotificationGpsUtc>(gpsUtc(5000, 200, sbf::kDnuU2));
    EXPECT_TRUE(c.posted(193).empty());

    c.post<SbfNotificationGpsIon>(gpsIon(10000, 1.0f));
    c.post<SbfNotificationGpsUtc>(gpsUtc(10000));
    ASSERT_EQ(c.posted(193).size(), 1u);
    // A refused block changes neither half nor epoch: it neither publishes nor leaks its values.
    convtest::LogCapture log("SbfConverterIO");
    // Revision 1 adds 8192 to the block number, so the header ID reads 5893 + 8192 = 14085, the
    // number in the log line.
    c.post<SbfNotificationGpsIon>(gpsIon(20000, 7.0f, 1));
    EXPECT_EQ(log.priorityOf("SbfConverterIO::convertIOBlock - Unexpected block header ID: 14085"),
              Poco::Message::PRIO_CRITICAL);
    c.post<SbfNotificationGpsIon>(gpsIon(sbf::kDnuU4, 8.0f));
    // Had either refused ionosphere block moved its half to this epoch, this one would complete
    // the pair and publish 7.0 or 8.0.
    c.post<SbfNotificationGpsUtc>(gpsUtc(20000));
    EXPECT_TRUE(c.posted(193).empty());
    c.post<SbfNotificationGpsIon>(gpsIon(20000, 4.0f));
    const auto texts = c.posted(193);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(payloadAt<float>(texts[0], 6), 4.0f);
}

TEST_F(NavFixture, BeidouEphemerisJoinsNavigationAndIonosphereBySatellite) {
    c.post<SbfNotificationBdsNav>(bdsNav(150, 999));
    EXPECT_TRUE(c.posted(169).empty());
    c.post<SbfNotificationBdsNav>(bdsNav(150, 1000));  // replaces the held one
    c.post<SbfNotificationBdsIon>(bdsIon(150));
    // Takes the notification itself and not just its text, because the timestamp is checked as
    // well.
    auto n = c.zek.take();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0]->getTimestamp(), convtest::sbfTimestamp(392500000, 2380)) << "time of the completing block";
    const std::string text = n[0]->getMessage();
    ASSERT_EQ(text.size(), 162u);
    EXPECT_EQ(text.substr(0, 5), "DE09C");
    EXPECT_TRUE(convtest::frameIsWhole(text));
    EXPECT_EQ(payloadAt<std::uint8_t>(text, 0), 10);
    EXPECT_EQ(payloadAt<std::int32_t>(text, 1), 1) << "the later block, milliseconds dropped";
    // Seconds become nanoseconds, and that scaling can round, hence the tolerant comparison.
    // Fields that are merely copied are compared exactly.
    EXPECT_FLOAT_EQ(payloadAt<float>(text, 9), -9.5f);
    EXPECT_FLOAT_EQ(payloadAt<float>(text, 119), 2.8f);
    EXPECT_EQ(payloadAt<std::int32_t>(text, 14), 392400) << "t_oc unchanged";
    EXPECT_EQ(payloadAt<double>(text, 35), 6493.4);
    EXPECT_EQ(payloadAt<float>(text, 123), 3e-8f);
    EXPECT_EQ(payloadAt<float>(text, 151), 1e5f);
    EXPECT_EQ(de.heldNavBlocks() + de.heldIonBlocks(), 0u);

    // The pair is used up: a further ionosphere block waits for a new navigation block.
    c.post<SbfNotificationBdsIon>(bdsIon(150));
    EXPECT_TRUE(c.posted(169).empty());
    // A do-not-use group delay stays absent.
    c.post<SbfNotificationBdsNav>(bdsNav(223, 5000, sbf::kDnuF4, sbf::kDnuF4));
    c.post<SbfNotificationBdsIon>(bdsIon(223));
    auto texts = c.posted(169);
    ASSERT_EQ(texts.size(), 1u);
    // Two frames of 162 bytes: satellite 10 stays in the store although its pair of blocks has
    // been used up.
    ASSERT_EQ(texts[0].size(), 324u);
    for (const auto& f : framesOf(texts[0], 162))
        if (f[5] == 41) {
            // NaN is unequal to everything, itself included, so only isnan can check for it.
            EXPECT_TRUE(std::isnan(payloadAt<float>(f, 9)));
            EXPECT_TRUE(std::isnan(payloadAt<float>(f, 119)));
        }
    c.post<SbfNotificationBdsNav>(bdsNav(150));
    EXPECT_EQ(c.posted(169).size(), 1u) << "the waiting ionosphere block completes it at once";

    convtest::LogCapture log("SbfConverterDE");
    c.post<SbfNotificationBdsNav>(bdsNav(100));
    c.post<SbfNotificationBdsIon>(bdsIon(100));
    EXPECT_TRUE(c.posted(169).empty());
    // The navigation and the ionosphere block are both refused with this same line, and the second
    // falls into the stretch the first one opened.
    EXPECT_EQ(log.count("Beidou Nav PRN is out of range"), 1) << "once a stretch";
    EXPECT_EQ(de.heldNavBlocks() + de.heldIonBlocks(), 0u) << "nothing held under another satellite";
}

TEST_F(NavFixture, GalileoAlmanacsWaitForTheFirstWeekCount) {
    c.post<SbfNotificationGALAlm>(galAlm(106, 3, 0x1FF));
    c.post<SbfNotificationGALAlm>(galAlm(71));
    c.post<SbfNotificationGALAlm>(galAlm(80, 1, 0x0005));
    c.post<SbfNotificationGALAlm>(galAlm(80, 2, 0x0006, 16));  // replaces the held one
    convtest::LogCapture log("SbfConverterLA");
    c.post<SbfNotificationGALAlm>(galAlm(81, 4));
    c.post<SbfNotificationGALAlm>(galAlm(70));
    EXPECT_EQ(log.count("WN_a value more 2 bits"), 1);
    EXPECT_EQ(log.count("Galileo Alm SVID is out of range"), 1);
    c.post<SbfNotificationGALUtc>(galUtc(65535));  // no week count: keeps holding
    EXPECT_TRUE(c.posted(195).empty());

    c.post<SbfNotificationGALUtc>(galUtc(2345));
    const auto texts = c.posted(195);
    // The three held almanacs go out one by one, each text carrying the store so far: 54, 108,
    // then 162 bytes. They leave in order of satellite number, not of arrival, so satellite 1
    // comes first although satellite 36 was posted before it.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].size(), 54u);
    EXPECT_EQ(texts[0][5], 1);
    EXPECT_EQ(texts[1].size(), 108u);
    ASSERT_EQ(texts[2].size(), 162u);
    std::map<int, std::string> bySv;
    for (const auto& f : framesOf(texts[2], 54)) {
        EXPECT_TRUE(convtest::frameIsWhole(f));
        // The expected week is (2345 - 1024) / 4 = 330 without the remainder. The almanac's own
        // two week bits travel separately at offset 43, so this value is the same for all three
        // satellites.
        EXPECT_EQ(payloadAt<std::int16_t>(f, 45), 330);
        bySv[f[5]] = f;
    }
    ASSERT_EQ(bySv.size(), 3u);
    // The lowest health bit says whether the two bits above it count. In 0x0005 it is set and they
    // hold 2, giving 2; in 0x0006 it is clear, giving 0. All nine bits set give 63.
    EXPECT_EQ(payloadAt<std::uint8_t>(bySv[36], 37), 63);
    EXPECT_EQ(payloadAt<std::uint8_t>(bySv[36], 43), 3);
    EXPECT_EQ(payloadAt<std::uint8_t>(bySv[36], 44), 3) << "Source 2";
    EXPECT_EQ(payloadAt<std::uint8_t>(bySv[10], 37), 0) << "flag bit clear";
    EXPECT_EQ(payloadAt<std::uint8_t>(bySv[10], 44), 4) << "Source 16";
    EXPECT_EQ(galileoAlmanacHealth(0x0005), 2);

    // From now on each almanac is published at once; a later GALUtc only renews the count.
    c.post<SbfNotificationGALUtc>(galUtc(1024));
    EXPECT_TRUE(c.posted(195).empty());
    c.post<SbfNotificationGALAlm>(galAlm(72, 0, 0, 0));
    const auto now = c.posted(195);
    ASSERT_EQ(now.size(), 1u);
    for (const auto& f : framesOf(now[0], 54))
        if (f[5] == 2) {
            EXPECT_EQ(payloadAt<std::int16_t>(f, 45), 0);
            EXPECT_EQ(payloadAt<std::uint8_t>(f, 44), 0);
        }
}

// A block shorter than the bytes its converter reads is refused with an error: nothing stored,
// held or posted.
TEST_F(NavFixture, ShortBlocksAreRefused) {
    testsupport::ManualClock clock;
    struct Case {
        const char* logger;
        int type;
        std::function<void(Bytes)> post;
        Bytes whole;
        std::function<void()> complete;  // what would publish it had it been kept
    };
    // The length field and then the checksum are rewritten, so the block is consistent in itself
    // and can only be refused for being short. The checksum covers the length, so it must come
    // last.
    const auto cut = [](Bytes b, std::size_t length) {
        b.resize(length);
        sbf::putU2(b, sbf::kOffsetLength, static_cast<std::uint16_t>(length));
        sbf::restoreCrc(b);
        return b;
    };
    // Where two cases share a converter, they use different epochs (40000 and 50000) or satellites
    // (160 and 161). Otherwise a half left over from the earlier case could complete the later one
    // and publish when nothing is expected.
    const std::vector<Case> cases = {
        {"SbfConverterGE", 187, [&](Bytes b) { c.post<SbfNotificationGpsNav>(std::move(b)); }, gpsNav(3), [] {}},
        {"SbfConverterGA", 186, [&](Bytes b) { c.post<SbfNotificationGpsAlm>(std::move(b)); }, gpsAlm(3, 2380, 1),
         [] {}},
        {"SbfConverterBA", 155, [&](Bytes b) { c.post<SbfNotificationBdsAlm>(std::move(b)); }, bdsAlm(141), [] {}},
        {"SbfConverterIO", 193, [&](Bytes b) { c.post<SbfNotificationGpsIon>(std::move(b)); }, gpsIon(40000),
         [&] { c.post<SbfNotificationGpsUtc>(gpsUtc(40000)); }},
        {"SbfConverterIO", 193, [&](Bytes b) { c.post<SbfNotificationGpsUtc>(std::move(b)); }, gpsUtc(50000),
         [&] { c.post<SbfNotificationGpsIon>(gpsIon(50000)); }},
        {"SbfConverterDE", 169, [&](Bytes b) { c.post<SbfNotificationBdsNav>(std::move(b)); }, bdsNav(160),
         [&] { c.post<SbfNotificationBdsIon>(bdsIon(160)); }},
        {"SbfConverterDE", 169, [&](Bytes b) { c.post<SbfNotificationBdsIon>(std::move(b)); }, bdsIon(161),
         [&] { c.post<SbfNotificationBdsNav>(bdsNav(161)); }},
        {"SbfConverterLA", 195, [&](Bytes b) { c.post<SbfNotificationGALAlm>(std::move(b)); }, galAlm(90),
         [&] { c.post<SbfNotificationGALUtc>(galUtc(2345)); }},
    };
    // Bytes each converter needs, in the order of the cases above: the end of the last field it
    // reads. For the first, a float at 132 ends at 136.
    const std::size_t needed[] = {136, 60, 58, 48, 33, 140, 48, 61};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& k = cases[i];
        convtest::LogCapture log(k.logger);
        // The largest multiple of 4 below the need: 136 gives 132, 58 gives 56 and 33 gives 32.
        const std::size_t shorter = (needed[i] - 1) / 4 * 4;  // Length is a multiple of 4
        k.post(cut(k.whole, shorter));
        // Supplies the other half, so that a short block that had been kept after all would show
        // up as a posted text.
        k.complete();
        EXPECT_TRUE(c.posted(k.type).empty()) << k.logger << " case " << i;
        EXPECT_EQ(log.priorityOf("Block too short"), Poco::Message::PRIO_ERROR) << k.logger << " case " << i;
        // The same block at full length (or longer, a later revision) is read at the same offsets.
        Bytes longer = k.whole;
        longer.resize(longer.size() + 8);
        sbf::putU2(longer, sbf::kOffsetLength, static_cast<std::uint16_t>(longer.size()));
        sbf::restoreCrc(longer);
        k.post(longer);
        k.complete();
        EXPECT_FALSE(c.posted(k.type).empty()) << k.logger << " case " << i;
        // A minute of whole blocks ends the stretch: the next case's short block is said again.
        clock.advance(StretchedLine::kMerge);
        k.post(longer);
        // Drains what the last post may have published, since the next case can use the same
        // message type and expects nothing at first.
        c.posted(k.type);
    }
}

}  // namespace
