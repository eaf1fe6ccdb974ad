#pragma once

// Counts global operator new calls (and the bytes they ask for) of the benchmark process, so that a benchmark can report the heap
// allocations of its hot path. Include in exactly one translation unit of a benchmark binary.

#include <atomic>
#include <cstdlib>
#include <new>

namespace rtkbench {
inline std::atomic<long long> allocations{0};
inline std::atomic<long long> allocatedBytes{0};
}

void* operator new(std::size_t n) {
    rtkbench::allocations.fetch_add(1, std::memory_order_relaxed);
    rtkbench::allocatedBytes.fetch_add(static_cast<long long>(n), std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
