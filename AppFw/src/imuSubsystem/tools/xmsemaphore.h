#pragma once

#include <Poco/Semaphore.h>

// Counting semaphore of the IMU library: count 0 at creation, at most 100.
class XMBinSemaphore {
public:
    XMBinSemaphore();
    // Blocks until the count is above 0 and takes one.
    void wait();
    // Takes one when it can within the time-out; 0 ms does not block.
    bool wait(long milliseconds);
    // Adds one and wakes a waiter; a full count is logged, never thrown.
    void post();

private:
    Poco::Semaphore _sem;
};
