#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/NObserver.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "framework/BrandelSubsystem.h"
#include "loggers/AppendFileChannel.h"
#include "notification/KindObserver.h"
#include "util/LogStretch.h"

namespace zek {
class NotificationCenter;
}  // namespace zek
namespace Poco {
class Logger;
}  // namespace Poco
class SbfNotificationReceiverStatus;

// Polls the GNSS module's health every 10 s: copies new module errors into a health log, and
// restarts the program when the module stops answering, restarted on its own, or its status
// blocks stopped arriving.
class MosaicHealthSubsystem : public BrandelSubsystem, public Poco::Runnable {
  public:
    using Clock = std::chrono::steady_clock;
    // What the monitor calls out to; tests replace them.
    struct Seams {
        // The module command link ("lif,Error"); default: the application's MosaicControllerIF,
        // asked only while it is free (MosaicControllerIF::kBusy otherwise).
        std::function<int(const std::string&, std::vector<std::string>&, bool)> query;
        // The health text of the last ReceiverStatus block; default: the ReceiverStatus converter's.
        std::function<std::string()> healthText;
        // Default: zek::os::performBrandelRestart.
        std::function<void()> restart;
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        // 0 takes mosaic_config.health_poll_ms (10 s when missing).
        std::chrono::milliseconds pollInterval{0};
        // Asks the module for ReceiverStatus blocks at the interval (ms) until the returned handle
        // goes; default: a subscription of the monitor's own.
        std::function<std::shared_ptr<void>(int)> askStatus;
    };

    MosaicHealthSubsystem();
    explicit MosaicHealthSubsystem(Seams seams);
    ~MosaicHealthSubsystem() override;

    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    // Ends the polling thread when it runs; this is how the module reset stops this subsystem.
    void uninitialize() override;
    void start() override;
    void run() override;

    // The up time after the word "UpTime:" of a health text; 0 when there is none.
    static std::uint32_t extractUpTime(const std::string& text);
    // True when the text shows a module restart (up time went back) or the status blocks are
    // stale (none arrived for longer than the stale limit).
    bool didMosaicRestart(const std::string& text);
    // Copies the new error lines of a "lif,Error" reply into the health log; true when the reply
    // is too short to hold them.
    bool logResponse(const std::vector<std::string>& reply, Poco::Logger& healthLogger);
    // One poll; true when it requested a restart.
    bool poll(Poco::Logger& healthLogger);
    // A ReceiverStatus block of the revision the health text is built from arrived.
    void onReceiverStatusArrival(Clock::time_point when);

    std::int32_t failedQueryCount() const { return _failedQueryCount; }
    std::uint32_t lastTime() const { return _lastTime; }

  private:
    void onReceiverStatus(const Poco::AutoPtr<SbfNotificationReceiverStatus>& notification);
    Poco::Logger& makeHealthLogger();
    // The health log's file is gone (init of the log device empties its folder): the next line
    // goes into a new one at the path, not into the removed file the channel still holds.
    void reopenHealthFileIfGone();
    bool isStale();

    Poco::Logger& _logger;
    Seams _seams;
    Poco::Thread _thread;
    std::atomic<bool> _running{false};
    std::mutex _sleepMutex;
    std::condition_variable _sleepCv;
    std::int32_t _failedQueryCount = 0;
    std::uint32_t _lastTime = 0;
    // The last poll found no up time, and said so.
    LogStretch _upTimeMissing;
    // The health log's file channel and its path, once the thread has made them.
    Poco::AutoPtr<AppendFileChannel> _healthFile;
    std::string _healthPath;
    // The module's ReceiverStatus output asked for while the monitor runs.
    std::shared_ptr<void> _statusRequest;
    // Stale: the up time has not moved for longer than this and than three times the gap between
    // the last two blocks, so that a user's slow ReceiverStatus stream is not taken for a hung module.
    std::chrono::milliseconds _staleLimit{30000};
    std::mutex _arrivalMutex;
    std::optional<Clock::time_point> _lastArrival;
    // Arrival of the block that last changed the up time.
    std::optional<Clock::time_point> _lastUpChange;
    Clock::duration _lastGap{};
    std::shared_ptr<zek::NotificationCenter> _sbfCentre;
    std::unique_ptr<KindObserver<MosaicHealthSubsystem, SbfNotificationReceiverStatus>> _observer;
};
