#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Timestamp.h>

// Watches the writes of every message output manager: the system-status thread calls check()
// and restarts the program when a write has run longer than the threshold. Every active write
// is tracked, so one writer's end never hides another that is stuck.
class MsgReportWatchdog {
  public:
    // Above this an elapsed time is a jump of the system clock, not a hang (365 days).
    static constexpr Poco::Timestamp::TimeDiff maxClockJump = 31536000000000LL;

    // The process-wide instance; its threshold is read from `watchdog_threshold_secs` once.
    static MsgReportWatchdog& instance();

    // A missing or non-positive threshold turns the watchdog off.
    explicit MsgReportWatchdog(int thresholdSecs);

    std::uint64_t beginWrite(const std::string& client);
    void endWrite(std::uint64_t token);

    // The client whose write has run past the threshold (the oldest such write), logged at fatal
    // priority; empty when none, or when the watchdog is off.
    std::string check();
    // The same test at a given time, without logging.
    std::string stuckWriter(const Poco::Timestamp& now);

    int thresholdSecs() const { return _thresholdSecs; }
    std::size_t activeWrites() const;

  private:
    struct Write {
        std::uint64_t token;
        char client[32];  // a copy, cut if longer: no allocation on the write path
        Poco::Timestamp started;
    };
    mutable std::mutex _mutex;
    std::vector<Write> _active;  // few at a time; a vector keeps the hot path free of allocations
    std::uint64_t _next = 1;
    int _thresholdSecs;
};
