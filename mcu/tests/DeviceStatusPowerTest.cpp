/*
 * Drives DeviceStatus calls for power, PD, timers and raw SPI against a simulated board. A test
 * sets the reply for a command byte, makes the call, then checks the returned value together with
 * the exchanges the MCU recorded and the lines in the SPI log. A refused argument or an
 * unsupported board shows as a missing exchange, while a malformed reply typically shows as five
 * equal log lines, one for each attempt. Version and revision are kept by a DeviceStatus once
 * read, so tests that change them build a new object on the same link.
 */
#include <filesystem>
#include <stdexcept>

#include <gtest/gtest.h>

#include "McuTestSupport.h"
#include "mcu/DeviceStatus.h"

namespace {

using namespace std::chrono_literals;
using MCU::DeviceStatus;
using mcusim::Fault;
using mcutest::occurrences;

class DeviceStatusPowerTest : public ::testing::Test {
  protected:
    // Revision 2 opens the calls that older boards refuse, such as CPU voltage, PD info and the
    // Satel registers. status already exists when this runs, so it must not need the revision
    // before its first call.
    void SetUp() override { board.setBoardRevision("2\n"); }

    // Copies the recorded exchanges for one command, oldest first, reads and writes alike. Calling
    // back() on the result needs at least one match.
    std::vector<mcusim::Exchange> sentOf(std::uint8_t command) const {
        std::vector<mcusim::Exchange> out;
        for (const auto& e : board.mcu.exchanges()) {
            if (e.command == command) {
                out.push_back(e);
            }
        }
        return out;
    }

    // Declaration order matters: the board is built before link and status and destroyed after
    // them.
    mcutest::SimulatedBoard board;
    spi::Spi link{"/dev/spidev1.0", 250000};
    DeviceStatus status{link};
};

TEST_F(DeviceStatusPowerTest, PowerOnModeSetAndRead) {
    std::string mode = "BtnOnly";
    // The argument is taken by reference and lowercased in place, so it must be a variable.
    EXPECT_TRUE(status.setPowerOnMode(mode));
    EXPECT_EQ(mode, "btnonly");
    // The first payload byte counts the bytes after it; 2 is the code for btnonly.
    EXPECT_EQ(sentOf(0x25).back().payload, (std::vector<std::uint8_t>{1, 2}));
    std::string manual = "manual";
    EXPECT_FALSE(status.setPowerOnMode(manual));
    // Still one exchange: an unknown mode is refused before anything is sent.
    EXPECT_EQ(sentOf(0x25).size(), 1u);

    // 0x42 reads as btnonly, the mode sent as 2 above, so its 0x40 bit does not affect the result.
    for (auto [reply, text] :
         {std::pair<std::uint8_t, const char*>{3, "auto"}, {0x42, "btnonly"}, {1, "legacy"}}) {
        board.mcu.setReply(0x26, {reply});
        EXPECT_EQ(status.getPowerOnMode(), text);
    }
    // The reply must be a single byte; a second one makes it invalid on each of the five attempts.
    board.mcu.setReply(0x26, {1, 1});
    EXPECT_EQ(status.getPowerOnMode(), "invalid");
    EXPECT_EQ(occurrences(board.spiLog(), "\tgetPowerOnMode: Invalid buffer size\n"), 5);
}

TEST_F(DeviceStatusPowerTest, VersionGate) {
    struct Case {
        std::vector<std::uint8_t> version;
        bool supported;
    };
    // 0.9.3 is older than 0.14: its parts are compared as numbers.
    for (const Case& c : {Case{{0, 13, 9}, false}, Case{{0, 14, 0}, true}, Case{{1, 2}, true},
                          Case{{0, 9, 3}, false}, Case{{0, 14}, true}, Case{{0, 100}, true}}) {
        // The record is cleared so that the count of 0x25 below belongs to this case alone.
        board.mcu.setVersion(c.version);
        board.mcu.clearRecord();
        DeviceStatus fresh(link);
        std::string mode = "auto";
        EXPECT_EQ(fresh.setPowerOnMode(mode), c.supported);
        EXPECT_EQ(fresh.getPowerOnMode() == "CmdNotSupported", !c.supported);
        EXPECT_EQ(sentOf(0x25).size(), c.supported ? 1u : 0u);
    }
    // With no answer the version stays unknown, which closes the gate just as an old version does.
    board.mcu.injectFault(Fault::Absent);
    DeviceStatus fresh(link);
    EXPECT_EQ(fresh.getPowerOnMode(), "CmdNotSupported");
}

TEST_F(DeviceStatusPowerTest, PowerOffAndCpuVoltage) {
    // 2 is not an accepted mode, so the MCU never sees a power-off request.
    status.setPwrOff(static_cast<DeviceStatus::PowerOffMode>(2));
    EXPECT_FALSE(board.mcu.powerOff().has_value());
    status.setPwrOff(DeviceStatus::BatteryDischarged);
    EXPECT_EQ(board.mcu.powerOff(), 1);
    EXPECT_EQ(sentOf(0x0B).back().payload, (std::vector<std::uint8_t>{1}));

    EXPECT_TRUE(status.setCPUVoltage(2));
    EXPECT_EQ(board.mcu.cpuVoltage(), 2);
    board.mcu.setReply(0x30, {7});
    EXPECT_EQ(status.getCPUVoltage(), 7);

    // Revision 1 blocks both calls before any traffic: the setter returns false and the getter its
    // failure value 0xFF.
    board.setBoardRevision("1\n");
    DeviceStatus older(link);
    board.mcu.clearRecord();
    EXPECT_FALSE(older.setCPUVoltage(2));
    EXPECT_EQ(older.getCPUVoltage(), 0xFF);
    EXPECT_TRUE(board.mcu.exchanges().empty());
}

TEST_F(DeviceStatusPowerTest, PdCurrentProfile) {
    board.mcu.setReply(0x23, {0x02, 0x00, 0x11, 0x22, 0x88, 0x13, 0xDC, 0x05});
    auto p = status.readPdCurrentProfile();
    EXPECT_EQ(p.vbusStatus, 2);
    EXPECT_EQ(p.pdoType, 0);
    // Data pairs arrive low byte first: 0x88 + 256 * 0x13 = 136 + 4864 = 5000, and 0xDC + 256 *
    // 0x05 = 220 + 1280 = 1500.
    EXPECT_EQ(p.data1_0 + 256 * p.data1_1, 5000);
    EXPECT_EQ(p.data2_0 + 256 * p.data2_1, 1500);
    EXPECT_EQ(status.readPdPdoStatus(), 0);
    EXPECT_EQ(status.readPdvbusStatus(), 2);

    // With status 1 the rest of the reply is not copied: the fields sampled below stay zero
    // although the bytes sent for them are not.
    board.mcu.setReply(0x23, {0x01, 0x03, 1, 2, 3, 4, 5, 6});
    p = status.readPdCurrentProfile();
    EXPECT_EQ(p.vbusStatus, 1);
    EXPECT_EQ(p.pdoType + p.data0_0 + p.data2_1, 0);
    EXPECT_EQ(status.readPdPdoStatus(), 0xFF);

    // 0xF9 ends in binary 001 and reads as status 1, so the upper bits are dropped. For this
    // status a single byte is a complete reply.
    board.mcu.setReply(0x23, {0xF9});
    EXPECT_EQ(status.readPdCurrentProfile().vbusStatus, 1);

    // Four bytes are a valid length for none of the three readers. Their failure values differ:
    // 0xFF for the bus status, 0 for the PDO status and a zeroed profile.
    board.mcu.setReply(0x23, {1, 2, 3, 4});
    EXPECT_EQ(status.readPdvbusStatus(), 0xFF);
    EXPECT_EQ(status.readPdPdoStatus(), 0);
    EXPECT_EQ(status.readPdCurrentProfile().vbusStatus, 0);
    const std::string log = board.spiLog();
    for (const char* line :
         {"\treadPdvbusStatus: Invalid buffer size\n", "\treadPdPdoStatus: Invalid buffer size\n",
          "\treadPdCurrentProfile: Invalid buffer size\n"}) {
        EXPECT_EQ(occurrences(log, line), 5) << line;
    }
}

TEST_F(DeviceStatusPowerTest, DevicePdInfoKeptOnlyWhenGood) {
    // One byte too many: 47 is the accepted length, and the result holds 48 elements so that the
    // last stays 0. The rejected reply is not kept, so the next call asks again.
    board.mcu.setReply(0x28, std::vector<std::uint8_t>(48, 'x'));
    auto bad = status.getDevicePDInfo();
    EXPECT_EQ(bad, DeviceStatus::DevicePDInfo{});
    EXPECT_EQ(occurrences(board.spiLog(), "\tgetDevicePDInfo: Invalid buffer size\n"), 5);

    std::vector<std::uint8_t> reply(47, 'a');
    board.mcu.setReply(0x28, reply);
    auto info = status.getDevicePDInfo();
    EXPECT_EQ(info[0], 'a');
    EXPECT_EQ(info[46], 'a');
    EXPECT_EQ(info[47], 0);
    // After a good reply the record is served from memory, without another 0x28 exchange.
    board.mcu.clearRecord();
    EXPECT_EQ(status.getDevicePDInfo(), info);
    EXPECT_TRUE(sentOf(0x28).empty());

    board.setBoardRevision("1\n");
    EXPECT_EQ(DeviceStatus(link).getDevicePDInfo(), DeviceStatus::DevicePDInfo{});
}

TEST_F(DeviceStatusPowerTest, EepromPdDate) {
    EXPECT_EQ(status.getTimeEepromPD(), "12/31/2024");
    // The year comes low byte first and its hex digits are read as decimal: 0x05, 0x20 gives 2005.
    // Day 0x07 and month 0x03 follow at offsets 4 and 5 and print without leading zeros.
    board.mcu.setReply(0x2A, {0x05, 0x20, 0, 0, 0x07, 0x03, 0, 0});
    EXPECT_EQ(status.getTimeEepromPD(), "3/7/2005");
    // The failure value is itself a well-formed date, so the log is what tells it from a real one.
    board.mcu.setReply(0x2A, {1, 2, 3});
    EXPECT_EQ(status.getTimeEepromPD(), "1/1/1991");
    EXPECT_EQ(occurrences(board.spiLog(), "\tgetTimeEepromPD: Invalid buffer size\n"), 5);
}

TEST_F(DeviceStatusPowerTest, SatelPowerSwitch) {
    // The register takes 20 counts per ampere: 2.0 A gives 40.
    for (auto [amps, value] : {std::pair{2.0f, 40}, std::pair{1.0f, 20}, std::pair{0.0f, 0}}) {
        EXPECT_TRUE(status.setSatelCurrent(amps));
        EXPECT_EQ(board.mcu.i2cRegister(0x03), value);
    }
    EXPECT_TRUE(status.setSatelLatchOffMode());
    EXPECT_TRUE(status.clearSatelInterrupts());
    EXPECT_EQ(board.mcu.i2cRegister(0x04), 0xB0);
    EXPECT_EQ(board.mcu.i2cRegister(0x0A), 0xFF);

    // A register that cannot be read is left out and the rest are still returned, so callers must
    // match on the address and not on the position.
    board.mcu.failI2cRegister(0x09);
    auto regs = status.readSatelRegisters();
    ASSERT_EQ(regs.size(), 4u);
    EXPECT_EQ(regs[0], (std::pair<std::uint8_t, std::uint8_t>{0x03, 0}));
    EXPECT_EQ(regs[1], (std::pair<std::uint8_t, std::uint8_t>{0x04, 0xB0}));
    EXPECT_EQ(regs[2].first, 0x0A);
    EXPECT_EQ(regs[3].first, 0x0B);

    board.mcu.setI2cAbsent(true);
    EXPECT_FALSE(status.clearSatelInterrupts());

    // Older boards, and an unreadable revision, never touch the bus.
    for (bool missing : {false, true}) {
        std::filesystem::remove(board.root() + "/proc/pcb_rev");
        if (!missing) {
            board.setBoardRevision("1\n");
        }
        DeviceStatus older(link);
        // On these boards the setters report success without writing, so true does not prove that
        // the switch was set.
        EXPECT_TRUE(older.setSatelLatchOffMode());
        EXPECT_TRUE(older.setSatelCurrent(2.0f));
        EXPECT_TRUE(older.readSatelRegisters().empty());
    }
    // Three currents, one latch-off and one interrupt clear. The clear that failed and the calls
    // on older boards add nothing.
    EXPECT_EQ(board.mcu.i2cWrites().size(), 5u);
}

TEST_F(DeviceStatusPowerTest, UhfRadioPower) {
    // The queued 0 is used up by the first attempt; after one 500 ms wait the second attempt gets
    // the normal reply and succeeds.
    board.mcu.queueReply(0x0A, {0});
    EXPECT_TRUE(status.setUhfRadioPower());
    EXPECT_EQ(occurrences(board.spiLog(), "\tsetUhfRadioPower: Invalid buffer size or power set error!\n"),
              1);
    EXPECT_EQ(board.clock.count(500ms), 1);

    // The first byte alone would not do: a two-byte reply fails by its length.
    board.mcu.setReply(0x0A, {1, 1});
    EXPECT_FALSE(status.setUhfRadioPower());
    EXPECT_NE(board.spiLog().find("\tFailed to set UHF Radio Power\n"), std::string::npos);

    board.clock.clear();
    // A silent MCU, unlike a bad reply, ends this call without any 500 ms wait.
    board.mcu.injectFault(Fault::Absent);
    EXPECT_FALSE(status.setUhfRadioPower());
    EXPECT_EQ(board.clock.count(500ms), 0);
}

TEST_F(DeviceStatusPowerTest, JobTimer) {
    EXPECT_TRUE(status.setJobTimer(3600, DeviceStatus::TimeStatus::WakeupTimer));
    // Five bytes follow the count: 3600 is 0x0E10, sent low byte first in four bytes, then the
    // status 1.
    EXPECT_EQ(sentOf(0x50).back().payload, (std::vector<std::uint8_t>{0x05, 0x10, 0x0E, 0x00, 0x00, 0x01}));

    struct Case {
        std::uint8_t status;
        unsigned expected;
        bool logged;
    };
    // The time is 0x2C + 256 * 0x01 = 300 in each case. Status 2 is logged as invalid yet returned
    // as 2, while 7 is turned into 3.
    for (const Case& c : {Case{1, 1, false}, Case{2, 2, true}, Case{7, 3, false}}) {
        board.mcu.setReply(0x51, {0x2C, 0x01, 0x00, 0x00, c.status});
        auto t = status.getJobTimer();
        EXPECT_EQ(t.time, 300u);
        EXPECT_EQ(static_cast<unsigned>(t.status), c.expected);
    }
    EXPECT_EQ(occurrences(board.spiLog(), "\tgetJobTimer(): received invalid status value 2\n"), 1);

    board.mcu.setReply(0x51, {1, 2});
    auto failed = status.getJobTimer();
    EXPECT_EQ(failed.time, 0u);
    EXPECT_EQ(static_cast<unsigned>(failed.status), 3u);

    EXPECT_EQ(DeviceStatus::to_string(static_cast<DeviceStatus::TimeStatus>(3)), "Unknown(3)");
    EXPECT_EQ(DeviceStatus::to_string(static_cast<DeviceStatus::TimeStatus>(200)), "Unknown(200)");
    EXPECT_EQ(DeviceStatus::to_string(DeviceStatus::TimeStatus::Invalid), "Invalid");
    // Leading blanks are skipped and parsing stops at the first non-digit, so " 0x" gives 0.
    // Numbers outside the known values give 3; text that is no number, or one too large to
    // convert, gives 2.
    for (auto [text, value] : {std::pair{"1", 1u},
                               {"2", 2u},
                               {"7", 3u},
                               {"-1", 3u},
                               {"on", 2u},
                               {" 0x", 0u},
                               {"99999999999", 2u}}) {
        EXPECT_EQ(static_cast<unsigned>(DeviceStatus::stringToTimeStatus(text)), value) << text;
    }
}

TEST_F(DeviceStatusPowerTest, RawAccess) {
    // payload[0] must equal the number of bytes after it. Here it announces 2 but one follows, so
    // nothing is sent.
    EXPECT_FALSE(status.writeRawSPI(0x50, {0x02, 0xAA}));
    EXPECT_NE(board.spiLog().find(
                  "\twriteRawSPI: invalid playload size received: payload.size() != (payload[0] + 1) "
                  "(2 != 3)\n"),
              std::string::npos);
    EXPECT_TRUE(sentOf(0x50).empty());
    EXPECT_TRUE(status.writeRawSPI(0x60, {0x01, 0xAA}));
    EXPECT_EQ(sentOf(0x60).back().payload, (std::vector<std::uint8_t>{0x01, 0xAA}));
    // An empty payload has no count byte to check, and that surfaces as an exception instead of
    // false.
    EXPECT_THROW(status.writeRawSPI(0x60, {}), std::out_of_range);

    board.mcu.setReply(0x26, {0x02});
    // The result is prefixed with the reply length, in the same layout that writeRawSPI takes. The
    // battery record of 18 bytes therefore comes back as 19.
    EXPECT_EQ(status.readRawSPI(0x26), (std::vector<unsigned char>{1, 2}));
    auto battery = status.readRawSPI(0x21);
    ASSERT_EQ(battery.size(), 19u);
    EXPECT_EQ(battery[0], 18);
    EXPECT_TRUE(status.readRawSPI(0x77).empty());  // unknown command: empty replies
    EXPECT_EQ(occurrences(board.spiLog(), "\treadRawSPI: Invalid buffer size: < 1\n"), 5);

    EXPECT_EQ(DeviceStatus::to_hex_str(255), "ff");
    EXPECT_EQ(DeviceStatus::to_hex_str(0x1991), "1991");
    EXPECT_EQ(DeviceStatus::to_hex_str(0), "0");
    // Negative values print as their 32-bit two's complement pattern.
    EXPECT_EQ(DeviceStatus::to_hex_str(-1), "ffffffff");
}

}  // namespace
