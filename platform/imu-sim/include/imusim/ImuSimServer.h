#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "imusim/SimulatedLiraImu.h"

namespace imusim {

// Offers one simulated LiraImu board on a Unix socket at the SPI device path, through the device
// access protocol of the simulated MCU. A client reads as the SPI reader does: a two-byte header
// transfer of zeros, then the body it announces; a transfer carrying other bytes is what the
// receiver sends to the board. While frames wait and no read is under way, every client gets a
// readiness notice, so its descriptor polls readable. The board is reset when GPIO 167 and 164 are
// written in the reset order (167, 164, 164, 167) under the GPIO folder. One thread; the board's
// clock runs from the start call, however late the thread gets going.
class ImuSimServer {
  public:
    // Listens on the path and watches the GPIO folder (created as needed; empty: no reset lines).
    // Throws std::runtime_error on failure.
    ImuSimServer(SimulatedLiraImu& board, const std::string& spiPath, const std::string& gpioFolder);
    ~ImuSimServer();
    ImuSimServer(const ImuSimServer&) = delete;
    ImuSimServer& operator=(const ImuSimServer&) = delete;

    void run();
    // Starts the thread; the system time (Unix milliseconds) at which the board's clock began.
    std::int64_t start();
    void stop();
    int resets() const { return _resets.load(); }

    // The SPI read header for a body of `length` bytes: 101, the parity of the 12 length bits, the length.
    static std::array<std::uint8_t, 2> header(std::size_t length);

  private:
    SimulatedLiraImu& _board;
    std::string _spiPath;
    std::string _gpioFolder;
    int _listen = -1;
    int _inotify = -1;
    int _wd164 = -1;
    int _wd167 = -1;
    int _wake[2] = {-1, -1};
    std::atomic<bool> _stop{false};
    std::atomic<int> _resets{0};
    std::optional<std::chrono::steady_clock::time_point> _clockStart;
    std::thread _thread;
};

}  // namespace imusim
