#include "mcusim/SimulatedMcu.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "mcusim/SimulatorServer.h"
#include "platform/DeviceAccess.h"
#include "platform/SimulatorWire.h"

namespace {

using mcusim::SimulatedMcu;

std::vector<std::uint8_t> run(SimulatedMcu& mcu, const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out;
    for (auto b : bytes) {
        out.push_back(mcu.transfer(b).value());
    }
    return out;
}

// The byte streams of the MCU's own examples: command 0x10 read, command 0x12 write.
TEST(SimulatedMcuTest, SpeaksTheFramesByteByByte) {
    SimulatedMcu mcu;
    mcu.setReply(0x10, {0x12, 0x34, 0x56});
    EXPECT_EQ(run(mcu, {0x10, 0xFF, 0xFC, 0xEE, 0xDA, 0x8C}),
              (std::vector<std::uint8_t>{0xEF, 0x03, 0x12, 0x34, 0x56, 0x8C}));
    auto out = run(mcu, {0x12, 0x01, 0x02, 0xFC, 0xFC});
    EXPECT_EQ(out[0], 0xED);
    EXPECT_EQ(out[4], 0xFC);
    EXPECT_EQ(mcu.ledPattern(0), 2);

    // A wrong check byte from the host is echoed with the right one and not applied.
    out = run(mcu, {0x13, 0x01, 0x07, 0x00, 0x00});
    EXPECT_EQ(out[4], 0xF9);
    EXPECT_EQ(mcu.ledPattern(1), 0);
    auto record = mcu.exchanges();
    ASSERT_EQ(record.size(), 3u);
    EXPECT_FALSE(record[2].accepted);
}

TEST(SimulatedMcuTest, ControlTextDrivesStateAndFaults) {
    SimulatedMcu mcu;
    mcu.control("battery B absent");
    mcu.control("fault absent 2");
    EXPECT_EQ(run(mcu, {0x21, 0x21}), (std::vector<std::uint8_t>{0, 0}));
    auto out = run(mcu, {0x21, 0xFF});
    ASSERT_EQ(out[1], 18);
    std::vector<std::uint8_t> reply;
    for (int i = 0; i < 19; ++i) {
        reply.push_back(mcu.transfer(0).value());
    }
    EXPECT_EQ(std::vector<std::uint8_t>(reply.begin() + 9, reply.begin() + 18),
              std::vector<std::uint8_t>(9, 0xFF));
    EXPECT_EQ(mcu.control("record"), "R 21: a5 0b af 0b a4 1f a2 fe 57 ff ff ff ff ff ff ff ff ff\n");
    EXPECT_THROW(mcu.control("fault sideways"), std::invalid_argument);
    EXPECT_THROW(mcu.control("reply 1ff 00"), std::invalid_argument);
}

// Attempts count the host's tries, not its bytes: resending a command byte the MCU did not take
// is the same attempt until the bus is taken again; a frame begun after a finished one is another.
TEST(SimulatedMcuTest, RecordsEveryAttemptFaultedOnesIncluded) {
    SimulatedMcu mcu;
    mcu.injectFault(mcusim::Fault::Absent, 3);
    run(mcu, {0x24, 0x24, 0x24});
    mcu.resync();
    run(mcu, {0x24, 0xFF, 0, 0});  // answered this time
    mcu.injectFault(mcusim::Fault::NoAck, 1);
    run(mcu, {0x10, 0x10, 0xFF, 0, 0, 0, 0});
    mcu.injectFault(mcusim::Fault::DriverError, 1);
    EXPECT_FALSE(mcu.transfer(0x21).has_value());
    EXPECT_EQ(mcu.attempts(), (std::vector<std::uint8_t>{0x24, 0x24, 0x10, 0x21}));
    EXPECT_EQ(mcu.exchanges().size(), 2u) << "the record of exchanges keeps the answered ones only";
    mcu.clearRecord();
    EXPECT_TRUE(mcu.attempts().empty());
}

TEST(SimulatedMcuTest, ServesOtherProcessesOverSockets) {
    testsupport::TempDir dir;
    SimulatedMcu mcu;
    mcusim::SimulatorServer server(mcu, dir / "spi", dir / "i2c");
    server.start();

    int spi = platform::dev::openDevice(dir / "spi");
    ASSERT_GE(spi, 0);
    EXPECT_TRUE(platform::dev::isSocket(spi));
    EXPECT_EQ(platform::dev::spiWriteSetting(spi, platform::dev::SpiSetting::MaxSpeedHz, 250000), 0);
    std::uint32_t speed = 0;
    EXPECT_EQ(platform::dev::spiReadSetting(spi, platform::dev::SpiSetting::MaxSpeedHz, speed), 0);
    EXPECT_EQ(speed, 250000u);
    std::uint8_t tx[2] = {0x01, 0xFF};
    std::uint8_t rx[2] = {};
    platform::dev::SpiTransfer t;
    t.tx = tx;
    t.rx = rx;
    t.len = 2;
    EXPECT_EQ(platform::dev::spiTransfer(spi, t), 2);
    EXPECT_EQ(rx[0], 0xFE);
    EXPECT_EQ(rx[1], 3);                           // version 1.2.0
    EXPECT_EQ(platform::dev::lockDevice(spi), 0);  // also starts the next exchange afresh
    EXPECT_EQ(platform::dev::unlockDevice(spi), 0);

    int i2c = platform::dev::openDevice(dir / "i2c");
    ASSERT_GE(i2c, 0);
    std::uint8_t write[2] = {0x03, 0x28};
    platform::dev::I2cMessage w{0x66, 0, 2, write};
    EXPECT_EQ(platform::dev::i2cTransfer(i2c, &w, 1), 1);
    std::uint8_t reg = 0x03;
    std::uint8_t value = 0;
    platform::dev::I2cMessage r[2] = {{0x66, 0, 1, &reg}, {0x66, 0x4001, 1, &value}};
    EXPECT_EQ(platform::dev::i2cTransfer(i2c, r, 2), 2);
    EXPECT_EQ(value, 0x28);
    platform::dev::I2cMessage elsewhere{0x50, 0, 2, write};
    EXPECT_EQ(platform::dev::i2cTransfer(i2c, &elsewhere, 1), -1);

    EXPECT_EQ(platform::wire::control(dir / "spi", "i2c-record"), "W 66 03 28\n");
    EXPECT_THROW(platform::wire::control(dir / "spi", "bogus"), std::runtime_error);
    ::close(spi);
    ::close(i2c);
}

}  // namespace

namespace {

// The record LED given pattern 1, then drifted to 3: the condition shows 3 until the next write.
TEST(SimulatedMcuTest, ADriftedLedShowsItsOwnPatternUntilWritten) {
    SimulatedMcu mcu;
    auto recShown = [&] { return run(mcu, {0x10, 0xFF, 0xFC, 0, 0, 0})[4] >> 4; };
    // A wrong check byte is answered with the right one, which the next frame carries.
    const std::uint8_t check = run(mcu, {0x16, 0x01, 0x01, 0x00, 0x00})[4];
    run(mcu, {0x16, 0x01, 0x01, check, check});
    EXPECT_EQ(recShown(), 1);
    EXPECT_EQ(mcu.control("led-drift 4 3"), "ok");
    EXPECT_EQ(recShown(), 3);
    EXPECT_EQ(mcu.ledPattern(4), 1);
    run(mcu, {0x16, 0x01, 0x01, check, check});
    EXPECT_EQ(recShown(), 1);
    EXPECT_THROW(mcu.control("led-drift 5 1"), std::invalid_argument);
}

}  // namespace

namespace {

void writeJobTimer(SimulatedMcu& mcu, std::uint32_t value, std::uint8_t status) {
    const std::vector<std::uint8_t> payload = {0x05,
                                               static_cast<std::uint8_t>(value & 0xFF),
                                               static_cast<std::uint8_t>((value >> 8) & 0xFF),
                                               static_cast<std::uint8_t>((value >> 16) & 0xFF),
                                               static_cast<std::uint8_t>((value >> 24) & 0xFF),
                                               status};
    std::uint8_t check = 0;
    std::vector<std::uint8_t> frame = {0x50};
    for (auto b : payload) {
        frame.push_back(b);
        check ^= b;
    }
    frame.push_back(static_cast<std::uint8_t>(~check));
    frame.push_back(static_cast<std::uint8_t>(~check));  // the echo the host expects back
    run(mcu, frame);
}

std::pair<std::uint32_t, std::uint8_t> readJobTimer(SimulatedMcu& mcu) {
    auto out = run(mcu, {0x51, 0xFF});
    EXPECT_EQ(out[1], 5);
    std::vector<std::uint8_t> reply;
    for (int i = 0; i < 6; ++i) {
        reply.push_back(mcu.transfer(0).value());
    }
    return {static_cast<std::uint32_t>(reply[0]) | (static_cast<std::uint32_t>(reply[1]) << 8) |
                (static_cast<std::uint32_t>(reply[2]) << 16) | (static_cast<std::uint32_t>(reply[3]) << 24),
            reply[4]};
}

TEST(SimulatedMcuTest, JobClockRunsWithDriftAndCountsWakeups) {
    SimulatedMcu mcu;
    mcu.setManualTime(true);
    writeJobTimer(mcu, 0, 0);
    mcu.advanceTime(100);
    EXPECT_EQ(readJobTimer(mcu), (std::pair<std::uint32_t, std::uint8_t>{100, 0}));

    // A write of the clock restarts it; a drifting clock runs ahead of true time.
    mcu.control("drift 100");
    writeJobTimer(mcu, 50, 0);
    mcu.control("advance 10000");
    EXPECT_NEAR(mcu.jobClock(), 50 + 10001, 1);
    EXPECT_EQ(mcu.jobTimer(), (std::pair<std::uint32_t, std::uint8_t>{50, 0})) << "the last written pair";

    // The wake-up count apart from the clock: reached once, one wake-up.
    mcu.setJobClockDrift(0);
    writeJobTimer(mcu, 0, 0);
    writeJobTimer(mcu, 30, 1);
    EXPECT_EQ(mcu.wakeupCount(), 30u);
    mcu.advanceTime(29);
    EXPECT_EQ(mcu.wakeups(), 0u);
    mcu.advanceTime(5);
    EXPECT_EQ(mcu.wakeups(), 1u);
    mcu.advanceTime(100);
    EXPECT_EQ(mcu.wakeups(), 1u);
    writeJobTimer(mcu, 0, 1);  // none
    writeJobTimer(mcu, 0, 0);
    mcu.advanceTime(1000);
    EXPECT_EQ(mcu.wakeups(), 1u);

    // A set or queued reply still comes first.
    mcu.queueReply(0x51, {1, 0, 0, 0, 1});
    EXPECT_EQ(readJobTimer(mcu), (std::pair<std::uint32_t, std::uint8_t>{1, 1}));
    const std::string state = mcu.control("state");
    EXPECT_NE(state.find("jobclock=1000\nwakeupcount=0\nwakeups=1\ndrift=0\n"), std::string::npos) << state;
}

}  // namespace
