#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "framework/BrandelSubsystem.h"
#include "mcu/DeviceStatus.h"

namespace zek {
class NotificationCenter;
}  // namespace zek
namespace Poco {
class Channel;
class Logger;
}  // namespace Poco
class ConfigUtil;

// Every 1.2 s: keeps the record LED in step with logging and free space, announces USB cable
// changes, sends again the pattern of a drifting LED, reads the batteries at their interval (low,
// normal, high-power announcements, critical shutdowns) and publishes the power message "PW".
class LoggingLEDStatusSubsystem : public BrandelSubsystem, public Poco::Runnable {
  public:
    enum MONITORMODE : std::int32_t {
        MONITOR_UNSET = 0,
        NOT_LOGGING = 1,
        LOGGING = 2,
        DISK_SPACE_LOW = 3,
        DISK_SPACE_CRITICAL = 4,
        DISK_FULL = 5,
    };
    using Battery = MCU::DeviceStatus::BatteryParameters;
    using Condition = MCU::DeviceStatus::McuSystemCondition;
    using Profile = MCU::DeviceStatus::PDCurrentProfile;

    struct PowerStatusRecord {
        bool highPowerCable = false;
        bool voltageLow = false;
        bool powerCritical = false;
        bool temperatureCritical = false;
    };

    // The LEDs whose drift is corrected, in the order they are checked.
    enum class Led { Stat, Rxtx, Bluetooth, Rec };

    // What the loop reads and drives; the defaults reach the MCU and the logging subsystem.
    struct Seams {
        std::function<Profile()> readProfile;
        std::function<Condition()> readCondition;
        std::function<Battery(bool force)> readBattery;
        // The record LED's pattern; false when the MCU did not take it.
        std::function<bool(int pattern)> setRecLed;
        // The pattern last sent to an LED, and sending it again.
        std::function<int(Led)> storedPattern;
        std::function<bool(Led, int pattern)> resendPattern;
        std::function<int()> loggingStatus;
        // capacity, available bytes
        std::function<std::pair<std::uint64_t, std::uint64_t>()> diskSpace;
    };

    LoggingLEDStatusSubsystem();
    explicit LoggingLEDStatusSubsystem(Seams seams);
    ~LoggingLEDStatusSubsystem() override;

    const char* name() const override;
    // Reads the settings and starts the loop, which runs before the subsystems are started.
    void initialize(Poco::Util::Application& app) override;
    void startMonitor();
    // The loop's pause between passes, longer in tests so that a stop that waits for it shows.
    void setLoopPeriodForTesting(std::chrono::milliseconds period) { _loopPeriod = period; }
    // Ends the loop and joins its thread.
    void uninitialize() override;
    void run() override;

    // The settings part of initialize (battery log, temperature thresholds), without the thread.
    void readSettings();
    void LoggingLEDMonitor();
    // One pass of the loop at steady-clock time `now`.
    void pass(std::chrono::steady_clock::time_point now);
    void setLED(MONITORMODE mode);
    static MONITORMODE modeFor(int loggingStatus, double freePercent);
    bool isUSBDataCableConnected() const { return usbDataCableConnected.load(); }

    void monitorPowerStatus(Profile profile, Condition condition, Battery battery);
    // Builds and posts "PW"; returns the frame.
    std::string generateZekPWMsg(Battery& battery, Condition& condition, Profile& profile) const;
    static PowerStatusRecord recordOf(const Profile& profile, const Condition& condition,
                                      const Battery& battery, double criticalThreshold);
    static std::string csvText(const Battery& battery, const Profile& profile);

    std::int32_t batteryLevel() const { return batteryLevelState.load(); }
    MONITORMODE currentMode() const { return monitorMode; }
    std::uint32_t batteryCheckInterval() const { return batteryCheckIntervalMs; }
    double warningThreshold() const { return batteryTempWarningThreshold; }
    double criticalThreshold() const { return batteryTempCriticalThreshold; }
    bool shutdownStarted() const { return _shutdownStarted; }
    void setMessageCentre(std::shared_ptr<zek::NotificationCenter> centre) {
        msgNotificationCenter = std::move(centre);
    }

  private:
    void bindDefaults();
    void recordLed();
    void sendRecPattern(int pattern);
    void batteryReading(std::chrono::steady_clock::time_point now);
    void usbCables();
    void ledCheck(std::chrono::steady_clock::time_point now);
    void postBatteryLevel(const char* name);
    void logCsv(const std::string& text);
    // Starts a shutdown once; the power-down script is not started twice.
    void shutdownOnce(bool discharged);

    Poco::Thread _thread;
    ConfigUtil& _config;
    Poco::Logger& _logger;
    Seams _seams;
    MONITORMODE monitorMode = MONITOR_UNSET;
    Poco::AutoPtr<Poco::Channel> batteryParamsChannel;
    Poco::Logger* _csvLogger = nullptr;
    bool batteryParamsLoggingEnabled = false;
    std::uint32_t batteryCheckIntervalMs = 10000;
    double batteryTempWarningThreshold = 50.0;
    double batteryTempCriticalThreshold = 60.0;
    std::deque<PowerStatusRecord> powerStatusHistory;
    std::chrono::steady_clock::time_point lastBatteryCheck;
    std::chrono::steady_clock::time_point lastLedCheck;
    std::string _usbStatusPath;
    std::atomic<bool> usbDataCableConnected{false};
    std::atomic<std::int32_t> batteryLevelState{0};
    std::shared_ptr<zek::NotificationCenter> msgNotificationCenter;
    Battery _battery{};
    Condition _condition{};
    Profile _profile{};
    bool _shutdownStarted = false;
    std::atomic<bool> _running{false};
    std::atomic<bool> _stopping{false};
    std::mutex _sleepMutex;
    std::condition_variable _sleepCv;
    std::chrono::milliseconds _loopPeriod{1200};
};
