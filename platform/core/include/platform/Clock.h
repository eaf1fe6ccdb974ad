#pragma once

#include <chrono>

// Waits that tests would otherwise sit through go through this clock, so a test can replace it.
namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

class SystemClock : public Clock {
public:
    std::chrono::steady_clock::time_point now() override;
    void sleepFor(std::chrono::milliseconds duration) override;
};

// The process-wide clock; a SystemClock unless a test installed another one (not owned).
Clock& clock();
void setClock(Clock* clock);

}  // namespace platform
