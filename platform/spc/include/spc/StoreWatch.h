#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

// One look a second at the parameter store's file (cSpcLib::StorePath()) for every part of this
// process that follows it, on one thread: each subscriber's callback runs there when the file
// changed since the subscriber last heard of it. Every write of the store renames a new file into
// place, so a change shows as a new inode, size or time.
class cSpcStoreWatch {
  public:
    using Stamp = std::tuple<ino_t, off_t, time_t, long>;
    using Id = std::uint64_t;
    static constexpr std::chrono::milliseconds kPeriod{1000};

    static cSpcStoreWatch& instance();
    // The store file's stamp now; all zero when it cannot be looked at.
    static Stamp stamp();

    // Follows the store from `seen` (now unless a stamp taken earlier is given): `onChange` runs
    // after each change since. The thread starts with the first subscriber.
    Id subscribe(std::function<void()> onChange, Stamp seen = stamp());
    // Once it returns the callback runs no more (one running on another thread has ended); the
    // thread ends with the last subscriber.
    void unsubscribe(Id id);

  private:
    struct Subscriber {
        std::function<void()> onChange;
        Stamp seen;
    };
    cSpcStoreWatch() = default;
    void run();

    std::mutex _mutex;
    std::condition_variable _wake;
    std::map<Id, Subscriber> _subscribers;
    Id _next = 1;
    // The subscriber whose callback runs now (0: none).
    Id _running = 0;
    bool _stop = false;
    std::thread _thread;
};
