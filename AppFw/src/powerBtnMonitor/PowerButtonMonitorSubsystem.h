#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "framework/BrandelSubsystem.h"
#include "util/LogStretch.h"

namespace Poco {
class Logger;
}
class ConfigUtil;

// Turns the power button's gestures, which the board's driver delivers as one 32-bit code each on
// /dev/power_button, into recording, shutdown and reset actions, one at a time on its own thread.
class PowerButtonMonitorSubsystem : public BrandelSubsystem, public Poco::Runnable {
  public:
    enum PowerButtonOperation : std::uint32_t {
        PRESS_1_SEC = 1,
        PRESS_AND_HOLD_3_TO_10_SECS = 2,
        PRESS_3_TIMES_IN_2_SECS = 3,
        PRESS_AND_HOLD_15_TO_20_SECS = 4,
        PRESS_AND_HOLD_30_TO_35_SECS = 5,
        PRESS_AND_HOLD_60_SECS = 6,
    };

    // What the actions call out to; the defaults reach the application's subsystems.
    struct Seams {
        std::string devicePath = "/dev/power_button";  // a board path, rooted
        std::function<bool()> loggerActivity;
        std::function<int()> startLogging;
        std::function<int()> disableMessages;
        std::function<int()> updateLoggers;
        std::function<int(const std::string&)> resetModule;
        // Pause after the device hung up before it is opened again.
        int reopenDelayMs = 1000;
    };

    PowerButtonMonitorSubsystem();
    explicit PowerButtonMonitorSubsystem(Seams seams);
    ~PowerButtonMonitorSubsystem() override;

    const char* name() const override;
    // Starts the monitor at once: the button works before the subsystems are started.
    void initialize(Poco::Util::Application& app) override;
    void startMonitor();
    // Wakes the monitor out of its wait and joins it.
    void uninitialize() override;
    void run() override;

    void powerButtonMonitor();
    // Carries out one gesture's action.
    void handleOperation(std::uint32_t code);

  private:
    void bindDefaults();
    void toggleRecording();
    void resetParameters();
    void factoryReset();
    // Waits for the device or the wake-up; false when the monitor is to end.
    bool waitReadable(int fd, int timeoutMs);
    // A code that does nothing, or bytes that make none: whatever writes to the device can send a
    // megabyte of them at once, so each kind is said once a stretch and then counted.
    struct Dropped {
        const char* what;  // names them in the count
        LogStretch stretch;
    };
    void dropped(Dropped& kind, const std::string& line);
    // Says the counts of the stretches that have ended.
    void quietDropped();
    void sayCount(const Dropped& kind, std::uint64_t n);

    Poco::Thread _thread;
    ConfigUtil& _config;
    Poco::Logger& _logger;
    Seams _seams;
    std::atomic<bool> _stop{false};
    int _wake[2] = {-1, -1};  // a pipe whose read end wakes the wait
    // The monitor's thread, or the caller of handleOperation, only.
    Dropped _unsupported{"power button codes not supported", LogStretch{}};
    Dropped _shortReads{"short reads of the power button dropped", LogStretch{}};
};
