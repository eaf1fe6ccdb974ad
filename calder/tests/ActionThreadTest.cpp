// The worker thread: order, prompt destruction, a failing task.
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "action_thread.h"

using namespace std::chrono_literals;

namespace {
std::mutex orderLock;
std::vector<std::string> order;
int record(std::string name, int sleepMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    std::lock_guard<std::mutex> guard(orderLock);
    order.push_back(name);
    return 0;
}
std::pair<int, std::string> failing(std::string) { throw std::runtime_error("boom"); }
}  // namespace

TEST(ActionThread, RunsInOrderSurvivesAFailingTaskAndDropsTheQueueOnDestruction) {
    LogCapture log;
    order.clear();
    {
        zek::action_thread worker(0);
        worker.post(record, std::string("first"), 50);
        worker.post(failing, std::string("x"));
        worker.post(record, std::string("second"), 0);
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            std::lock_guard<std::mutex> guard(orderLock);
            if (order.size() == 2) break;
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(log.count("Worker task failed: boom"), 1);

    // The task under way ends before the destructor returns (it records only at its end); the queued one is dropped.
    order.clear();
    {
        zek::action_thread worker(0);
        worker.post(record, std::string("long"), 300);
        std::this_thread::sleep_for(50ms);
        worker.post(record, std::string("dropped"), 0);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"long"}));

    // An idle worker, waiting or polling, ends when destroyed.
    auto idle = std::async(std::launch::async, [] {
        { zek::action_thread waiting(0); }
        { zek::action_thread polling(100); std::this_thread::sleep_for(250ms); }
    });
    EXPECT_EQ(idle.wait_for(60s), std::future_status::ready) << "an idle worker's destructor hangs";
}
