/*
 * Folds deletion counts into one begin and one end call per burst, and supplies a callback that
 * shows the burst on the record LED. The watcher's thread enters through onFileDeleted, which
 * opens the burst, calls the callback and starts a timer thread; an interval with further
 * deletions prolongs the burst and a quiet one ends it. Both the timer thread and stop exchange
 * the _deletionInProgress mark, so that one of them delivers the end. Where both mutexes are held
 * together, _callbackMutex comes before _timerMutex, and neither is held while the callback runs.
 */
#include "zekLoggerSubsystem/HollisFileDeletionMonitor.h"

#include <fmt/format.h>
#include <Poco/Logger.h>

#include "leds/LedCollection.h"
#include "loggers/DebugLogger.h"
#include "zekLoggerSubsystem/InotifyManager.h"

namespace zeklog {

HollisFileDeletionMonitor::HollisFileDeletionMonitor(const std::string& name, std::chrono::nanoseconds interval)
    : InotifyClient(name), _logger(DebugLogger::getInstance().getLogger(name)), _interval(interval) {}

// The timer thread has to be joined while the members still exist: it uses them, and destroying a
// joinable std::thread terminates the program. The base destructor, which drops watches as well,
// runs too late for that.
HollisFileDeletionMonitor::~HollisFileDeletionMonitor() { stop(); }

void HollisFileDeletionMonitor::start(const std::filesystem::path& dir) {
    _watchedDir = dir;
    start();
}

void HollisFileDeletionMonitor::start() {
    std::error_code ec;
    if (_watchedDir.empty() || !std::filesystem::exists(_watchedDir, ec)) {
        _logger.error(fmt::format("HollisFileDeletionMonitor::start(): Directory does not exist {}", _watchedDir.string()));
        return;
    }
    // A second start without a stop in between keeps the old watch, since the manager only warns
    // when the client already has one.
    InotifyManager::getInstance().registerBaseDirWatch(_watchedDir, this);
}

void HollisFileDeletionMonitor::stop() {
    // The watch goes first, so no new burst opens behind the steps below. The call waits for the
    // manager's lock, which is held through a batch of events, so stop must not be called on the
    // watcher's thread, for instance from the BeginDeletion callback.
    InotifyManager::getInstance().removeBaseDirWatch(this);
    std::unique_lock<std::mutex> timerLock(_timerMutex);
    _timerActive = false;
    const bool wasInBurst = _deletionInProgress.exchange(false);
    std::optional<Callback> copy;
    if (wasInBurst) {
        timerLock.unlock();
        // Lock order: the callback's mutex before the timer's.
        std::lock_guard<std::mutex> callbackLock(_callbackMutex);
        copy = _callback;
    } else {
        timerLock.unlock();
    }
    _burstEnded.notify_all();
    _timerWake.notify_all();
    // A stop called from the EndDeletion callback runs on the timer thread, which cannot join
    // itself.
    if (_timerThread.joinable() && _timerThread.get_id() != std::this_thread::get_id()) _timerThread.join();
    if (copy && *copy) (*copy)(EndDeletion);
}

void HollisFileDeletionMonitor::registerCallback(Callback callback) {
    std::unique_lock<std::mutex> lock(_callbackMutex);
    // The wait gives up the mutex, so that stop and the timer thread can take it while ending the
    // burst. Called from the BeginDeletion callback, this would hold up the very thread that has
    // yet to start the timer.
    _burstEnded.wait(lock, [this] { return !_deletionInProgress.load(); });
    _callback = std::move(callback);
    if (_logger.debug()) _logger.debug("HollisFileDeletionMonitor::registerCallback(): Callback registered");
}

void HollisFileDeletionMonitor::unregisterCallback() {
    std::unique_lock<std::mutex> lock(_callbackMutex);
    _burstEnded.wait(lock, [this] { return !_deletionInProgress.load(); });
    _callback.reset();
    if (_logger.debug()) _logger.debug("HollisFileDeletionMonitor::unregisterCallback(): Callback unregistered");
}

void HollisFileDeletionMonitor::onFileDeleted(unsigned count) {
    if (_logger.trace()) _logger.trace("HollisFileDeletionMonitor::onFileDeleted(): Deletion detected");
    std::unique_lock<std::mutex> callbackLock(_callbackMutex);
    if (!_callback || !*_callback) {
        if (_logger.debug()) _logger.debug("HollisFileDeletionMonitor::onFileDeleted(): No callback registered, ignoring deletion event");
        return;
    }
    std::unique_lock<std::mutex> timerLock(_timerMutex);
    // The deletion that opens a burst is counted too, so the first interval finds a count above
    // zero. With an interval of 500 ms, a single deletion is therefore followed by EndDeletion
    // after about 1000 ms.
    const std::int32_t pending = _pendingDeletions += static_cast<std::int32_t>(count);
    if (_deletionInProgress.load()) {
        if (_logger.debug()) _logger.debug(fmt::format("HollisFileDeletionMonitor::onFileDeleted(): Recorded deletion, current count: {}", pending));
        return;
    }
    // The timer thread gets the same copy, so the end of the burst goes to the callback that saw
    // its beginning.
    auto copy = std::make_shared<Callback>(*_callback);
    _deletionInProgress = true;
    timerLock.unlock();
    callbackLock.unlock();
    if (_logger.debug()) _logger.debug("HollisFileDeletionMonitor::onFileDeleted(): Calling begin deletion callback");
    (*copy)(BeginDeletion);
    // Started only after BeginDeletion has returned, so the timer's EndDeletion cannot overtake
    // it.
    startDeletionTimer(copy);
}

void HollisFileDeletionMonitor::startDeletionTimer(std::shared_ptr<Callback> callback) {
    {
        std::lock_guard<std::mutex> lock(_timerMutex);
        if (_timerActive) return;
        _timerActive = true;
    }
    // The thread of the previous burst may still be in its last steps, and assigning over a
    // joinable std::thread would terminate the program.
    if (_timerThread.joinable()) _timerThread.join();
    _timerThread = std::thread([this, callback] { timerThreadFunction(callback); });
    if (_logger.debug()) {
        _logger.debug(fmt::format("HollisFileDeletionMonitor::startDeletionTimer(): Timer thread started with {} ms interval",
                                  std::chrono::duration_cast<std::chrono::milliseconds>(_interval).count()));
    }
}

void HollisFileDeletionMonitor::timerThreadFunction(std::shared_ptr<Callback> callback) {
    for (;;) {
        std::unique_lock<std::mutex> lock(_timerMutex);
        const auto deadline = std::chrono::steady_clock::now() + _interval;
        if (!_timerActive) return;
        // Woken early only by stop, which clears _timerActive.
        if (_timerWake.wait_until(lock, deadline, [this] { return !_timerActive; })) return;
        // onFileDeleted adds under the same lock. A deletion thus either prolongs this burst, or
        // comes after the mark is cleared below and opens a new one.
        const std::int32_t seen = _pendingDeletions.exchange(0);
        if (seen > 0) {
            if (_logger.debug()) _logger.debug(fmt::format("Timer: Detected {} deletions", seen));
            continue;
        }
        if (_logger.debug()) _logger.debug("Timer: No new deletions detected, ending monitoring");
        _timerActive = false;
        // Whoever clears the mark delivers the one EndDeletion: this thread or a stop racing it.
        const bool mine = _deletionInProgress.exchange(false);
        lock.unlock();
        if (mine) (*callback)(EndDeletion);
        {
            // Passing through the mutex closes a gap: a waiter that has just found the mark set
            // holds it until it sleeps, so the notification below cannot fall between its test and
            // its sleep.
            std::lock_guard<std::mutex> callbackLock(_callbackMutex);
        }
        _burstEnded.notify_all();
        return;
    }
}

namespace {

struct LedBehaviourState {
    std::mutex mutex;
    bool taken = false;
    std::optional<leds::LedCollection::ManagerRec> rec;
    leds::LedCollection::ManagerRec::Predefined saved{};
};

constexpr int kDeletePattern = 5;

}  // namespace

HollisFileDeletionMonitor::Callback recordLedBehaviour(Poco::Logger& logger, const char* beginText, const char* endText) {
    // Kept behind a shared_ptr because the monitor calls copies of the callback, and the copy
    // called at the end must find the pattern saved at the beginning. The logger and both texts
    // are held by reference and pointer, so they must outlive every copy.
    auto state = std::make_shared<LedBehaviourState>();
    return [&logger, state, beginText, endText](HollisFileDeletionMonitor::EventType event) {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->taken) {
            // Set before the attempt, so a failure is logged once and not tried again at each
            // event.
            state->taken = true;
            try {
                state->rec.emplace(leds::LedCollection::getLedCollection().rec);
                state->saved = state->rec->lastPattern;
            } catch (const std::exception& e) {
                logger.error(fmt::format("HollisFileDeletionMonitor: no record LED: {}", e.what()));
            }
        }
        if (event == HollisFileDeletionMonitor::BeginDeletion) {
            if (state->rec) {
                state->saved = state->rec->lastPattern;
                state->rec->setPredefined(static_cast<leds::LedCollection::ManagerRec::Predefined>(kDeletePattern));
            }
            if (logger.debug()) logger.debug(beginText);
        } else {
            if (state->rec) state->rec->setPredefined(state->saved);
            if (logger.debug()) logger.debug(endText);
        }
    };
}

}  // namespace zeklog
