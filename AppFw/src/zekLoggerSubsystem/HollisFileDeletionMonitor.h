#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "zekLoggerSubsystem/InotifyClient.h"

namespace Poco {
class Logger;
}

namespace zeklog {

// Turns a burst of deletions below a directory into two events: the first deletion seen, and a
// whole interval without one. The record LED shows its delete pattern in between.
class HollisFileDeletionMonitor : public InotifyClient {
  public:
    enum EventType { BeginDeletion = 0, EndDeletion = 1 };
    using Callback = std::function<void(EventType)>;

    HollisFileDeletionMonitor(const std::string& name, std::chrono::nanoseconds interval);
    ~HollisFileDeletionMonitor() override;

    void start(const std::filesystem::path& dir);
    void start();
    // Ends the watch; a burst in progress ends with EndDeletion on this thread.
    void stop();
    // Both wait until no burst is open, so a behaviour is never swapped in the middle of one.
    void registerCallback(Callback callback);
    void unregisterCallback();

    void onFileDeleted(unsigned count) override;
    void onWatchedFileDeleted(const std::filesystem::path&) override {}
    void onMoveEvent(unsigned) override {}

    bool deletionInProgress() const { return _deletionInProgress.load(); }

  private:
    void startDeletionTimer(std::shared_ptr<Callback> callback);
    void timerThreadFunction(std::shared_ptr<Callback> callback);

    Poco::Logger& _logger;
    std::filesystem::path _watchedDir;
    std::chrono::nanoseconds _interval;
    std::atomic<bool> _deletionInProgress{false};
    std::optional<Callback> _callback;
    std::mutex _timerMutex;
    std::mutex _callbackMutex;
    std::condition_variable _burstEnded;
    std::atomic<std::int32_t> _pendingDeletions{0};
    std::thread _timerThread;
    std::condition_variable _timerWake;
    bool _timerActive = false;
};

// The record LED shows its delete pattern (5) from the first deletion of a burst and the pattern
// it showed before once the burst ends. Each behaviour keeps its own copy of the LED's manager,
// taken at its first event; without the MCU link the LED is left alone. The texts go to `logger`.
HollisFileDeletionMonitor::Callback recordLedBehaviour(Poco::Logger& logger, const char* beginText, const char* endText);

}  // namespace zeklog
