/*
 * Turns EndOfMeas blocks into "~~" time stamps and checks frame, UTC record and posting; a
 * separate test checks the mapping of satellite numbers. The static conversion fills the caller's
 * tag and also a shared UTC record, which is read back through getSbfRTUtcTime. A block without a
 * time clears that record but leaves the tag's frame as it was. The last time test drives the same
 * conversion through a subscribed converter, where a repeated stamp is not posted again.
 */
#include <gtest/gtest.h>

#include "ConverterTestSupport.h"
#include "sbfSubsystem/SBFtoZEKConverter.h"
#include "sbfSubsystem/converters/SbfConverterRT.h"
#include "util/TimeConversion.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes endOfMeas(std::uint32_t tow, std::uint16_t wnc) {
    return sbf::BlockWriter(sbf::block::EndOfMeas, 0, tow, wnc).finish();
}

TEST(ReceiverTime, StampIsTimeOfDayAndEqualAcrossWeeks) {
    struct Case {
        std::uint32_t tow;
        std::uint32_t expected;
    } cases[] = {{86399999u, 86399999u}, {86400000u, 0u}, {604799999u, 86399999u}, {0u, 0u}};
    // Whole days drop out of the time of week: 604799999 = 6 * 86400000 + 86399999.
    for (const auto& c : cases) {
        TOLK::RcvTimeZekMsg tag;
        SbfConverterRT::convertSbfToRT(sbf::BlockView(endOfMeas(c.tow, 2100)), &tag);
        EXPECT_EQ(tag.data.timeOfDay, c.expected) << c.tow;
        // Five characters of head, four time bytes, the checksum and the newline make 11; the
        // length 005 counts the time and the checksum.
        ASSERT_EQ(tag.zekMsg.size(), 11u);
        EXPECT_EQ(tag.zekMsg.substr(0, 5), "~~005");
        EXPECT_EQ(static_cast<unsigned char>(tag.zekMsg[9]), TOLK::tolkChecksum(tag.zekMsg.substr(0, 9)));
        EXPECT_EQ(tag.zekMsg.back(), '\n');
    }
    TOLK::RcvTimeZekMsg a, b;
    // 345600000 ms are exactly four days, so both stamps are 0, and the week takes no part in the
    // comparison.
    SbfConverterRT::convertSbfToRT(sbf::BlockView(endOfMeas(345600000u, 2100)), &a);
    SbfConverterRT::convertSbfToRT(sbf::BlockView(endOfMeas(345600000u, 2380)), &b);
    EXPECT_TRUE(a.hasEqualData(b));
}

TEST(ReceiverTime, UtcRecordFollowsLastBlockAndClearsOnMissingTime) {
    // The leap seconds are static and set here so the result does not depend on earlier tests. The
    // GPS epoch, 6 January 1980 at midnight, less 18 s is 23:59:42 on the 5th; the year has two
    // digits.
    TimeConversion::_leap_S = 18;
    TOLK::RcvTimeZekMsg tag;
    SbfConverterRT::convertSbfToRT(sbf::BlockView(endOfMeas(0, 0)), &tag);
    UtcTimeComponents u = getSbfRTUtcTime();
    EXPECT_EQ((std::vector<int>{u.second, u.minute, u.hour, u.day, u.month, u.year}),
              (std::vector<int>{42, 59, 23, 5, 1, 80}));
    // Week 2380 plus four days is 21 August 2025, 00:00:00.999. Less 18 s it falls back to the
    // 20th, and the milliseconds are dropped.
    SbfConverterRT::convertSbfToRT(sbf::BlockView(endOfMeas(345600999u, 2380)), &tag);
    u = getSbfRTUtcTime();
    EXPECT_EQ((std::vector<int>{u.second, u.minute, u.hour, u.day, u.month, u.year}),
              (std::vector<int>{42, 59, 23, 20, 8, 25}));

    // No time: the record is cleared, the caller's tag keeps its frame.
    const std::string before = tag.zekMsg;
    SbfConverterRT::convertSbfToRT(sbf::BlockView(endOfMeas(sbf::kDnuU4, 2380)), &tag);
    u = getSbfRTUtcTime();
    EXPECT_EQ(u.year + u.month + u.day + u.hour + u.minute + u.second, 0);
    EXPECT_EQ(tag.zekMsg, before);
    // A block too short to hold the time header counts as no time and is read nowhere beyond it.
    Bytes shortBlock = endOfMeas(1000, 2380);
    // Ten bytes end inside the time of week, which occupies bytes 8 to 11.
    SbfConverterRT::convertSbfToRT(sbf::BlockView(shortBlock.data(), 10), &tag);
    EXPECT_EQ(tag.zekMsg, before);
}

TEST(ReceiverTime, ConverterPostsOncePerNewTimeStamp) {
    convtest::ZekCentre zek;
    auto sbfCentre = std::make_shared<zek::NotificationCenter>();
    SbfConverterRT rt;
    rt.subscribe(sbfCentre);
    sbfCentre->postNotification(convtest::notify<SbfNotificationEndOfMeas>(endOfMeas(86400123u, 2100)));
    sbfCentre->postNotification(convtest::notify<SbfNotificationEndOfMeas>(endOfMeas(86400123u, 2100)));
    sbfCentre->postNotification(convtest::notify<SbfNotificationEndOfMeas>(endOfMeas(86400223u, 2100)));
    // Missing time next (time stamp 0): the last "~~" goes out again, once.
    sbfCentre->postNotification(convtest::notify<SbfNotificationEndOfMeas>(endOfMeas(sbf::kDnuU4, 2100)));
    sbfCentre->postNotification(convtest::notify<SbfNotificationEndOfMeas>(endOfMeas(sbf::kDnuU4, 2100)));
    rt.unsubscribe(sbfCentre);
    sbfCentre->postNotification(convtest::notify<SbfNotificationEndOfMeas>(endOfMeas(86400323u, 2100)));
    std::vector<std::string> texts;
    for (const auto& n : zek.take())
        if (n->getType() == util::notification::TYPE(228))
            texts.push_back(n->getMessage());
    ASSERT_EQ(texts.size(), 3u);
    // 86400123 and 86400223 leave 123 = 0x7B and 223 = 0xDF, low byte first. The size 4 keeps the
    // NUL bytes in the expected string.
    EXPECT_EQ(texts[0].substr(5, 4), std::string("\x7B\x00\x00\x00", 4));
    EXPECT_EQ(texts[1].substr(5, 4), std::string("\xDF\x00\x00\x00", 4));
    EXPECT_EQ(texts[2], texts[1]);
}

TEST(SatelliteIndexMap, MapsEveryRangeLikeTheIntake) {
    // Many pairs sit at the ends of a range, where the offset changes: 141 to 177 move up by 62,
    // while 178 moves down by 71.
    const std::pair<int, int> cases[] = {
        {0, 0},     {37, 37},   {38, 38},   {61, 61},   {62, 70},   {63, 62},   {68, 67},   {69, 69},
        {70, 70},   {106, 106}, {140, 140}, {141, 203}, {177, 239}, {178, 107}, {180, 109}, {181, 193},
        {187, 199}, {188, 188}, {190, 190}, {191, 169}, {197, 175}, {198, 141}, {215, 158}, {216, 176},
        {222, 182}, {223, 110}, {232, 119}, {233, 245}, {240, 252}, {241, 240}, {245, 244}, {246, 246},
        {255, 255}};
    for (auto [svid, usi] : cases)
        EXPECT_EQ(SbfConverterSI::convertSvidToUsi(static_cast<unsigned char>(svid)), usi) << svid;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int s = 0; s < 256; ++s)
        EXPECT_EQ(SbfConverterSI::convertSvidToUsi(static_cast<unsigned char>(s)),
                  SBFtoZEKConverter::convertSVID2USI(static_cast<unsigned char>(s)));
}

}  // namespace
