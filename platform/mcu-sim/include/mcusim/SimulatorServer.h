#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "mcusim/SimulatedMcu.h"

namespace mcusim {

// Serves one simulated MCU on Unix sockets at the SPI and I2C device paths, so that every process
// that opens those paths (Brandel, tarrow) talks to the same MCU. One thread, any number of clients.
class SimulatorServer {
  public:
    // Listens on both paths (an empty path is not served); throws std::runtime_error on failure.
    SimulatorServer(SimulatedMcu& mcu, const std::string& spiPath, const std::string& i2cPath);
    ~SimulatorServer();
    SimulatorServer(const SimulatorServer&) = delete;
    SimulatorServer& operator=(const SimulatorServer&) = delete;

    // Serves until stop(); start() does it on a thread of its own.
    void run();
    void start();
    void stop();

  private:
    SimulatedMcu& _mcu;
    std::string _spiPath;
    std::string _i2cPath;
    int _spiListen = -1;
    int _i2cListen = -1;
    int _wake[2] = {-1, -1};
    std::atomic<bool> _stop{false};
    std::thread _thread;
};

}  // namespace mcusim
