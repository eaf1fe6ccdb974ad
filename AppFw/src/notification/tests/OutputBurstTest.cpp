#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "notification/OutputBurst.h"

using notification::OutputBurst;

TEST(OutputBurst, AWriterDefersOnlyInsideABurstAndIsWokenWhenTheOutermostCloses) {
    auto wake = std::make_shared<std::condition_variable>();
    EXPECT_FALSE(OutputBurst::defer(wake)) << "outside a burst the writer wakes its thread itself";

    std::mutex m;
    bool waiting = false;
    bool queued = false;
    bool woken = false;
    std::thread writer([&] {
        std::unique_lock<std::mutex> lock(m);
        waiting = true;
        // Woken before the deadline: a wait that times out does not count, even though the
        // output was queued by then.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!queued && wake->wait_until(lock, deadline) == std::cv_status::no_timeout) {
        }
        woken = queued && std::chrono::steady_clock::now() < deadline;
    });
    // Once the lock is free with `waiting` set, the writer sleeps in its wait.
    for (bool asleep = false; !asleep; std::this_thread::yield()) {
        std::lock_guard<std::mutex> lock(m);
        asleep = waiting;
    }
    {
        OutputBurst outer;
        {
            OutputBurst inner;
            std::lock_guard<std::mutex> lock(m);
            queued = true;
            EXPECT_TRUE(OutputBurst::defer(wake));
            EXPECT_TRUE(OutputBurst::defer(wake));
        }
        // A writer gone before the burst ends is passed over.
        auto gone = std::make_shared<std::condition_variable>();
        EXPECT_TRUE(OutputBurst::defer(gone));
    }
    writer.join();
    EXPECT_TRUE(woken);
    // Another thread has no burst open.
    std::thread other([&] { EXPECT_FALSE(OutputBurst::defer(wake)); });
    other.join();
}
