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
    bool woken = false;
    int stage = 0;  // 1 once the inner burst has closed, 2 as the outer one closes
    int wokenAt = -1;
    std::thread writer([&] {
        std::unique_lock<std::mutex> lock(m);
        waiting = true;
        // One wait: the notification that ends it is the burst's. A wait that times out does not count.
        woken = wake->wait_until(lock, std::chrono::steady_clock::now() + std::chrono::seconds(60)) ==
                std::cv_status::no_timeout;
        wokenAt = stage;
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
            EXPECT_TRUE(OutputBurst::defer(wake));
            EXPECT_TRUE(OutputBurst::defer(wake));
        }
        {
            std::lock_guard<std::mutex> lock(m);
            stage = 1;
        }
        // The inner burst's end wakes nobody: given a while to show, the writer still sleeps.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        bool early = false;
        while (!early && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::lock_guard<std::mutex> lock(m);
            early = wokenAt >= 0;
        }
        EXPECT_FALSE(early) << "woken as the inner burst closed";
        // A writer gone before the burst ends is passed over.
        auto gone = std::make_shared<std::condition_variable>();
        EXPECT_TRUE(OutputBurst::defer(gone));
        std::lock_guard<std::mutex> lock(m);
        stage = 2;
    }
    writer.join();
    EXPECT_TRUE(woken);
    EXPECT_EQ(wokenAt, 2) << "woken before the outermost burst closed";
    // Another thread has no burst open.
    std::thread other([&] { EXPECT_FALSE(OutputBurst::defer(wake)); });
    other.join();
}
