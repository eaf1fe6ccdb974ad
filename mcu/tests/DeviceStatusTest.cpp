/*
 * Checks how DeviceStatus reads, decodes, caches and retries, using a simulated MCU with a
 * controllable clock. A test plants a reply or a fault, calls the object, and compares the result
 * with the number of exchanges, the log lines and the waits the clock recorded. A 500 ms wait
 * belongs to a failed attempt of a query, a 100 ms wait to the link attempts beneath it. Since
 * version, board revision and battery record are kept in the object, cases that vary them create a
 * new DeviceStatus.
 */
#include "mcu/DeviceStatus.h"

#include <cmath>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "McuTestSupport.h"

namespace {

using namespace std::chrono_literals;
using MCU::DeviceStatus;
using mcusim::Fault;
using mcutest::occurrences;

// Does not set a board revision itself; tests whose result depends on it write one first.
class DeviceStatusTest : public ::testing::Test {
  protected:
    // Counts reads and writes alike since the record was last cleared.
    int sent(std::uint8_t command) const {
        int n = 0;
        for (const auto& e : board.mcu.exchanges()) {
            n += e.command == command ? 1 : 0;
        }
        return n;
    }
    // Later matches overwrite earlier ones, so this is the newest write; it is empty when there
    // was none.
    std::vector<std::uint8_t> lastWrite(std::uint8_t command) const {
        std::vector<std::uint8_t> payload;
        for (const auto& e : board.mcu.exchanges()) {
            if (e.write && e.command == command) {
                payload = e.payload;
            }
        }
        return payload;
    }

    mcutest::SimulatedBoard board;
    spi::Spi link{"/dev/spidev1.0", 250000};
    DeviceStatus status{link};
};

TEST_F(DeviceStatusTest, VersionText) {
    struct Case {
        std::vector<std::uint8_t> reply;
        const char* text;
    };
    // Two or three parts are printed as they come, and a fourth is dropped: 2, 0, 1, 9 gives
    // "2.0.1".
    for (const Case& c : {Case{{1, 5}, "1.5"}, Case{{0, 14, 2}, "0.14.2"}, Case{{2, 0, 1, 9}, "2.0.1"}}) {
        board.mcu.setVersion(c.reply);
        DeviceStatus fresh(link);
        EXPECT_EQ(fresh.readMcuVersion(), c.text);
    }
    // Read once, then kept.
    board.mcu.clearRecord();
    EXPECT_EQ(status.readMcuVersion(), "2.0.1");
    EXPECT_EQ(status.readMcuVersion(), "2.0.1");
    EXPECT_EQ(sent(0x01), 1);
}

TEST_F(DeviceStatusTest, ShortVersionReplyFailsOneAttemptOnly) {
    // One byte is too short for a version. It is queued for a single exchange, so the second
    // attempt sees the full reply after one wait.
    board.mcu.queueReply(0x01, {1});
    board.mcu.setVersion({1, 5});
    EXPECT_EQ(status.readMcuVersion(), "1.5");
    EXPECT_EQ(occurrences(board.spiLog(), "\treadMcuVersion: unexpected exception\n"), 1);
    EXPECT_EQ(board.clock.count(500ms), 1);
}

TEST_F(DeviceStatusTest, SilentMcuGivesFailureValuesAfterFiveAttempts) {
    board.mcu.injectFault(Fault::Absent);
    EXPECT_EQ(status.readMcuVersion(), "0.0");
    const std::string log = board.spiLog();
    EXPECT_EQ(occurrences(log, "\treadMcuVersion: exception - max retries reached\n"), 5) << log;
    EXPECT_EQ(occurrences(log, "\tFailed to read MCU version\n"), 1);
    // Five waits for five attempts: the last failure is followed by a wait too.
    EXPECT_EQ(board.clock.count(500ms), 5);
    EXPECT_EQ(board.clock.count(100ms), 20);  // four link attempts under each

    DeviceStatus::McuSystemCondition zero;
    // A failed read returns the same values as a default-constructed record, so the log line is
    // needed to tell failure from an idle system.
    auto sys = status.readMcuSysCond();
    EXPECT_EQ(sys.cableConnected, zero.cableConnected);
    EXPECT_EQ(sys.powerLed, zero.powerLed);
    EXPECT_NE(board.spiLog().find("\tFailed to read MCU System Condition\n"), std::string::npos);

    // "0.0" is not kept: the next call asks again.
    board.mcu.clearFaults();
    board.mcu.clearRecord();
    EXPECT_EQ(status.readMcuVersion(), "1.2.0");
    EXPECT_EQ(sent(0x01), 1);
}

TEST_F(DeviceStatusTest, OneWalkWaitsForOneRetryBudget) {
    board.mcu.setVersion({1, 2, 0});
    EXPECT_EQ(status.readMcuVersion(), "1.2.0");  // kept from here on
    // Fills the battery cache, which the walk below reads after the MCU has gone silent.
    EXPECT_EQ(status.readBatteryCapacity(true).size(), 2u);
    EXPECT_FALSE(status.lastExchangeFailed());
    board.mcu.injectFault(Fault::Absent);
    {
        // The guard works by scope: the first failing query inside it spends all five attempts,
        // and the later ones add no wait. Its effect ends with the block.
        DeviceStatus::GiveUpAfterFirstFailure walk;
        EXPECT_EQ(status.getChargeCurrent(), 0.0f);
        EXPECT_TRUE(status.lastExchangeFailed());
        EXPECT_EQ(board.clock.count(500ms), 5);
        // Later queries of the walk fail at once; kept records are still served.
        EXPECT_EQ(status.readPdvbusStatus(), 255);
        status.getPowerOnMode();
        EXPECT_EQ(status.readMcuVersion(), "1.2.0");
        EXPECT_EQ(status.readBatteryCapacity(false).size(), 2u);
        EXPECT_EQ(board.clock.count(500ms), 5);
    }
    // Outside a walk every query of any thread asks again, once while the MCU stays silent.
    const std::string tried = "\tgetChargeCurrent: exception";
    // The text is cut before the part that varies, so it counts attempts whichever exception
    // message follows.
    EXPECT_EQ(occurrences(board.spiLog(), tried), 5);
    // The new thread makes exactly one attempt, with no further 500 ms wait, so knowledge of the
    // silence is not tied to the thread that met it. The join makes the log complete before it is
    // counted.
    std::thread([&] { EXPECT_EQ(status.getChargeCurrent(), 0.0f); }).join();
    EXPECT_EQ(occurrences(board.spiLog(), tried), 6);
    EXPECT_EQ(board.clock.count(500ms), 5);
    // An answer ends the probing: the next silence gets a whole budget again.
    board.mcu.clearFaults();
    EXPECT_NE(status.readPdvbusStatus(), 255);
    EXPECT_FALSE(status.lastExchangeFailed());
    board.mcu.injectFault(Fault::Absent);
    EXPECT_EQ(status.getChargeCurrent(), 0.0f);
    // Five waits from the first silence plus five from this one.
    EXPECT_EQ(board.clock.count(500ms), 10);
}

TEST_F(DeviceStatusTest, SystemConditionFields) {
    // Fields are packed in bits. 0x9A is binary 1001 1010: the top bit is the cable, the low half
    // is 10 for the status LED, and the power LED lies between. 0x3C splits into 3 and 12, 0x51
    // into 5 and 1.
    board.mcu.setSystemCondition({0x9A, 0x3C, 0x51});
    auto c = status.readMcuSysCond();
    EXPECT_EQ(c.cableConnected, 1);
    EXPECT_EQ(c.powerLed, 1);
    EXPECT_EQ(c.statLed, 10);
    EXPECT_EQ(c.rxtxLed, 3);
    EXPECT_EQ(c.btLed, 12);
    EXPECT_EQ(c.recLed, 5);
    EXPECT_EQ(c.batLed, 1);
    EXPECT_EQ(status.getBtLed(), 12);

    // Exactly three bytes are accepted. One too few and one too many each fail five attempts,
    // which makes the ten log lines.
    for (std::vector<std::uint8_t> reply :
         {std::vector<std::uint8_t>{1, 2}, std::vector<std::uint8_t>{1, 2, 3, 4}}) {
        board.mcu.setReply(0x10, reply);
        EXPECT_EQ(status.getStatLed(), 0);
    }
    EXPECT_EQ(occurrences(board.spiLog(), "\treadMcuSysCond: Invalid buffer size\n"), 10);
}

TEST_F(DeviceStatusTest, BoardRevisionFile) {
    struct Case {
        std::optional<std::string> content;
        int revision;
    };
    // The leading integer counts, so "2.0" gives 2 and " -3" gives -3. Text without a number gives
    // 1, which is treated as an older board; a missing file gives -1.
    for (const Case& c : {Case{"2\n", 2}, Case{"2.0", 2}, Case{"abc", 1}, Case{"", 1}, Case{" -3", -3},
                          Case{std::nullopt, -1}}) {
        // Removing the file first keeps the previous case's content out of the missing-file case.
        std::filesystem::remove(board.root() + "/proc/pcb_rev");
        if (c.content) {
            board.setBoardRevision(*c.content);
        }
        DeviceStatus fresh(link);
        EXPECT_EQ(fresh.getBoardRev(), c.revision) << c.content.value_or("(missing)");
    }
    // Read once; a missing file is tried again on every call.
    std::filesystem::remove(board.root() + "/proc/pcb_rev");
    EXPECT_EQ(status.getBoardRev(), -1);
    board.setBoardRevision("2\n");
    EXPECT_EQ(status.getBoardRev(), 2);
    board.setBoardRevision("1\n");
    EXPECT_EQ(status.getBoardRev(), 2);
}

TEST_F(DeviceStatusTest, PowerSource) {
    struct Case {
        std::int16_t a;
        std::int16_t b;
        bool cable;
        const char* mode;
    };
    // A negative current names the battery that supplies power. With the cable in, a positive
    // current on the other battery changes the answer: -100 and 200 give "ext&bat" with the cable
    // but "a" without. With both currents at zero the cable alone decides between "ext" and "bat".
    for (const Case& c :
         {Case{-350, 0, true, "a"}, Case{0, 0, true, "ext"}, Case{0, 0, false, "bat"},
          Case{-100, 200, true, "ext&bat"}, Case{-100, 200, false, "a"}, Case{300, -10, true, "ext&bat"},
          Case{300, -10, false, "b"}, Case{0, -10, true, "b"}}) {
        mcusim::SimulatedMcu::Battery a;
        a.current = c.a;
        mcusim::SimulatedMcu::Battery b;
        b.current = c.b;
        board.mcu.setBattery(0, a);
        board.mcu.setBattery(1, b);
        board.mcu.setSystemCondition({static_cast<std::uint8_t>(c.cable ? 0x80 : 0x00), 0, 0});
        // The cached battery record would otherwise carry over from the previous case.
        DeviceStatus fresh(link);
        EXPECT_EQ(fresh.getPowerCurMode(), c.mode) << c.a << " " << c.b << " " << c.cable;
    }
    board.mcu.injectFault(Fault::Absent);
    DeviceStatus fresh(link);
    // Failed reads leave the cable and both currents at zero, the same input as the "bat" case in
    // the table.
    EXPECT_EQ(fresh.getPowerCurMode(), "bat");
}

TEST_F(DeviceStatusTest, BatteryRecordDecodedAndCachedForThirtySeconds) {
    auto b = status.readBatteryParameters(false);
    // The raw value is in tenths of a kelvin: 2981 is 298.1 K, or 24.95 C.
    EXPECT_FLOAT_EQ(b.temperatureA, 2981 / 10.0f - 273.15f);
    EXPECT_NEAR(b.temperatureA, 24.95f, 1e-4);
    EXPECT_EQ(b.currentA, -350);
    EXPECT_EQ(b.voltageA, 8100);
    EXPECT_EQ(b.capacityA, 87);
    EXPECT_EQ(b.capacityB, 64);
    EXPECT_EQ(sent(0x21), 1);

    board.clock.advance(10s);
    status.readBatteryParameters(false);
    EXPECT_EQ(sent(0x21), 1);
    // A forced read skips the cache but also refreshes it, so the thirty seconds start again here.
    status.readBatteryParameters(true);
    EXPECT_EQ(sent(0x21), 2);
    board.clock.advance(29s);
    status.readBatteryParameters(false);
    EXPECT_EQ(sent(0x21), 2);
    // The record is now exactly 30 s old and no longer served; at 29 s it still was.
    board.clock.advance(1s);
    status.readBatteryParameters(false);
    EXPECT_EQ(sent(0x21), 3);
    EXPECT_EQ(status.readBatteryCapacity(true), (std::vector<std::uint8_t>{87, 64}));
    EXPECT_EQ(status.readBatteryCurrent(false), (std::vector<std::int16_t>{-350, 0}));
}

TEST_F(DeviceStatusTest, ImplausibleBatteryRecord) {
    auto good = status.readBatteryParameters(true);
    // Makes the good record stale, so that the unforced read below has to ask the MCU.
    board.clock.advance(40s);
    mcusim::SimulatedMcu::Battery cold;
    cold.temperatureDeciKelvin = 0;  // -273.15 C
    board.mcu.setBattery(0, cold);
    // A forced read returns what the MCU sent, plausible or not, but an implausible record does
    // not replace the cached one. The unforced read also gets the bad record and falls back to the
    // good one.
    auto forced = status.readBatteryParameters(true);
    EXPECT_NEAR(forced.temperatureA, -273.15f, 1e-3);
    auto cached = status.readBatteryParameters(false);
    EXPECT_EQ(cached.temperatureA, good.temperatureA);
    // The cache kept its time: still stale, so the next read asks again.
    board.mcu.clearRecord();
    status.readBatteryParameters(false);
    EXPECT_EQ(sent(0x21), 1);
    // An implausible record is dropped without a log line.
    EXPECT_EQ(board.spiLog().find("readBatteryParameters:"), std::string::npos);

    // Field order decides: battery A in bounds carries an absent battery B.
    board.mcu.setBattery(0, mcusim::SimulatedMcu::Battery{});
    mcusim::SimulatedMcu::Battery absent;
    absent.present = false;
    board.mcu.setBattery(1, absent);
    EXPECT_EQ(status.readBatteryParameters(false).voltageB, 0xFFFF);
}

TEST_F(DeviceStatusTest, BatteryBounds) {
    // What a reply of all zero bytes decodes to; the temperature of -273.15 gives it away.
    DeviceStatus::BatteryParameters zeroBytes{-273.15f, -273.15f, 0, 0, 0, -273.15f, -273.15f, 0, 0, 0};
    // What a reply of all 0xFF bytes decodes to: 65535 / 10 - 273.15 = 6280.35, and the signed
    // current becomes -1.
    DeviceStatus::BatteryParameters ffBytes{6280.35f, 6280.35f, 0xFFFF, -1, 0xFF,
                                            6280.35f, 6280.35f, 0xFFFF, -1, 0xFF};
    DeviceStatus::BatteryParameters inside{25, 26, 8000, -350, 80, 25, 26, 8000, 0, 50};
    // Low values that must still pass, among them a temperature of -200 and a current of -4000.
    DeviceStatus::BatteryParameters edge{-200, -200, 0, -4000, 0, -200, -200, 0, -4000, 0};
    EXPECT_FALSE(DeviceStatus::validateBatteryParameters(zeroBytes));
    EXPECT_FALSE(DeviceStatus::validateBatteryParameters(ffBytes));
    EXPECT_TRUE(DeviceStatus::validateBatteryParameters(inside));
    EXPECT_TRUE(DeviceStatus::validateBatteryParameters(edge));
}

TEST_F(DeviceStatusTest, WrongBatteryLengthIsNotAnError) {
    // One byte short of the 18-byte record. Each attempt logs the size and the result is zeroed,
    // but the final "Failed to read" line is kept for an MCU that does not answer.
    board.mcu.setReply(0x21, std::vector<std::uint8_t>(17, 0x10));
    auto b = status.readBatteryParameters(true);
    EXPECT_EQ(b.voltageA, 0);
    const std::string log = board.spiLog();
    EXPECT_EQ(occurrences(log, "\treadBatteryParameters: Invalid buffer size\n"), 5);
    EXPECT_EQ(log.find("Failed to read Battery Parameters"), std::string::npos);

    // Drops the planted reply, so that the fault is the sole cause of the next failure.
    board.mcu.clearReply(0x21);
    board.mcu.injectFault(Fault::Absent);
    status.readBatteryParameters(true);
    EXPECT_NE(board.spiLog().find("\tFailed to read Battery Parameters\n"), std::string::npos);
}

TEST_F(DeviceStatusTest, DecimalTexts) {
    unsigned char out[8] = {};
    const unsigned char big[2] = {0x39, 0x30};
    // The input is low byte first: 0x39 + 256 * 0x30 = 57 + 12288 = 12345. The return value is the
    // number of characters, which callers need to know where the text ends.
    ASSERT_EQ(DeviceStatus::char2ToDecChar(out, big), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "12345");
    const unsigned char zero[2] = {0, 0};
    ASSERT_EQ(DeviceStatus::char2ToDecChar(out, zero), 1);
    EXPECT_EQ(out[0], '0');
    unsigned char negative[2] = {0xA2, 0xFE};
    // 0xFEA2 as a signed 16-bit value is 65186 - 65536 = -350. The input buffer is overwritten
    // with the magnitude, 0x015E = 350, so it must be writable and cannot be reused as the
    // original value.
    ASSERT_EQ(DeviceStatus::char2ToSDecChar(out, negative), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "-350");
    EXPECT_EQ(negative[0], 0x5E);
    EXPECT_EQ(negative[1], 0x01);
    unsigned char lowest[2] = {0x00, 0x80};
    ASSERT_EQ(DeviceStatus::char2ToSDecChar(out, lowest), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "32768");
}

TEST_F(DeviceStatusTest, ChargeCurrentCodes) {
    struct Case {
        float milliamps;
        int code;
    };
    // The cases fit steps of 50 mA from 100 (code 0) to 500 (code 8), then 100 mA up to 2000 (code
    // 23): 1000 is 8 + 5 = 13. Values between steps round down, so 550 gives 8. Anything under
    // 100, even 0 or a negative value, still asks for 100 mA, and values above 2000, like NaN, get
    // the top code.
    for (const Case& c : {Case{1000, 13}, Case{150, 1}, Case{120, 0}, Case{0, 0}, Case{-50, 0}, Case{550, 8},
                          Case{500, 8}, Case{2000, 23}, Case{2500, 23}, Case{NAN, 23}}) {
        EXPECT_TRUE(status.setChargeCurrent(c.milliamps));
        EXPECT_EQ(lastWrite(0x0C), (std::vector<std::uint8_t>{1, static_cast<std::uint8_t>(c.code)}))
            << c.milliamps;
    }
    // Reading reverses the scale, and a code past the end, such as 30, reads as 2000.
    for (auto [code, milliamps] :
         {std::pair{13, 1000.0f}, std::pair{8, 500.0f}, std::pair{0, 100.0f}, std::pair{30, 2000.0f}}) {
        board.mcu.setReply(0x24, {static_cast<std::uint8_t>(code)});
        EXPECT_EQ(status.getChargeCurrent(), milliamps);
    }
    board.mcu.setReply(0x24, {});
    // No code stands for 0.0, since the lowest is 100 mA, so callers can take it as failure.
    EXPECT_EQ(status.getChargeCurrent(), 0.0f);
    EXPECT_EQ(occurrences(board.spiLog(), "\tgetChargeCurrent: unexpected exception\n"), 5);

    board.mcu.injectFault(Fault::Absent);
    EXPECT_FALSE(status.setChargeCurrent(500));
    EXPECT_NE(board.spiLog().find("\tsetChargeCurrent: exception - max retries reached\n"),
              std::string::npos);
}

TEST_F(DeviceStatusTest, ChargerParamsOnlyOnRev2) {
    board.setBoardRevision("1\n");
    // A temporary object reads revision 1 and sends nothing. status has not looked at the revision
    // yet, so it picks up the 2 written below.
    auto older = DeviceStatus(link).getChargerParams();
    EXPECT_EQ(older.topData, 0);
    EXPECT_EQ(sent(0x27), 0);
    board.setBoardRevision("2\n");
    auto p = status.getChargerParams();
    EXPECT_EQ(p.topData, 0xA5);
    EXPECT_EQ(p.chgDetails1B, 0x80);
}

TEST_F(DeviceStatusTest, ShippingMode) {
    board.setBoardRevision("1\n");
    // Revision 1 refuses the call when the second argument is true. The calls below pass false
    // there and go ahead on the same board.
    EXPECT_FALSE(status.setBatteryShippingMode(true, true));
    EXPECT_EQ(sent(0x29), 0);

    // The progress text goes to standard output, not to the SPI log. Each capture must be ended
    // before the next one starts.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(status.setBatteryShippingMode(false, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Trying loop\nmode != true, Awaken batteries - i.e. reset\n");
    auto record = board.mcu.exchanges();
    // The two writes, 1 and then 3, are the entire traffic of a wake-up.
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0].payload, (std::vector<std::uint8_t>{1, 1}));
    EXPECT_EQ(record[1].payload, (std::vector<std::uint8_t>{1, 3}));

    board.mcu.injectFault(Fault::Absent);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(status.setBatteryShippingMode(true, false));
    const std::string out = testing::internal::GetCapturedStdout();
    // The message is printed on each attempt, so five lines mean that the whole retry budget was
    // spent.
    EXPECT_EQ(occurrences(out, "mode == true, setting batteries to sleep\n"), 5);
    EXPECT_NE(out.find("Before default false return\n"), std::string::npos);
}

}  // namespace
