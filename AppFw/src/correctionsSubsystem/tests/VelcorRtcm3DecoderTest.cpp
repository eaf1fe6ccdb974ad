#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Poco/NObserver.h>

#include "Rtcm3TestFrames.h"
#include "config/ConfigUtil.h"
#include "correctionsSubsystem/rtcm3/Rtcm3Coder.h"
#include "correctionsSubsystem/rtcm3/VelcorRtcm3Decoder.h"
#include "notification/MsgNotification.h"

namespace {

class Collector {
  public:
    void onMessage(const Poco::AutoPtr<MsgNotification>& n) { messages.emplace_back(n->getType(), n->getMessage()); }
    std::vector<std::pair<std::uint32_t, std::string>> messages;
};

std::string asText(const std::vector<std::uint8_t>& f) {
    return std::string(f.begin(), f.end());
}

std::string asText(const std::vector<unsigned char>& f, int) {
    return std::string(f.begin(), f.end());
}

class VelcorDecoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        centre = std::make_shared<Poco::NotificationCenter>();
        ConfigUtil::getInstance().setNotificationCenter(eMsgType::ZEK, centre);
        centre->addObserver(observer);
    }
    void TearDown() override { centre->removeObserver(observer); }

    std::shared_ptr<Poco::NotificationCenter> centre;
    Collector collector;
    Poco::NObserver<Collector, MsgNotification> observer{collector, &Collector::onMessage};
    Poco::Logger& logger = Poco::Logger::get("VelcorTest");
};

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
    const std::vector<std::uint8_t> want = {0x53, 0x41, 0x30, 0x31, 0x41, 0xe8, 0x03, 0x00, 0x00, 0x01, 0x00,
                                            0x02, 0x01, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0x00, 0x00,
                                            0x00, 0x00, 0x05, 0x00, 0x07, 0x00, 0x09, 0x00, 0xab, 0x0a};
    ASSERT_EQ(collector.messages.size(), 1u);
    EXPECT_EQ(collector.messages[0].first, 231u);
    EXPECT_EQ(collector.messages[0].second, std::string(want.begin(), want.end()));

    // Subtype bytes the other way round: 28672, not handled.
    auto swapped = frame;
    swapped[6] = 0x00;
    swapped[7] = 0x70;
    swapped.erase(swapped.end() - 3, swapped.end());
    FrameBuilder::appendCrc(swapped);
    EXPECT_FALSE(decoder.decodeVelcor(asText(swapped)));
}

TEST_F(VelcorDecoderTest, ShortSentryMessagesLeaveTheirCountersZero) {
    VelcorRtcm3Decoder decoder(logger);
    for (int withCounters = 0; withCounters <= 2; ++withCounters) {
        FrameBuilder b(4091);
        b.put(1, 12).put(0x70, 8).put(0, 8).put(1000, 27).put(2, 4).put(1, 24).put(0, 24).put(0, 24).put(5, 10);
        if (withCounters >= 1) b.put(7, 14);
        if (withCounters >= 2) b.put(9, 14);
        ASSERT_TRUE(decoder.decodeVelcor(asText(b.frame(), 0)));
        const std::string& sa = decoder.lastSentryMessage();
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
    EXPECT_EQ(decoder.lastTextMessage().substr(0, 14), "TX00B,TEXT,0,@");

    coder.buildMessage(VelcorRtcm3Decoder::TEXT_MSG{5, "hello"}, frame);
    EXPECT_TRUE(decoder.decodeVelcor(asText(frame)));
    EXPECT_NE(decoder.lastTextMessage().find(",TEXT,1,{"), std::string::npos);
    EXPECT_NE(decoder.lastTextMessage().find(",\"hello\",N,M,0005},@"), std::string::npos);

    coder.buildMessage(VelcorRtcm3Decoder::TEXT_MSG{5, std::string(120, 'z')}, frame);
    EXPECT_TRUE(decoder.decodeVelcor(asText(frame)));
    EXPECT_NE(decoder.lastTextMessage().find("\"" + std::string(90, 'z') + "\""), std::string::npos);

    FrameBuilder ant(1033);
    ant.put(7, 12).put(6, 8);
    for (char c : std::string("LEIAR1")) ant.put(static_cast<unsigned char>(c), 8);
    ant.put(3, 8).put(2, 8).put('A', 8).put('B', 8).put(0, 8).put(0, 8).put(0, 8);
    EXPECT_TRUE(decoder.decode(asText(ant.frame(), 0)));
    EXPECT_NE(decoder.antennaText().find(",ANT:LEIAR1,SET:3,SER:AB,T,M,0007}"), std::string::npos);
    coder.buildMessage(VelcorRtcm3Decoder::TEXT_MSG{5, "x"}, frame);
    decoder.decodeVelcor(asText(frame));
    EXPECT_NE(decoder.lastTextMessage().find(",TEXT,2,{"), std::string::npos);

    // A descriptor counter above 31 counts as 0: the setup id follows the counter.
    FrameBuilder odd(1033);
    odd.put(7, 12).put(40, 8).put(9, 8).put(0, 8).put(0, 24);
    EXPECT_TRUE(decoder.decode(asText(odd.frame(), 0)));
    EXPECT_NE(decoder.antennaText().find(",ANT:,SET:9,SER:,"), std::string::npos);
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
    EXPECT_FALSE(decoder.decodeVelcor(asText(frame) + "x"));
    // A sentry whose length field is too short for its fields.
    FrameBuilder shortOne(4091);
    shortOne.put(1, 12).put(0x70, 8).put(0, 8).put(1000, 27);
    EXPECT_TRUE(decoder.decodeVelcor(asText(shortOne.frame(), 0)));
    EXPECT_TRUE(collector.messages.empty());
    EXPECT_FALSE(decoder.decode(asText(FrameBuilder(1005).put(0, 140).frame(), 0)));
}

TEST_F(VelcorDecoderTest, WdPublisherPostsTheCarriedText) {
    VelcorRtcm3Decoder decoder(logger);
    FrameBuilder b(4091);
    b.put(3, 12).put(120, 8).put(0, 8).put(2, 8).put('O', 8).put('K', 8);
    EXPECT_FALSE(decoder.decodeVelcor(asText(b.frame(), 0)));
    ASSERT_EQ(collector.messages.size(), 1u);
    EXPECT_EQ(collector.messages[0].first, 272u);
    EXPECT_EQ(collector.messages[0].second.substr(0, 7), "wd004OK");
    EXPECT_EQ(collector.messages[0].second.back(), '\n');

    FrameBuilder empty(4091);
    empty.put(3, 12).put(120, 8).put(0, 8).put(0, 8);
    decoder.decodeVelcor(asText(empty.frame(), 0));
    // A length byte reaching past the frame posts nothing.
    FrameBuilder over(4091);
    over.put(3, 12).put(120, 8).put(0, 8).put(200, 8).put('A', 8);
    decoder.decodeVelcor(asText(over.frame(), 0));
    EXPECT_EQ(collector.messages.size(), 1u);
}
