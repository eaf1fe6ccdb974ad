/*
 * Drives the LED managers and the radio power switch over the simulated SPI link and checks what
 * reaches the MCU, the I2C registers and the command runner. The fixture's board records the
 * exchanges, while the recording runner keeps the GPIO shell commands as text. The radio tests
 * cover both board revisions, since modem type and revision together decide which lines switch,
 * whether I2C is used and whether an alarm monitor starts. That monitor runs in the background, so
 * its test steps it through a clock of its own.
 */
#include "leds/LedCollection.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "McuTestSupport.h"
#include "mcu/DeviceStatus.h"
#include "platform/CommandRunner.h"

namespace {

using leds::LedCollection;
using mcusim::Fault;
using mcutest::occurrences;

// The alarm monitor's pauses wait until the test lets one go, so the test decides when it looks;
// every other pause returns at once.
class SteppedClock : public platform::Clock {
  public:
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
    void sleepFor(std::chrono::milliseconds duration) override {
        // Only the monitor's interval may block; a command pause held here would hang the test's
        // own calls, as nobody would release it.
        if (duration != LedCollection::ManagerRxtx::kAlarmLookInterval) {
            return;
        }
        std::unique_lock<std::mutex> lock(_mutex);
        // Counted under the lock and before waiting, so the test learns that the look before this
        // pause is complete.
        ++_pauses;
        _changed.notify_all();
        // A release is a counter, not a flag: each pause uses up one, and a release given before
        // the wait begins is not lost.
        _changed.wait(lock, [this] { return _released > 0; });
        --_released;
    }
    // Until the monitor has made its first pause.
    bool waitForPause() {
        std::unique_lock<std::mutex> lock(_mutex);
        // Gives false after 30 seconds instead of hanging when no monitor was started.
        return _changed.wait_for(lock, std::chrono::seconds(30), [this] { return _pauses > 0; });
    }
    // Ends one pause and waits until the monitor has looked once more and pauses again.
    bool step() {
        std::unique_lock<std::mutex> lock(_mutex);
        // The monitor must already be in a pause here, so call waitForPause() first. With _pauses
        // at 1, the release lets it look once and the next pause makes 2, which ends the wait.
        // Before the first pause, that first pause alone would end it and no further look would be
        // proven.
        const int before = _pauses;
        ++_released;
        // Monitor and test wait on the same condition variable, so all are woken and each checks
        // its own predicate.
        _changed.notify_all();
        return _changed.wait_for(lock, std::chrono::seconds(30), [&] { return _pauses > before; });
    }

  private:
    std::mutex _mutex;
    std::condition_variable _changed;
    int _pauses = 0;
    int _released = 0;
};

// Members are built from top to bottom: the board must come first, because the link opens its
// device path below the board's root, and status and leds hold on to the link. They go in reverse
// order. The runner is installed in SetUp and taken out in TearDown, while it still exists.
class LedCollectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        board.setBoardRevision("1\n");
        platform::setCommandRunner(&runner);
    }
    void TearDown() override { platform::setCommandRunner(nullptr); }

    // Picks the writes of one command out of the record in the order they were sent; reads and
    // other commands are left out.
    std::vector<mcusim::Exchange> writesOf(std::uint8_t command) const {
        std::vector<mcusim::Exchange> out;
        for (const auto& e : board.mcu.exchanges()) {
            if (e.write && e.command == command) {
                out.push_back(e);
            }
        }
        return out;
    }
    // The exact shell command expected for setting one GPIO line, with the path below the
    // temporary root.
    std::string gpio(int value, int line) const {
        return "echo " + std::to_string(value) + " > '" + board.root() + "/sys/class/gpio/gpio" +
               std::to_string(line) + "/value'";
    }

    mcutest::SimulatedBoard board;
    platform::RecordingCommandRunner runner;
    spi::Spi link{"/dev/spidev1.0", 250000};
    MCU::DeviceStatus status{link};
    LedCollection leds{link, &status};
};

TEST_F(LedCollectionTest, PredefinedPatternsGoToTheirLed) {
    EXPECT_TRUE(leds.power.setPredefined(LedCollection::ManagerPower::Blinking));
    EXPECT_TRUE(leds.stat.setPredefined(LedCollection::ManagerStat::StatusValidSolution));
    EXPECT_TRUE(leds.rxtx.setPredefined(LedCollection::ManagerRxtx::Suspended));
    EXPECT_TRUE(leds.bluetooth.setPredefined(LedCollection::ManagerBluetooth::Solid));
    // The number is cast in to show that it is sent and stored as it stands.
    EXPECT_TRUE(leds.rec.setPredefined(static_cast<LedCollection::ManagerRec::Predefined>(7)));
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> expected = {
        {0x12, 3}, {0x13, 3}, {0x14, 5}, {0x15, 2}, {0x16, 7}};
    auto record = board.mcu.exchanges();
    // The record holds reads too, so this also shows that building the collection exchanges
    // nothing with the MCU.
    ASSERT_EQ(record.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(record[i].command, expected[i].first);
        // The first payload byte is the number of bytes after it: 1 for a single pattern, 5 for
        // setAll, 10 for a custom status.
        EXPECT_EQ(record[i].payload, (std::vector<std::uint8_t>{1, expected[i].second}));
    }
    EXPECT_EQ(leds.rec.lastPattern, 7);
    EXPECT_EQ(leds.stat.lastPattern, LedCollection::ManagerStat::StatusValidSolution);
}

TEST_F(LedCollectionTest, SetAllLocksEveryLedButPower) {
    EXPECT_TRUE(leds.setAll(LedCollection::ManagerPower::SystemReady,
                            LedCollection::ManagerStat::StatusNoSolution, LedCollection::ManagerRxtx::RadioOn,
                            LedCollection::ManagerBluetooth::Blinking, LedCollection::ManagerRec::Off, true));
    ASSERT_EQ(writesOf(0x11).size(), 1u);
    // After the count come the patterns in the order of the arguments: power 2, stat 2, rxtx 1,
    // bluetooth 1, rec 0.
    EXPECT_EQ(writesOf(0x11)[0].payload, (std::vector<std::uint8_t>{5, 2, 2, 1, 1, 0}));

    // A locked LED answers true but sends nothing and keeps its last pattern, so the result does
    // not tell whether the pattern was shown.
    EXPECT_TRUE(leds.stat.setPredefined(LedCollection::ManagerStat::Off));
    EXPECT_TRUE(leds.bluetooth.setPredefined(LedCollection::ManagerBluetooth::Off));
    EXPECT_EQ(leds.stat.lastPattern, LedCollection::ManagerStat::StatusNoSolution);
    EXPECT_TRUE(writesOf(0x13).empty());
    EXPECT_TRUE(leds.power.setPredefined(LedCollection::ManagerPower::Blinking));
    EXPECT_EQ(writesOf(0x12).size(), 1u);

    // The MCU gone: setAll reports it, but patterns and locks are already stored.
    board.mcu.injectFault(Fault::Absent);
    EXPECT_FALSE(leds.setAll(LedCollection::ManagerPower::Blinking,
                             LedCollection::ManagerStat::StatusPoorSolution,
                             LedCollection::ManagerRxtx::RadioOff, LedCollection::ManagerBluetooth::Off,
                             LedCollection::ManagerRec::Off, false));
    EXPECT_EQ(leds.stat.lastPattern, LedCollection::ManagerStat::StatusPoorSolution);
    // Unlocked again; a lost pattern still reads as success so that nobody resends for ever.
    EXPECT_TRUE(leds.stat.setPredefined(LedCollection::ManagerStat::StatusValidSolution));
    EXPECT_EQ(leds.stat.lastPattern, LedCollection::ManagerStat::StatusValidSolution);
}

TEST_F(LedCollectionTest, SystemReadyReportsWhetherTheMcuTookIt) {
    EXPECT_TRUE(leds.setSystemReadySignal());
    EXPECT_EQ(board.mcu.ledPattern(0), 2);
    board.mcu.injectFault(Fault::Absent);
    // The pattern is stored even when the MCU does not take it; only the return value shows the
    // loss.
    EXPECT_FALSE(leds.setSystemReadySignal());
    EXPECT_EQ(leds.power.lastPattern, LedCollection::ManagerPower::SystemReady);
}

TEST_F(LedCollectionTest, AllLedTestAndCustomStatus) {
    EXPECT_TRUE(leds.stat.setAllLedTest(1));
    EXPECT_EQ(board.mcu.allLedTest(), 1);
    // For this LED the custom command is just logged as not supported. It still returns true, and
    // the exchange count stays at the one from the LED test.
    EXPECT_TRUE(leds.rec.setCustomStatus(1, 2, 3, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_NE(board.spiLog().find("\tSPI CUSTOM LED CMD not supported!!! \n"), std::string::npos);
    EXPECT_EQ(board.mcu.exchanges().size(), 1u);
    EXPECT_TRUE(leds.power.setCustomStatus(9, 8, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(writesOf(0x0A).at(0).payload, (std::vector<std::uint8_t>{10, 9, 8, 1, 2, 3, 4, 5, 6, 7, 8}));
    board.mcu.injectFault(Fault::Absent);
    EXPECT_FALSE(leds.stat.setAllLedTest(0));
}

TEST_F(LedCollectionTest, RadioPowerOnOlderBoard) {
    // Without a modem type the switch is refused and the state stays off.
    EXPECT_FALSE(leds.rxtx.setPowerState(true));
    EXPECT_NE(board.spiLog().find("\tModem type is not set\n"), std::string::npos);
    EXPECT_FALSE(leds.rxtx.getPowerState());

    EXPECT_TRUE(leds.rxtx.setModemType(LedCollection::Satel));
    // The count is static and the monitor started in SatelRadioOnRev2 never ends, so in a shared
    // process this test has to run before that one.
    EXPECT_EQ(LedCollection::ManagerRxtx::alarmMonitors(), 0);
    EXPECT_TRUE(leds.rxtx.setPowerState(true));
    // Asking for the state already held does nothing: neither GPIO commands nor a second LED write
    // appear below.
    EXPECT_TRUE(leds.rxtx.setPowerState(true));
    EXPECT_TRUE(leds.rxtx.setPowerState(false));
    // Switching off goes through the two lines in reverse order: 171 then 173 on, 173 then 171
    // off.
    EXPECT_EQ(runner.commands(),
              (std::vector<std::string>{gpio(1, 171), gpio(1, 173), gpio(0, 173), gpio(0, 171)}));
    EXPECT_TRUE(board.mcu.i2cWrites().empty());
    EXPECT_EQ(board.mcu.ledPattern(2), 0);
    EXPECT_EQ(writesOf(0x14).size(), 2u);
}

TEST_F(LedCollectionTest, RadioPowerOnRev2WithSatelSwitch) {
    board.setBoardRevision("2\n");
    // Built after the revision file says 2; the fixture's own status was built before SetUp wrote
    // it.
    MCU::DeviceStatus rev2(link);
    LedCollection collection(link, &rev2);
    EXPECT_TRUE(collection.rxtx.setModemType(LedCollection::Alinco));
    EXPECT_TRUE(collection.rxtx.setPowerState(true));
    EXPECT_TRUE(board.mcu.i2cWrites().empty());
    EXPECT_TRUE(collection.rxtx.setPowerState(false));
    EXPECT_EQ(runner.commands(), (std::vector<std::string>{gpio(1, 171), gpio(1, 173), gpio(1, 19),
                                                           gpio(0, 173), gpio(0, 19), gpio(0, 171)}));
}

TEST_F(LedCollectionTest, SatelRadioOnRev2) {
    board.setBoardRevision("2\n");
    // The alarm monitor is never stopped, so what it watches, and the clock it pauses on, live to
    // the end of the process; it stays in its last pause once the test is over.
    static MCU::DeviceStatus* keptStatus = new MCU::DeviceStatus(link);
    static LedCollection* kept = new LedCollection(link, keptStatus);
    static SteppedClock* monitorClock = new SteppedClock;
    LedCollection::ManagerRxtx& rxtx = kept->rxtx;
    // Installed before the modem type is set, because that call starts the monitor, whose first
    // pause must already land on this clock.
    platform::setClock(monitorClock);

    EXPECT_TRUE(rxtx.setModemType(LedCollection::Satel));
    // Setting the same type again must not start a second monitor.
    EXPECT_TRUE(rxtx.setModemType(LedCollection::Satel));
    EXPECT_EQ(LedCollection::ManagerRxtx::alarmMonitors(), 1);
    // The monitor's first look (radio off) is done; it looks again only when the test says.
    ASSERT_TRUE(monitorClock->waitForPause());

    // I2C failures are logged and do not fail the switch.
    board.mcu.failI2cRegister(0x0A);
    EXPECT_TRUE(rxtx.setPowerState(true));
    EXPECT_EQ(board.mcu.i2cRegister(0x04), 0xB0);
    EXPECT_EQ(board.mcu.i2cRegister(0x03), 40);
    EXPECT_NE(board.spiLog().find("\tFailed to clear Satel Modem interrupts via I2C interface\n"),
              std::string::npos);
    EXPECT_EQ(board.mcu.ledPattern(2), 1);

    // The alarm line is active low: "0" resets the radio, anything else does nothing.
    const std::string alarm = board.root() + "/sys/class/gpio/gpio7/value";
    std::filesystem::create_directories(board.root() + "/sys/class/gpio/gpio7");
    // The folder exists but the value file does not yet: an unreadable line is no alarm.
    EXPECT_FALSE(rxtx.checkRadioAlarm());
    testsupport::writeFile(alarm, "1\n");
    EXPECT_FALSE(rxtx.checkRadioAlarm());
    testsupport::writeFile(alarm, "0\n");
    EXPECT_TRUE(rxtx.checkRadioAlarm());
    EXPECT_EQ(occurrences(board.spiLog(), "\tSatel Modem ALARM status FAULT detected, resetting modem...\n"),
              1);
    std::vector<std::uint8_t> rxtxPatterns;
    for (const auto& e : writesOf(0x14)) {
        rxtxPatterns.push_back(e.payload.at(1));
    }
    // The first 1 is the switch-on. The reset adds the other three: 5 for suspended, 0 for off, 1
    // for on again.
    EXPECT_EQ(rxtxPatterns, (std::vector<std::uint8_t>{1, 5, 0, 1}));
    EXPECT_TRUE(rxtx.getPowerState());

    // The monitor's own look finds the alarm still on and resets the radio; once the line is
    // back to normal, its next look does nothing.
    ASSERT_TRUE(monitorClock->step());
    EXPECT_EQ(occurrences(board.spiLog(), "\tSatel Modem ALARM status FAULT detected, resetting modem...\n"),
              2);
    // One more reset adds three more patterns to the four above.
    EXPECT_EQ(writesOf(0x14).size(), 7u);
    EXPECT_TRUE(rxtx.getPowerState());
    testsupport::writeFile(alarm, "1\n");
    ASSERT_TRUE(monitorClock->step());
    EXPECT_EQ(writesOf(0x14).size(), 7u);

    EXPECT_TRUE(rxtx.setPowerState(false));
    EXPECT_FALSE(rxtx.checkRadioAlarm());
    // Three commands for each of six switches: the first on, off and on for each of the two
    // resets, and the last off.
    EXPECT_EQ(runner.commands().size(), 18u);
    // The monitor stays blocked in its own clock, while later calls go back to the board's clock.
    platform::setClock(&board.clock);
}

TEST_F(LedCollectionTest, FailedSwitchKeepsTheOldState) {
    leds.rxtx.setModemType(LedCollection::Alinco);
    runner.setStatus(1);
    EXPECT_FALSE(leds.rxtx.setPowerState(true));
    EXPECT_FALSE(leds.rxtx.getPowerState());
    // The first failing command ends the switch, so the second line is not touched and the LED is
    // not told.
    EXPECT_EQ(runner.commands().size(), 1u);
    EXPECT_TRUE(writesOf(0x14).empty());
    // So asking again really tries again.
    runner.setStatus(0);
    EXPECT_TRUE(leds.rxtx.setPowerState(true));
    EXPECT_TRUE(leds.rxtx.getPowerState());
}

}  // namespace
