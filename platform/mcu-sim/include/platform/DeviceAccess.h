#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Access to the board's SPI and I2C devices. A path that is a character device is driven with the
// spidev and i2c-dev requests; a path that is a Unix socket is a simulated device (the MCU
// simulator listens there), reached with the small request protocol of SimulatorWire.h. Callers
// see plain descriptors either way.
namespace platform::dev {

// Opens the device read-write, or connects when the path is a Unix socket; -1 (errno set) on failure.
// The path is used as given: callers root their board paths first.
int openDevice(const std::string& path);
bool isSocket(int fd);

struct SpiTransfer {
    const std::uint8_t* tx = nullptr;  // null: zeros are shifted out
    std::uint8_t* rx = nullptr;        // null: what comes in is dropped
    std::uint32_t len = 0;
    std::uint32_t speedHz = 0;
    std::uint16_t delayUsecs = 0;  // the driver waits this long after the transfer
    std::uint8_t bitsPerWord = 8;
};

// One full-duplex transfer as a single spidev message; the byte count, or -1 when refused.
int spiTransfer(int fd, const SpiTransfer& transfer);

enum class SpiSetting : std::uint8_t { Mode32 = 1, BitsPerWord = 2, MaxSpeedHz = 3 };
int spiWriteSetting(int fd, SpiSetting setting, std::uint32_t value);  // 0 or -1
int spiReadSetting(int fd, SpiSetting setting, std::uint32_t& value);  // 0 or -1

struct I2cMessage {
    std::uint16_t addr = 0;
    std::uint16_t flags = 0;  // kI2cRead and kI2cNoStart as in i2c-dev
    std::uint16_t len = 0;
    std::uint8_t* buf = nullptr;
};
constexpr std::uint16_t kI2cRead = 0x0001;
constexpr std::uint16_t kI2cNoStart = 0x4000;

// One combined I2C transaction; the number of messages, or -1 when refused.
int i2cTransfer(int fd, I2cMessage* messages, std::uint32_t count);

// Advisory lock on the device shared by every process that opens it (flock on a device node; the
// simulator grants it on a socket). Released by unlockDevice or when the descriptor closes.
int lockDevice(int fd);
int unlockDevice(int fd);

// A pause of the device protocols. The real duration is the default; ZEK_MCU_WAIT_SCALE (a factor,
// read once; 0 = no waiting) shortens it for process-level tests. Goes through platform::clock().
void pause(std::chrono::microseconds duration);

}  // namespace platform::dev
