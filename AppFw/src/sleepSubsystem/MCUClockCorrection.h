#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/NObserver.h>

#include "jobProgrammingSubsystem/ConfigVar.h"
#include "notification/MsgNotification.h"
#include "notification/NotificationCenter.h"
#include "util/EpochEndSubscription.h"
#include "util/LogStretch.h"
#include "util/deferredProcedureCall/DeferredProcedureCall.h"

// One stored drift measurement: receiver time elapsed, that time minus the MCU job clock's count,
// and the epoch second at which it started.
class TimeCorrectionValues {
  public:
    explicit TimeCorrectionValues(const std::string& session);
    ConfigVar<unsigned> duration;
    ConfigVar<int> delta;
    ConfigVar<unsigned> started;
};

// Measures the drift of the MCU job clock against receiver epochs, hourly, keeps the active and
// the better earlier session across restarts, and corrects sleep durations for it.
class TimeCorrections {
  public:
    TimeCorrections();
    ~TimeCorrections();
    TimeCorrections(const TimeCorrections&) = delete;
    TimeCorrections& operator=(const TimeCorrections&) = delete;

    int initialize();
    void deinitialize();
    void updateCorrectionsSchedule(const Poco::AutoPtr<ZekNotification<181>>& notification);
    void UpdateCorrection(unsigned now);
    void DisableCorrectionsUpdate();
    int getCorrection();
    // Seconds of MCU time for a sleep of `seconds`; never 0 for a non-zero request.
    unsigned getCorrectedSleepTime(unsigned seconds);
    static int getCorrectionsRating(const TimeCorrectionValues& values, unsigned now);

  private:
    void clockRelatedInit(unsigned now);
    void restartActiveSession(unsigned now);
    int doGetCorrection();

    static constexpr int kActiveWeight = 2;
    static constexpr unsigned kUpdateSpacing = 3600;
    // Seconds of a session's age that cost one second of its rating: an hour a week.
    static constexpr unsigned kRatingAgeDivisor = 168;
    TimeCorrectionValues _active{"active"};
    TimeCorrectionValues _reference{"reference"};
    unsigned _sessionStart = 0;
    unsigned _lastUpdate = 0;
    LogStretch _updateLines{nullptr, std::chrono::minutes(1)};
    std::unique_ptr<DeferredProcedureCall<unsigned>> _updater;
    Poco::Logger& _logger;
    bool _initialized = false;
    bool _serviceReady = false;
    bool _updatesDisabled = false;
    std::mutex _lock;
    EpochEndSubscription<TimeCorrections> _epochs;
};
