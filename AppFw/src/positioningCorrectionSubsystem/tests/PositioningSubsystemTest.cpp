/*
 * Drives PositioningCorrectionSubsystem through its RTCM3 entry points and checks what it reports
 * back. A port is chosen, messages are counted and frames decoded, and getDataLinks sums this up
 * in a record with port, station and counts. Only the station test loads a configuration and calls
 * initialize; the others use the object as constructed, which shows what it does while idle.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <Poco/Util/Application.h>

#include "correctionsSubsystem/tests/Rtcm3TestFrames.h"
#include "positioningCorrectionSubsystem/PositioningCorrectionSubsystem.h"
#include "positioningCorrectionSubsystem/tests/BaseDataChain.h"
#include "positioningCorrectionSubsystem/tests/TestConfigStore.h"
#include "sbf/Sbf.h"

namespace positioning_subsystem_test {

// Week and ms of week of a GPS time the data-link record is asked at, 3 s after `received`.
TEST(PositioningSubsystem, Rtcm3DataLinkFollowsItsPortAndCountsMessages) {
    // A record needs both a port and a message: three messages without a port give none, and
    // neither does port 3 with no message. Four messages on port 3 give one record with 4
    // received.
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
        // A new object per case, so no count carries over.
        PositioningCorrectionSubsystem pc;
        pc.updateRtcm3DecoderPort(c.port);
        for (int i = 0; i < c.messages; ++i)
            pc.rtcm3MessageReceived();
        const std::vector<DataLink> links = pc.getDataLinks(0xFFFFFFFFu / 2, 4000);
        // Stops here on a wrong size, since links[0] is read below.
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
    // Arrives while the port is off and must not count later.
    pc.rtcm3MessageReceived();
    EXPECT_TRUE(pc.getDataLinks(0, 0).empty());
    pc.updateRtcm3DecoderPort(static_cast<ConnectionPORTS>(2));
    pc.rtcm3MessageReceived();
    ASSERT_EQ(pc.getDataLinks(0, 0).size(), 1u);
    // Four messages were reported in all, but neither the two before the switch nor the one while
    // off may show, which leaves 1.
    EXPECT_EQ(pc.getDataLinks(0, 0)[0].received, 1);
}

// The base class has a protected destructor, so a local application object needs a derived class.
class StationApp : public Poco::Util::Application {};

// Only frames that carry a reference station id name the data link's station: the 12 bits behind
// the number of an ephemeris or an SSR message are a satellite or a time.
TEST(PositioningSubsystem, OnlyFramesWithAStationIdSetTheDataLinksStation) {
    // Loaded before initialize, so that the subsystem starts with these settings.
    testconfig::load("dlstation",
                     "<config><par><pos><msint>1000</msint><rtk><internal>off</internal></rtk>"
                     "</pos></par></config>");
    Poco::AutoPtr<PositioningCorrectionSubsystem> pc(new PositioningCorrectionSubsystem);
    BaseDataChain::NoAntennas module;
    pc->setModuleInterface(&module);
    StationApp app;
    pc->initialize(app);
    pc->updateRtcm3DecoderPort(static_cast<ConnectionPORTS>(3));
    // Lays out a full 1005 message: 12 bits of number, 12 of station and 128 of further fields
    // make 152 bits, or 19 bytes.
    auto arp = [](unsigned station) {
        FrameBuilder b(1005);
        b.put(station, 12).put(0, 6).put(1, 1).put(0, 3).put(0, 38).put(0, 2).put(0, 38).put(0, 2).put(0, 38);
        return b.frame();
    };
    // Same length as the message: number, then fields whose first 12 bits read as 0216, 1236, 2183.
    auto other = [](int number, unsigned first12, int bits) {
        FrameBuilder b(number);
        b.put(first12, 12);
        // Fills up with zeros in pieces of at most 16 bits. For 1058 with 67 bits, 43 are left
        // after the first 24, written as 16, 16 and 11.
        for (int left = bits - 24; left > 0; left -= 16)
            b.put(0, left < 16 ? left : 16);
        return b.frame();
    };
    // The order matters, as all cases share one subsystem. The first sets 1234, the next five must
    // leave it although their own 12 bits differ from it, and the last shows that another 1005
    // still changes it.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> frame;
        std::uint16_t station;
    } cases[] = {
        {"1005 of 1234", arp(1234), 1234},
        {"GPS ephemeris 1019", other(1019, 216, 488), 1234},
        {"GLONASS ephemeris 1020", other(1020, 1236, 360), 1234},
        {"BeiDou ephemeris 1042", other(1042, 2183, 511), 1234},
        {"Galileo ephemeris 1046", other(1046, 216, 504), 1234},
        {"GPS SSR clock 1058", other(1058, 1236, 67), 1234},
        {"1005 of 77", arp(77), 77},
    };
    for (const Case& c : cases) {
        // Without a counted message there would be no record to look at.
        pc->rtcm3MessageReceived();
        pc->decodeRtcm3(c.frame.data(), c.frame.size());
        const std::vector<DataLink> links = pc->getDataLinks(0, 0);
        ASSERT_EQ(links.size(), 1u) << c.name;
        EXPECT_EQ(links[0].station, c.station) << c.name;
    }
    // The two 1005 frames must decode; the zero-filled messages are not required to.
    EXPECT_GE(pc->rtcm3Decoded(), 2u);
    // module and app are declared after pc and so are destroyed before it; this call runs while
    // both still exist.
    pc->uninitialize();
}

TEST(PositioningSubsystem, AnIdleSubsystemRefusesShortFramesAndReplacesNothing) {
    PositioningCorrectionSubsystem pc;
    // Four bytes are less than the smallest RTCM3 frame, 3 of header and 3 of CRC, so it is not
    // even counted.
    const unsigned char shortFrame[] = {0xD3, 0x00, 0x00, 0x47};
    pc.decodeRtcm3(shortFrame, sizeof shortFrame);
    EXPECT_EQ(pc.rtcm3Frames(), 0u);
    // The length fits: 3 header bytes, 2 of payload and 3 of CRC. The payload starts with 0x3ED,
    // message 1005. It counts as a frame but not as decoded.
    const unsigned char frame[] = {0xD3, 0x00, 0x02, 0x3E, 0xD0, 0x00, 0x00, 0x00};
    pc.decodeRtcm3(frame, sizeof frame);
    EXPECT_EQ(pc.rtcm3Frames(), 1u);
    EXPECT_EQ(pc.rtcm3Decoded(), 0u);

    sbf::BlockWriter w(sbf::block::PVTCartesian, 2, 1000, 2300);
    w.reserve(96);
    SbfNotification::Ptr block(
        new SbfNotification(std::make_shared<std::vector<std::uint8_t>>(w.finish()), Poco::Timestamp(), 0));
    // Replacing is switched on, so the null result below does not come from the mode being off.
    pc.setReplaceRTKmode(true);
    pc.processForRover(block.get());
    EXPECT_TRUE(pc.replaceToRoverSolution(block.get()).isNull());
    EXPECT_TRUE(pc.unpackEncryptedRTCM("\xD3\x00\x08\x00\x00\x00\x68\x00\x14\x01\x00\x00\x00\x00").empty());
}

}  // namespace positioning_subsystem_test
