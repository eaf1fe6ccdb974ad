#pragma once

#include <atomic>
#include <mutex>

#include <Poco/AbstractObserver.h>
#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>

// An observer whose deliveries run under a re-entrant lock that several observers may share.
// Observers that post to each other from inside their handlers take the one lock instead of two,
// so deliveries on two threads cannot each hold one and wait for the other.
// Removal does not take the lock (the centre calls disable() under its own mutex, which a delivery
// that posts needs): after removeObserver, take the lock once to wait out a delivery in flight.
template <class C, class N>
class SharedLockObserver : public Poco::AbstractObserver {
  public:
    using Callback = void (C::*)(const Poco::AutoPtr<N>&);

    SharedLockObserver(C& object, Callback method, std::recursive_mutex& lock)
        : _object(&object), _method(method), _lock(&lock) {}
    SharedLockObserver(const SharedLockObserver& other)
        : Poco::AbstractObserver(other), _object(other._object.load()), _method(other._method), _lock(other._lock) {}

    void notify(Poco::Notification* notification) const override {
        std::lock_guard<std::recursive_mutex> guard(*_lock);
        C* object = _object.load();
        if (object == nullptr) {
            return;
        }
        if (N* typed = dynamic_cast<N*>(notification)) {
            Poco::AutoPtr<N> held(typed, true);
            (object->*_method)(held);
        }
    }
    bool equals(const Poco::AbstractObserver& other) const override {
        const auto* same = dynamic_cast<const SharedLockObserver*>(&other);
        return same != nullptr && same->_object.load() == _object.load() && same->_method == _method;
    }
    bool accepts(Poco::Notification* notification, const char* = nullptr) const override {
        return dynamic_cast<N*>(notification) != nullptr;
    }
    Poco::AbstractObserver* clone() const override { return new SharedLockObserver(*this); }
    void disable() override { _object.store(nullptr); }

  private:
    std::atomic<C*> _object;
    Callback _method;
    std::recursive_mutex* _lock;
};

// The lock of the Wi-Fi and IP subsystems, which copy the access point's address and the network
// address into each other and announce it to each other.
inline std::recursive_mutex& networkAddressLock() {
    static std::recursive_mutex lock;
    return lock;
}
