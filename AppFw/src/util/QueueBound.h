#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

#include <Poco/Logger.h>
#include <fmt/format.h>

#include "util/LogStretch.h"

// The bound in bytes of a queue between a stream and a slower disk or client. A record that
// does not fit is dropped whole, so what is written stays a sequence of whole records; the drops
// are said when a stretch of them begins, counted, and said with their count and bytes once none
// has come for a while (and once a minute while they go on), so a disk that lags for hours costs a
// few lines. Admitting and releasing are lock-free; only a drop takes the stretch's lock.
class QueueBound {
  public:
    // What a queued record costs besides its bytes: the record, its buffer's heap header, its slot.
    static constexpr std::size_t kRecordOverhead = 64;
    // No queue is bounded below this: a record of every stream fits.
    static constexpr std::size_t kLeast = 64 * 1024;
    static constexpr std::chrono::seconds kQuiet{10};
    static constexpr std::chrono::minutes kRemind{1};

    // `owner` begins each line; `why` says what the drops mean ("the disk does not keep up").
    QueueBound(std::string owner, std::uint64_t limit, std::string why, platform::Clock* clock = nullptr)
        : _owner(std::move(owner)),
          _why(std::move(why)),
          _limit(clamped(limit)),
          _stretch(clock, std::chrono::duration_cast<std::chrono::milliseconds>(kQuiet)) {}
    QueueBound(const QueueBound&) = delete;
    QueueBound& operator=(const QueueBound&) = delete;

    static std::size_t cost(std::size_t bytes) { return bytes + kRecordOverhead; }
    // Within what a pointer can count, so that a bound set for a 64-bit machine holds on a 32-bit board.
    static std::size_t clamped(std::uint64_t limit) {
        if (limit < kLeast)
            return kLeast;
        return limit > std::numeric_limits<std::size_t>::max() / 2
                   ? std::numeric_limits<std::size_t>::max() / 2
                   : static_cast<std::size_t>(limit);
    }

    void setLimit(std::uint64_t limit) { _limit.store(clamped(limit)); }
    std::size_t limit() const { return _limit.load(); }
    // The bytes of the records queued or in the consumer's hands.
    std::size_t held() const { return _held.load(); }

    // Counts a record of `bytes` in; false when it does not fit, and the caller then drops it and
    // calls dropped() (outside its own locks: it may log).
    bool admit(std::size_t bytes) {
        const std::size_t c = cost(bytes);
        const std::size_t limit = _limit.load(std::memory_order_relaxed);
        std::size_t now = _held.load(std::memory_order_relaxed);
        do {
            if (now + c > limit)
                return false;
        } while (!_held.compare_exchange_weak(now, now + c, std::memory_order_relaxed));
        return true;
    }
    // Counts in a record that may take the queue past its bound (a reply to its client's own
    // command): admitted while the queue holds no more than the bound, whatever its size.
    bool admitPast(std::size_t bytes) {
        const std::size_t c = cost(bytes);
        const std::size_t limit = _limit.load(std::memory_order_relaxed);
        std::size_t now = _held.load(std::memory_order_relaxed);
        do {
            if (now > limit)
                return false;
        } while (!_held.compare_exchange_weak(now, now + c, std::memory_order_relaxed));
        return true;
    }
    // Counts in a record that is never dropped: its producer waited for room before it came.
    void force(std::size_t bytes) { _held.fetch_add(cost(bytes), std::memory_order_relaxed); }
    // A record admitted with `bytes` has left the queue and the consumer's hands.
    void release(std::size_t bytes) { releaseCost(cost(bytes)); }
    void releaseCost(std::size_t c) { _held.fetch_sub(c, std::memory_order_relaxed); }

    void dropped(std::size_t bytes, Poco::Logger* logger) {
        std::uint64_t before = 0;
        std::uint64_t beforeBytes = 0;
        bool begins = false;
        bool remind = false;
        std::uint64_t count = 0;
        std::uint64_t countBytes = 0;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            begins = _stretch.occurEvent(before);
            if (before > 0) {
                beforeBytes = _bytes;
                _bytes = 0;
            }
            _bytes += bytes;
            _open.store(true, std::memory_order_relaxed);
            if (!begins && _stretch.remind(kRemind)) {
                remind = true;
                count = _stretch.count();
                countBytes = _bytes;
            }
        }
        if (logger == nullptr || !logger->warning())
            return;
        if (before > 0)
            sayCount(*logger, before, beforeBytes, "");
        if (begins) {
            logger->warning(
                fmt::format("{}: the queue holds its bound of {} bytes ({}): records beyond it are "
                            "dropped whole",
                            _owner, _limit.load(), _why));
        } else if (remind) {
            sayCount(*logger, count, countBytes, " so far");
        }
    }

    // Asked by the consumer now and then: the count of a stretch of drops once none has come for
    // a while. Costs a load outside a stretch.
    void settle(Poco::Logger* logger) { endStretch(logger, false); }
    // The count of the stretch under way, said now (a stop: nothing may come to end it later).
    void finish(Poco::Logger* logger) { endStretch(logger, true); }

  private:
    void endStretch(Poco::Logger* logger, bool now) {
        if (!_open.load(std::memory_order_relaxed))
            return;
        std::uint64_t n = 0;
        std::uint64_t bytes = 0;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            n = now ? _stretch.finish() : _stretch.quiet();
            if (n == 0 && !now)
                return;
            bytes = std::exchange(_bytes, 0);
            _open.store(false, std::memory_order_relaxed);
        }
        if (n > 0 && logger != nullptr && logger->warning())
            sayCount(*logger, n, bytes, "");
    }

    void sayCount(Poco::Logger& logger, std::uint64_t n, std::uint64_t bytes, const char* sofar) const {
        logger.warning(
            fmt::format("{}: dropped {} records ({} bytes){} beyond the queue's bound of {} bytes ({})",
                        _owner, n, bytes, sofar, _limit.load(), _why));
    }

    const std::string _owner;
    const std::string _why;
    std::atomic<std::size_t> _limit;
    std::atomic<std::size_t> _held{0};
    // A stretch of drops is open: the consumer's settle() looks at the lock only then.
    std::atomic<bool> _open{false};
    std::mutex _mutex;
    LogStretch _stretch;
    std::uint64_t _bytes = 0;
};
