/*
 * Runs queued callables one after another on a worker thread that the object owns. The constructor
 * starts the loop, which waits on `wakeUp`, takes one entry from `tasks` under `lock` and calls it
 * with the lock released. The destructor clears `running`, wakes the loop and joins it.
 */
#include "action_thread.h"

#include <chrono>
#include <exception>

#include "logger/log.h"

namespace zek {

action_thread::action_thread(unsigned waitLimitMs) : waitLimit(waitLimitMs) {
    thread = std::make_unique<std::thread>([this] { (*this)(); });
}

action_thread::~action_thread() {
    running.store(false, std::memory_order_seq_cst);
    {
        std::lock_guard<std::mutex> guard(lock);
        // An empty task makes the wait's predicate true; without it a worker with waitLimit 0
        // would sleep on and join() would not return.
        tasks.emplace_back([] {});
    }
    wakeUp.notify_one();
    if (thread && thread->joinable()) {
        thread->join();
    }
    thread.reset();
}

void action_thread::operator()() {
    while (running.load()) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> guard(lock);
            if (waitLimit == 0) {
                wakeUp.wait(guard, [this] { return !tasks.empty(); });
            } else {
                wakeUp.wait_until(guard, std::chrono::steady_clock::now() + std::chrono::milliseconds(waitLimit),
                                  [this] { return !tasks.empty(); });
            }
            if (!tasks.empty()) {
                task = std::move(tasks.front());
                tasks.pop_front();
            }
        }
        // A timed wait can end with nothing queued, and calling an empty std::function would throw
        // std::bad_function_call.
        if (!task) {
            continue;
        }
        // A failing task must not end the program (the updater's run is the one task today).
        try {
            task();
        } catch (const std::exception& e) {
            zek::log::error(ZEK_LOG_LOC, "Worker task failed: {}", e.what());
        } catch (...) {
            zek::log::error(ZEK_LOG_LOC, "Worker task failed with an unknown exception");
        }
    }
}

}  // namespace zek
