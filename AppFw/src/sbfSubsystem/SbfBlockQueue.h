#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>

// The hand-over from the SBF intake to the dispatch thread: a queue of notifications (single
// blocks or batches of them) whose producer decides when a sleeping consumer wakes. The intake
// queues an epoch's blocks as they are framed and wakes the dispatch thread once, at the epoch's
// end, instead of once per read; a consumer that is awake takes whatever is queued.
// Its calls are named and behave as Poco::NotificationQueue's.
class SbfBlockQueue {
  public:
    SbfBlockQueue() = default;
    SbfBlockQueue(const SbfBlockQueue&) = delete;
    SbfBlockQueue& operator=(const SbfBlockQueue&) = delete;
    ~SbfBlockQueue();

    // Queues the notification (the queue keeps the reference it gets) and returns the number of
    // entries queued then. With `wake` false a sleeping consumer is left asleep: a later enqueue
    // with `wake`, or wake(), brings it.
    int enqueueNotification(Poco::Notification::Ptr notification, bool wake = true);
    // Wakes a sleeping consumer when anything is queued.
    void wake();

    // The oldest entry with a reference for the caller, or null when none is queued.
    Poco::Notification* dequeueNotification();
    // The oldest entry, waiting until one comes with a wake-up; null after wakeUpAll().
    Poco::Notification* waitDequeueNotification();
    // The same, waiting at most `milliseconds`; at the end it takes what was queued meanwhile
    // without a wake-up, and null when nothing was.
    Poco::Notification* waitDequeueNotification(long milliseconds);
    // The current wait (or, when none is waiting, the next one) returns null.
    void wakeUpAll();

    bool empty() const;
    int size() const;
    void clear();
    // Times the producer asked for a wake-up for entries that had none yet (a figure for tests
    // and benchmarks: the consumer's wake-ups are at most this many).
    std::uint64_t wakeUps() const;

  private:
    Poco::Notification* takeFront();
    // Below 0: without a time limit.
    Poco::Notification* wait(long milliseconds);

    mutable std::mutex _mutex;
    std::condition_variable _ready;
    // A ring that only grows, so that a steady stream costs no allocation.
    std::vector<Poco::Notification::Ptr> _ring = std::vector<Poco::Notification::Ptr>(16);
    std::size_t _head = 0;
    std::size_t _count = 0;
    // Queued entries the consumer was asked to wake for.
    bool _signalled = false;
    bool _wakeUpAll = false;
    int _waiting = 0;
    std::uint64_t _wakeUps = 0;
};
