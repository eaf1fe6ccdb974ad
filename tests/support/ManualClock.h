#pragma once

#include <atomic>
#include <chrono>

#include "platform/Clock.h"

namespace testsupport {

// The process's clock while it lives, moving only when told (its sleeps move it too), so that a
// test steps through what a second apart means without waiting for it.
class ManualClock : public platform::Clock {
  public:
    ManualClock() { platform::setClock(this); }
    ~ManualClock() override { platform::setClock(nullptr); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    std::chrono::steady_clock::time_point now() override { return _now.load(); }
    void sleepFor(std::chrono::milliseconds d) override { advance(d); }
    void advance(std::chrono::steady_clock::duration d) { _now = _now.load() + d; }

  private:
    // Far from anything the real clock gave before, as stretches begun earlier in the process
    // remember those times.
    std::atomic<std::chrono::steady_clock::time_point> _now{std::chrono::steady_clock::now() +
                                                            std::chrono::hours(1)};
};

}  // namespace testsupport
