/*
 * Drives a worker thread that hands posted values to a callback, and checks what is delivered,
 * dropped or left waiting across start, stop and clear. The test thread posts while the callback
 * runs on the worker, so results cross over through the locked Sink or through atomics. Sinks and
 * flags are declared before the object whose callback refers to them, so they are destroyed after
 * it. Where the outcome depends on what the worker has already taken, a test first waits until the
 * callback has been entered.
 */
#include "util/deferredProcedureCall/DeferredProcedureCall.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Collects delivered values; waitFor blocks until that many arrived.
struct Sink {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> values;

    void add(const std::string& v) {
        std::lock_guard<std::mutex> lock(mutex);
        values.push_back(v);
        cv.notify_all();
    }
    // The predicate is checked under the lock, so values that came before the call count too.
    // False means 10 s passed with fewer than n. More than n also passes, which is why the order
    // tests compare a snapshot as well.
    bool waitFor(std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, 10s, [&] { return values.size() >= n; });
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return values;
    }
};

TEST(DeferredProcedureCall, DropsWhileStoppedAndDeliversInOrderWhileRunning) {
    Sink sink;
    DeferredProcedureCall<std::string> dpc("DpcTestOrder", [&](const std::string& v) { sink.add(v); });
    EXPECT_EQ(dpc.post("early"), 0) << "never started: dropped";
    dpc.start();
    dpc.post("a");
    dpc.post("b");
    dpc.post("c");
    ASSERT_TRUE(sink.waitFor(3));
    EXPECT_EQ(sink.snapshot(), (std::vector<std::string>{"a", "b", "c"}));

    dpc.stop();
    // Had this been kept, it would come out ahead of "d" and the last comparison would fail.
    dpc.post("late");
    dpc.start();  // a stopped worker starts again
    dpc.post("d");
    ASSERT_TRUE(sink.waitFor(4));
    EXPECT_EQ(sink.snapshot(), (std::vector<std::string>{"a", "b", "c", "d"}));
}

// A stop right after a start, before the worker has begun to wait, must still end it (it hung
// once on a loaded machine; the window is too short to hit here every time).
TEST(DeferredProcedureCall, StopRightAfterStartEndsTheWorker) {
    DeferredProcedureCall<std::string> dpc("DpcTestRestart", [](const std::string&) {});
    for (int i = 0; i < 2000; ++i) {
        dpc.start();
        dpc.stop();
    }
}

TEST(DeferredProcedureCall, SecondStartThrowsAndTheFirstWorkerGoesOn) {
    Sink sink;
    DeferredProcedureCall<std::string> dpc("DpcTestTwice", [&](const std::string& v) { sink.add(v); });
    dpc.start();
    try {
        dpc.start();
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "DeferredProcedureCall thread is already running");
    }
    // Delivery after the exception shows that the refused start left the first worker and its
    // queue in place.
    dpc.post("x");
    ASSERT_TRUE(sink.waitFor(1));
}

TEST(DeferredProcedureCall, StopWaitsForTheRunningCallbackAndDropsTheQueue) {
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    std::atomic<int> delivered{0};
    std::atomic<bool> finished{false};
    DeferredProcedureCall<int> dpc("DpcTestStop", [&](const int&) {
        inside = true;
        while (!release) {
            std::this_thread::sleep_for(1ms);
        }
        ++delivered;
        finished = true;
    });
    dpc.start();
    dpc.post(1);
    // Until the worker has taken 1, that value would still be waiting and post(2) could return 2
    // instead of 1.
    while (!inside) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(dpc.post(2), 1);
    dpc.post(3);
    // The release needs its own thread: stop() below blocks on the callback, and the callback
    // blocks on release. The 50 ms let stop() begin first; after an earlier release the worker
    // could go on to deliver 2.
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        release = true;
    });
    dpc.stop();
    EXPECT_TRUE(finished) << "stop returns after the callback";
    releaser.join();
    EXPECT_EQ(delivered.load(), 1) << "queued values are never delivered";
}

TEST(DeferredProcedureCall, ClearDropsWaitingValuesAndAnEmptyCallbackDrains) {
    std::atomic<bool> release{false};
    std::atomic<bool> entered{false};
    Sink sink;
    DeferredProcedureCall<std::string> dpc("DpcTestClear", [&](const std::string& v) {
        entered = true;
        while (!release) {
            std::this_thread::sleep_for(1ms);
        }
        sink.add(v);
    });
    dpc.clear();  // stopped: nothing
    dpc.start();
    dpc.post("first");
    // "first" must be taken by the worker before the clear, or the clear drops it too.
    for (int i = 0; i < 10000 && !entered; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(entered);
    dpc.post("dropped");
    dpc.clear();
    dpc.post("kept");
    release = true;
    ASSERT_TRUE(sink.waitFor(2));
    EXPECT_EQ(sink.snapshot(), (std::vector<std::string>{"first", "kept"}));

    DeferredProcedureCall<int> empty("DpcTestEmpty", {});
    empty.start();
    for (int i = 0; i < 10; ++i) {
        empty.post(i);
    }
    // Each probe adds a value itself, so a result of 1 means nothing else was waiting: the ten
    // values were taken although there is no callback to call.
    for (int i = 0; i < 1000 && empty.post(0) > 1; ++i) {
        std::this_thread::sleep_for(1ms);
    }
    // Destroyed while running: the destructor stops the worker first.
}

}  // namespace
