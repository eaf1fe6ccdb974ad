/*
 * Drives a single external-source channel with a recording delegate behind it. Bytes enter by port
 * and are parsed until nothing is left; the delegate's list of types then shows whether the mode
 * list picked a reader for them. Delegates are connected first, then the port, and each test sets
 * the modes after that.
 */
#include <gtest/gtest.h>

#include <vector>

#include "imusim/SimulatedLiraImu.h"
#include "imuSubsystem/hardware/xmescchannel.h"

namespace {

struct Owner : XMExternalSourcesControllerChannelDelegate, XMImuDelegateApi {
    std::vector<XMEscDataStructType> types;
    unsigned int provideInstantTimestampForEscChannel() override { return 1234; }
    void processDataStructFromExternalSource(void*, XMEscDataStructType type, int) override { types.push_back(type); }
    int count(XMEscDataStructType t) const { return static_cast<int>(std::count(types.begin(), types.end(), t)); }
};

std::vector<std::uint8_t> liraMeasurement() {
    return imusim::SimulatedLiraImu::frame(0x80, std::vector<std::uint8_t>(49, 0));
}

// The owner is declared before the channel that gets pointers to it, so it is destroyed after the
// channel.
struct ChannelRig {
    Owner owner;
    XMExternalSourcesControllerChannel ch;
    ChannelRig() {
        ch.connectDelegates(&owner, &owner, &owner, nullptr, nullptr);
        ch.connectPort(5, 6);
    }
    bool modes(std::vector<unsigned char> m) { return ch.setChannelModes(m.data(), static_cast<unsigned char>(m.size())); }
    // Returns the channel's answer to the bytes, not the parse result: 1 for its own port, 0 for
    // another. Parsing runs in both cases.
    int feed(const std::vector<std::uint8_t>& b, short port = 5) {
        auto copy = b;
        const int r = ch.receiveDataFromPort(copy.data(), static_cast<int>(copy.size()), port, 1);
        while (ch.parseReceivedData(0) == 1) {
        }
        return r;
    }
};

}  // namespace

TEST(XmEscChannel, ModesChooseReaderAndCommandTarget) {
    struct Case {
        std::vector<unsigned char> modes;
        int records;            // IMU records from a LiraImu frame
        std::int32_t typeCode;  // answer to the device-type command
    };
    // Order matters for reading but not for commands: {4, 1} gives one record and {1, 4} none, yet
    // both answer 5.
    const Case cases[] = {
        {{4, 1}, 1, 5},
        {{1, 4}, 0, 5},
        {{64}, 0, kEscResultNoSource},
        {{0}, 0, kEscResultNoSource},
        {{3, 63}, 0, 3},
        {{2}, 0, 2},
    };
    for (const auto& c : cases) {
        ChannelRig r;
        ASSERT_TRUE(r.modes(c.modes));
        // Even mode 0 takes the bytes with 1, so this result says nothing about a record being
        // parsed.
        EXPECT_EQ(r.feed(liraMeasurement()), 1);
        EXPECT_EQ(r.owner.count(EXTERNAL_IMU_RAW_DATA), c.records) << int(c.modes[0]);
        EXPECT_EQ(r.ch.processExternalSourceCommand(ESC_CMD_GET_DEVICE_TYPE, nullptr, 0, 0), c.typeCode)
            << int(c.modes[0]);
    }
    ChannelRig r;
    r.modes({4});
    EXPECT_EQ(r.feed(liraMeasurement(), 7), 0) << "another port's bytes";
    EXPECT_EQ(r.ch.processExternalSourceCommand(static_cast<XMExternalSourceCommandType>(9), nullptr, 0, 0),
              kEscResultNoSource);
}

TEST(XmEscChannel, BindingModesAndStoredForm) {
    ChannelRig r;
    EXPECT_FALSE(r.ch.connectPort(8, 9)) << "already connected";
    EXPECT_EQ(r.ch.getConnectedPortInputID(), 5);
    // Unlike connectPort, this replaces the ports of a channel that is already bound.
    EXPECT_TRUE(r.ch.setChannelPort(8, 9));
    EXPECT_EQ(r.ch.getConnectedPortInputID(), 8);
    EXPECT_FALSE(r.modes({}));
    EXPECT_FALSE(r.modes(std::vector<unsigned char>(21, 0)));
    ASSERT_TRUE(r.modes({63, 64}));
    EXPECT_TRUE(r.ch.binaryMessages().checkIfModeIsSet(64));
    const XMEscChannelConfig stored = r.ch.provideChannelConfig();
    EXPECT_EQ(stored.modesNum, 2);
    ChannelRig copy;
    copy.ch.applyChannelConfig(stored);
    unsigned char modes[20], n = 0;
    ASSERT_TRUE(copy.ch.getChannelModes(modes, &n));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(modes[1], 64);
    EXPECT_EQ(copy.ch.getConnectedPortOutputID(), 9);
    // A default config describes an unbound channel, so applying it disconnects.
    XMEscChannelConfig off;
    copy.ch.applyChannelConfig(off);
    EXPECT_FALSE(copy.ch.channelIsConnectedToPort());
    r.ch.disconnectPort();
    // False does not mean untouched output: the call still writes one mode, 0.
    EXPECT_FALSE(r.ch.getChannelModes(modes, &n));
    EXPECT_EQ(n, 1);
    EXPECT_EQ(modes[0], 0);
}
