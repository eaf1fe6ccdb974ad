/*
 * Runs complete RTCM frames through a VelcorRtcm3Decoder and checks the text messages it makes of
 * them. Frames come from the Rtcm3Coder or are put together bit by bit. Sentry, publisher and
 * transformation results are posted to a notification centre, where the fixture's collector picks
 * them up with their type number; text and antenna results are read back from the decoder itself.
 * Damaged or short frames must leave the collector as it was.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <fstream>

#include <Poco/NObserver.h>

#include "Rtcm3TestFrames.h"
#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "correctionsSubsystem/rtcm3/Rtcm3Coder.h"
#include "correctionsSubsystem/rtcm3/VelcorRtcm3Decoder.h"
#include "notification/MsgNotification.h"

namespace {

// Keeps the type and text of each notification in order of arrival, so tests can check both
// content and count.
class Collector {
  public:
    void onMessage(const Poco::AutoPtr<MsgNotification>& n) { messages.emplace_back(n->getType(), n->getMessage()); }
    std::vector<std::pair<std::uint32_t, std::string>> messages;
};

std::string asText(const std::vector<std::uint8_t>& f) {
    return std::string(f.begin(), f.end());
}

// The unused int keeps this apart from the overload above: where std::uint8_t is unsigned char,
// both take the same vector type and would otherwise be one function defined twice.
std::string asText(const std::vector<unsigned char>& f, int) {
    return std::string(f.begin(), f.end());
}

class VelcorDecoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Each test gets a new centre, so notifications cannot reach it from another one. It is
        // set before a test creates its decoder.
        centre = std::make_shared<zek::NotificationCenter>();
        ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, centre);
        centre->addObserver(observer);
    }
    // ConfigUtil may hold the centre longer than the fixture lives, and the observer refers to the
    // fixture's collector, so it has to be taken off here.
    void TearDown() override { centre->removeObserver(observer); }

    std::shared_ptr<zek::NotificationCenter> centre;
    // Must stay declared before the observer, which is bound to it: members are built in this
    // order and destroyed in reverse.
    Collector collector;
    Poco::NObserver<Collector, MsgNotification> observer{collector, &Collector::onMessage};
    Poco::Logger& logger = Poco::Logger::get("VelcorTest");
};

// The values differ from one another and include a negative one, so swapped fields or a lost sign
// show up in the output bytes.
VelcorRtcm3Decoder::SENTRY exampleSentry() {
    VelcorRtcm3Decoder::SENTRY s;
    s.refStationId = 1;
    s.lEpochTime = 1000;
    s.uAlertStatus = 2;
    s.lRx = 1;
    s.lRy = -1;
    s.lRz = 0;
    s.uPosRms3D = 5;
    s.uAlertCounterJm = 7;
    s.uAlertCounterMv = 9;
    return s;
}

}  // namespace

TEST_F(VelcorDecoderTest, SentryAlertBecomesSaMessage) {
    VelcorRtcm3Decoder decoder(logger);
    Rtcm3Coder coder;
    std::vector<std::uint8_t> frame;
    coder.buildMessage(exampleSentry(), frame);
    EXPECT_TRUE(decoder.decodeVelcor(asText(frame)));
    // "SA01A" announces 0x1A = 26 bytes: epoch 1000 (e8 03 00 00), station 1, alert status 2, the
    // coordinates 1, -1 and 0 in four bytes each, then 5, 7 and 9 in two bytes each. That makes
    // 25, and the checksum byte is the 26th; the newline is not counted.
    const std::vector<std::uint8_t> want = {0x53, 0x41, 0x30, 0x31, 0x41, 0xe8, 0x03, 0x00, 0x00, 0x01, 0x00,
                                            0x02, 0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00,
                                            0x00, 0x00, 0x05, 0x00, 0x07, 0x00, 0x09, 0x00, 0xab, 0x0a};
    ASSERT_EQ(collector.messages.size(), 1u);
    EXPECT_EQ(collector.messages[0].first, 231u);
    EXPECT_EQ(collector.messages[0].second, std::string(want.begin(), want.end()));

    // Subtype bytes the other way round: 28672, not handled.
    auto swapped = frame;
    // Three frame header bytes and 24 bits for message number and station come first, so the
    // subtype lies at bytes 6 and 7.
    swapped[6] = 0x00;
    swapped[7] = 0x70;
    // The CRC is renewed so that the frame is refused for its subtype and not for a wrong CRC.
    swapped.erase(swapped.end() - 3, swapped.end());
    FrameBuilder::appendCrc(swapped);
    EXPECT_FALSE(decoder.decodeVelcor(asText(swapped)));
}

TEST_F(VelcorDecoderTest, ShortSentryMessagesLeaveTheirCountersZero) {
    VelcorRtcm3Decoder decoder(logger);
    // Builds the message without counters, with the first one, and with both.
    for (int withCounters = 0; withCounters <= 2; ++withCounters) {
        FrameBuilder b(4091);
        b.put(1, 12).put(0x70, 8).put(0, 8).put(1000, 27).put(2, 4).put(1, 24).put(0, 24).put(0, 24).put(5, 10);
        if (withCounters >= 1) b.put(7, 14);
        if (withCounters >= 2) b.put(9, 14);
        ASSERT_TRUE(decoder.decodeVelcor(asText(b.frame(), 0)));
        const std::string& sa = decoder.lastSentryMessage();
        // The body starts behind the 5 header characters. The first counter lies at 4 + 2 + 1 + 12
        // + 2 = 21, the second two bytes later.
        EXPECT_EQ(static_cast<unsigned char>(sa[5 + 21]), withCounters >= 1 ? 7 : 0);
        EXPECT_EQ(static_cast<unsigned char>(sa[5 + 23]), withCounters >= 2 ? 9 : 0);
    }
}

TEST_F(VelcorDecoderTest, TextsAndAntennaRecords) {
    VelcorRtcm3Decoder decoder(logger);
    Rtcm3Coder coder;
    std::vector<std::uint8_t> frame;
    coder.buildMessage(VelcorRtcm3Decoder::TEXT_MSG{5, ""}, frame);
    EXPECT_TRUE(decoder.decodeVelcor(asText(frame)));
    // 0x00B = 11 covers the 9 characters of ",TEXT,0,@" and two more behind them. The digit after
    // TEXT is the number of records, none for an empty text.
    EXPECT_EQ(decoder.lastTextMessage().substr(0, 14), "TX00B,TEXT,0,@");

    coder.buildMessage(VelcorRtcm3Decoder::TEXT_MSG{5, "hello"}, frame);
    EXPECT_TRUE(decoder.decodeVelcor(asText(frame)));
    EXPECT_NE(decoder.lastTextMessage().find(",TEXT,1,{"), std::string::npos);
    EXPECT_NE(decoder.lastTextMessage().find(",\"hello\",N,M,0005},@"), std::string::npos);

    coder.buildMessage(VelcorRtcm3Decoder::TEXT_MSG{5, std::string(120, 'z')}, frame);
    EXPECT_TRUE(decoder.decodeVelcor(asText(frame)));
    // Of the 120 characters sent, 90 are kept.
    EXPECT_NE(decoder.lastTextMessage().find("\"" + std::string(90, 'z') + "\""), std::string::npos);

    FrameBuilder ant(1033);
    // Station 7 and a descriptor of 6 characters; the setup id 3, a serial number of 2 characters
    // and three empty strings follow.
    ant.put(7, 12).put(6, 8);
    for (char c : std::string("LEIAR1")) ant.put(static_cast<unsigned char>(c), 8);
    ant.put(3, 8).put(2, 8).put('A', 8).put('B', 8).put(0, 8).put(0, 8).put(0, 8);
    EXPECT_TRUE(decoder.decode(asText(ant.frame(), 0)));
    EXPECT_NE(decoder.antennaText().find(",ANT:LEIAR1,SET:3,SER:AB,T,M,0007}"), std::string::npos);
    coder.buildMessage(VelcorRtcm3Decoder::TEXT_MSG{5, "x"}, frame);
    decoder.decodeVelcor(asText(frame));
    // The antenna record decoded before is sent along with the text, which makes two records.
    EXPECT_NE(decoder.lastTextMessage().find(",TEXT,2,{"), std::string::npos);

    // A descriptor counter above 31 counts as 0: the setup id follows the counter.
    FrameBuilder odd(1033);
    odd.put(7, 12).put(40, 8).put(9, 8).put(0, 8).put(0, 24);
    EXPECT_TRUE(decoder.decode(asText(odd.frame(), 0)));
    EXPECT_NE(decoder.antennaText().find(",ANT:,SET:9,SER:,"), std::string::npos);
    // None of these texts is posted; they are kept in the decoder for the caller.
    EXPECT_TRUE(collector.messages.empty());
}

TEST_F(VelcorDecoderTest, DamagedFramesAreRefusedBeforeReading) {
    VelcorRtcm3Decoder decoder(logger);
    Rtcm3Coder coder;
    std::vector<std::uint8_t> frame;
    coder.buildMessage(exampleSentry(), frame);
    auto bad = frame;
    bad[12] ^= 1;
    EXPECT_FALSE(decoder.decodeVelcor(asText(bad)));
    EXPECT_FALSE(decoder.decodeVelcor(asText(frame).substr(0, 20)));
    // The frame must match its length field exactly: both a missing tail and one extra byte are
    // refused.
    EXPECT_FALSE(decoder.decodeVelcor(asText(frame) + "x"));
    // A sentry whose length field is too short for its fields.
    FrameBuilder shortOne(4091);
    shortOne.put(1, 12).put(0x70, 8).put(0, 8).put(1000, 27);
    // The CRC is right and the subtype is handled, so the answer is true, but nothing is posted
    // for a sentry without its remaining fields.
    EXPECT_TRUE(decoder.decodeVelcor(asText(shortOne.frame(), 0)));
    EXPECT_TRUE(collector.messages.empty());
    // A valid frame of a message number that is not handled here gives false.
    EXPECT_FALSE(decoder.decode(asText(FrameBuilder(1005).put(0, 140).frame(), 0)));
}

TEST_F(VelcorDecoderTest, WdPublisherPostsTheCarriedText) {
    VelcorRtcm3Decoder decoder(logger);
    FrameBuilder b(4091);
    b.put(3, 12).put(120, 8).put(0, 8).put(2, 8).put('O', 8).put('K', 8);
    // The text is posted although the result is false, so the return value does not tell whether a
    // notification went out.
    EXPECT_FALSE(decoder.decodeVelcor(asText(b.frame(), 0)));
    ASSERT_EQ(collector.messages.size(), 1u);
    EXPECT_EQ(collector.messages[0].first, 272u);
    // The checksum digits by hand: xor each byte in, rotate left by 2.
    unsigned char sum = 0;
    for (unsigned char c : std::string("wd004OK")) {
        sum = static_cast<unsigned char>(sum ^ c);
        // The two bits shifted out at the top come back at the bottom; the cast drops what lies
        // above 8 bits.
        sum = static_cast<unsigned char>(sum << 2 | sum >> 6);
    }
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sum);
    // The length 004 counts the two characters of text and the two checksum digits, not the
    // newline.
    EXPECT_EQ(collector.messages[0].second, std::string("wd004OK") + digits + "\n");

    FrameBuilder empty(4091);
    empty.put(3, 12).put(120, 8).put(0, 8).put(0, 8);
    decoder.decodeVelcor(asText(empty.frame(), 0));
    // A length byte reaching past the frame posts nothing.
    FrameBuilder over(4091);
    over.put(3, 12).put(120, 8).put(0, 8).put(200, 8).put('A', 8);
    decoder.decodeVelcor(asText(over.frame(), 0));
    // Still the one message from above: neither the empty text nor the one claiming 200 bytes
    // added another.
    EXPECT_EQ(collector.messages.size(), 1u);
}

namespace {
// Reads four bytes, lowest first. The cast to unsigned char keeps bytes above 0x7F from being
// sign-extended into the higher ones.
std::uint32_t le32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}
}  // namespace

TEST_F(VelcorDecoderTest, TransformationMessagesBecomeCtMessages) {
    VelcorRtcm3Decoder decoder(logger);
    // 1021 with empty names and all Delt_Fi_v bits set.
    FrameBuilder h(1021);
    h.put(0, 5).put(0, 5).put(1, 8).put(0, 10).put(0, 5).put(0, 4).put(0, 2).putSigned(-1, 19).putSigned(5, 20);
    // Fourteen set bits are 16383 and appear as FF 3F. Taken as a signed field they would be -1
    // and give FF FF.
    h.put(0x3FFF, 14).put(0, 14);
    for (int i = 0; i < 3; ++i) h.putSigned(-2, 23);
    for (int i = 0; i < 3; ++i) h.putSigned(7, 32);
    h.putSigned(0, 25).put(0, 24).put(0, 25).put(0, 24).put(0, 25).put(3, 3).put(4, 3);
    EXPECT_TRUE(decoder.decode(asText(h.frame(), 0)));
    // 1025: a 27-byte body.
    FrameBuilder p(1025);
    p.put(2, 8).put(5, 6).putSigned(-1, 2).put(10, 32).putSigned(1, 3).put(11, 32).put(12, 30).put(9, 4).put(13, 32);
    p.putSigned(-2, 3).put(14, 32);
    EXPECT_TRUE(decoder.decode(asText(p.frame(), 0)));
    // 1027: Diff_ARSG, Add_SIL, EPC and NPC at their places behind AzIL.
    FrameBuilder m(1027);
    // The first fields are the projection 7 in 6 bits and the rectification flag 1, which share
    // one byte in the output.
    m.put(3, 8).put(7, 6).put(1, 1).putSigned(0, 2).put(1, 32).putSigned(0, 3).put(2, 32).put(5, 3).put(3, 32);
    m.putSigned(-100, 26).put(4, 30).put(1, 4).put(6, 32).putSigned(-1, 3).put(7, 32);
    EXPECT_TRUE(decoder.decode(asText(m.frame(), 0)));

    ASSERT_EQ(collector.messages.size(), 3u);
    for (const auto& msg : collector.messages) EXPECT_EQ(msg.first, 168u);
    const std::string& ct1021 = collector.messages[0].second;
    // 0x41 = 65 is a body of 64 bytes and the checksum.
    EXPECT_EQ(ct1021.substr(0, 5), "CT041");
    // The body starts with the message number less 1000, so the fields begin at index 6.
    EXPECT_EQ(static_cast<unsigned char>(ct1021[5]), 21);
    EXPECT_EQ(le32(ct1021, 6), 0xFFFFFFFFu);                    // Fi_v -1
    EXPECT_EQ(static_cast<unsigned char>(ct1021[14]), 0xFF);     // Delt_Fi_v 16383, low byte
    EXPECT_EQ(static_cast<unsigned char>(ct1021[15]), 0x3F);
    EXPECT_EQ(ct1021.size(), 5u + 64 + 2);
    EXPECT_EQ(ct1021.back(), '\n');

    const std::string& ct1025 = collector.messages[1].second;
    EXPECT_EQ(ct1025.substr(0, 5), "CT01C");
    // Long values are split: the lower 32 bits come early in the body, the few upper bits follow
    // in bytes near its end, sign-extended. That is why LaNO1 is found at 28.
    EXPECT_EQ(le32(ct1025, 6), 10u);       // LaNO2
    EXPECT_EQ(le32(ct1025, 14), 12u);      // add_SNO
    EXPECT_EQ(static_cast<unsigned char>(ct1025[28]), 0xFF);  // LaNO1 -1
    EXPECT_EQ(static_cast<unsigned char>(ct1025[30]), 9);     // FE1

    const std::string& ct1027 = collector.messages[2].second;
    EXPECT_EQ(le32(ct1027, 6 + 8), 3u);                         // AzIL2
    // The helper returns an unsigned number, so it is cast back to compare with a negative one.
    EXPECT_EQ(static_cast<std::int32_t>(le32(ct1027, 6 + 12)), -100);  // Diff_ARSG
    EXPECT_EQ(le32(ct1027, 6 + 16), 4u);                        // Add_SIL
    EXPECT_EQ(le32(ct1027, 6 + 20), 6u);                        // EPC2
    // The projection takes the low 6 bits and the flag bit 6: 7 + 64 = 71.
    EXPECT_EQ(static_cast<unsigned char>(ct1027[6 + 29]), 7 | 1 << 6);  // Projection and Rectif_Flg

    // Too short for its fields: dropped.
    FrameBuilder cut(1025);
    cut.put(2, 8);
    // A known message number gives true even when the message is too short to be turned into a
    // notification.
    EXPECT_TRUE(decoder.decode(asText(cut.frame(), 0)));
    EXPECT_EQ(collector.messages.size(), 3u);
}

TEST_F(VelcorDecoderTest, RealResidualGridMessage) {
    // Skips the test where the shared data is not available.
    ZEK_SHARED_DATA_OR_SKIP(data);
    std::ifstream in(data + "/rtcm3/rtcm3_1023_residuals-grid.rtcm3", std::ios::binary);
    const std::string frame = testsupport::readRest(in);
    // The file is exactly one frame: 3 header bytes, 73 of payload and 3 of CRC. The decoder takes
    // a single frame without anything behind it.
    ASSERT_EQ(frame.size(), 79u);
    VelcorRtcm3Decoder decoder(logger);
    EXPECT_TRUE(decoder.decode(frame));
    ASSERT_EQ(collector.messages.size(), 1u);
    // 0x78 = 120 is the body of 119 bytes and the checksum; the newline comes on top.
    EXPECT_EQ(collector.messages[0].second.substr(0, 5), "CT078");
    EXPECT_EQ(collector.messages[0].second.size(), 5u + 119 + 2);
}
