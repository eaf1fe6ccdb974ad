/*
 * Compares the frames the coder builds for text and sentry messages with fixed bytes, CRC
 * included. Further cases show how values too large for their field are cut. One coder and one
 * output vector serve several messages in turn, so leftovers from an earlier message would show up
 * too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "correctionsSubsystem/rtcm3/Rtcm3Coder.h"

namespace {
std::vector<std::uint8_t> hex(std::initializer_list<int> bytes) {
    std::vector<std::uint8_t> out;
    for (int b : bytes) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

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

TEST(Rtcm3Coder, TextFramesKnownAnswers) {
    Rtcm3Coder coder;
    std::vector<std::uint8_t> out;
    coder.buildMessage(VelcorRtcm3Decoder::TEXT_MSG{0, ""}, out);
    EXPECT_EQ(out, hex({0xd3, 0x00, 0x06, 0xff, 0xb0, 0x00, 0x64, 0x00, 0x00, 0xc2, 0x3c, 0xb8}));
    coder.buildMessage(VelcorRtcm3Decoder::TEXT_MSG{1, "abc"}, out);
    EXPECT_EQ(out, hex({0xd3, 0x00, 0x09, 0xff, 0xb0, 0x01, 0x64, 0x00, 0x03, 0x61, 0x62, 0x63, 0x54, 0x3d, 0x0a}));
    coder.buildMessage(VelcorRtcm3Decoder::TEXT_MSG{1, std::string(300, 'x')}, out);
    // The text is cut to 255 characters, the most its one-byte count can hold. The payload is 6 +
    // 255 = 261 bytes, and the 3-byte header and 3-byte CRC make 267.
    ASSERT_EQ(out.size(), 267u);
    EXPECT_EQ(out[8], 255);
    EXPECT_EQ(((out[1] & 3) << 8) | out[2], 261);
}

TEST(Rtcm3Coder, SentryFrameKnownAnswerAndFieldCuts) {
    Rtcm3Coder coder;
    std::vector<std::uint8_t> out;
    coder.buildMessage(exampleSentry(), out);
    // Fields are packed without byte alignment: the -1 of lRy is 24 one bits, from the last bit of
    // 0x03 through 0xff 0xff to the seventh bit of 0xfe.
    EXPECT_EQ(out, hex({0xd3, 0x00, 0x17, 0xff, 0xb0, 0x01, 0x70, 0x00, 0x00, 0x00, 0x7d, 0x04, 0x00, 0x00, 0x03,
                        0xff, 0xff, 0xfe, 0x00, 0x00, 0x00, 0x02, 0x80, 0x0e, 0x00, 0x48, 0x74, 0x98, 0x48}));
    // A fresh coder gives the same frame: the buffer is cleared at every start.
    Rtcm3Coder fresh;
    std::vector<std::uint8_t> again;
    fresh.buildMessage(exampleSentry(), again);
    EXPECT_EQ(out, again);

    auto wide = exampleSentry();
    // The epoch field has 27 bits, so bit 27 is lost and 5 remains.
    wide.lEpochTime = (1u << 27) + 5;
    auto narrow = exampleSentry();
    narrow.lEpochTime = 5;
    std::vector<std::uint8_t> a, b;
    coder.buildMessage(wide, a);
    coder.buildMessage(narrow, b);
    EXPECT_EQ(a, b);
}
