#pragma once

// Heap allocation of the PPP containers, with per-tag byte statistics.

#include <atomic>
#include <cstdint>
#include <new>

namespace utx::allocation {

using size_t = std::int64_t;

// Largest array of doubles the 32-bit target can address.
inline constexpr size_t kMaxArrayElements = 0x0FFFFFFF;

struct Statistics {
    // Atomic because two tasks may allocate at once.
    std::atomic<std::int64_t> sizeAllocated{0};
    std::atomic<std::int64_t> maxAllocated{0};
    std::atomic<std::int64_t> maxChunkAllocated{0};

    void take(size_t bytes) {
        const std::int64_t now = sizeAllocated.fetch_add(bytes) + bytes;
        raise(maxAllocated, now);
        raise(maxChunkAllocated, bytes);
    }
    void drop(size_t bytes) { sizeAllocated.fetch_sub(bytes); }

private:
    static void raise(std::atomic<std::int64_t>& m, std::int64_t v) {
        std::int64_t cur = m.load();
        while (v > cur && !m.compare_exchange_weak(cur, v)) {
        }
    }
};

struct any_ator {};

template <class Tag>
struct SlowMemory {
    static inline Statistics memory_status_{};

    // Refuses a count above the array limit on every host; statistics are taken only after success.
    template <class T>
    static T* allocate(size_t count) {
        if (count < 0 || count > kMaxArrayElements) {
            throw std::bad_array_new_length();
        }
        T* p = new T[static_cast<std::size_t>(count)];
        memory_status_.take(sizeAllocatedFor<T>(count));
        return p;
    }
    template <class T>
    static void free(T* p, size_t count) {
        if (p == nullptr) {
            return;
        }
        memory_status_.drop(sizeAllocatedFor<T>(count));
        delete[] p;
    }
    static bool can_allocate(size_t desiredSize, size_t current) { return desiredSize <= current; }
    template <class T = double>
    static size_t sizeAllocatedFor(size_t count) {
        return count * static_cast<size_t>(sizeof(T));
    }
    static size_t sizeStored() { return memory_status_.sizeAllocated.load(); }
    static size_t sizeAllocated() { return memory_status_.sizeAllocated.load(); }
};

}  // namespace utx::allocation

namespace utx {

using any_ator = allocation::any_ator;

// A container that reserves its storage when constructed and releases it when destroyed.
template <class Container, class Allocator>
class Allocateable : public Container {
public:
    template <class... Args>
    explicit Allocateable(Args... args) {
        Container::reserve_with(Allocator{}, *this, args...);
    }
    ~Allocateable() { Container::release_with(Allocator{}, *this); }

    // Owning storage is never shared or silently duplicated.
    Allocateable(const Allocateable&) = delete;
    Allocateable(Allocateable&&) = delete;
    Allocateable& operator=(const Allocateable&) = delete;
    Allocateable& operator=(Allocateable&&) = delete;

    using Container::operator=;
};

template <class Ator, class Container, class... Args>
void reserve_with(Ator ator, Container& c, Args... args) {
    Container::reserve_with(ator, c, args...);
}

}  // namespace utx
