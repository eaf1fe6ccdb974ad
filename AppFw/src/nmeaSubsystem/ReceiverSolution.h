#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// What a position sentence takes of one epoch of the receiver's own solution.
struct EpochSolution {
    std::int64_t gpsMsOfDay = -1;  // GPS time of day of the epoch
    double lat = 0;                // radians; NaN unusable
    double lon = 0;
    double alt = 0;  // ellipsoidal height, metres; NaN unusable
    unsigned numberSV = 0;
    unsigned solutionType = 0;
    float sog = 0;
    std::string mode;
};

// The receiver's own solution as the SBF converters keep it (position from the geodetic PVT,
// count, type, speed and mode from the PVT, HDOP from the DOP converter). Each getter takes its
// converter's own lock.
class ReceiverSolutionIF {
  public:
    virtual ~ReceiverSolutionIF() = default;
    virtual double getLat() const = 0;  // radians; NaN unusable, 0 before the first position
    virtual double getLon() const = 0;  // radians
    virtual double getAlt() const = 0;  // ellipsoidal height, metres; NaN unusable
    virtual unsigned getNumberSV() const = 0;
    virtual unsigned getSolutionType() const = 0;  // 0 to 18
    virtual float getSOG() const = 0;              // metres per second
    virtual std::string getNMEAModeIndicator() const = 0;
    virtual float getHdop() const = 0;
    // The solution of the epoch at a GPS time of day, waiting at most `wait` for it to be made;
    // none when the source keeps no epochs, has skipped that one, or has gone quiet.
    virtual std::optional<EpochSolution> epochSolution(std::int64_t /*gpsMsOfDay*/,
                                                       std::chrono::milliseconds /*wait*/) const {
        return std::nullopt;
    }
};

// The last epochs of the own solution by time, so that a sentence of an epoch takes that epoch's
// values even when it comes before or well after them.
class EpochSolutions {
  public:
    static constexpr std::size_t kKept = 32;
    // Without a record for this long the source counts as quiet, and nobody waits for it.
    static constexpr std::chrono::seconds kQuiet{3};

    void record(const EpochSolution& epoch);
    std::optional<EpochSolution> at(std::int64_t gpsMsOfDay, std::chrono::milliseconds wait);
    void clear();

  private:
    std::optional<EpochSolution> find(std::int64_t gpsMsOfDay) const;
    bool passed(std::int64_t gpsMsOfDay) const;
    bool expected(std::int64_t gpsMsOfDay) const;

    std::mutex _mutex;
    std::condition_variable _recorded;
    std::array<EpochSolution, kKept> _ring{};
    std::size_t _count = 0;
    std::size_t _next = 0;
    std::int64_t _stepMs = 0;  // the recorded epochs' interval, 0 until two are known
    std::chrono::steady_clock::time_point _lastRecord{};
};

// The process-wide epochs, recorded by the geodetic PVT converter.
EpochSolutions& epochSolutions();

// The process-wide source; until the SBF converters install theirs, a receiver without a solution.
std::shared_ptr<ReceiverSolutionIF> receiverSolution();
void setReceiverSolution(std::shared_ptr<ReceiverSolutionIF> source);
