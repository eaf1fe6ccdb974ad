/*
 * Checks how the decoder treats proprietary 4091 frames: one subtype carries a whole RTCM frame
 * that is decoded in its turn, another a table of phase centre values. The first two tests go
 * through a harness and look at what the client receives. The last one feeds a kernel through a
 * NAV_Decoder and then calls single body readers on the frame just fed.
 */
#include <gtest/gtest.h>

#include <vector>

#include "RecordingRtcm3Client.h"
#include "Rtcm3TestFrames.h"

namespace {

// The subtype is sent low byte first, so the defaults give 0x006F = 111. The message number,
// station 321 and subtype fill 40 bits, which puts the inner frame on a byte boundary.
std::vector<unsigned char> nestrel(const std::vector<unsigned char>& inner, unsigned lowByte = 0x6f,
                                   unsigned highByte = 0x00) {
    FrameBuilder b(4091);
    b.put(321, 12).put(lowByte, 8).put(highByte, 8);
    for (unsigned char c : inner) b.put(c, 8);
    return b.frame();
}

std::vector<unsigned char> clockFrame() {
    FrameBuilder b(1058);
    b.put(500, 20).put(0, 4).put(0, 1).put(0, 4).put(0, 16).put(0, 4).put(1, 6);
    b.put(9, 6).putSigned(30, 22).putSigned(0, 21).putSigned(0, 27);
    return b.frame();
}

// Reaches the reader for the body reads of 4091 frames.
class ExposedKernel : public RTCM3_Decoder {
  public:
    using RTCM3_Decoder::RTCM3_Decoder;
    // Bit 0 is the first bit behind the 12-bit message number. A frame must have been fed before.
    void readFromBody(int skipBits) {
        startReader();
        for (int i = 0; i < skipBits; ++i) _reader.read_u(1);
    }
};

}  // namespace

TEST(Rtcm3Velcor, NestrelFrameIsDecodedLikeTheFrameItCarries) {
    Rtcm3Harness h;
    h.feed(nestrel(clockFrame()));
    ASSERT_EQ(h.client.clocks.size(), 1u);
    EXPECT_EQ(h.client.clocks[0].rec.sat[0].sat, 9);
    EXPECT_NEAR(h.client.clocks[0].rec.sat[0].c0, 0.003, 1e-12);
    // The inner frame's status, then the outer step's, both describing the inner frame.
    ASSERT_EQ(h.client.statuses.size(), 2u);
    EXPECT_EQ(h.client.statuses[0].messageType, 1058);
    EXPECT_EQ(h.client.statuses[0].refId, 57);

    const auto station = FrameBuilder(1005).put(2003, 12).put(0, 140).frame();
    h.feed(nestrel(station));
    EXPECT_EQ(h.client.statuses.back().messageType, 1005);
    EXPECT_EQ(h.client.statuses.back().refId, 2003);
}

TEST(Rtcm3Velcor, OtherSubtypesAndDamagedInnerFramesAreIgnored) {
    Rtcm3Harness h;
    h.feed(nestrel(clockFrame(), 0x00, 0x6f));  // subtype 28416
    auto notPreamble = clockFrame();
    // Damages the inner preamble alone; nestrel() computes the outer CRC afterwards, so the outer
    // frame stays valid.
    notPreamble[0] = 0xD2;
    h.feed(nestrel(notPreamble));
    EXPECT_EQ(h.client.statuses.back().refId, 321);
    EXPECT_EQ(h.client.statuses.back().messageType, 4091);
    auto badCrc = clockFrame();
    badCrc[7] ^= 1;
    h.feed(nestrel(badCrc));
    // An inner frame that claims more than the outer payload holds.
    auto cut = clockFrame();
    // Removes the CRC and one payload byte while the inner length field keeps its old value.
    cut.erase(cut.end() - 4, cut.end());
    h.feed(nestrel(cut));
    EXPECT_TRUE(h.client.clocks.empty());
    // One status for each of the four outer frames, and none from an inner one.
    EXPECT_EQ(h.client.statuses.size(), 4u);
    EXPECT_EQ(h.kernel.decodeErrors(), 2u);
}

TEST(Rtcm3Velcor, CoordinateAndPhaseCentreTables) {
    RecordingRtcm3Client client;
    ExposedKernel k(nullptr, &client);
    NAV_Decoder front;
    front.setDecoder(&k, RCV_PORT_DEFAULT);
    auto feed = [&](const std::vector<unsigned char>& f) { front.putData(f.data(), static_cast<int>(f.size())); };

    feed(FrameBuilder(1005).put(1, 2).put(1, 32).put(2, 6).frame());
    k.readFromBody(0);
    char flags = 0;
    // The coordinate is 38 bits wide: the upper 32 hold 1 and the lower 6 hold 2, so 1 * 64 + 2 =
    // 66 steps of 0.0001. The two bits before it come back as flags.
    EXPECT_NEAR(k.decodeCoord(flags), 0.0066, 1e-12);
    EXPECT_EQ(flags, 1);

    auto pcv = [&](unsigned range, unsigned step) {
        FrameBuilder b(4091);
        b.put(1, 12).put(200, 8).put(0, 8).put(1, 8).put(2, 3).put(1, 3).put(11, 7).put(range, 7).put(step, 4);
        for (int i = 0; i < 19; ++i) b.putSigned(i - 5, 8);
        feed(b.frame());
        // Skips the station (12 bits) and the two subtype bytes (16 bits).
        k.readFromBody(28);
        return k.decode_VelcorPcv();
    };
    // The number of values is range / step + 1. 34 / 2 + 1 = 18 is accepted and ends at index 17
    // with 17 - 5 = 12; 36 / 2 + 1 = 19 is refused although the frame carries 19 values, and so is
    // a step of 0.
    EXPECT_EQ(pcv(34, 2), 1);
    ASSERT_EQ(client.pcvs.size(), 1u);
    EXPECT_EQ(client.pcvs[0].system, 3);
    EXPECT_EQ(client.pcvs[0].satellite, 11);
    EXPECT_EQ(client.pcvs[0].values[0], -5);
    EXPECT_EQ(client.pcvs[0].values[17], 12);
    EXPECT_EQ(pcv(36, 2), 0);
    EXPECT_EQ(pcv(10, 0), 0);
    EXPECT_EQ(client.pcvs.size(), 1u);
}

