#include "spc/StoreWatch.h"

#include <sys/stat.h>

#include <vector>

#include "spc/SpcLib.h"

cSpcStoreWatch& cSpcStoreWatch::instance() {
    static cSpcStoreWatch& watch = *new cSpcStoreWatch();
    return watch;
}

cSpcStoreWatch::Stamp cSpcStoreWatch::stamp() {
    struct stat st {};
    if (::stat(cSpcLib::StorePath().c_str(), &st) != 0) {
        return {};
    }
    return {st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

cSpcStoreWatch::Id cSpcStoreWatch::subscribe(std::function<void()> onChange, Stamp seen) {
    std::unique_lock<std::mutex> lock(_mutex);
    // A thread that its own last subscriber stopped from inside a callback is still to be joined.
    if (_stop && _thread.joinable()) {
        std::thread ended = std::move(_thread);
        lock.unlock();
        ended.join();
        lock.lock();
    }
    const Id id = _next++;
    _subscribers[id] = Subscriber{std::move(onChange), seen};
    if (!_thread.joinable()) {
        _stop = false;
        _thread = std::thread([this] { run(); });
    }
    return id;
}

void cSpcStoreWatch::unsubscribe(Id id) {
    std::unique_lock<std::mutex> lock(_mutex);
    _subscribers.erase(id);
    const bool onWatch = std::this_thread::get_id() == _thread.get_id();
    if (!onWatch) {
        _wake.wait(lock, [&] { return _running != id; });
    }
    if (!_subscribers.empty() || !_thread.joinable()) {
        return;
    }
    _stop = true;
    _wake.notify_all();
    if (onWatch) {
        return;  // joined by the next subscribe
    }
    std::thread ended = std::move(_thread);
    lock.unlock();
    ended.join();
}

void cSpcStoreWatch::run() {
    std::unique_lock<std::mutex> lock(_mutex);
    while (!_wake.wait_for(lock, kPeriod, [this] { return _stop; })) {
        lock.unlock();
        const Stamp now = stamp();
        lock.lock();
        std::vector<Id> changed;
        for (auto& [id, subscriber] : _subscribers) {
            if (subscriber.seen != now) {
                subscriber.seen = now;
                changed.push_back(id);
            }
        }
        for (const Id id : changed) {
            const auto found = _subscribers.find(id);
            if (found == _subscribers.end()) {
                continue;  // gone while an earlier one ran
            }
            const std::function<void()> onChange = found->second.onChange;
            _running = id;
            lock.unlock();
            onChange();
            lock.lock();
            _running = 0;
            _wake.notify_all();
        }
    }
}
