#pragma once

#include <cstdint>
#include <mutex>
#include <string>

// A point of the averaging catalogue; here only what its readers need of it.
struct AsplDot {
    // Seconds since 1988-01-01 00:00:00 UTC.
    std::int32_t time = 0;
    // "25Y08M28D_14h03m27s": the time as a UTC date and time, the year modulo 100.
    std::string getTimeAsString() const;
};

// The automatic base's averaging engine as its readers see it: the averaging status code.
class AutoSeedEngine {
  public:
    std::int32_t getStatus() const {
        std::lock_guard<std::mutex> lock(_mutex);
        return _status;
    }
    void setStatus(std::int32_t status) {
        std::lock_guard<std::mutex> lock(_mutex);
        _status = status;
    }

  private:
    mutable std::mutex _mutex;
    std::int32_t _status = 0;
};
