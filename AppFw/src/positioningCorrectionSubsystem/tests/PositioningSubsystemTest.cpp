#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Poco/Util/Application.h>

#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"
#include "sbf/Sbf.h"

namespace positioning_subsystem_test {

// Week and ms of week of a GPS time the data-link record is asked at, 3 s after `received`.
TEST(PositioningSubsystem, Rtcm3DataLinkFollowsItsPortAndCountsMessages) {
    struct Case {
        const char* name;
        ConnectionPORTS port;
        int messages;
        std::size_t records;
    } cases[] = {
        {"no port", PORT_NONE, 3, 0},
        {"port, nothing received", static_cast<ConnectionPORTS>(3), 0, 0},
        {"port with messages", static_cast<ConnectionPORTS>(3), 4, 1},
    };
    for (const Case& c : cases) {
        PositioningCorrectionSubsystem pc;
        pc.updateRtcm3DecoderPort(c.port);
        for (int i = 0; i < c.messages; ++i)
            pc.rtcm3MessageReceived();
        const std::vector<DataLink> links = pc.getDataLinks(0xFFFFFFFFu / 2, 4000);
        ASSERT_EQ(links.size(), c.records) << c.name;
        if (links.empty())
            continue;
        EXPECT_EQ(links[0].port, c.port);
        EXPECT_EQ(links[0].kind, 'T');
        EXPECT_EQ(links[0].received, c.messages);
        // Nothing decoded by an engine that was never started.
        EXPECT_EQ(links[0].decoded, 0);
    }
}

TEST(PositioningSubsystem, SwitchingThePortOffAndOnStartsTheCountsAgain) {
    PositioningCorrectionSubsystem pc;
    pc.updateRtcm3DecoderPort(static_cast<ConnectionPORTS>(2));
    pc.rtcm3MessageReceived();
    pc.rtcm3MessageReceived();
    pc.updateRtcm3DecoderPort(PORT_NONE);
    pc.rtcm3MessageReceived();
    EXPECT_TRUE(pc.getDataLinks(0, 0).empty());
    pc.updateRtcm3DecoderPort(static_cast<ConnectionPORTS>(2));
    pc.rtcm3MessageReceived();
    ASSERT_EQ(pc.getDataLinks(0, 0).size(), 1u);
    EXPECT_EQ(pc.getDataLinks(0, 0)[0].received, 1);
}

TEST(PositioningSubsystem, AnIdleSubsystemRefusesShortFramesAndReplacesNothing) {
    PositioningCorrectionSubsystem pc;
    const unsigned char shortFrame[] = {0xD3, 0x00, 0x00, 0x47};
    pc.decodeRtcm3(shortFrame, sizeof shortFrame);
    EXPECT_EQ(pc.rtcm3Frames(), 0u);
    const unsigned char frame[] = {0xD3, 0x00, 0x02, 0x3E, 0xD0, 0x00, 0x00, 0x00};
    pc.decodeRtcm3(frame, sizeof frame);
    EXPECT_EQ(pc.rtcm3Frames(), 1u);
    EXPECT_EQ(pc.rtcm3Decoded(), 0u);

    sbf::BlockWriter w(sbf::block::PVTCartesian, 2, 1000, 2300);
    w.reserve(96);
    SbfNotification::Ptr block(
        new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(w.finish()), Poco::Timestamp(), 0));
    pc.setReplaceRTKmode(true);
    pc.processForRover(block.get());
    EXPECT_TRUE(pc.replaceToRoverSolution(block.get()).isNull());
    EXPECT_TRUE(pc.unpackEncryptedRTCM("\xD3\x00\x08\x00\x00\x00\x68\x00\x14\x01\x00\x00\x00\x00").empty());
}

}  // namespace positioning_subsystem_test
