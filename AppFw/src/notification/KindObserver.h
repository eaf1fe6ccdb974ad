#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <typeinfo>

#include <Poco/AbstractObserver.h>
#include <Poco/AutoPtr.h>
#include <Poco/Notification.h>

namespace notification {

// Whether a notification is an N, told once per notification class: the first delivery of a
// class asks dynamic_cast, later ones find the answer by the class's type_info address. A busy
// centre hands every post to every observer, and a failing dynamic_cast walks the class tree with
// a name compare at each step; this is a load and a compare.
template <class N>
class KindOf {
  public:
    static N* cast(Poco::Notification* n) {
        if (n == nullptr)
            return nullptr;
        // Bound first: gcc 12 takes &typeid(*n) written inside the cast, in a template, for the
        // static type's, which would give every class the same key.
        const std::type_info& dynamicType = typeid(*n);
        const auto key = reinterpret_cast<std::uintptr_t>(&dynamicType);
        std::size_t slot = static_cast<std::size_t>((key >> 4) ^ (key >> 12)) % kSlots;
        for (std::size_t probe = 0; probe < kSlots; ++probe, slot = (slot + 1) % kSlots) {
            std::uintptr_t entry = slots()[slot].load(std::memory_order_acquire);
            if (entry == 0) {
                N* typed = dynamic_cast<N*>(n);
                const std::uintptr_t made = key | (typed != nullptr ? kMatch : 0);
                if (slots()[slot].compare_exchange_strong(entry, made, std::memory_order_acq_rel) ||
                    (entry & ~kMatch) == key)
                    return typed;
                // Another class took the slot meanwhile: look further.
            }
            if ((entry & ~kMatch) == key)
                return (entry & kMatch) != 0 ? static_cast<N*>(n) : nullptr;
        }
        // More classes than slots: ask every time.
        return dynamic_cast<N*>(n);
    }
    static const N* cast(const Poco::Notification* n) {
        return cast(const_cast<Poco::Notification*>(n));
    }

  private:
    // type_info objects are word-aligned, so the low bit is free for the answer.
    static constexpr std::uintptr_t kMatch = 1;
    static constexpr std::size_t kSlots = 509;
    static std::array<std::atomic<std::uintptr_t>, kSlots>& slots() {
        static std::array<std::atomic<std::uintptr_t>, kSlots> table{};
        return table;
    }
};

}  // namespace notification

// Observer of the notifications of class N (or derived from it), delivered to C's method as
// Poco's NObserver does, but telling the class by KindOf: posts that are no N cost neither a
// lock nor a cast. Removal waits for a delivery in flight, as NObserver's does.
template <class C, class N>
class KindObserver : public Poco::AbstractObserver {
  public:
    using Callback = void (C::*)(const Poco::AutoPtr<N>&);
    // Tells, without a lock, whether the method wants an N at all.
    using Filter = bool (*)(const N&);

    KindObserver(C& object, Callback method, Filter filter = nullptr)
        : _object(&object), _method(method), _filter(filter) {}
    KindObserver(const KindObserver& other)
        : Poco::AbstractObserver(other),
          _object(other._object),
          _method(other._method),
          _filter(other._filter) {}

    void notify(Poco::Notification* notification) const override {
        N* typed = notification::KindOf<N>::cast(notification);
        if (typed == nullptr || (_filter != nullptr && !_filter(*typed)))
            return;
        std::lock_guard<std::recursive_mutex> guard(_mutex);
        if (_object != nullptr) {
            Poco::AutoPtr<N> held(typed, true);
            (_object->*_method)(held);
        }
    }
    bool equals(const Poco::AbstractObserver& other) const override {
        const auto* same = dynamic_cast<const KindObserver*>(&other);
        return same != nullptr && same->_object == _object && same->_method == _method;
    }
    bool accepts(Poco::Notification* notification, const char* = nullptr) const override {
        const N* typed = notification::KindOf<N>::cast(notification);
        return typed != nullptr && (_filter == nullptr || _filter(*typed));
    }
    Poco::AbstractObserver* clone() const override { return new KindObserver(*this); }
    void disable() override {
        std::lock_guard<std::recursive_mutex> guard(_mutex);
        _object = nullptr;
    }

  private:
    C* _object;
    Callback _method;
    Filter _filter;
    // Re-entrant, as Poco's: a handler may remove its own observer.
    mutable std::recursive_mutex _mutex;
};
