// One background thread running posted tasks one after the other, in the order posted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <tuple>

namespace zek {

class action_thread {
  public:
    // waitLimitMs 0: wait for a task without limit; otherwise look at `running` at least that often.
    explicit action_thread(unsigned waitLimitMs = 0);
    ~action_thread();
    action_thread(const action_thread&) = delete;
    action_thread& operator=(const action_thread&) = delete;

    // Queues a call of function with copies of the arguments; its result is dropped.
    template <class F, class... Args>
    void post(F function, Args... args) {
        auto task = [function, tuple = std::make_tuple(std::move(args)...)]() mutable {
            std::apply([&](auto&... a) { (void)function(a...); }, tuple);
        };
        {
            std::lock_guard<std::mutex> guard(lock);
            tasks.emplace_back(std::move(task));
        }
        wakeUp.notify_one();
    }

    void operator()();

  private:
    std::deque<std::function<void()>> tasks;
    std::mutex lock;
    std::condition_variable wakeUp;
    std::atomic<bool> running{true};
    unsigned waitLimit;
    std::unique_ptr<std::thread> thread;
};

}  // namespace zek
