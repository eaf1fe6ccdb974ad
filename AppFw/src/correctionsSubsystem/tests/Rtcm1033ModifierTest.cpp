// Rewriting message 1033, the MSM epoch time field and the frame CRC.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Rtcm3TestFrames.h"
#include "correctionsSubsystem/rtcm3/Checksum.h"
#include "correctionsSubsystem/rtcm3/RTCMMessage1033Modifier.h"
#include "correctionsSubsystem/rtcm3/RTCMMsm3Header.h"

namespace {

struct Texts {
    std::string antenna, antennaSerial, type, firmware, serial;
};

// A 1033 frame with the given counters in front of the texts (a counter of -1 means the text's size).
std::string frame1033(const Texts& t, unsigned station = 2003, unsigned setupId = 7, int antennaCounter = -1) {
    FrameBuilder b(1033);
    b.put(station, 12);
    auto text = [&](const std::string& s, int counter) {
        b.put(counter < 0 ? static_cast<std::uint32_t>(s.size()) : static_cast<std::uint32_t>(counter), 8);
        for (unsigned char ch : s) b.put(ch, 8);
    };
    text(t.antenna, antennaCounter);
    b.put(setupId, 8);
    text(t.antennaSerial, -1);
    text(t.type, -1);
    text(t.firmware, -1);
    text(t.serial, -1);
    const auto f = b.frame();
    return {f.begin(), f.end()};
}

unsigned u8(const std::string& f, std::size_t i) { return static_cast<unsigned char>(f[i]); }

void expectFrameChecks(const std::string& f) {
    ASSERT_GE(f.size(), 6u);
    EXPECT_EQ(u8(f, 0), 0xD3u);
    EXPECT_EQ(((u8(f, 1) << 8) | u8(f, 2)), f.size() - 6);
    const unsigned crc = (u8(f, f.size() - 3) << 16) | (u8(f, f.size() - 2) << 8) | u8(f, f.size() - 1);
    EXPECT_EQ(RTCMv3::checksum(f.data(), static_cast<unsigned>(f.size() - 3)), crc);
}

}  // namespace

TEST(Rtcm1033Modifier, RebuildNamesTheNewReceiverAndKeepsTheAntenna) {
    const std::string in = frame1033({"ADVNULLA", "", "SEPT MOSAIC-X5", "4.14.0", "3012345"});
    RTCMMessage1033Modifier m(in);
    ASSERT_TRUE(m.valid());
    EXPECT_EQ(m.getMsgSize(), in.size());
    EXPECT_EQ(m.firmwareVersion(), "4.14.0");

    const std::string out = m.buildZekVersion("ZEK STELLAN_QUOR", "7.1+2508281400", "N/A");
    EXPECT_EQ(out.size(), 8u + 0 + 16 + 14 + 3 + 15);
    EXPECT_EQ(((u8(out, 1) << 8) | u8(out, 2)), 50u);
    expectFrameChecks(out);
    EXPECT_EQ(m.getMsgSize(), out.size());

    RTCMMessage1033Modifier back(out);
    ASSERT_TRUE(back.valid());
    EXPECT_EQ(back.stationId(), 2003u);
    EXPECT_EQ(back.antennaSetupId(), 7u);
    EXPECT_EQ(back.antennaDescriptor(), "ADVNULLA");
    EXPECT_EQ(back.antennaSerialNumber(), "");
    EXPECT_EQ(back.receiverTypeDescriptor(), "ZEK STELLAN_QUOR");
    EXPECT_EQ(back.firmwareVersion(), "7.1+2508281400");
    EXPECT_EQ(back.receiverSerialNumber(), "N/A");
    EXPECT_EQ(back.crc(), m.crc());
    EXPECT_EQ(m.getDebugString(),
              "\nRTCMMessage1033Modifier:\n Antenna Descriptor: ADVNULLA\n Antenna Setup ID: 7"
              "\n Antenna Serial Number: \n Receiver Type Descriptor: ZEK STELLAN_QUOR"
              "\n Receiver Firmware Version: 7.1+2508281400\n Receiver Serial Number: N/A");
}

TEST(Rtcm1033Modifier, EmptyArgumentsKeepAndLongOnesAreCut) {
    const std::string forty(40, 'x');
    RTCMMessage1033Modifier m(frame1033({"ANT", "A1", "RX", "FW 1", "S9"}));
    ASSERT_TRUE(m.valid());
    const std::string out = m.buildZekVersion(forty, "", "");
    expectFrameChecks(out);
    RTCMMessage1033Modifier back(out);
    ASSERT_TRUE(back.valid());
    EXPECT_EQ(back.receiverTypeDescriptor(), std::string(31, 'x'));
    EXPECT_EQ(back.firmwareVersion(), "FW 1");
    EXPECT_EQ(back.receiverSerialNumber(), "S9");
    EXPECT_EQ(back.antennaSerialNumber(), "A1");
}

TEST(Rtcm1033Modifier, CounterAboveTheFormatLimitKeeps31AndParsesOn) {
    const std::string longAntenna(40, 'L');
    RTCMMessage1033Modifier m(frame1033({longAntenna, "SN", "RX", "FW", "S"}));
    ASSERT_TRUE(m.valid());
    EXPECT_EQ(m.antennaDescriptor(), std::string(31, 'L'));
    EXPECT_EQ(m.antennaSerialNumber(), "SN");
    EXPECT_EQ(m.receiverSerialNumber(), "S");
    const std::string out = m.buildZekVersion("T", "V", "N");
    expectFrameChecks(out);
    EXPECT_EQ(u8(out, 6), 31u);
    RTCMMessage1033Modifier back(out);
    ASSERT_TRUE(back.valid());
    EXPECT_EQ(back.antennaDescriptor(), std::string(31, 'L'));
    EXPECT_EQ(back.antennaSerialNumber(), "SN");
}

// Nothing is read or rebuilt from bytes beyond the payload.
TEST(Rtcm1033Modifier, FramesThatRunPastTheirPayloadAreNotRebuilt) {
    const std::string good = frame1033({"ANT", "A1", "RX", "FW", "S9"});
    struct Case {
        const char* what;
        std::string frame;
    };
    std::string shortFrame = good.substr(0, good.size() - 4);
    // Antenna counter 8 swallows the fields behind it, so the rest would have to come from the CRC.
    std::string counterPast = frame1033({"ANT", "", "", "", ""}, 1, 0, 8);
    std::string lastTextPast = good;
    lastTextPast[lastTextPast.size() - 6] = 5;  // serial counter 5 with two bytes left in the payload
    const std::vector<Case> cases = {
        {"empty", ""},
        {"header only", good.substr(0, 5)},
        {"shorter than its length field", shortFrame},
        {"descriptor counter past the payload", counterPast},
        {"serial counter past the payload", lastTextPast},
        {"payload ends inside the station id", std::string("\xD3\x00\x02\x40\x90\x00\x00\x00", 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RTCMMessage1033Modifier m(c.frame);
        EXPECT_FALSE(m.valid());
        EXPECT_EQ(m.buildZekVersion("T", "V", "N"), "");
    }
}

TEST(RtcmMsm3Header, ReadsTheEpochTimeFieldAndZeroForShortFrames) {
    FrameBuilder b(1073);
    b.put(25, 12).put(345'600'000u, 30).put(0, 1).put(0, 7);
    const auto f = b.frame();
    const std::string frame(f.begin(), f.end());
    EXPECT_EQ(RTCMMsm3Header(frame).epochTime, 345'600'000u);
    EXPECT_EQ(RTCMMsm3Header(frame.substr(0, 10)).epochTime, 345'600'000u);
    EXPECT_EQ(RTCMMsm3Header(frame.substr(0, 9)).epochTime, 0u);
    EXPECT_EQ(RTCMMsm3Header("").epochTime, 0u);

    FrameBuilder all(1083);
    all.put(4095, 12).put(0x3FFFFFFFu, 30);
    const auto g = all.frame();
    EXPECT_EQ(RTCMMsm3Header(std::string(g.begin(), g.end())).epochTime, 0x3FFFFFFFu);
}

TEST(Rtcm3Checksum, EmptyRangeIsZeroAndFramesCheck) {
    EXPECT_EQ(RTCMv3::checksum("", 0), 0u);
    // The 1005 worked example of the standard ends in its CRC.
    const unsigned char example[] = {0xD3, 0x00, 0x13, 0x3E, 0xD7, 0xD3, 0x02, 0x02, 0x98, 0x0E, 0xDE, 0xEF, 0x34,
                                     0xB4, 0xBD, 0x62, 0xAC, 0x09, 0x41, 0x98, 0x6F, 0x33, 0x36, 0x0B, 0x98};
    EXPECT_EQ(RTCMv3::checksum(example, 22), (0x36u << 16) | (0x0Bu << 8) | 0x98u);
}
