#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <typeinfo>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Notification.h>

#include "loggers/DebugLogger.h"
#include "notification/KindObserver.h"
#include "platform/Clock.h"
#include "util/LogStretch.h"
#include "util/QueueBound.h"
#include "zekLoggerSubsystem/loggers/LoggerBase.h"

namespace zeklog {

// The records waiting for a logger's worker, first in first out, in a ring that keeps its room:
// a queue that fills and empties every epoch allocates only while it grows past its largest
// size so far.
class RecordRing {
  public:
    using Record = Poco::AutoPtr<Poco::Notification>;

    bool empty() const { return _count == 0; }
    std::size_t size() const { return _count; }
    void push_back(Record record) {
        if (_count == _slots.size())
            grow();
        _slots[(_head + _count) % _slots.size()] = std::move(record);
        ++_count;
    }
    Record& front() { return _slots[_head]; }
    void pop_front() {
        _slots[_head].reset();
        _head = (_head + 1) % _slots.size();
        --_count;
    }
    void clear() {
        while (!empty()) pop_front();
        _head = 0;
    }
    // Moves every record, in order, to the end of `out`.
    void moveAllTo(std::vector<Record>& out) {
        while (!empty()) {
            out.push_back(std::move(front()));
            pop_front();
        }
        _head = 0;
    }

  private:
    void grow() {
        std::vector<Record> larger(_slots.empty() ? 64 : 2 * _slots.size());
        for (std::size_t i = 0; i < _count; ++i) larger[i] = std::move(_slots[(_head + i) % _slots.size()]);
        _slots.swap(larger);
        _head = 0;
    }

    std::vector<Record> _slots;
    std::size_t _head = 0;
    std::size_t _count = 0;
};

// A stream logger: producers queue each record and return at once; one worker per logger
// writes the records in queue order through the log file engine.
//
// The queue is bounded in bytes (the section's queue_limit_kb): while the disk does not keep up,
// records beyond the bound are dropped whole and said once a stretch, so memory stays flat however
// slow or full the disk is, and a stop never has more than the bound to let go.
//
// A stop (a switch-off, a stop of all logging) closes the intake and lets the worker write what
// is queued until a deadline; what the disk has not taken by then is dropped whole, record by
// record, and said in one line, so that however deep the queue is the stop ends in bounded time.
//
// Wake-ups: the first record of a burst wakes the worker, which writes it and then gathers what
// follows for a pause of a few epochs, without being woken for each record. While bursts keep
// coming it goes on gathering pause after pause, so a steady epoch stream costs one wake-up of
// the worker per pause and none on the producing threads; a pause that gathers nothing ends it.
template <class T>
class MessageLoggerBase : public LoggerBase {
  public:
    MessageLoggerBase(LoggerParams& params, const std::string& name, std::function<void()> onEnable,
                      std::function<void()> onDisable)
        : LoggerBase(params, name),
          _name(name),
          _onEnable(std::move(onEnable)),
          _onDisable(std::move(onDisable)),
          _bound(name, params.queueLimitBytes, "the disk does not keep up") {}

    ~MessageLoggerBase() override {
        withdrawCallbacks();
        if (_logger.trace()) _logger.trace("MessageLoggerBase::~MessageLoggerBase()");
        stopWorker();
    }

    void deinitialize() override {}
    void closeIntake() override {
        std::lock_guard<std::mutex> lock(_mutex);
        _intakeClosed = true;
    }
    void finishPending(std::chrono::steady_clock::time_point deadline) override { drainUntil(deadline); }

    int LoggerEnable(LoggerEnableMode mode) override {
        if (_logger.trace()) {
            _logger.trace(fmt::format("MessageLoggerBase::LoggerEnable(mode({}))", modeName(mode)));
        }
        if (mode == FORCE_ENABLE || mode == ENABLE) {
            {
                std::lock_guard<std::mutex> lock(_mutex);
                _intakeClosed = false;
            }
            bool expected = false;
            if (_running.compare_exchange_strong(expected, true)) {
                _thread = std::thread([this] { processMessages(); });
            }
            if (_onEnable) _onEnable();
        } else if (_onDisable) {
            // Records queued before the switch belong to the file it closes.
            drainUntil(platform::clock().now() + kStopWait);
            _onDisable();
        }
        return 0;
    }

    std::size_t queueSize() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _records.size();
    }
    // The bytes queued or in the worker's hands, each record with its bookkeeping, and their bound.
    std::size_t queuedBytes() const { return _bound.held(); }
    std::size_t queueLimit() const { return _bound.limit(); }
    bool hasWorker() const { return _thread.joinable(); }
    // From the first enable until destruction, also while disabled.
    bool isRunning() const { return _running.load(); }
    // Records the worker has handed to the write path so far.
    std::uint64_t recordsHandled() const { return _handled.load(); }
    // True while the worker waits for a record.
    bool isWaiting() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _idle;
    }
    // False from the beginning of a stop until the next enable.
    bool intakeOpen() {
        std::lock_guard<std::mutex> lock(_mutex);
        return !_intakeClosed;
    }
    // True while the worker gathers the rest of a burst (or writes what it gathered).
    bool isGathering() {
        std::lock_guard<std::mutex> lock(_mutex);
        return _gathering;
    }
    void setGatherPauseForTesting(std::chrono::milliseconds pause) {
        std::lock_guard<std::mutex> lock(_mutex);
        _gatherPause = pause;
    }
    // Keeps a woken worker from running, as a busy machine does, until released.
    void holdWakeForTesting(bool hold) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _holdWakeForTesting = hold;
        }
        _wake.notify_one();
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
    // Puts a record into the queue (the producer's whole cost besides building it). A record
    // may be a posted notification that the queue shares with other holders.
    void logMessage(Poco::AutoPtr<T> record) { enqueue(Poco::AutoPtr<Poco::Notification>(std::move(record))); }

    // Ends the worker; every subclass whose hooks touch its own members calls it first in its
    // destructor, so that the hooks never run on a half-destroyed logger.
    void stopWorker() {
        if (!_running.exchange(false)) return;
        if (_logger.trace()) _logger.trace("MessageLoggerBase::LoggerEnable(mode(DISABLE))");
        // A worker in its gathering pause takes what is queued and writes it before the file
        // closes: those records would have been written at once without the pause. A worker held
        // up in a write finds the queue discarded as before.
        finishBurst(platform::clock().now() + kStopWait);
        if (_onDisable) _onDisable();
        std::vector<Poco::AutoPtr<Poco::Notification>> left;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _records.moveAllTo(left);
            _held = 0;
            // A marker, not a flag: it also reaches a worker that is between two records. Queued
            // past the intake, which a stop before may have closed.
            _records.push_back(Poco::AutoPtr<Poco::Notification>(new StopMarker));
        }
        _wake.notify_one();
        for (const auto& record : left)
            _bound.release(bytesOf(record.get()));
        left.clear();
        if (_thread.joinable()) _thread.join();
        _bound.finish(&_logger);
    }

  private:
    class StopMarker : public Poco::Notification {};

    void enqueue(Poco::AutoPtr<Poco::Notification> record) {
        bool wake = false;
        std::size_t size = 0;
        std::size_t backlog = 0;
        const std::size_t bytes = bytesOf(record.get());
        {
            std::unique_lock<std::mutex> lock(_mutex);
            // A stop is under way: what it writes is what was queued when it began.
            if (_intakeClosed)
                return;
            if (!_bound.admit(bytes)) {
                lock.unlock();
                // Freed here, outside the lock; the producer pays for what it brought.
                record.reset();
                _bound.dropped(bytes, &_logger);
                return;
            }
            _records.push_back(std::move(record));
            // A worker that sleeps or pauses on purpose is not behind: what comes before it gets
            // to run is the burst it wakes or pauses for.
            if (_idle || (_pausing && std::chrono::steady_clock::now() < _pauseEnds))
                ++_held;
            size = _records.size();
            backlog = backlogLocked();
            if (_idle) {
                wake = true;
            } else if (_gathering && !_takeNow && _records.size() >= kTakeAt) {
                // A flood: the gathering worker takes it now rather than hold it to the pause's end.
                _takeNow = true;
                wake = true;
            }
        }
        // Outside the lock, so the woken worker does not sleep again on it at once.
        if (wake) _wake.notify_one();
        if (backlog > kQueueWarning) {
            // Once when a stretch above the level begins and once when it has ended: a slow medium
            // would otherwise write a line for every block, and a flood one for every crossing.
            int peak = _queuePeak.load();
            const int now = static_cast<int>(size);
            while (now > peak && !_queuePeak.compare_exchange_weak(peak, now)) {
            }
            if (!_queueHigh.exchange(true) && highStretchOccurs() && _logger.warning()) {
                _logger.warning(fmt::format("MessageLoggerBase({})::logMessage(): message queue size: {}",
                                            getLoggerName(), size));
            }
        }
    }

    bool highStretchOccurs() {
        std::lock_guard<std::mutex> lock(_stretchMutex);
        _stretchOpen = true;
        return _queueHighStretch.occur();
    }

    // The records that wait for a busy worker. Those that came while it slept or paused on
    // purpose are no backlog: a whole epoch is posted in less time than the woken worker takes
    // to be scheduled, and it takes them all at the pause's end, where a worker taking each as it
    // comes would have written them on the way. A pause that overruns (the worker gets no CPU)
    // counts.
    std::size_t backlogLocked() const { return _records.size() > _held ? _records.size() - _held : 0; }

    void processMessages() {
        DebugLogger::setAndLogThreadName(_name, __FILE__, __LINE__);
        // Only the stop marker ends the loop: a _running test here could miss the exit line.
        for (;;) {
            Poco::AutoPtr<Poco::Notification> next;
            bool woken = false;
            {
                std::unique_lock<std::mutex> lock(_mutex);
                if (_records.empty()) {
                    _idle = true;
                    _held = 0;
                    _holding = false;
                    if (_draining)
                        _settled.notify_all();
                    _wake.wait(lock, [this] { return !_records.empty() && !_holdWakeForTesting; });
                    _idle = false;
                    woken = true;
                }
                next = std::move(_records.front());
                _records.pop_front();
                _holding = true;
                if (_held > 0)
                    --_held;
            }
            if (!handle(next)) return;
            // Not held through the pauses: a poster may want to refill it.
            next.reset();
            // Only a burst that woke the worker is gathered, however much of it came before the
            // worker ran: in a backlog the next record is already there and taking it wakes nobody.
            if (!woken || _queueHigh.load())
                continue;
            for (;;) {
                const Gathered gathered = gatherBurst();
                if (gathered == Gathered::Nothing) break;
                if (gathered == Gathered::Stopping) return;
            }
        }
    }

    enum class Gathered { Records, Nothing, Stopping };

    // Waits a pause for the rest of a burst (cut short by a stop, a switch-off or a big burst),
    // then writes everything queued. Nothing when the pause brought no record or a switch-off cut
    // it short, and Stopping when the stop marker came with them; when a stop is asked, nothing
    // is taken and the queue is left for the stop to clear.
    Gathered gatherBurst() {
        bool last = false;
        {
            std::unique_lock<std::mutex> lock(_mutex);
            // The record taken before the pause is written.
            _holding = false;
            if (_draining)
                _settled.notify_all();
            if (_stopping) return Gathered::Nothing;
            _gathering = true;
            _takeNow = false;
            _pausing = true;
            // What waits already is the burst the worker woke for.
            _held = _records.size();
            // Twice the pause: room for the wake-up that ends it on a busy machine.
            _pauseEnds = std::chrono::steady_clock::now() + 2 * _gatherPause;
            _wake.wait_for(lock, _gatherPause, [this] {
                return _stopping || _takeNow || _draining || _records.size() >= kTakeAt;
            });
            _pausing = false;
            _held = 0;
            // A switch-off ends the run of pauses: what comes after it is a new burst.
            last = _switchedOff;
            _switchedOff = false;
            _batch.clear();
            _records.moveAllTo(_batch);
            _holding = !_batch.empty();
            if (_batch.empty()) {
                endGathering(lock);
                return Gathered::Nothing;
            }
        }
        const bool stop = !writeBatch();
        _batch.clear();
        std::unique_lock<std::mutex> lock(_mutex);
        endGathering(lock);
        if (stop) return Gathered::Stopping;
        return last ? Gathered::Nothing : Gathered::Records;
    }

    void endGathering(std::unique_lock<std::mutex>& lock) {
        _gathering = false;
        _holding = false;
        ++_gatherRounds;
        lock.unlock();
        _settled.notify_all();
    }

    // Cuts a gathering pause short and waits until its records are written; no pause begins
    // after it. What the round under way has not written by the deadline is dropped.
    void finishBurst(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(_mutex);
        _stopping = true;
        _takeNow = true;
        _switchedOff = _gathering;
        const bool gathering = _gathering;
        const std::uint64_t round = _gatherRounds;
        lock.unlock();
        _wake.notify_one();
        // A stop from the write path itself must not wait for its own batch.
        if (!gathering || std::this_thread::get_id() == _thread.get_id()) return;
        lock.lock();
        // The round under way, not any later one: the worker gathers again right after it.
        const auto roundEnded = [this, round] { return _gatherRounds != round; };
        if (waitUntil(lock, deadline, roundEnded))
            return;
        _cut = true;
        _settled.wait(lock, roundEnded);
        sayDropped(lock, {});
    }

    // Closes the intake and waits while the worker writes what is queued, until the deadline;
    // then what is left, in the queue and in the worker's hands, is dropped whole and said.
    void drainUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(_mutex);
        _takeNow = true;
        // A switch-off ends the run of pauses: what comes after it is a new burst.
        _switchedOff = _gathering;
        // A switch-off from the write path itself must not wait for its own records.
        if (!_thread.joinable() || std::this_thread::get_id() == _thread.get_id()) {
            lock.unlock();
            _wake.notify_one();
            return;
        }
        _intakeClosed = true;
        _draining = true;
        lock.unlock();
        _wake.notify_one();
        lock.lock();
        std::vector<Poco::AutoPtr<Poco::Notification>> left;
        if (!waitUntil(lock, deadline, [this] { return _records.empty() && !_holding; })) {
            _cut = true;
            _records.moveAllTo(left);
            _held = 0;
            lock.unlock();
            _wake.notify_one();
            lock.lock();
            // The write under way ends at the next record; the rest of its batch is dropped.
            _settled.wait(lock, [this] { return !_holding; });
        }
        _draining = false;
        sayDropped(lock, left);
        for (const auto& record : left)
            _bound.release(bytesOf(record.get()));
        // Outside the lock: a record's storage goes back to its spares. At most the bound's worth.
        left.clear();
        _bound.finish(&_logger);
    }

    // Waits on _settled until `done` or the deadline of the process clock, looking at the clock
    // every few milliseconds; false at the deadline.
    template <class Done>
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
                   Done done) {
        while (!done()) {
            if (platform::clock().now() >= deadline)
                return false;
            _settled.wait_for(lock, kDeadlineLook);
        }
        return true;
    }

    // One line for what a cut stop dropped: the records the worker let go and those `left` in
    // the queue. Ends the cut and releases the lock.
    void sayDropped(std::unique_lock<std::mutex>& lock,
                    const std::vector<Poco::AutoPtr<Poco::Notification>>& left) {
        _cut = false;
        std::uint64_t records = _cutRecords.exchange(0);
        std::uint64_t bytes = _cutBytes.exchange(0);
        for (const auto& record : left) {
            if (const T* typed = recordOf(record.get())) {
                ++records;
                bytes += typed->getMessage().size();
            }
        }
        lock.unlock();
        if (records > 0 && _logger.warning()) {
            _logger.warning(
                fmt::format("{}: the stop dropped {} records ({} bytes) that were not written within {} s",
                            _name, records, bytes, kStopWait.count()));
        }
    }

    // Counts a record the cut drops instead of writing it; false when there is no cut.
    bool cutRecord(std::size_t bytes) {
        if (!_cut.load(std::memory_order_relaxed))
            return false;
        ++_cutRecords;
        _cutBytes += bytes;
        return true;
    }

    // Writes the gathered records in queue order, the records between two that are no record
    // of the logger (the stop marker, a stray notification) in one go. False when the stop
    // marker came among them.
    bool writeBatch() {
        _views.clear();
        for (const auto& record : _batch) {
            if (const T* typed = recordOf(record.get())) {
                _views.push_back(typed->getMessage());
                continue;
            }
            writeViews();
            if (!handle(record)) return false;
        }
        writeViews();
        return true;
    }

    // In pieces of at most kPieceBytes, each under one hold of the write lock: a cut stop waits
    // for one piece, not for the whole batch.
    void writeViews() {
        if (_views.empty()) return;
        std::size_t next = 0;
        std::size_t lost = 0;
        while (next < _views.size()) {
            std::size_t end = next;
            std::size_t bytes = 0;
            do {
                bytes += _views[end].size();
                ++end;
            } while (end < _views.size() && bytes < kPieceBytes);
            if (_cut.load(std::memory_order_relaxed)) {
                for (std::size_t i = next; i < _views.size(); ++i)
                    cutRecord(_views[i].size());
                lost += _views.size() - next;
                releaseViews(next, _views.size());
                break;
            }
            const std::size_t from = next;
            std::size_t done = 0;
            try {
                writeMessages(_views.data() + next, end - next, done);
                next = end;
            } catch (const std::exception& e) {
                // The record the write was in is lost, as it would be written alone.
                _logger.error(fmt::format("MessageLoggerBase::processMessages(): exception caught: {}", e.what()));
                next += done + 1;
                ++lost;
            }
            // Room for the producers as each piece reaches the disk, not only after the batch.
            releaseViews(from, next);
        }
        _handled += _views.size() - lost;
        _views.clear();
        noteQueueLevel();
    }

    void releaseViews(std::size_t from, std::size_t to) {
        std::size_t cost = 0;
        for (std::size_t i = from; i < to; ++i)
            cost += QueueBound::cost(_views[i].size());
        _bound.releaseCost(cost);
    }

    // The bytes a queued notification brings: a record's own, none for a stray.
    static std::size_t bytesOf(const Poco::Notification* raw) {
        const T* typed = recordOf(raw);
        return typed != nullptr ? typed->getMessage().size() : 0;
    }

    // The logger's record in a queued notification; null for the stop marker and strays.
    static const T* recordOf(const Poco::Notification* raw) {
        if (raw == nullptr) return nullptr;
        if (typeid(*raw) == typeid(T)) return static_cast<const T*>(raw);
        if (typeid(*raw) == typeid(StopMarker)) return nullptr;
        return notification::KindOf<T>::cast(raw);
    }

    // The queue's size takes its lock: asked only while the level is crossed. The worker holds
    // no pause here, so all of it is backlog.
    void noteQueueLevel() {
        _bound.settle(&_logger);
        if (!_stretchOpen.load())
            return;
        const std::size_t size = queueSize();
        if (size > kQueueWarning)
            return;
        _queueHigh = false;
        std::uint64_t crossings = 0;
        {
            std::lock_guard<std::mutex> lock(_stretchMutex);
            crossings = _queueHighStretch.end();
            if (crossings == 0)
                return;
            _stretchOpen = false;
        }
        const int peak = _queuePeak.exchange(0);
        if (_logger.notice()) {
            _logger.notice(
                fmt::format("MessageLoggerBase({})::processMessages(): message queue size back to {} (peak "
                            "{}, above {} {} times)",
                            getLoggerName(), size, peak, kQueueWarning, crossings));
        }
    }

    // Writes one record; false for the stop marker.
    bool handle(const Poco::AutoPtr<Poco::Notification>& next) {
        // Records are T or, for the observers, the posted notification's own class; the type
        // compares spare a cast search per record.
        const Poco::Notification* raw = next.get();
        const bool exact = raw != nullptr && typeid(*raw) == typeid(T);
        if (!next || (!exact && typeid(*raw) == typeid(StopMarker))) {
            if (_logger.debug()) _logger.debug("MessageLoggerBase::processMessages(): Requested to exit");
            return false;
        }
        const auto* record = exact ? static_cast<const T*>(raw) : notification::KindOf<T>::cast(raw);
        // However the record ends (written, cut, refused), its room goes back once it is done.
        struct Release {
            QueueBound& bound;
            std::size_t bytes;
            ~Release() { bound.release(bytes); }
        } release{_bound, record != nullptr ? record->getMessage().size() : 0};
        try {
            if (record == nullptr) {
                _logger.critical("MessageLoggerBase::processMessages(): received null message notification");
                return true;
            }
            if (cutRecord(record->getMessage().size()))
                return true;
            writeMessage(record->getMessage());
            ++_handled;
            noteQueueLevel();
        } catch (const std::exception& e) {
            _logger.error(fmt::format("MessageLoggerBase::processMessages(): exception caught: {}", e.what()));
        }
        return true;
    }

    static constexpr std::size_t kQueueWarning = 25;
    // A batch's piece under one hold of the write lock.
    static constexpr std::size_t kPieceBytes = 64 * 1024;
    // How often a stop that waits for the worker looks at the clock.
    static constexpr std::chrono::milliseconds kDeadlineLook{10};
    static constexpr std::chrono::minutes kQueueQuiet{1};
    // A flood this big is taken before the pause ends; an epoch of every stream stays below it,
    // so the worker wakes once a pause.
    static constexpr std::size_t kTakeAt = 256;

    std::atomic<bool> _queueHigh{false};
    std::atomic<int> _queuePeak{0};
    // The stretch of crossings, from the posters' side and the worker's; _stretchOpen spares the
    // worker the lock outside a stretch. A module replaying as fast as it is taken sends bursts
    // seconds apart, each above the level: the stretch ends only once the queue has kept below it
    // for a minute, or it would be a line pair every burst.
    std::mutex _stretchMutex;
    LogStretch _queueHighStretch{nullptr, kQueueQuiet};
    std::atomic<bool> _stretchOpen{false};
    std::thread _thread;
    const std::string& _name;
    std::atomic<bool> _running{false};
    std::atomic<std::uint64_t> _handled{0};
    // Past a stop's deadline the worker drops the records it holds instead of writing them.
    std::atomic<bool> _cut{false};
    std::atomic<std::uint64_t> _cutRecords{0};
    std::atomic<std::uint64_t> _cutBytes{0};
    std::function<void()> _onEnable;
    std::function<void()> _onDisable;
    std::mutex _mutex;
    // The worker waits on _wake; finishBurst on _settled.
    std::condition_variable _wake;
    std::condition_variable _settled;
    // The members up to _gatherPause are guarded by _mutex.
    RecordRing _records;
    // The worker waits for a record: the next one wakes it.
    bool _idle = false;
    bool _gathering = false;
    bool _takeNow = false;
    bool _stopping = false;
    bool _switchedOff = false;
    // A stop is under way: records posted meanwhile are dropped (until the next enable), and the
    // worker takes what is queued without a pause.
    bool _intakeClosed = false;
    bool _draining = false;
    // The worker has records out of the queue that it has not written yet.
    bool _holding = false;
    std::uint64_t _gatherRounds = 0;
    // The worker waits out a pause until it takes the batch; _held records came in it.
    bool _pausing = false;
    std::size_t _held = 0;
    bool _holdWakeForTesting = false;
    std::chrono::steady_clock::time_point _pauseEnds;

    // Four 20 Hz epochs: while the epochs come the worker wakes five times a second, and each
    // wake-up and gathered write costs about what one record's copy into the page cache does.
    // A crash loses at most one pause of records; a stop writes them.
    std::chrono::milliseconds _gatherPause{200};
    // The worker's own; its capacity is kept from burst to burst.
    std::vector<Poco::AutoPtr<Poco::Notification>> _batch;
    // The bytes of the batch's records, written together.
    std::vector<std::string_view> _views;
    QueueBound _bound;
};

}  // namespace zeklog
