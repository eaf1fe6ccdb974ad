#include "platform/Clock.h"

#include <atomic>
#include <thread>

namespace platform {
namespace {
std::atomic<Clock*> g_clock{nullptr};
}

std::chrono::steady_clock::time_point SystemClock::now() {
    return std::chrono::steady_clock::now();
}

void SystemClock::sleepFor(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

Clock& clock() {
    static SystemClock systemClock;
    Clock* c = g_clock.load();
    return c ? *c : systemClock;
}

void setClock(Clock* c) {
    g_clock.store(c);
}

}  // namespace platform
