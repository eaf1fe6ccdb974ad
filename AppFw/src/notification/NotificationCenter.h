#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <Poco/AbstractObserver.h>
#include <Poco/Exception.h>
#include <Poco/Notification.h>

namespace zek {

// Hands every posted notification to each observer in the order they were added, synchronously
// on the posting thread, with the observer classes of Poco (NObserver, Observer and our own).
//
// The observer list is an immutable snapshot that an add or a remove replaces whole: a post takes
// the snapshot that holds at its start with one reference count, where copying the list would
// cost an allocation per post. An observer added during a post sees the next post; one removed
// during a post is disabled before removeObserver returns, so it is handed nothing after that.
class NotificationCenter {
  public:
    NotificationCenter() : _observers(std::make_shared<const Observers>()) {}
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The centre keeps a copy of the observer.
    void addObserver(const Poco::AbstractObserver& observer) {
        std::shared_ptr<Poco::AbstractObserver> added(observer.clone());
        std::lock_guard<std::mutex> lock(_mutex);
        auto next = std::make_shared<Observers>(*_observers);
        next->push_back(std::move(added));
        _observers = std::move(next);
    }

    // Removes the first observer equal to `observer`; a delivery to it in flight on another
    // thread ends before this returns (the observer's own lock).
    void removeObserver(const Poco::AbstractObserver& observer) {
        std::shared_ptr<Poco::AbstractObserver> removed;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            const auto found = std::find_if(_observers->begin(), _observers->end(),
                                            [&](const auto& kept) { return observer.equals(*kept); });
            if (found == _observers->end())
                return;
            removed = *found;
            auto next = std::make_shared<Observers>();
            next->reserve(_observers->size() - 1);
            for (auto it = _observers->begin(); it != _observers->end(); ++it)
                if (it != found)
                    next->push_back(*it);
            _observers = std::move(next);
        }
        // Outside the centre's lock: waiting for a delivery whose handler adds or removes an
        // observer here would otherwise never end.
        removed->disable();
    }

    bool hasObserver(const Poco::AbstractObserver& observer) const {
        const auto observers = snapshot();
        return std::any_of(observers->begin(), observers->end(),
                           [&](const auto& kept) { return observer.equals(*kept); });
    }

    void postNotification(Poco::Notification::Ptr notification) {
        if (notification.isNull())
            throw Poco::NullPointerException("NotificationCenter::postNotification");
        _posted.fetch_add(1, std::memory_order_relaxed);
        const auto observers = snapshot();
        for (const auto& observer : *observers)
            observer->notify(notification.get());
    }

    bool hasObservers() const { return !snapshot()->empty(); }
    std::size_t countObservers() const { return snapshot()->size(); }

    // Notifications posted on every centre of the process so far.
    static std::uint64_t postedTotal() { return _posted.load(std::memory_order_relaxed); }

  private:
    using Observers = std::vector<std::shared_ptr<Poco::AbstractObserver>>;

    std::shared_ptr<const Observers> snapshot() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _observers;
    }

    mutable std::mutex _mutex;
    std::shared_ptr<const Observers> _observers;
    // Read from outside the process by the allocation benchmark (scripts/bench/alloc-count.py)
    // through its symbol.
    static inline std::atomic<std::uint64_t> _posted{0};
};

}  // namespace zek
