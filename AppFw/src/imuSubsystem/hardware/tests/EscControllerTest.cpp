/*
 * Runs whole controllers from port binding to stored records. A port is bound to a channel, gets
 * its modes, and its bytes are then received and parsed into storage kept per data type, from
 * which the tests read. That order is required: a port without a channel refuses modes, and a
 * channel left in mode 0 has no source. Every test makes its own controllers, so bindings and
 * counters do not carry over.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imusim/SimulatedLiraImu.h"
#include "imuSubsystem/hardware/xmbinarymessages.h"
#include "imuSubsystem/hardware/xmescontroller.h"

namespace {

std::unique_ptr<XMExternalSourcesController> fresh() { return std::make_unique<XMExternalSourcesController>(); }

bool setModes(XMExternalSourcesController& c, short port, std::vector<unsigned char> modes) {
    return c.setModesToPort(port, modes.data(), static_cast<unsigned char>(modes.size()));
}

}  // namespace

TEST(XmEscController, LiraImuChannelFillsTheFifos) {
    auto c = fresh();
    // Output -1 is not held as a taken port: ModeListRules binds two channels with it.
    ASSERT_TRUE(c->establishPortConnection(5, -1));
    ASSERT_TRUE(setModes(*c, 5, {4}));
    imusim::SimulatedLiraImu board;
    // The start frame goes straight to the board, so the controller is tested here on its
    // receiving side alone.
    auto start = imusim::SimulatedLiraImu::frame(0x05, {0x80});
    board.receive(start.data(), start.size());
    board.advanceTo(200);
    auto bytes = board.takeOutput();
    // The port delivers in pieces of 100 bytes.
    for (std::size_t at = 0; at < bytes.size(); at += 100) {
        // The last piece may be shorter. Measurement frames are 59 bytes long, so they straddle
        // the pieces, and the parser has to keep an unfinished frame until the next piece arrives.
        const int n = static_cast<int>(std::min<std::size_t>(100, bytes.size() - at));
        c->receiveDataFromPort(bytes.data() + at, n, 5, static_cast<unsigned>(at));
        // One counter for each data type, 0 to 14.
        int counts[15];
        while (c->parseReceivedDataWithGettingParsedDataNum(counts, 0) == 1) {
        }
    }
    EXPECT_EQ(c->getDataNum(EXTERNAL_IMU_RAW_DATA), 20);
    EXPECT_EQ(c->getDataNum(EXTERNAL_INCLINOMETER_RAW_DATA), 20);
    // Each of the 20 measurements logs a 62-byte IMU record and a 38-byte inclinometer record,
    // 2000 bytes together.
    EXPECT_EQ(c->getDataNum(LOG_DATA), 20 * (62 + 38));
    EXPECT_EQ(c->getTotalParsedDataCounterForType(EXTERNAL_IMU_RAW_DATA), 20);
    sExternalImuRawData r;
    ASSERT_TRUE(c->getData(&r, EXTERNAL_IMU_RAW_DATA, 0));
    EXPECT_EQ(r.sourceTimeTag, 10u);
    // A sample covers 10 ms, so a board at rest gains g * 0.01 = 0.0980665 m/s along Z.
    EXPECT_NEAR(r.dv[2], 9.80665 * 0.01, 1e-7);
    // Large enough for any log: it is emptied on reaching 4095 bytes.
    std::vector<unsigned char> log(4095);
    EXPECT_EQ(c->getLogData(log.data()), 2000);
    EXPECT_EQ(log[0] | (log[1] << 8), 0x0201);
}

TEST(XmEscController, FifosOverwriteTheOldestAndStorageNeedsItsSize) {
    auto c = fresh();
    c->establishPortConnection(5, -1);
    setModes(*c, 5, {63});
    // Sends one message of 5 header bytes and a 62-byte body, then parses once. Records differ in
    // their source time alone, which later tells which of them were kept.
    auto feedImu = [&](std::uint32_t sourceTime) {
        sExternalImuRawData r;
        r.sourceTimeTag = sourceTime;
        unsigned char body[62];
        xmFormImuRawDataLogMessage(r, 0, body);
        std::string f = "ES03E" + std::string(reinterpret_cast<char*>(body), 62);
        c->receiveDataFromPort(f.data(), static_cast<int>(f.size()), 5, 0);
        c->parseReceivedData(0);
    };
    for (std::uint32_t i = 0; i < 31; ++i) {
        feedImu(i);
    }
    // Tags 0 to 30 went in and the FIFO holds 30, so tag 0 is gone and index 0 now gives tag 1.
    // The log has its own limit and still holds all 31 records.
    EXPECT_EQ(c->getDataNum(EXTERNAL_IMU_RAW_DATA), 30);
    sExternalImuRawData r;
    ASSERT_TRUE(c->getData(&r, EXTERNAL_IMU_RAW_DATA, 0));
    EXPECT_EQ(r.sourceTimeTag, 1u) << "the first record was overwritten";
    EXPECT_EQ(c->getDataNum(LOG_DATA), 31 * 62);
    for (int i = 31; i < 66; ++i) {
        feedImu(static_cast<std::uint32_t>(i));
    }
    EXPECT_EQ(c->getDataNum(LOG_DATA), 66 * 62);
    // 66 records fill 4092 bytes; 62 more would make 4154. The log does not drop its oldest part
    // as the FIFO does: everything goes, the new record included.
    feedImu(66);
    EXPECT_EQ(c->getDataNum(LOG_DATA), 0) << "reaching 4095 bytes empties the log";

    // A storage read through a LiraImu channel.
    auto d = fresh();
    d->establishPortConnection(5, -1);
    setModes(*d, 5, {4});
    XMEscDataStorageReadRequest read{0, 10};
    // Acceptance says nothing about the data, which arrives later in the 0x46 frame.
    ASSERT_EQ(d->processExternalSourceCommand(ESC_CMD_DATA_STORAGE_READ, &read, 8, 0), kEscResultAccepted);
    d->processRealTimeTick(10);
    auto answer = imusim::SimulatedLiraImu::frame(0x46, std::vector<std::uint8_t>(10, 0xAB));
    d->receiveDataFromPort(answer.data(), static_cast<int>(answer.size()), 5, 0);
    d->parseReceivedData(0);
    ASSERT_EQ(d->getDataNum(IMU_DATA_STORAGE), 10);
    unsigned char block[1024];
    // For the storage block the last argument is a byte count that must match exactly. A refused
    // read leaves the block in place, so the read of 10 still succeeds; that one consumes it, and
    // a repeat fails.
    EXPECT_FALSE(d->getData(block, IMU_DATA_STORAGE, 9));
    EXPECT_FALSE(d->getData(block, IMU_DATA_STORAGE, 11));
    EXPECT_TRUE(d->getData(block, IMU_DATA_STORAGE, 10));
    EXPECT_EQ(block[9], 0xAB);
    EXPECT_FALSE(d->getData(block, IMU_DATA_STORAGE, 10));
}

TEST(XmEscController, PortBindingRules) {
    auto c = fresh();
    EXPECT_TRUE(c->establishPortConnection(5, -1));
    EXPECT_FALSE(c->establishPortConnection(5, 7)) << "input 5 is linked with channel 0";
    EXPECT_TRUE(c->establishPortConnection(6, 7));
    EXPECT_FALSE(c->establishPortConnection(10, 7)) << "output 7 is linked";
    EXPECT_TRUE(c->establishPortConnection(8, 9));
    // Three bindings fill the controller. The two refused ones above took no channel, or 8 and 9
    // would not have fitted.
    EXPECT_FALSE(c->establishPortConnection(11, 12)) << "no free channel";
    EXPECT_EQ(c->getFreeNumOfChannels(), 0);
    // The input port alone identifies the connection to break.
    c->breakPortConnection(8);
    // Left uninitialised, so the -1 entries checked below must have been written by the call,
    // which fills all ten places.
    short ids[10];
    unsigned char n = 0;
    c->getConnectedPortsList(ids, &n);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(ids[0], 5);
    EXPECT_EQ(ids[1], 6);
    for (int i = 2; i < 10; ++i) {
        EXPECT_EQ(ids[i], -1);
    }
}

TEST(XmEscController, ModeListRules) {
    struct Case {
        short port;
        std::vector<unsigned char> modes;
        bool ok;
    };
    auto c = fresh();
    c->establishPortConnection(5, -1);
    c->establishPortConnection(6, -1);
    // The rows share one controller and depend on their order. Port 5 holding {63, 64} is what
    // makes {4} and {64} fail on port 6; setting mode 0 on both ports releases those modes, and
    // {4} on port 5 then passes.
    const Case cases[] = {
        {5, {3, 63}, false},       // predefined IMU with binary
        {5, {3, 4}, false},        // two predefined IMUs
        {5, {0, 64}, false},       // none with others
        {5, {64, 64}, false},      // twice
        {5, {}, false},            // empty
        {7, {64}, false},          // no such port
        {5, {63, 64}, true},
        {6, {4}, false},           // 63 holds the IMU on channel 0
        {6, {64}, false},          // already set on channel 0
        {6, {66}, true},
        {6, {0}, true},
        {5, {0}, true},            // mode 0 on several channels
        {5, {4}, true},
        {6, {66}, false},          // 4 counts as an inclinometer source
    };
    for (const auto& k : cases) {
        // An empty list prints -1, as it has no first element to read.
        EXPECT_EQ(setModes(*c, k.port, k.modes), k.ok) << k.port << " first mode " << (k.modes.empty() ? -1 : k.modes[0]);
    }
}

TEST(XmEscController, CommandsAndSingleChannelMode) {
    auto c = fresh();
    // Without a channel the type query answers 0, while other commands such as start report the
    // missing channel.
    EXPECT_EQ(c->processExternalSourceCommand(ESC_CMD_GET_DEVICE_TYPE, nullptr, 0, 0), 0);
    EXPECT_EQ(c->processExternalSourceCommand(ESC_CMD_START_MEASUREMENTS, nullptr, 0, 0), kEscResultNoChannel);
    c->establishPortConnection(5, -1);
    EXPECT_EQ(c->processExternalSourceCommand(ESC_CMD_GET_DEVICE_TYPE, nullptr, 0, 0), 0) << "mode 0: no source";
    setModes(*c, 5, {4});
    EXPECT_EQ(c->processExternalSourceCommand(ESC_CMD_GET_DEVICE_TYPE, nullptr, 0, 0), 5);

    ASSERT_TRUE(c->setSingleChannelModeEnabled(true));
    EXPECT_EQ(c->getBindedNumOfChannels(), 1);
    EXPECT_TRUE(c->establishPortConnection(20, 21));
    EXPECT_EQ(c->getBindedNumOfChannels(), 1) << "nothing changes in single-channel mode";
    // Port 42 was never bound. In single-channel mode the port number is ignored here, whereas
    // ModeListRules has an unbound port refused.
    EXPECT_TRUE(setModes(*c, 42, {4}));
    auto frame = imusim::SimulatedLiraImu::frame(0x80, std::vector<std::uint8_t>(49, 0));
    c->receiveDataFromPort(frame.data(), static_cast<int>(frame.size()), 1234, 0);
    c->parseReceivedData(0);
    EXPECT_EQ(c->getDataNum(EXTERNAL_IMU_RAW_DATA), 1) << "any port goes to channel 0";
    // Leaving the mode drops the channel too, so ports have to be bound again.
    ASSERT_TRUE(c->setSingleChannelModeEnabled(false));
    EXPECT_EQ(c->getBindedNumOfChannels(), 0);
    EXPECT_EQ(c->getDataNum(EXTERNAL_IMU_RAW_DATA), 0) << "switching clears everything";
}
