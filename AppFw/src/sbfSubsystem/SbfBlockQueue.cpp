/*
 * Keeps notifications in a growing ring under one mutex and separates queuing an entry from waking
 * the consumer. _signalled records that a wake-up was already requested for the present contents,
 * so further requests collapse into one until the ring is empty again. A consumer sleeps only when
 * it finds nothing queued.
 */
#include "sbfSubsystem/SbfBlockQueue.h"

#include <chrono>

SbfBlockQueue::~SbfBlockQueue() {
    clear();
}

int SbfBlockQueue::enqueueNotification(Poco::Notification::Ptr notification, bool wake) {
    bool notify = false;
    int size = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // Unrolls a full ring into one twice the size, oldest entry first. With 16 slots and _head
        // at 5, slot 5 moves to 0 and slot 4 to 15; the new entry then lands in slot 16.
        if (_count == _ring.size()) {
            std::vector<Poco::Notification::Ptr> grown(_ring.size() * 2);
            for (std::size_t i = 0; i < _count; ++i)
                grown[i] = std::move(_ring[(_head + i) % _ring.size()]);
            _ring = std::move(grown);
            _head = 0;
        }
        _ring[(_head + _count) % _ring.size()] = std::move(notification);
        ++_count;
        if (wake && !_signalled) {
            notify = _waiting > 0;
            _signalled = true;
            ++_wakeUps;
        }
        size = static_cast<int>(_count);
    }
    // After the unlock: a consumer woken under the lock would only block on it again.
    if (notify)
        _ready.notify_one();
    return size;
}

void SbfBlockQueue::wake() {
    bool notify = false;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_count == 0 || _signalled)
            return;
        _signalled = true;
        ++_wakeUps;
        notify = _waiting > 0;
    }
    if (notify)
        _ready.notify_one();
}

// The caller must hold _mutex. The duplicate is made before the slot lets go, so the object
// survives the hand-over and the caller owns one reference.
Poco::Notification* SbfBlockQueue::takeFront() {
    if (_count == 0)
        return nullptr;
    Poco::Notification* front = _ring[_head].duplicate();
    _ring[_head] = nullptr;
    _head = (_head + 1) % _ring.size();
    if (--_count == 0)
        _signalled = false;
    return front;
}

Poco::Notification* SbfBlockQueue::dequeueNotification() {
    std::lock_guard<std::mutex> lock(_mutex);
    return takeFront();
}

Poco::Notification* SbfBlockQueue::waitDequeueNotification() {
    return wait(-1);
}

Poco::Notification* SbfBlockQueue::waitDequeueNotification(long milliseconds) {
    // Clamped because wait() reads a negative value as no limit; a negative time here means do not
    // wait.
    return wait(milliseconds < 0 ? 0 : milliseconds);
}

Poco::Notification* SbfBlockQueue::wait(long milliseconds) {
    std::unique_lock<std::mutex> lock(_mutex);
    // Awake already: whatever is queued is taken without a wake-up.
    if (_count == 0 && !_wakeUpAll) {
        const auto woken = [this] { return _wakeUpAll || (_count > 0 && _signalled); };
        ++_waiting;
        if (milliseconds < 0)
            _ready.wait(lock, woken);
        else
            _ready.wait_for(lock, std::chrono::milliseconds(milliseconds), woken);
        --_waiting;
    }
    // A timed wait that ends takes what was queued meanwhile without a wake-up.
    if (_count > 0)
        return takeFront();
    // Reached only with an empty ring, so queued entries are delivered before a wakeUpAll() shows
    // up as null. Clearing the flag makes it count once.
    _wakeUpAll = false;
    return nullptr;
}

void SbfBlockQueue::wakeUpAll() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _wakeUpAll = true;
    }
    _ready.notify_all();
}

bool SbfBlockQueue::empty() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _count == 0;
}

int SbfBlockQueue::size() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<int>(_count);
}

std::uint64_t SbfBlockQueue::wakeUps() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _wakeUps;
}

void SbfBlockQueue::clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    while (_count > 0) {
        _ring[_head] = nullptr;
        _head = (_head + 1) % _ring.size();
        --_count;
    }
    // Without this, the next entry queued without a wake-up would look already signalled, and
    // later requests would be skipped.
    _signalled = false;
}
