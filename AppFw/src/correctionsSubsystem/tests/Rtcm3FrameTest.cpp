#include <gtest/gtest.h>

#include "RecordingRtcm3Client.h"
#include "Rtcm3TestFrames.h"

TEST(Rtcm3Frame, HeaderFieldsFromTheFirstPreamble) {
    RecordingRtcm3Client client;
    RTCM3_Decoder k(nullptr, &client);
    const unsigned char bytes[] = {0x00, 0xD3, 0x00, 0x13, 0x3E, 0xD7, 0xA0, 0x00};
    k.putData(bytes, sizeof bytes, RCV_PORT_DEFAULT);
    EXPECT_EQ(k.stateSynchro(), NAV_Decoder_Kernel::COLLECTING);
    EXPECT_EQ(k.payloadLength(), 19);
    EXPECT_EQ(k.messageNumber(), 1005);
    EXPECT_EQ(k.frameLength(), 25);
    EXPECT_EQ(k.stateCollecting(), NAV_Decoder_Kernel::WAIT_INPUT);
}

TEST(Rtcm3Frame, FiveBytesOrFewerWait) {
    RTCM3_Decoder k(nullptr, nullptr);
    const unsigned char bytes[] = {0xD3, 0x00, 0x13, 0x3E, 0xD7};
    k.putData(bytes, 5, RCV_PORT_DEFAULT);
    EXPECT_EQ(k.stateSynchro(), NAV_Decoder_Kernel::WAIT_INPUT);
    EXPECT_EQ(k.getDataSize(), RTCM3_Decoder::kRingSize - 5);
}

TEST(Rtcm3Frame, OnlyPreamblesCostOneBytePerCrcFailure) {
    Rtcm3Harness h;
    h.feed(std::vector<unsigned char>(3000, 0xD3));
    // Every candidate whose whole frame (979 + 6 bytes) is in hand fails its CRC.
    const int candidates = 3000 - (0x3D3 + 6) + 1;
    EXPECT_TRUE(h.client.statuses.empty());
    EXPECT_GT(candidates, 0);
    // A good frame, then bytes without preambles so that the last false candidates can complete.
    h.feed(FrameBuilder(1005).put(0, 140).frame());
    h.feed(std::vector<unsigned char>(1000, 0x00));
    ASSERT_EQ(h.client.statuses.size(), 1u);
    EXPECT_EQ(h.client.statuses[0].crcErrors, 3000);
    EXPECT_LT(h.client.statuses[0].quality, 10.0f);
}

TEST(Rtcm3Frame, LongFrameSplitOverManyCallsAndGarbage) {
    Rtcm3Harness h;
    FrameBuilder b(4094);
    for (int i = 0; i < 1023 * 8 - 12; i += 32) {
        b.put(0xA5A5A5A5u, std::min(32, 1023 * 8 - 12 - i));
    }
    const auto frame = b.frame();
    ASSERT_EQ(frame.size(), 1029u);
    std::vector<unsigned char> stream = {0x01, 0xD3, 0x02};
    stream.insert(stream.end(), frame.begin(), frame.end());
    for (std::size_t i = 0; i < stream.size(); i += 100) {
        EXPECT_TRUE(h.client.statuses.empty());
        h.front.putData(stream.data() + i, static_cast<int>(std::min<std::size_t>(100, stream.size() - i)));
    }
    ASSERT_EQ(h.client.statuses.size(), 1u);
    EXPECT_EQ(h.client.statuses[0].messageType, 4094);
    EXPECT_EQ(h.client.statuses[0].length, 1023);
    EXPECT_EQ(h.client.statuses[0].frameCount, 1);
}

TEST(Rtcm3Frame, CountersWrapAndQualityAfterReset) {
    Rtcm3Harness h;
    const auto frame = FrameBuilder(1005).put(0, 140).frame();
    std::vector<unsigned char> many;
    for (int i = 0; i < 10000; ++i) {
        many.insert(many.end(), frame.begin(), frame.end());
    }
    h.feed(many);
    ASSERT_EQ(h.client.statuses.size(), 10000u);
    EXPECT_EQ(h.client.statuses[9998].frameCount, 9999);
    EXPECT_EQ(h.client.statuses[9999].frameCount, 1);
    EXPECT_FLOAT_EQ(h.client.statuses.back().quality, 100.0f);

    h.front.reset();
    EXPECT_EQ(h.client.resets, 1);
    EXPECT_EQ(h.kernel.quality(), 0.0f);
    h.feed(frame);
    EXPECT_FLOAT_EQ(h.client.statuses.back().quality, 100.0f);
    EXPECT_EQ(h.client.statuses.back().frameCount, 1);
}

TEST(Rtcm3Frame, DamagedFrameIsDroppedAndTheNextFound) {
    Rtcm3Harness h;
    auto bad = FrameBuilder(1005).put(0x12345, 140).frame();
    bad[10] ^= 0x40;
    auto good = FrameBuilder(1006).put(7, 156).frame();
    std::vector<unsigned char> stream = bad;
    stream.insert(stream.end(), good.begin(), good.end());
    h.feed(stream);
    ASSERT_EQ(h.client.statuses.size(), 1u);
    EXPECT_EQ(h.client.statuses[0].messageType, 1006);
    EXPECT_EQ(h.client.statuses[0].crcErrors, 1);
    // One bad and two good samples after the start-up sample: (1 + 0 + 1) / 3.
    EXPECT_NEAR(h.client.statuses[0].quality, 200.0f / 3, 1e-3);
}

TEST(Rtcm3Frame, TestModeCountsButDecodesNothing) {
    Rtcm3Harness h;
    h.kernel.setTestMode(true);
    FrameBuilder b(1058);
    b.put(100, 20).put(0, 4).put(0, 1).put(0, 4).put(0, 16).put(0, 4).put(1, 6).put(3, 6).putSigned(5, 22).put(0, 48);
    h.feed(b.frame());
    EXPECT_EQ(h.client.statuses.size(), 1u);
    EXPECT_EQ(h.client.ssrReports(), 0u);
}
