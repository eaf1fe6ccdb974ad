/*
 * Drives LoggingLEDStatusSubsystem without hardware: the lambdas of a Board replace the MCU, the
 * LEDs, the logging status and the disk figures, and a test changes the Board's fields between
 * calls. What the monitor does comes back by three routes: patterns stored in the Board,
 * notifications caught by SystemRecorder on the centre registered with ConfigUtil, and script
 * starts kept by the recording system actions. Time is an argument of pass(), so intervals are
 * tested without waiting; only the last test starts the real thread. The temporary root directory
 * and the ConfigUtil singleton are shared by the whole suite, so files and parameters changed by
 * one test are still there for the next.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/NObserver.h>
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/ConfigUtil.h"
#include "loggingLEDStatus/LoggingLEDStatusSubsystem.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "osActions/OsActions.h"
#include "platform/RootPath.h"

namespace {

using namespace std::chrono_literals;
using L = LoggingLEDStatusSubsystem;
using testsupport::writeFile;

// The defaults make an unremarkable reading: 25 degrees and capacity 50 are inside the limits, so
// a test varies just the value it is about. Voltages are in millivolts and set per pack, while
// temperature and capacity apply to both.
L::Battery packs(std::uint16_t a, std::uint16_t b, float temperature = 25.0f, std::uint8_t capacity = 50) {
    L::Battery r;
    r.temperatureA = r.temperatureB = temperature;
    r.deviceTemperatureA = r.deviceTemperatureB = 30.0f;
    r.voltageA = a;
    r.voltageB = b;
    r.capacityA = r.capacityB = capacity;
    return r;
}

// The supply voltage travels as two bytes, low byte first: 9000 mV is 0x2328, so data1_0 becomes
// 0x28 and data1_1 becomes 0x23.
L::Profile pd(std::uint8_t status, std::uint16_t millivolts = 0) {
    L::Profile p;
    p.vbusStatus = status;
    p.data1_0 = static_cast<std::uint8_t>(millivolts & 0xFF);
    p.data1_1 = static_cast<std::uint8_t>(millivolts >> 8);
    return p;
}

L::Condition cable(bool on) {
    L::Condition c;
    c.cableConnected = on ? 1 : 0;
    return c;
}

// Everything posted on the system centre.
struct SystemRecorder {
    std::vector<int> levels;
    // Both kinds of cable share one list, so a test checks the order across them as well as the
    // number of announcements.
    std::vector<std::string> cables;
    void level(const Poco::AutoPtr<SysUpdateBatteryLevelNotification>& n) { levels.push_back(n->getLevel()); }
    void usb(const Poco::AutoPtr<SysUpdateUSBCableNotification>& n) { cables.push_back(n->isConnected() ? "usb up" : "usb down"); }
    void host(const Poco::AutoPtr<SysUpdateUSBHCableNotification>& n) { cables.push_back(n->isPresent() ? "host in" : "host out"); }
};

// A board whose MCU readings and LEDs the test sets.
struct Board {
    // Both packs start at a normal voltage, so a test that is not about power triggers neither a
    // low level nor a shutdown.
    L::Battery battery = packs(7000, 7000);
    L::Condition condition;
    L::Profile profile;
    std::vector<int> recPatterns;
    std::vector<std::pair<L::Led, int>> resent;
    // Indexed by the Led enumerators. setRecLed does not write here, so a stored pattern differs
    // from the reported one only when a test sets it so.
    int stored[4] = {0, 0, 0, 0};
    int status = 0;
    // 500 of 1000 bytes is 50 % free, well above the limits for low and critical space.
    std::uint64_t capacity = 1000, available = 500;

    // The lambdas capture this Board by pointer and read its fields at each call, so a change
    // takes effect on the monitor's next pass. The Board must therefore outlive the monitor; as a
    // fixture member it does, since monitors are locals of the tests.
    L::Seams seams() {
        L::Seams s;
        s.readProfile = [this] { return profile; };
        s.readCondition = [this] { return condition; };
        s.readBattery = [this](bool) { return battery; };
        // The comma operator records the pattern and then yields true, which tells the monitor
        // that the MCU took it.
        s.setRecLed = [this](int p) { return recPatterns.push_back(p), true; };
        s.storedPattern = [this](L::Led led) { return stored[static_cast<int>(led)]; };
        s.resendPattern = [this](L::Led led, int p) { return resent.emplace_back(led, p), true; };
        s.loggingStatus = [this] { return status; };
        s.diskSpace = [this] { return std::make_pair(capacity, available); };
        return s;
    }
};

// Each test gets a fresh fixture object, and so its own centre, recorder, recorded actions and
// Board. The root directory and the loaded settings are made once for the suite.
class LoggingLEDStatusTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Static, so the directory lives until the process ends rather than being removed when
        // this function returns.
        static testsupport::TempDir dir{"ledstatus"};
        root = dir.path();
        platform::setRootDirForTesting(root);
        // The battery log is configured as "~/log/battery.csv", and this prepares its directory
        // under the test root.
        std::filesystem::create_directories(root + "/home/root/log");
        // The critical temperature is left out on purpose, so that reading the settings has to
        // fall back to 60. The interval is given in seconds, while the monitor reports it in
        // milliseconds.
        writeFile(root + "/app.xml",
                  "<config><battery_parameters_logging><enabled>true</enabled><interval_s>1</interval_s>"
                  "<LogFileName>~/log/battery.csv</LogFileName><LogFile_max_size>10M</LogFile_max_size>"
                  "<LogFile_archive_num>1</LogFile_archive_num></battery_parameters_logging>"
                  "<temperature_threshold><warning><battery>50</battery></warning></temperature_threshold></config>");
        writeFile(root + "/tolk.xml", "<config><par><dev><usbh><a><connected>off</connected></a></usbh></dev></par></config>");
        ASSERT_EQ(ConfigUtil::getInstance().ConfigInitialize(root + "/app.xml"), 0);
        ASSERT_EQ(ConfigUtil::getInstance().TolkInitialize(root + "/tolk.xml"), 0);
    }
    void SetUp() override {
        // Registered before a test constructs its monitor, so notifications posted on the system
        // centre reach the recorder from the first call on.
        ConfigUtil::getInstance().setNotificationCenter(eMsgType::SYSTEM, centre);
        centre->addObserver(levelObserver);
        centre->addObserver(usbObserver);
        centre->addObserver(hostObserver);
        zek::os::setSystemActions(&actions);
    }
    // Undoes SetUp: the singleton and the global actions pointer outlive this fixture, and would
    // otherwise keep referring to members that are about to be destroyed.
    void TearDown() override {
        centre->removeObserver(levelObserver);
        centre->removeObserver(usbObserver);
        centre->removeObserver(hostObserver);
        ConfigUtil::getInstance().setNotificationCenter(eMsgType::SYSTEM, nullptr);
        zek::os::setSystemActions(nullptr);
    }
    // Counts the starts of one script since the test began. The count covers every monitor created
    // in that test, not just the latest.
    std::size_t scripts(const char* script) {
        const auto done = actions.actions();
        return static_cast<std::size_t>(std::count(done.begin(), done.end(), std::string("script ") + script));
    }

    static inline std::string root;
    std::shared_ptr<zek::NotificationCenter> centre = std::make_shared<zek::NotificationCenter>();
    // Declared before the observers, which are built with a reference to it, and so destroyed
    // after them.
    SystemRecorder recorder;
    Poco::NObserver<SystemRecorder, SysUpdateBatteryLevelNotification> levelObserver{recorder, &SystemRecorder::level};
    Poco::NObserver<SystemRecorder, SysUpdateUSBCableNotification> usbObserver{recorder, &SystemRecorder::usb};
    Poco::NObserver<SystemRecorder, SysUpdateUSBHCableNotification> hostObserver{recorder, &SystemRecorder::host};
    zek::os::RecordingSystemActions actions;
    Board board;
};

TEST_F(LoggingLEDStatusTest, SettingsWithTheirFallbacks) {
    L monitor(board.seams());
    monitor.readSettings();
    EXPECT_EQ(monitor.batteryCheckInterval(), 1000u);
    EXPECT_EQ(monitor.warningThreshold(), 50.0);
    EXPECT_EQ(monitor.criticalThreshold(), 60.0);  // missing: the fallback
}

TEST_F(LoggingLEDStatusTest, BatteryLevelsFollowTheLastThreeReadings) {
    L monitor(board.seams());
    // One pack below 6000 mV is enough for a low reading: 5900 counts although the other pack has
    // 6100.
    const auto low = packs(5900, 6100), normal = packs(7000, 7000);
    monitor.monitorPowerStatus({}, {}, low);
    EXPECT_TRUE(recorder.levels.empty());  // one low reading of three
    monitor.monitorPowerStatus({}, {}, low);
    monitor.monitorPowerStatus({}, {}, low);
    EXPECT_EQ(recorder.levels, std::vector<int>{-1});
    monitor.monitorPowerStatus({}, {}, normal);
    monitor.monitorPowerStatus({}, {}, normal);
    EXPECT_EQ(recorder.levels, std::vector<int>{-1});  // one low still in the history
    // The third normal reading pushes the last low one out of the three-entry history, and only
    // then is level 0 posted.
    monitor.monitorPowerStatus({}, {}, normal);
    EXPECT_EQ(recorder.levels, (std::vector<int>{-1, 0}));
    // A high-power supply at once, whatever the history; 5000 mV is not high power.
    monitor.monitorPowerStatus(pd(2, 5000), cable(true), low);
    EXPECT_EQ(recorder.levels, (std::vector<int>{-1, 0}));
    // A single reading suffices here, and the low packs in that same reading do not hold back
    // level 1.
    monitor.monitorPowerStatus(pd(2, 9000), cable(true), low);
    EXPECT_EQ(recorder.levels, (std::vector<int>{-1, 0, 1}));
    EXPECT_EQ(monitor.batteryLevel(), 1);
    EXPECT_EQ(scripts(zek::os::kDischargedScript) + scripts(zek::os::kPowerDownScript), 0u);
}

TEST_F(LoggingLEDStatusTest, CriticalPacksShutDownOnceAndTheColdGaugeIsIgnored) {
    {
        L monitor(board.seams());
        // Three critical readings would do; the fourth shows that the script is not started again
        // while the packs stay critical.
        for (int i = 0; i < 4; ++i)
            monitor.monitorPowerStatus({}, {}, packs(7000, 5500));
        // 5500 mV is also below the low limit of 6000, yet no -1 is posted: a critical reading
        // takes precedence over a low one.
        EXPECT_TRUE(recorder.levels.empty());  // critical leaves the level alone
        EXPECT_EQ(scripts(zek::os::kDischargedScript), 1u);
    }
    {
        // A new monitor is needed because a shutdown happens once per monitor, and the first one
        // has used its own.
        L monitor(board.seams());
        monitor.readSettings();
        for (int i = 0; i < 3; ++i)
            monitor.monitorPowerStatus({}, {}, packs(7000, 7000, -273.15f));
        EXPECT_EQ(scripts(zek::os::kPowerDownScript), 0u);
        // The history now holds one ignored reading and two hot ones, which is not enough; the
        // next hot reading makes it three of three.
        for (int i = 0; i < 2; ++i)
            monitor.monitorPowerStatus({}, {}, packs(7000, 7000, 60.5f));
        EXPECT_EQ(scripts(zek::os::kPowerDownScript), 0u);
        monitor.monitorPowerStatus({}, {}, packs(7000, 7000, 60.5f));
        EXPECT_EQ(scripts(zek::os::kPowerDownScript), 1u);
    }
    {
        // A silent MCU's all-zero record is no reading: never a shutdown.
        L monitor(board.seams());
        for (int i = 0; i < 5; ++i)
            monitor.monitorPowerStatus({}, {}, L::Battery{});
        // The one start is still that of the first block, since the recorded actions are shared by
        // the whole test. Zero volts would count as critical if the record were taken as a
        // reading, and the count would be 2.
        EXPECT_EQ(scripts(zek::os::kDischargedScript), 1u);
    }
}

TEST_F(LoggingLEDStatusTest, CriticalThresholdsAreStrict) {
    // The rows sit on and just beyond each limit: 6000 mV is not low but 5999 is, 60.0 degrees is
    // not hot but 60.5 is, and -20 is allowed but -25 is not. Capacity 3 in both packs passes,
    // while 3 and 2 is critical. -273.15 is far below the cold limit and still not critical.
    struct Case {
        L::Battery battery;
        bool low, critical, hot;
    } cases[] = {
        {packs(6000, 6000), false, false, false},
        {packs(5999, 7000), true, false, false},
        {packs(5599, 7000), true, true, false},
        {packs(7000, 7000, 25.0f, 3), false, false, false},
        {[] { auto b = packs(7000, 7000); b.capacityA = 3; b.capacityB = 2; return b; }(), false, true, false},
        {packs(7000, 7000, 60.0f), false, false, false},
        {packs(7000, 7000, 60.5f), false, false, true},
        {packs(7000, 7000, -20.0f), false, false, false},
        {packs(7000, 7000, -25.0f), false, false, true},
        {packs(7000, 7000, -273.15f), false, false, false},
    };
    for (const Case& c : cases) {
        // recordOf is static and judges one reading by itself, so no history blurs the limits.
        const auto r = L::recordOf({}, {}, c.battery, 60.0);
        EXPECT_EQ(r.voltageLow, c.low) << c.battery.voltageA;
        EXPECT_EQ(r.powerCritical, c.critical) << c.battery.voltageA << " " << int(c.battery.capacityA);
        EXPECT_EQ(r.temperatureCritical, c.hot) << c.battery.temperatureA;
    }
}

TEST_F(LoggingLEDStatusTest, PowerMessageCarriesSupplyAndPacks) {
    L monitor(board.seams());
    auto msgCentre = std::make_shared<zek::NotificationCenter>();
    monitor.setMessageCentre(msgCentre);
    auto battery = packs(7400, 8200, 25.0f, 80);
    auto condition = cable(true);
    auto profile = pd(2, 9000);
    const std::string frame = monitor.generateZekPWMsg(battery, condition, profile);
    ASSERT_EQ(frame.size(), 2u + 3u + 16u + 1u + 1u);
    EXPECT_EQ(frame.substr(0, 5), "PW011");
    EXPECT_EQ(static_cast<unsigned char>(frame[5]), 25);
    EXPECT_EQ(static_cast<unsigned char>(frame[6]), 0);
    // The floats start at odd offsets in the frame, so they are copied out with memcpy; reading
    // them through a float pointer would be misaligned.
    float external = 0, a = 0;
    std::memcpy(&external, frame.data() + 7, 4);
    std::memcpy(&a, frame.data() + 11, 4);
    // The frame carries volts, not millivolts: 9000 becomes 9.0 and 7400 becomes 7.4.
    EXPECT_FLOAT_EQ(external, 9.0f);
    EXPECT_FLOAT_EQ(a, 7.4f);
    EXPECT_EQ(static_cast<unsigned char>(frame[15]), 80);

    // These states are tested with no millivolts in the profile, so the 5 V comes from the state
    // alone. State 2, tested above, takes its voltage from the profile instead.
    const struct {
        std::uint8_t vbus;
        float volts;
    } supplies[] = {{0, 0.0f}, {1, 5.0f}, {3, 5.0f}, {4, 0.0f}, {7, 5.0f}};
    for (const auto& s : supplies) {
        auto p = pd(s.vbus);
        // The returned string is a temporary that lives until the end of this full expression, so
        // the copy must be made within it.
        std::memcpy(&external, monitor.generateZekPWMsg(battery, condition, p).data() + 7, 4);
        EXPECT_EQ(external, s.volts) << int(s.vbus);
    }
    // The code depends on the signs of the two pack currents and on the cable. Opposite signs give
    // 6, whichever pack is negative. A negative current with the other at zero or negative gives 4
    // with the cable and 5 without it. With no current the codes are 0 and 3.
    const struct {
        std::int16_t a, b;
        bool cable;
        int code;
    } codes[] = {{0, 0, true, 0}, {-1, 1, true, 6}, {-1, -1, false, 5}, {-1, 0, true, 4},
                 {1, -1, true, 6}, {0, -1, false, 5}, {0, 0, false, 3}};
    for (const auto& c : codes) {
        battery.currentA = c.a;
        battery.currentB = c.b;
        auto cond = cable(c.cable);
        auto p = pd(1);
        EXPECT_EQ(static_cast<int>(monitor.generateZekPWMsg(battery, cond, p)[6]), c.code) << c.a << " " << c.b;
    }
}

TEST_F(LoggingLEDStatusTest, RecordLedFollowsLoggingAndFreeSpace) {
    // The limits belong to the worse mode: exactly 10 % free is already low and exactly 1 %
    // already critical. Status 2 means a full disk even with 90 % free.
    const struct {
        int status;
        double free;
        L::MONITORMODE mode;
    } cases[] = {{0, 50, L::NOT_LOGGING}, {1, 50, L::LOGGING},       {1, 10.0, L::DISK_SPACE_LOW},
                 {1, 1.0, L::DISK_SPACE_CRITICAL}, {2, 90, L::DISK_FULL}};
    for (const auto& c : cases)
        EXPECT_EQ(L::modeFor(c.status, c.free), c.mode);

    L monitor(board.seams());
    const auto t0 = std::chrono::steady_clock::now();
    monitor.pass(t0);
    // Nothing has changed since the first pass, so no second pattern 0 may be sent.
    monitor.pass(t0);
    board.status = 1;
    monitor.pass(t0);
    board.capacity = 0;  // no size: the full-disk pattern once
    monitor.pass(t0);
    monitor.pass(t0);
    // Five passes but three patterns: the record LED is written only when its pattern changes.
    EXPECT_EQ(board.recPatterns, (std::vector<int>{0, 1, 4}));
}

TEST_F(LoggingLEDStatusTest, UsbCablesAreAnnouncedOnChange) {
    const std::string operstate = root + "/sys/class/net/usb0/operstate";
    std::filesystem::create_directories(std::filesystem::path(operstate).parent_path());
    writeFile(operstate, "up\n");
    L monitor(board.seams());
    const auto t0 = std::chrono::steady_clock::now();
    monitor.pass(t0);
    monitor.pass(t0);
    // After "up", a state of "unknown" neither announces anything nor marks the cable as
    // disconnected.
    writeFile(operstate, "unknown\n");
    monitor.pass(t0);
    EXPECT_TRUE(monitor.isUSBDataCableConnected());
    writeFile(operstate, "down\n");
    monitor.pass(t0);
    // A device on the host port while the parameter says none: every pass, until it matches.
    std::filesystem::create_directories(root + "/sys/class/tty/ttyUSB0");
    writeFile(root + "/sys/class/tty/ttyUSB0/dev", "188:0\n");
    monitor.pass(t0);
    monitor.pass(t0);
    // Once the parameter agrees with the device found on the port, the next pass is silent, which
    // leaves two "host in" entries.
    ConfigUtil::getInstance().setBool("par.dev.usbh.a.connected", true, false);
    monitor.pass(t0);
    EXPECT_EQ(recorder.cables, (std::vector<std::string>{"usb up", "usb down", "host in", "host in"}));
    // The parameter and the device directory are shared with the other tests, so both are put
    // back; otherwise their passes would find them too.
    ConfigUtil::getInstance().setBool("par.dev.usbh.a.connected", false, false);
    std::filesystem::remove_all(root + "/sys/class/tty");
}

// A FIFO at the USB link's state file (a stand-in under a test root) holds neither the start of
// the monitor nor its passes.
TEST_F(LoggingLEDStatusTest, AFifoAtTheUsbStateFileHoldsNothing) {
    const std::string operstate = root + "/sys/class/net/usb0/operstate";
    std::filesystem::create_directories(std::filesystem::path(operstate).parent_path());
    // An earlier test may have left a regular file here, and mkfifo fails on an existing path.
    std::filesystem::remove(operstate);
    ASSERT_EQ(::mkfifo(operstate.c_str(), 0600), 0);
    // The monitor is built inside the task, so a constructor that blocked on the FIFO would be
    // caught as well as a blocking pass.
    auto passed = std::async(std::launch::async, [&] {
        L monitor(board.seams());
        monitor.pass(std::chrono::steady_clock::now());
        return monitor.isUSBDataCableConnected();
    });
    if (passed.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
        // Fails rather than hangs: a line and the end of the FIFO for the waiting reader.
        const int writer = ::open(operstate.c_str(), O_RDWR | O_NONBLOCK);
        [[maybe_unused]] const ssize_t n = ::write(writer, "down\n", 5);
        ::close(writer);
        // The reader must have finished before FAIL returns from the test: the future's destructor
        // waits for the task, and the task uses the fixture's Board.
        passed.get();
        FAIL() << "the monitor waited on the FIFO";
    }
    EXPECT_FALSE(passed.get());
    std::filesystem::remove(operstate);
}

TEST_F(LoggingLEDStatusTest, DriftingLedsGetTheirPatternAgainAfterTheCheckInterval) {
    // The monitor is built before t0 is taken, so the offsets below count from just after its
    // construction, where the check interval starts.
    L monitor(board.seams());
    board.stored[static_cast<int>(L::Led::Rec)] = 1;
    board.stored[static_cast<int>(L::Led::Stat)] = 3;
    board.condition.recLed = 0;
    board.condition.statLed = 3;
    board.condition.powerLed = 5;  // never compared
    const auto t0 = std::chrono::steady_clock::now();
    monitor.pass(t0 + 3s);
    EXPECT_TRUE(board.resent.empty());  // not before 3.8 s
    monitor.pass(t0 + 4s);
    // Stat reports the stored 3 and is left alone. Rec reports 0 against a stored 1, so 1 is sent
    // again.
    ASSERT_EQ(board.resent.size(), 1u);
    EXPECT_EQ(board.resent[0].first, L::Led::Rec);
    EXPECT_EQ(board.resent[0].second, 1);
}

TEST_F(LoggingLEDStatusTest, TheLoopLogsTheBatteriesAndStopsAtUninitialize) {
    L monitor(board.seams());
    monitor.readSettings();
    // An hour between passes: a stop that waited for the pause to end would not return below.
    monitor.setLoopPeriodForTesting(std::chrono::hours(1));
    // The period is a plain field without a lock, so it has to be set before the thread starts.
    monitor.startMonitor();
    // Leaves time for the first pass. With an hour's pause after it no second pass follows, so the
    // row checked below must come from that one.
    std::this_thread::sleep_for(300ms);
    // Run in a task so that a stop that hangs is reported by the timed wait instead of blocking
    // here without a message.
    auto stopped = std::async(std::launch::async, [&] { monitor.uninitialize(); });
    ASSERT_EQ(stopped.wait_for(60s), std::future_status::ready) << "uninitialize waits for the loop's pause";
    const std::string csv = testsupport::readFile(platform::homeDir() + "/log/battery.csv");
    EXPECT_NE(csv.find(",Temperature battery A in C, Device temperature battery A in C,"), std::string::npos);
    // The search starts at a comma, so whatever precedes the first temperature in the row is not
    // checked. Temperatures are written with three decimals and voltages in whole millivolts.
    EXPECT_NE(csv.find(",25.000,30.000,7000,0,50,25.000,30.000,7000,0,50,0\n"), std::string::npos) << csv;
}

}  // namespace
