// The CPU that one thread wake-up costs on this machine, with no work around it: a thread sleeps
// until a timer deadline, then wakes a second one through a condition variable, at a given rate.
// Both wake-ups of each event are counted, in user and system time of the process.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <sys/resource.h>
#include <time.h>

namespace {

double cpuMicros(const rusage& a, const rusage& b) {
    const auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
    return us(b.ru_utime) - us(a.ru_utime) + us(b.ru_stime) - us(a.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    const long rate = argc > 1 ? std::atol(argv[1]) : 500;
    const long seconds = argc > 2 ? std::atol(argv[2]) : 10;
    if (rate <= 0 || rate > 100000 || seconds <= 0) {
        std::fprintf(stderr, "usage: wake-cost [events a second, 1 to 100000] [seconds]\n");
        return 2;
    }
    std::mutex m;
    std::condition_variable cv;
    long pending = 0, taken = 0;
    bool done = false;
    std::thread consumer([&] {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            cv.wait(lock, [&] { return pending > 0 || done; });
            if (done)
                return;
            pending = 0;
            ++taken;
        }
    });
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long step = 1000000000L / rate;
    const long events = rate * seconds;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    for (long i = 0; i < events; ++i) {
        next.tv_nsec += step;
        while (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        {
            std::lock_guard<std::mutex> g(m);
            ++pending;
        }
        cv.notify_one();
    }
    getrusage(RUSAGE_SELF, &after);
    {
        std::lock_guard<std::mutex> g(m);
        done = true;
    }
    cv.notify_one();
    consumer.join();
    const double cpu = cpuMicros(before, after);
    // The consumer may take two events in one wake-up when it runs late; count its real wake-ups.
    const long wakeUps = events + taken;
    std::printf("%ld events a second for %ld s: %ld wake-ups, %.1f us of CPU each\n", rate, seconds, wakeUps,
                cpu / static_cast<double>(wakeUps));
    return 0;
}
