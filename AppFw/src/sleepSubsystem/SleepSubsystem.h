#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <Poco/Logger.h>
#include <Poco/Util/Application.h>

#include "framework/BrandelSubsystem.h"
#include "sleepSubsystem/MCUClockCorrection.h"
#include "util/TimeChangeNotifier.h"

// A setting read once, at construction (0 when missing); printed as its value.
class SleepSetting {
  public:
    explicit SleepSetting(const std::string& key);
    operator unsigned() const { return _value; }

  private:
    std::string _key;
    ConfigUtil* _config;
    unsigned _value = 0;
};
struct PreWakeUpOffsetSec : SleepSetting {
    PreWakeUpOffsetSec() : SleepSetting("jobProgramming.pre_wakeup_offset_sec") {}
};
struct MinSleepDurationSec : SleepSetting {
    MinSleepDurationSec() : SleepSetting("jobProgramming.minimum_sleep_duration_sec") {}
};

// Puts the receiver to sleep under the MCU: until the earliest wake-up of its clients or a given
// time (less the boot time, corrected for the MCU clock's drift), or indefinitely. A request
// before the subsystem is ready is held until it is.
class SleepSubsystem : public BrandelSubsystem {
public:
    using Callback = std::function<std::optional<unsigned>()>;
    using WakeTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;

    SleepSubsystem();
    ~SleepSubsystem() override;
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;
    void start() override;

    int registerSleepClient(Callback callback);
    bool unregisterSleepClient(int id);
    bool readyForSleepOperations();

    void sleep();
    void sleepUntil(WakeTime wake);
    void onTimeSet(std::chrono::nanoseconds jump);

    TimeCorrections& timeCorrections() { return _timeCorrections; }

private:
    struct ClientInfo {
        int id;
        Callback callback;
    };
    void checkForDeferredSleepRequest();
    void executeSleep(std::optional<WakeTime> wake);
    void mcuSleep();
    void mcuSleepFor(unsigned seconds);

    Poco::Logger& _logger;
    std::vector<ClientInfo> _clients;
    int _nextClientId = 0;
    std::recursive_mutex _lock;
    std::unique_ptr<TimeChangeNotifier> _timeChangeNotifier;
    bool _systemTimeValid = false;
    bool _startCalled = false;
    bool _initialized = false;
    PreWakeUpOffsetSec _preWakeUpOffset;
    MinSleepDurationSec _minSleepDuration;
    bool _deferredSleepRequest = false;
    std::optional<WakeTime> _deferredWakeupTime;
    TimeCorrections _timeCorrections;
};

// A sleep client's registration, undone when it goes.
class SleepClient {
public:
    template <class T>
    SleepClient(T* owner, std::optional<unsigned> (T::*method)())
        : _subsystem(&Poco::Util::Application::instance().getSubsystem<SleepSubsystem>()) {
        registerWithSubsystem([owner, method] { return (owner->*method)(); });
    }
    ~SleepClient();
    SleepClient(const SleepClient&) = delete;
    SleepClient& operator=(const SleepClient&) = delete;

    void registerWithSubsystem(SleepSubsystem::Callback callback);
    // Unregisters now (the owner's uninitialize); the destructor then does nothing.
    void unregister();
    int id() const { return _id; }

private:
    SleepSubsystem* _subsystem;
    int _id = -1;
};
