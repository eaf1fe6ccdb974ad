/*
 * Runs a monitor thread that, pass after pass, shows the recording state and free disk space on
 * the Rec LED, reads the batteries, watches the USB connections, repairs LEDs that differ from
 * their stored pattern and sends out a power message. Hardware and neighbouring subsystems are
 * reached through the functions in _seams, and those left empty are bound to the real ones.
 * Battery readings go to an optional CSV log and into a history of three, from which the battery
 * level and a shutdown are decided. Settings are read before the thread starts, and uninitialize
 * wakes and joins it.
 */
#include "loggingLEDStatus/LoggingLEDStatusSubsystem.h"

#include <time.h>

#include <filesystem>
#include <thread>

#include <Poco/AsyncChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/PatternFormatter.h>
#include <Poco/Timestamp.h>
#include <Poco/Util/Application.h>
#include <fmt/format.h>

#include "config/ConfigUtil.h"
#include "leds/LedCollection.h"
#include "loggers/AppendFileChannel.h"
#include "loggers/DebugLogger.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "notification/SysNotification.h"
#include "osActions/OsActions.h"
#include "platform/DurableFile.h"
#include "platform/RootPath.h"
#include "zekLoggerSubsystem/LoggingSubsystem.h"
#include "zekMessages/ZekMsgBuilders.h"

namespace {

using Clock = std::chrono::steady_clock;
using leds::LedCollection;

constexpr const char* kUsbStatusFile = "/sys/class/net/usb0/operstate";
constexpr const char* kUsbHostDevice = "/sys/class/tty/ttyUSB0/dev";
// The eleven columns stand in the order in which csvText writes its values, so the two have to
// change together. The formatter puts the time in front of the header as it does for a row.
constexpr const char* kCsvHeader =
    "Temperature battery A in C, Device temperature battery A in C, Cell voltages battery A in mV, Current flow "
    "battery A in mA, Remaining battery A capacity in %, Temperature battery B in C, Device temperature battery B in "
    "C, Cell voltages battery B in mV, Current flow battery B in mA, Remaining battery B capacity in %, PD-Controller "
    "VBUS status";

// The voltage arrives as two bytes, the low one first: 0x28 and 0x23 make 0x2328, which is 9000
// mV.
std::uint16_t negotiatedMillivolts(const MCU::DeviceStatus::PDCurrentProfile& p) {
    return static_cast<std::uint16_t>(p.data1_0 | (p.data1_1 << 8));
}

// An unreadable MCU answers with an all-zero record, which is no reading at all.
bool isEmpty(const MCU::DeviceStatus::BatteryParameters& b) {
    return b.temperatureA == 0 && b.deviceTemperatureA == 0 && b.voltageA == 0 && b.currentA == 0 &&
           b.capacityA == 0 && b.temperatureB == 0 && b.deviceTemperatureB == 0 && b.voltageB == 0 &&
           b.currentB == 0 && b.capacityB == 0;
}

std::string packs(const MCU::DeviceStatus::BatteryParameters& b) {
    return fmt::format("Bat.A = {}mV, {}%;\t Bat.B = {}mV, {}%", b.voltageA, b.capacityA, b.voltageB, b.capacityB);
}

std::string temperatures(const MCU::DeviceStatus::BatteryParameters& b) {
    return fmt::format("Bat.A = {:.6f} degC, Bat.B = {:.6f} degC", b.temperatureA, b.temperatureB);
}

// Looks the centre up on each call and does nothing if there is none yet, so the event is then
// lost and not kept for later.
template <class N, class... A>
void postSystem(A... args) {
    std::shared_ptr<zek::NotificationCenter> centre;
    if (ConfigUtil::getInstance().getNotificationCenter(eMsgType::SYSTEM, centre) != 0 || !centre)
        return;
    centre->postNotification(new N(args...));
}

}  // namespace

LoggingLEDStatusSubsystem::LoggingLEDStatusSubsystem() : LoggingLEDStatusSubsystem(Seams{}) {}

LoggingLEDStatusSubsystem::LoggingLEDStatusSubsystem(Seams seams)
    : _config(ConfigUtil::getInstance()),
      _logger(DebugLogger::getInstance().getLogger("LoggingLEDStatusSubsystem")),
      _seams(std::move(seams)),
      lastBatteryCheck(Clock::now()),
      lastLedCheck(lastBatteryCheck),
      _usbStatusPath(platform::rooted(kUsbStatusFile)) {
    // Exactly 15 characters, the most that Linux keeps of a thread name.
    _thread.setName("LogLEDStatSubsy");
    bindDefaults();
    // The result is not checked, because generateZekPWMsg tests the pointer before it posts.
    _config.getNotificationCenter(eMsgType::ZEK, msgNotificationCenter);
}

// The thread runs on this object, so it has to be joined before the members go. After an explicit
// uninitialize this second call returns early.
LoggingLEDStatusSubsystem::~LoggingLEDStatusSubsystem() {
    uninitialize();
}

// Fills only the functions the caller left empty. The singletons are looked up inside the lambdas,
// when they are called, so an object given its own functions never touches the device or the LEDs.
void LoggingLEDStatusSubsystem::bindDefaults() {
    auto device = [] { return &MCU::DeviceStatus::getDeviceStatus(); };
    if (!_seams.readProfile)
        _seams.readProfile = [device] { return device()->readPdCurrentProfile(); };
    if (!_seams.readCondition)
        _seams.readCondition = [device] { return device()->readMcuSysCond(); };
    if (!_seams.readBattery)
        _seams.readBattery = [device](bool force) { return device()->readBatteryParameters(force); };
    if (!_seams.setRecLed)
        _seams.setRecLed = [](int p) {
            return LedCollection::getLedCollection().rec.setPredefined(
                static_cast<LedCollection::ManagerRec::Predefined>(p));
        };
    if (!_seams.storedPattern)
        _seams.storedPattern = [](Led led) -> int {
            auto& c = LedCollection::getLedCollection();
            switch (led) {
            case Led::Stat: return c.stat.lastPattern;
            case Led::Rxtx: return c.rxtx.lastPattern;
            case Led::Bluetooth: return c.bluetooth.lastPattern;
            case Led::Rec: return c.rec.lastPattern;
            }
            return 0;
        };
    // The stored pattern is a plain int, and each LED has its own enumeration, hence a cast per
    // LED.
    if (!_seams.resendPattern)
        _seams.resendPattern = [](Led led, int p) {
            auto& c = LedCollection::getLedCollection();
            switch (led) {
            case Led::Stat: return c.stat.setPredefined(static_cast<LedCollection::ManagerStat::Predefined>(p));
            case Led::Rxtx: return c.rxtx.setPredefined(static_cast<LedCollection::ManagerRxtx::Predefined>(p));
            case Led::Bluetooth:
                return c.bluetooth.setPredefined(static_cast<LedCollection::ManagerBluetooth::Predefined>(p));
            case Led::Rec: return c.rec.setPredefined(static_cast<LedCollection::ManagerRec::Predefined>(p));
            }
            return false;
        };
    // Resolved when called and not during construction, so the logging subsystem has to be
    // registered with the application only by the time the monitor runs.
    auto logging = [] { return &Poco::Util::Application::instance().getSubsystem<zeklog::LoggingSubsystem>(); };
    if (!_seams.loggingStatus)
        _seams.loggingStatus = [logging] { return logging()->getZekLoggingStatus(); };
    if (!_seams.diskSpace)
        _seams.diskSpace = [] {
            const auto s = zeklog::LoggingSubsystem::getZekFileSystemSpace();
            return std::make_pair(s.capacity, s.available);
        };
}

const char* LoggingLEDStatusSubsystem::name() const {
    return "LoggingLEDStatusSubsystem";
}

// The order matters: the monitor thread reads the thresholds, the interval and the CSV channel
// without a lock, so they have to be final before it starts.
void LoggingLEDStatusSubsystem::initialize(Poco::Util::Application&) {
    readSettings();
    startMonitor();
}

// The exchange lets one caller through; starting a Poco::Thread that is already running would
// throw.
void LoggingLEDStatusSubsystem::startMonitor() {
    if (_running.exchange(true))
        return;
    _thread.start(*this);
}

void LoggingLEDStatusSubsystem::uninitialize() {
    // Set first because the thread may be in the retry loop of sendRecPattern, which looks at this
    // flag and not at _running; without it the join below could wait for ever.
    _stopping = true;
    {
        // Clearing _running under the sleep mutex keeps the change from falling between the
        // monitor's check of it and its going to sleep, where the wake-up would be lost and a
        // whole period waited out. If the monitor is not running, nothing is left to join.
        std::lock_guard lock(_sleepMutex);
        if (!_running.exchange(false))
            return;
    }
    _sleepCv.notify_all();
    _thread.join();
}

// The getters return 0 on success. A missing switch, interval, file name or size is written back
// with its default, so that it appears in the configuration; the archive count and the two
// temperature thresholds fall back without being stored.
void LoggingLEDStatusSubsystem::readSettings() {
    bool enabled = false;
    if (_config.getBool("battery_parameters_logging.enabled", enabled) != 0)
        _config.setBool("battery_parameters_logging.enabled", false, true);
    batteryParamsLoggingEnabled = enabled;
    if (enabled) {
        unsigned interval = 10;
        if (_config.getUInt("battery_parameters_logging.interval_s", interval) != 0)
            _config.setUInt("battery_parameters_logging.interval_s", interval = 10, true);
        // Kept in milliseconds for batteryReading: the default of 10 s becomes 10000.
        batteryCheckIntervalMs = interval * 1000u;
        std::string file = "/home/root/log/battery_parameters_log.csv";
        if (_config.getString("battery_parameters_logging.LogFileName", file) != 0)
            _config.setString("battery_parameters_logging.LogFileName", file, true);
        std::string maxSize = "10M";
        if (_config.getString("battery_parameters_logging.LogFile_max_size", maxSize) != 0)
            _config.setString("battery_parameters_logging.LogFile_max_size", maxSize, true);
        std::string archives = "1";
        _config.getString("battery_parameters_logging.LogFile_archive_num", archives);

        // The chain is built from its end: the file, the formatter before it, and the asynchronous
        // channel in front. The monitor thread thus only queues a row, and a slow disk does not
        // delay the LEDs or the power decisions.
        Poco::AutoPtr<AppendFileChannel> fileChannel(new AppendFileChannel);
        fileChannel->setProperty("path", configuredPath(file));
        fileChannel->setProperty("rotation", maxSize);
        fileChannel->setProperty("purgeCount", archives);
        fileChannel->setProperty("flush", "true");
        // %i stands for the milliseconds and %t for the text, so the time with its comma becomes
        // the first CSV column.
        Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter("%Y-%m-%d %H:%M:%S.%i,%t"));
        Poco::AutoPtr<Poco::FormattingChannel> formatting(new Poco::FormattingChannel(formatter, fileChannel));
        Poco::AutoPtr<Poco::AsyncChannel> async(new Poco::AsyncChannel(formatting));
        async->setProperty("priority", "low");
        async->setProperty("queueSize", "unlimited");
        // Kept as a member because LoggingLEDMonitor attaches it to a logger and closes it when
        // the loop ends. It stays null while battery logging is off.
        batteryParamsChannel = async;
    }
    // The fallback is assigned after the failed read and reported as an error, since shutdowns
    // depend on these limits.
    if (_config.getDouble("temperature_threshold.warning.battery", batteryTempWarningThreshold) != 0) {
        batteryTempWarningThreshold = 50.0;
        _logger.error(fmt::format(
            "Failed to load 'warning' value for battery temperature threshold! Using fallback-value: {:.6f}",
            batteryTempWarningThreshold));
    }
    if (_config.getDouble("temperature_threshold.critical.battery", batteryTempCriticalThreshold) != 0) {
        batteryTempCriticalThreshold = 60.0;
        _logger.error(fmt::format(
            "Failed to load 'critical' value for battery temperature threshold! Using fallback-value: {:.6f}",
            batteryTempCriticalThreshold));
    }
}

void LoggingLEDStatusSubsystem::run() {
    DebugLogger::logThreadId(__FILE__, __LINE__);
    _logger.information("Run LoggingLEDStatusSubsystem");
    LoggingLEDMonitor();
}

// Attaches the CSV channel, writes the header once and then makes a pass per period until _running
// is cleared. Without a channel _csvLogger is not set here and logCsv does nothing.
void LoggingLEDStatusSubsystem::LoggingLEDMonitor() {
    if (batteryParamsChannel) {
        _csvLogger = &Poco::Logger::get("BatteryParamLogger");
        _csvLogger->setChannel(batteryParamsChannel);
        _csvLogger->setLevel(Poco::Message::PRIO_INFORMATION);
    }
    if (batteryParamsLoggingEnabled)
        logCsv(kCsvHeader);
    else
        _logger.information("Battery parameters logging is disabled");
    // Both intervals count from the start of the loop, not from construction, which may lie much
    // earlier.
    lastBatteryCheck = lastLedCheck = Clock::now();
    while (_running) {
        pass(Clock::now());
        // Woken at once by uninitialize.
        std::unique_lock lock(_sleepMutex);
        // The mutex is held only around the wait and not during a pass, so uninitialize can get it
        // at any time. The condition is tested before sleeping, so a stop that came during the
        // pass ends the loop at once.
        _sleepCv.wait_for(lock, _loopPeriod, [this] { return !_running; });
    }
    if (batteryParamsChannel)
        batteryParamsChannel->close();  // writes what waits
}

void LoggingLEDStatusSubsystem::logCsv(const std::string& text) {
    if (_csvLogger)
        _csvLogger->information(text);
}

// The order decides how fresh the message is: batteryReading and ledCheck renew _condition when
// they are due, batteryReading alone renews _profile, and the battery values are read again in
// every pass. The power message therefore goes out each pass, with a profile that may be as old as
// the last battery check.
void LoggingLEDStatusSubsystem::pass(Clock::time_point now) {
    recordLed();
    batteryReading(now);
    usbCables();
    ledCheck(now);
    _battery = _seams.readBattery(false);
    generateZekPWMsg(_battery, _condition, _profile);
}

LoggingLEDStatusSubsystem::MONITORMODE LoggingLEDStatusSubsystem::modeFor(int status, double freePercent) {
    if (status == 2)
        return DISK_FULL;
    if (status == 0)
        return NOT_LOGGING;
    if (freePercent <= 1.0)
        return DISK_SPACE_CRITICAL;
    if (freePercent <= 10.0)
        return DISK_SPACE_LOW;
    return LOGGING;
}

void LoggingLEDStatusSubsystem::recordLed() {
    const auto [capacity, available] = _seams.diskSpace();
    const int status = _seams.loggingStatus();
    // Tested before the division below. A file system that cannot be measured is shown as full, so
    // that the LED warns and does not go on showing the last good state.
    if (capacity == 0) {
        setLED(DISK_FULL);
        _logger.error("Failed to get information about free space on a disk or disk capacity is 0!");
        return;
    }
    // With 400 free of 8000 this gives 5%, which modeFor reads as low space. Converting to double
    // first keeps the fraction that an integer division would cut off.
    const double freeSpace = static_cast<double>(available) * 100.0 / static_cast<double>(capacity);
    const MONITORMODE mode = modeFor(status, freeSpace);
    // Compared before setLED updates monitorMode; after that call a change could no longer be told
    // from a repeat.
    if (mode == monitorMode)
        _logger.information(fmt::format("Logging monitor mode: {},  FREE SPACE: {:g}%", static_cast<int>(mode), freeSpace));
    else
        _logger.warning(
            fmt::format("Logging monitor mode changed to: {},  FREE SPACE: {:g}%", static_cast<int>(mode), freeSpace));
    setLED(mode);
}

// Acts on a change of mode only, so the disk warnings appear once per change and not in every
// pass. The modes map to the Rec patterns 0 for no logging, 1 for logging, 2 for low, 3 for
// critical and 4 for full.
void LoggingLEDStatusSubsystem::setLED(MONITORMODE mode) {
    if (mode == monitorMode)
        return;
    int pattern = 1;
    switch (mode) {
    case MONITOR_UNSET:
    case NOT_LOGGING: pattern = 0; break;
    case LOGGING: pattern = 1; break;
    case DISK_SPACE_LOW:
        _logger.warning("Disk space low! (<10%)");
        pattern = 2;
        break;
    case DISK_SPACE_CRITICAL:
        _logger.critical("Disk space critical! (<1%)");
        pattern = 3;
        break;
    case DISK_FULL:
        _logger.critical("Disk FULL!");
        pattern = 4;
        break;
    }
    sendRecPattern(pattern);
    monitorMode = mode;
}

// Sends at least once, then tries again every 100 ms. The wait holds up the whole pass, battery
// checks included, and _stopping is the way out of it at shutdown.
void LoggingLEDStatusSubsystem::sendRecPattern(int pattern) {
    // The manager refuses only when it cannot issue the request at all: retried until it can.
    while (!_seams.setRecLed(pattern) && !_stopping) {
        _logger.error("Unable to set Rec Disk LED state");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void LoggingLEDStatusSubsystem::batteryReading(Clock::time_point now) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastBatteryCheck).count();
    // A reading falls due 1200 ms early, so that a pass coming slightly before the full interval
    // does not put it off to the next: with 10000 ms it is taken from 8801 ms on. The subtraction
    // is signed because an interval of 1 s gives -200, meaning every pass, where an unsigned
    // result would wrap to a huge wait.
    if (elapsed <= static_cast<std::int64_t>(batteryCheckIntervalMs) - 1200)
        return;
    _profile = _seams.readProfile();
    _condition = _seams.readCondition();
    _battery = _seams.readBattery(true);
    if (batteryParamsLoggingEnabled)
        logCsv(csvText(_battery, _profile));
    // An invalid reading is replaced by one more attempt, and both rows stay in the CSV. If the
    // second is invalid too it still goes on to monitorPowerStatus, which validates again before
    // any shutdown.
    if (!MCU::DeviceStatus::validateBatteryParameters(_battery)) {
        _logger.warning("Battery Parameters validation failed! Retry to read Battery Parameters from MCU!");
        _battery = _seams.readBattery(true);
        if (batteryParamsLoggingEnabled)
            logCsv(csvText(_battery, _profile));
        if (!MCU::DeviceStatus::validateBatteryParameters(_battery))
            _logger.critical("Battery Parameters validation failed again on re-read values from MCU!");
    }
    // Takes the time at which the pass began, so slow reads do not push the next check back.
    lastBatteryCheck = now;
    monitorPowerStatus(_profile, _condition, _battery);
}

std::string LoggingLEDStatusSubsystem::csvText(const Battery& b, const Profile& p) {
    return fmt::format("{:.3f},{:.3f},{},{},{},{:.3f},{:.3f},{},{},{},{}", b.temperatureA, b.deviceTemperatureA,
                       b.voltageA, b.currentA, b.capacityA, b.temperatureB, b.deviceTemperatureB, b.voltageB,
                       b.currentB, b.capacityB, p.vbusStatus);
}

// Judges one reading on its own, without history or side effects; monitorPowerStatus decides how
// many such records it takes to act.
LoggingLEDStatusSubsystem::PowerStatusRecord LoggingLEDStatusSubsystem::recordOf(const Profile& p,
                                                                                 const Condition& c,
                                                                                 const Battery& b,
                                                                                 double critical) {
    PowerStatusRecord r;
    // True only for a negotiated supply above 5 V while neither pack is being drained. 9000 mV
    // with both currents at 0 counts; exactly 5000 mV does not, nor does any supply while one
    // current is negative.
    r.highPowerCable = c.cableConnected != 0 && p.vbusStatus == 2 && negotiatedMillivolts(p) > 5000 &&
                       b.currentA >= 0 && b.currentB >= 0;
    // One weak pack is enough. Every voltage below 5600 is also below 6000, so a reading critical
    // by voltage is low as well, while one critical by capacity alone need not be.
    r.voltageLow = b.voltageA < 6000 || b.voltageB < 6000;
    // The two percentages are added: 3 and 2 make 5 and are critical, 3 and 3 are not. Two full
    // packs make 200, which still fits the 8 bits.
    r.powerCritical =
        b.voltageA < 5600 || b.voltageB < 5600 || static_cast<std::uint8_t>(b.capacityA + b.capacityB) <= 5;
    // -25 is too cold, but -273.15 or less is no possible temperature and is not counted. The
    // upper limit is exclusive, so with a limit of 60 a reading of 60.0 passes.
    auto tooHotOrCold = [critical](float t) {
        return static_cast<double>(t) > critical || (t < -20.0f && t > -273.15f);
    };
    r.temperatureCritical = tooHotOrCold(b.temperatureA) || tooHotOrCold(b.temperatureB);
    return r;
}

// Critical readings may go on while the system shuts down, so the flag is set before the request
// and later calls return. The first reason decides which kind of shutdown is asked for.
void LoggingLEDStatusSubsystem::shutdownOnce(bool discharged) {
    if (_shutdownStarted)
        return;
    _shutdownStarted = true;
    if (discharged)
        zek::os::performSystemShutdownDischarged();
    else
        zek::os::performSystemShutdown();
}

// Adds the reading to a history of three and acts on what has shown up repeatedly in it, so one
// stray value causes a log line but no shutdown. For the battery level an external high-power
// supply goes first, then critical, low and normal; temperature is judged separately after that.
void LoggingLEDStatusSubsystem::monitorPowerStatus(Profile profile, Condition condition, Battery battery) {
    // Left before the history is touched: zeros would look like a critical voltage and would also
    // push out a real reading.
    if (isEmpty(battery)) {
        _logger.warning("No battery reading from the MCU: the reading is left out of the power decisions");
        return;
    }
    const PowerStatusRecord record = recordOf(profile, condition, battery, batteryTempCriticalThreshold);
    const bool warning = static_cast<double>(battery.temperatureA) > batteryTempWarningThreshold ||
                         static_cast<double>(battery.temperatureB) > batteryTempWarningThreshold;
    powerStatusHistory.push_back(record);
    if (powerStatusHistory.size() > 3)
        powerStatusHistory.pop_front();
    int nLow = 0, nCritical = 0, nTemp = 0;
    // Readings taken on a high-power cable stay in the history but count for nothing, so after the
    // cable is pulled the counts have to build up again from new readings.
    for (const auto& r : powerStatusHistory) {
        if (r.highPowerCable)
            continue;
        nLow += r.voltageLow;
        nCritical += r.powerCritical;
        nTemp += r.temperatureCritical;
    }

    bool shutdownNow = false;
    if (record.highPowerCable) {
        // Logged and posted when the state changes, not for every reading taken on the cable; the
        // low and normal branches do the same.
        if (batteryLevelState != SysUpdateBatteryLevelNotification::ExternalHighPower) {
            batteryLevelState = SysUpdateBatteryLevelNotification::ExternalHighPower;
            _logger.warning("High Power Cable connected: Resume UHF radio transmission if necessary!");
            postBatteryLevel("ExternalHighPower");
        }
    } else if (record.powerCritical) {
        _logger.critical(
            "Battery Power Critical: Cell Voltage or Sum(Capacity Level) is below CRITICAL threshold! " +
            packs(battery));
        // The present reading and one of the two before it have to be critical. With 5500, 7000
        // and 5500 mV the third reading brings the shutdown, the first only a log line.
        if (nCritical >= 2) {
            // Values that fail validation never switch the system off; the refusal is logged
            // instead.
            if (MCU::DeviceStatus::validateBatteryParameters(battery)) {
                _logger.critical("\n\n SYSTEM SHUTDOWN INITIATED BY BRANDEL - BATTERY POWER CRITICAL!\n");
                shutdownOnce(true);
                shutdownNow = true;
            } else {
                _logger.critical("\n\n BATTERY POWER CRITICAL! - System shutdown (discharged) prevented by INVALID "
                                 "Battery Parameters values!\n");
            }
        }
    } else if (nLow >= 2) {
        if (batteryLevelState != SysUpdateBatteryLevelNotification::BatteryLow) {
            batteryLevelState = SysUpdateBatteryLevelNotification::BatteryLow;
            _logger.critical(
                "Battery Low: Cell Voltage is below threshold operating as Base! Suspend UHF radio transmission if "
                "necessary!" +
                packs(battery));
            postBatteryLevel("BatteryLow");
        }
    } else if (nLow == 0) {
        // Normal needs a history without a single low reading, while low needs two. With exactly
        // one the state stays as it is, so a voltage swinging around 6000 mV does not send a
        // notification each time.
        if (batteryLevelState != SysUpdateBatteryLevelNotification::BatteryNormal) {
            batteryLevelState = SysUpdateBatteryLevelNotification::BatteryNormal;
            _logger.warning(
                "Battery Normal: Cell Voltage is back in normal range, operating as Base is available!" +
                packs(battery));
            postBatteryLevel("BatteryNormal");
        }
    }

    if (record.temperatureCritical) {
        _logger.critical("Battery temperature is beyond CRITICAL range: " + temperatures(battery));
        // Stricter than for power: all three readings have to be critical, and as those on a
        // high-power cable are not counted, one of them in the history prevents it. If the power
        // branch has just asked for a shutdown, no second one is attempted.
        if (nTemp == 3 && !shutdownNow) {
            if (MCU::DeviceStatus::validateBatteryParameters(battery)) {
                _logger.critical("\n\n SYSTEM SHUTDOWN INITIATED BY BRANDEL - BATTERY TEMPERATURE CRITICAL!\n");
                shutdownOnce(false);
            } else {
                _logger.critical("\n\n BATTERY TEMPERATURE CRITICAL! - System shutdown prevented by INVALID Battery "
                                 "Parameters values!\n");
            }
        }
    } else if (warning) {
        _logger.warning("Battery temperature is above WARNING threshold: " + temperatures(battery));
    }
}

// The notification carries batteryLevelState, so callers set that first; the name passed in serves
// the trace line only.
void LoggingLEDStatusSubsystem::postBatteryLevel(const char* name) {
    std::shared_ptr<zek::NotificationCenter> centre;
    if (_config.getNotificationCenter(eMsgType::SYSTEM, centre) != 0 || !centre)
        return;
    if (_logger.trace())
        _logger.trace(fmt::format("LoggingLEDStatusSubsystem - Posting SysUpdateBatteryLevelNotification({})", name));
    centre->postNotification(new SysUpdateBatteryLevelNotification(batteryLevelState.load()));
}

// Turns the latest readings into one power message, posts it if there is a centre and returns its
// text in either case.
std::string LoggingLEDStatusSubsystem::generateZekPWMsg(Battery& b, Condition& c, Profile& p) const {
    TOLK::PWZekMsg msg;
    // Stays 0 without a cable and also for status 0 and 4; status 1, 3 and unknown values report 5
    // V, and status 2 the negotiated voltage, so 9000 mV becomes 9.0.
    float external = 0.0f;
    if (c.cableConnected == 0) {
        _logger.information("NO external power cable connected.");
    } else {
        switch (p.vbusStatus) {
        case 0: _logger.information("External power cable connected @ vSafe0V (<0.8v)."); break;
        case 1:
            _logger.information("External power cable connected @ vSafe5V (4.7v to 5.5v).");
            external = 5.0f;
            break;
        case 2:
            external = static_cast<float>(negotiatedMillivolts(p)) / 1000.0f;
            _logger.information(fmt::format(
                "External power cable connected @ other PD-negotiated power level and within expected limits: {:.6f}",
                external));
            break;
        case 3:
            _logger.warning("External power cable connected @ VBUS is not within any of the above ranges.");
            external = 5.0f;
            break;
        case 4: _logger.information("External power cable connected @ VBUS is source."); break;
        default:
            _logger.error("External power cable connected @ VBUS is not within any deterministic range.");
            external = 5.0f;
            break;
        }
    }
    // 3 remains when no cable is connected and neither pack is drained; with a cable that case is
    // 0. Pack A at -300 gives 5 if B is negative too, 6 if B is positive with a cable, and 4
    // otherwise. With only B negative the code is 6 if A is positive with a cable, and 5
    // otherwise.
    std::uint8_t code = 3;
    if (c.cableConnected != 0 && b.currentA >= 0 && b.currentB >= 0)
        code = 0;
    else if (b.currentA < 0)
        code = (b.currentB > 0 && c.cableConnected != 0) ? 6 : (b.currentB < 0 ? 5 : 4);
    else if (b.currentB < 0)
        code = (b.currentA > 0 && c.cableConnected != 0) ? 6 : 5;
    msg.value = 25;
    msg.powerStatus = code;
    msg.externalVoltage = external;
    msg.packAVoltage = static_cast<float>(static_cast<double>(b.voltageA) / 1000.0);
    msg.packACapacity = b.capacityA;
    msg.packBVoltage = static_cast<float>(static_cast<double>(b.voltageB) / 1000.0);
    msg.packBCapacity = b.capacityB;
    msg.calcBodySize();
    msg.generateZekMessage();
    if (msgNotificationCenter)
        msgNotificationCenter->postNotification(new ZekNotification<216>(msg.zekMsg, Poco::Timestamp()));
    return msg.zekMsg;
}

void LoggingLEDStatusSubsystem::usbCables() {
    // Read afresh each time, without waiting on what stands at the name (a FIFO in a test root).
    std::string text;
    if (platform::readRegularFileHead(_usbStatusPath, text, 64)) {
        // Cuts the newline off so that the comparison with "up" and "down" can be exact; if there
        // is none, the whole text is taken.
        const std::string line = text.substr(0, text.find('\n'));
        // Only a change is announced. Other words, such as "unknown", leave the last known state
        // in place.
        if (line == "up" && !usbDataCableConnected) {
            usbDataCableConnected = true;
            postSystem<SysUpdateUSBCableNotification>(true);
        } else if (line == "down" && usbDataCableConnected) {
            usbDataCableConnected = false;
            postSystem<SysUpdateUSBCableNotification>(false);
        }
    } else {
        _logger.error("Unable to open USB Data cable status file");
    }

    bool known = false;
    // A parameter that cannot be read counts as not connected, so with no device present nothing
    // is posted.
    if (_config.getBool("par.dev.usbh.a.connected", known) != 0)
        known = false;
    std::error_code ec;
    // The overload with an error code does not throw, and a failed lookup counts as absent. A link
    // at the name counts as present without being followed.
    const bool present = std::filesystem::exists(std::filesystem::symlink_status(platform::rooted(kUsbHostDevice), ec));
    // The host port keeps the parameter; until it matches, the notification repeats.
    if (known != present)
        postSystem<SysUpdateUSBHCableNotification>(present);
}

// Compares what the MCU reports for each LED with the pattern last asked for, and asks again where
// they differ. With 2 stored and 0 shown, the difference is logged and 2 is sent once more. The
// record read here also feeds the power message of the same pass.
void LoggingLEDStatusSubsystem::ledCheck(Clock::time_point now) {
    if (std::chrono::duration_cast<std::chrono::milliseconds>(now - lastLedCheck).count() <= 3800)
        return;
    lastLedCheck = now;
    _condition = _seams.readCondition();
    struct Check {
        Led led;
        std::uint8_t shown;
        const char* text;
    };
    for (const Check& c : {Check{Led::Stat, _condition.statLed, "STAT LED in error setvalue:{} systemvalue:{}"},
                           Check{Led::Rxtx, _condition.rxtxLed, "RXTX LED in error setvalue:{} systemvalue:{}"},
                           Check{Led::Bluetooth, _condition.btLed, "BT LED in error setvalue:{} systemvalue:{}"},
                           Check{Led::Rec, _condition.recLed, "Rec LED in error setvalue:{} systemvalue:{}"}}) {
        const int stored = _seams.storedPattern(c.led);
        if (stored == c.shown)
            continue;
        // The format text comes from the table at run time, so it needs fmt::runtime to get past
        // the compile-time check; each text has to keep two placeholders, the stored value first.
        _logger.error(fmt::format(fmt::runtime(c.text), stored, c.shown));
        _seams.resendPattern(c.led, stored);
    }
}
