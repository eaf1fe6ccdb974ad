#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "mcusim/SimulatedMcu.h"
#include "mcusim/SimulatorServer.h"
#include "platform/Clock.h"

namespace mcutest {

// A clock whose sleeps return at once and are recorded.
class FakeClock : public platform::Clock {
  public:
    std::chrono::steady_clock::time_point now() override;
    void sleepFor(std::chrono::milliseconds duration) override;
    void advance(std::chrono::milliseconds duration);
    // Recorded sleeps of exactly this length.
    int count(std::chrono::milliseconds duration) const;
    void clear();

  private:
    mutable std::mutex _mutex;
    std::chrono::steady_clock::time_point _now{std::chrono::hours(1000)};
    std::vector<std::chrono::milliseconds> _sleeps;
};

// A temporary root folder with the simulated MCU served at its SPI and I2C device paths, this
// process rooted there and the fake clock installed.
class SimulatedBoard {
  public:
    SimulatedBoard();
    ~SimulatedBoard();

    std::string root() const { return _dir.path(); }
    std::string spiPath() const { return root() + "/dev/spidev1.0"; }
    std::string i2cPath() const { return root() + "/dev/i2c-1"; }
    std::string spiLog() const;
    void setBoardRevision(const std::string& text);

    mcusim::SimulatedMcu mcu;
    FakeClock clock;

  private:
    testsupport::TempDir _dir{"mcu"};
    std::string _previousRoot;
    std::unique_ptr<mcusim::SimulatorServer> _server;
};

// Counts the occurrences of a text.
int occurrences(const std::string& text, const std::string& what);

}  // namespace mcutest
