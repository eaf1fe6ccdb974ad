// A counting allocator for a whole live process, preloaded (LD_PRELOAD) by alloc-count.py.
//
// Every malloc, calloc, realloc and aligned allocation (operator new comes through malloc) is
// counted per thread into a file mapped shared, $ZEK_ALLOC_COUNT_DIR/<pid>, which the script reads
// while the program runs. Only the program named by $ZEK_ALLOC_COUNT_ONLY (the executable's file
// name) counts; every other process that inherits the preload just passes through. With
// $ZEK_ALLOC_COUNT_SAMPLE=N, every Nth allocation of the process also leaves its call stack in a
// ring in the same file. Posts on Poco's notification centre are counted too (a build that posts
// through its own centre keeps a count of its own, which the script reads instead).
//
// Layout (little-endian, 64-bit fields): header, then kSlots thread slots, then the stack ring.
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {

constexpr std::uint64_t kMagic = 0x31746e636f6c6c61ULL;  // "alloccnt1"
constexpr int kSlots = 512;
constexpr int kDepth = 16;
constexpr int kStacks = 4096;

struct Slot {
    std::atomic<std::uint64_t> tid;
    std::atomic<std::uint64_t> allocations;
};

struct Stack {
    std::atomic<std::uint64_t> tid;
    std::uint64_t frames[kDepth];
};

struct Shared {
    std::uint64_t magic;
    std::uint64_t pid;
    std::uint64_t slots;
    std::uint64_t depth;
    std::uint64_t stacks;
    std::atomic<std::uint64_t> slotsUsed;
    // Allocations of threads beyond the slots, and of the moments before a thread has one.
    std::atomic<std::uint64_t> unslotted;
    std::atomic<std::uint64_t> posts;
    std::atomic<std::uint64_t> stacksWritten;
    std::uint64_t reserved[7];
    Slot slot[kSlots];
    Stack stack[kStacks];
};

Shared* shared = nullptr;
std::uint64_t sampleEvery = 0;
std::atomic<std::uint64_t> sampleCounter{0};

__attribute__((tls_model("initial-exec"))) thread_local int mySlot = -1;
__attribute__((tls_model("initial-exec"))) thread_local bool inside = false;

void attach() {
    const char* dir = std::getenv("ZEK_ALLOC_COUNT_DIR");
    const char* only = std::getenv("ZEK_ALLOC_COUNT_ONLY");
    if (dir == nullptr || only == nullptr)
        return;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0)
        return;
    exe[n] = '\0';
    const char* base = std::strrchr(exe, '/');
    base = base ? base + 1 : exe;
    if (std::strcmp(base, only) != 0)
        return;
    char path[4096];
    std::snprintf(path, sizeof(path), "%s/%d", dir, static_cast<int>(getpid()));
    const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    if (ftruncate(fd, sizeof(Shared)) != 0) {
        close(fd);
        return;
    }
    void* map = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        return;
    auto* s = static_cast<Shared*>(map);
    s->pid = static_cast<std::uint64_t>(getpid());
    s->slots = kSlots;
    s->depth = kDepth;
    s->stacks = kStacks;
    if (const char* every = std::getenv("ZEK_ALLOC_COUNT_SAMPLE"))
        sampleEvery = std::strtoull(every, nullptr, 10);
    std::atomic_thread_fence(std::memory_order_release);
    s->magic = kMagic;
    shared = s;
}

// A forked child is another process: it counts into a file of its own, or not at all.
void afterFork() {
    shared = nullptr;
    mySlot = -1;
    attach();
}

__attribute__((constructor)) void start() {
    attach();
    pthread_atfork(nullptr, nullptr, afterFork);
}

void sample() {
    inside = true;
    const std::uint64_t i = shared->stacksWritten.fetch_add(1, std::memory_order_relaxed) % kStacks;
    void* frames[kDepth + 2] = {};
    const int got = backtrace(frames, kDepth + 2);
    Stack& s = shared->stack[i];
    // Our own two frames (the sampler and the interposed call) are left out.
    for (int f = 0; f < kDepth; ++f)
        s.frames[f] = f + 2 < got ? reinterpret_cast<std::uint64_t>(frames[f + 2]) : 0;
    s.tid.store(static_cast<std::uint64_t>(syscall(SYS_gettid)), std::memory_order_release);
    inside = false;
}

inline void count() {
    Shared* s = shared;
    if (s == nullptr || inside)
        return;
    if (mySlot < 0) {
        const std::uint64_t next = s->slotsUsed.fetch_add(1, std::memory_order_relaxed);
        if (next < kSlots) {
            mySlot = static_cast<int>(next);
            s->slot[next].tid.store(static_cast<std::uint64_t>(syscall(SYS_gettid)),
                                    std::memory_order_relaxed);
        } else {
            mySlot = kSlots;
        }
    }
    if (mySlot < kSlots)
        s->slot[mySlot].allocations.fetch_add(1, std::memory_order_relaxed);
    else
        s->unslotted.fetch_add(1, std::memory_order_relaxed);
    if (sampleEvery != 0 && sampleCounter.fetch_add(1, std::memory_order_relaxed) % sampleEvery == 0)
        sample();
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    count();
    return __libc_malloc(size);
}

void* calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}

void* realloc(void* p, size_t size) {
    if (size != 0)
        count();
    return __libc_realloc(p, size);
}

void free(void* p) {
    __libc_free(p);
}

void* memalign(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    count();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size) {
    count();
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return 12;  // ENOMEM
    *out = p;
    return 0;
}

void* valloc(size_t size) {
    count();
    return __libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size);
}

// Poco::NotificationCenter::postNotification(Poco::AutoPtr<Poco::Notification>): the smart
// pointer is passed by address, as every class with a copy constructor of its own is.
void _ZN4Poco18NotificationCenter16postNotificationENS_7AutoPtrINS_12NotificationEEE(void* centre,
                                                                                     void* notification) {
    using Post = void (*)(void*, void*);
    static Post real = reinterpret_cast<Post>(
        dlsym(RTLD_NEXT, "_ZN4Poco18NotificationCenter16postNotificationENS_7AutoPtrINS_12NotificationEEE"));
    if (Shared* s = shared)
        s->posts.fetch_add(1, std::memory_order_relaxed);
    real(centre, notification);
}

}  // extern "C"
