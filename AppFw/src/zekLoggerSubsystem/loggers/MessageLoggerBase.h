#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Notification.h>
#include <Poco/NotificationQueue.h>

#include "loggers/DebugLogger.h"
#include "zekLoggerSubsystem/loggers/LoggerBase.h"

namespace zeklog {

// A stream logger: producers queue a copy of each record and return at once; one worker per
// logger writes the records in queue order through the log file engine.
template <class T>
class MessageLoggerBase : public LoggerBase {
  public:
    MessageLoggerBase(LoggerParams& params, const std::string& name, std::function<void()> onEnable,
                      std::function<void()> onDisable)
        : LoggerBase(params, name), _name(name), _onEnable(std::move(onEnable)), _onDisable(std::move(onDisable)) {}

    ~MessageLoggerBase() override {
        withdrawCallbacks();
        if (_logger.trace()) _logger.trace("MessageLoggerBase::~MessageLoggerBase()");
        stopWorker();
    }

    void deinitialize() override {}
    void finishPending() override { finishBurst(false); }

    int LoggerEnable(LoggerEnableMode mode) override {
        if (_logger.trace()) {
            _logger.trace(fmt::format("MessageLoggerBase::LoggerEnable(mode({}))", modeName(mode)));
        }
        if (mode == FORCE_ENABLE || mode == ENABLE) {
            bool expected = false;
            if (_running.compare_exchange_strong(expected, true)) {
                _thread = std::thread([this] { processMessages(); });
            }
            if (_onEnable) _onEnable();
        } else if (_onDisable) {
            // Records gathered before the switch belong to the file it closes.
            finishBurst(false);
            _onDisable();
        }
        return 0;
    }

    std::size_t queueSize() const { return static_cast<std::size_t>(_queue.size()); }
    bool hasWorker() const { return _thread.joinable(); }
    // From the first enable until destruction, also while disabled.
    bool isRunning() const { return _running.load(); }
    // Records the worker has handed to the write path so far.
    std::uint64_t recordsHandled() const { return _handled.load(); }
    // True while the worker waits for a record.
    bool isWaiting() const { return _queue.hasIdleThreads(); }
    // True while the worker waits for the rest of a burst.
    bool isGathering() {
        std::lock_guard<std::mutex> lock(_gatherMutex);
        return _gathering;
    }
    void setGatherPauseForTesting(std::chrono::milliseconds pause) {
        std::lock_guard<std::mutex> lock(_gatherMutex);
        _gatherPause = pause;
    }

    static const char* modeName(LoggerEnableMode mode) {
        switch (mode) {
            case FORCE_ENABLE: return "FORCE_ENABLE";
            case ENABLE: return "ENABLE";
            case DISABLE: return "DISABLE";
            case DISABLE_DUE_TO_DISK_FULL: return "DISABLE_DUE_TO_DISK_FULL";
        }
        return "UNKNOWN";
    }

  protected:
    // Puts a record into the queue (the producer's whole cost besides building it).
    void logMessage(T* record) {
        _queue.enqueueNotification(record);
        const int size = _queue.size();
        if (size >= kTakeAt && _gatheringNow.load()) {
            // A big burst: the gathering worker takes it now rather than let the queue climb
            // towards the warning level. Told once; the worker also looks at the size itself.
            std::lock_guard<std::mutex> lock(_gatherMutex);
            if (_gathering && !_takeNow) {
                _takeNow = true;
                _gatherWake.notify_all();
            }
        }
        if (size > kQueueWarning) {
            // Once when the level is crossed and once when it falls back: a slow medium would
            // otherwise write a line for every block.
            int peak = _queuePeak.load();
            while (size > peak && !_queuePeak.compare_exchange_weak(peak, size)) {
            }
            if (!_queueHigh.exchange(true) && _logger.warning()) {
                _logger.warning(fmt::format("MessageLoggerBase({})::logMessage(): message queue size: {}",
                                            getLoggerName(), size));
            }
        }
    }

    // Ends the worker; every subclass whose hooks touch its own members calls it first in its
    // destructor, so that the hooks never run on a half-destroyed logger.
    void stopWorker() {
        if (!_running.exchange(false)) return;
        if (_logger.trace()) _logger.trace("MessageLoggerBase::LoggerEnable(mode(DISABLE))");
        // A worker in its gathering pause takes what is queued and writes it before the file
        // closes: those records would have been written at once without the pause. A worker held
        // up in a write finds the queue discarded as before.
        finishBurst(true);
        if (_onDisable) _onDisable();
        _queue.clear();
        // A marker, not wakeUpAll: it also reaches a worker that tested _running but has not
        // begun to wait yet.
        _queue.enqueueNotification(new StopMarker);
        if (_thread.joinable()) _thread.join();
    }

  private:
    class StopMarker : public Poco::Notification {};

    void processMessages() {
        DebugLogger::setAndLogThreadName(_name, __FILE__, __LINE__);
        // Only the stop marker ends the loop: a _running test here could miss the exit line.
        // The first record of a burst wakes the worker; the rest of the burst (an epoch's blocks
        // or messages) is gathered for a moment and written in one go, so the producers queue
        // without waking this thread for every record.
        for (;;) {
            Poco::AutoPtr<Poco::Notification> next(_queue.dequeueNotification());
            const bool woken = next.isNull();
            if (woken) next = _queue.waitDequeueNotification();
            if (!handle(next)) return;
            // Only a burst that woke the worker is gathered: in a backlog the next record is
            // already there and taking it wakes nobody.
            if (!woken || _queueHigh.load() || _queue.size() >= kTakeAt) continue;
            if (!gatherBurst()) continue;
            bool stop = false;
            for (auto& record : _batch) {
                if (!handle(record)) {
                    stop = true;
                    break;
                }
            }
            _batch.clear();
            {
                std::lock_guard<std::mutex> lock(_gatherMutex);
                _gathering = false;
            }
            _gatherWake.notify_all();
            if (stop) return;
        }
    }

    // Cuts a gathering pause short and waits until its records are written; with `stopping`, no
    // pause begins after it.
    void finishBurst(bool stopping) {
        std::unique_lock<std::mutex> lock(_gatherMutex);
        if (stopping) _stopping = true;
        _takeNow = true;
        _gatherWake.notify_all();
        // A switch-off from the write path itself must not wait for its own batch.
        if (std::this_thread::get_id() == _thread.get_id()) return;
        _gatherWake.wait(lock, [this] { return !_gathering; });
    }

    // Waits a moment for the rest of a burst (cut short by a stop, a switch-off or a big burst),
    // then takes everything queued; false when stopping, the queue left for the stop to clear.
    // _gathering stays set until the caller has written the batch.
    bool gatherBurst() {
        std::unique_lock<std::mutex> lock(_gatherMutex);
        if (_stopping) return false;
        _gathering = true;
        _takeNow = false;
        _gatheringNow.store(true);
        _gatherWake.wait_for(lock, _gatherPause, [this] { return _stopping || _takeNow || _queue.size() >= kTakeAt; });
        _gatheringNow.store(false);
        lock.unlock();
        while (Poco::Notification* taken = _queue.dequeueNotification()) _batch.emplace_back(taken);
        return true;
    }

    // Writes one record; false for the stop marker.
    bool handle(const Poco::AutoPtr<Poco::Notification>& next) {
        // Every record here was made by this logger, so its exact type is known; the type
        // compare spares a cast search per record.
        const Poco::Notification* raw = next.get();
        const bool exact = raw != nullptr && typeid(*raw) == typeid(T);
        if (!next || (!exact && dynamic_cast<const StopMarker*>(next.get()) != nullptr)) {
            if (_logger.debug()) _logger.debug("MessageLoggerBase::processMessages(): Requested to exit");
            return false;
        }
        try {
            const auto* record = exact ? static_cast<const T*>(next.get()) : dynamic_cast<const T*>(next.get());
            if (record == nullptr) {
                _logger.critical("MessageLoggerBase::processMessages(): received null message notification");
                return true;
            }
            writeMessage(record->getMessage());
            ++_handled;
            // The queue's size takes its lock: asked only while the level is crossed.
            if (_queueHigh.load()) {
                const int size = _queue.size();
                if (size <= kQueueWarning && _queueHigh.exchange(false)) {
                    const int peak = _queuePeak.exchange(0);
                    if (_logger.notice()) {
                        _logger.notice(fmt::format(
                            "MessageLoggerBase({})::processMessages(): message queue size back to {} (peak {})",
                            getLoggerName(), size, peak));
                    }
                }
            }
        } catch (const std::exception& e) {
            _logger.error(fmt::format("MessageLoggerBase::processMessages(): exception caught: {}", e.what()));
        }
        return true;
    }

    static constexpr int kQueueWarning = 25;
    // A burst this big is taken at once, below the warning level.
    static constexpr int kTakeAt = 20;

    Poco::NotificationQueue _queue;
    std::atomic<bool> _queueHigh{false};
    std::atomic<int> _queuePeak{0};
    std::thread _thread;
    const std::string& _name;
    std::atomic<bool> _running{false};
    std::atomic<std::uint64_t> _handled{0};
    std::function<void()> _onEnable;
    std::function<void()> _onDisable;
    std::mutex _gatherMutex;
    std::condition_variable _gatherWake;
    // The next four are guarded by _gatherMutex.
    bool _gathering = false;
    bool _takeNow = false;
    bool _stopping = false;
    // Longer than an epoch's burst, shorter than a 20 Hz epoch.
    std::chrono::milliseconds _gatherPause{20};
    // _gathering for the producers, read without the lock.
    std::atomic<bool> _gatheringNow{false};
    // The worker's own; its capacity is kept from burst to burst.
    std::vector<Poco::AutoPtr<Poco::Notification>> _batch;
};

}  // namespace zeklog
