// Tracks the bytes held through operator new and their peak, so a benchmark can report the peak
// memory of one call.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

std::atomic<long long> g_heldBytes{0};
std::atomic<long long> g_peakBytes{0};

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    const long long held = g_heldBytes.fetch_add(static_cast<long long>(malloc_usable_size(p))) +
                           static_cast<long long>(malloc_usable_size(p));
    long long peak = g_peakBytes.load();
    while (held > peak && !g_peakBytes.compare_exchange_weak(peak, held)) {
    }
    return p;
}

void operator delete(void* p) noexcept {
    if (p != nullptr) {
        g_heldBytes.fetch_sub(static_cast<long long>(malloc_usable_size(p)));
    }
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
