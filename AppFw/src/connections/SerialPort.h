#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "util/LogStretch.h"

namespace Poco {
class Logger;
}

namespace serial {

enum parity : std::int32_t { none = 0, odd = 1, even = 2 };
enum PortType : std::int32_t { traditionalUart = 0, usbCdcAcm = 1, undetermined = 2 };

bool isUsbSerialPort(const std::string& name);

// The device path of a port setting, checked before it is opened: a normalised absolute path
// under the root folder's /dev (links allowed) whose target is a terminal character device.
// Empty, with the reason in `why`, when the path may not be opened.
std::string checkedDevicePath(const std::string& configured, std::string& why);

// One serial character device, opened raw and non-blocking; writes are paced by the fill level
// of the driver's output queue and wait for the line as long as it stays open, so only the
// owner's writer thread may write.
class SerialPort {
  public:
    // Output-queue access, replaceable because pseudo-terminals always report an empty queue.
    struct OutputQueue {
        std::function<int(int fd)> pending;  // bytes waiting, -1 on failure
    };
    // A line whose output has not moved for this long is said to stall (once a stretch).
    static constexpr std::chrono::milliseconds kStallLine{2000};

    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    bool open(const std::string& portName, std::uint32_t baudRate, unsigned char dataBits, parity p,
              unsigned char stopBits, bool rtscts);
    bool open(const std::string& portName, const std::string& baudRate, unsigned char dataBits, parity p,
              unsigned char stopBits, bool rtscts);
    void close();
    bool reopen();
    bool isOpen();
    void readString(std::string& out, bool clear);
    // Makes a waiting readString return at once with nothing read.
    void interrupt();
    int peekData();
    void writeStringView(std::string_view data);
    static PortType determinePortType(const std::string& name);

    void setOutputQueueForTesting(OutputQueue queue) { outputQueue = std::move(queue); }
    // A read's own time-out, longer in tests so that a read that missed its wake-up shows.
    void setReadTimeoutForTesting(std::chrono::milliseconds timeout) { readTimeout = timeout; }
    PortType getPortType() const { return portType; }

    int readFailure = 0;

  private:
    // Waits for the output queue to fall to `limit` bytes; false when the port closed or the
    // queue cannot be read. `moved` is when the output last moved.
    bool waitForQueue(int limit, std::chrono::steady_clock::time_point& moved);
    void progressed(std::chrono::steady_clock::time_point& moved);
    void stalling(std::chrono::steady_clock::time_point moved);
    void sayFailures(std::uint64_t n);

    int descriptor = -1;
    Poco::Logger& logger;
    std::map<std::string, std::uint32_t> baudRates;
    std::recursive_mutex mutex;
    std::string portName;
    std::uint32_t baudRate;
    unsigned char dataBits = 8;
    parity parityMode = none;
    unsigned char stopBits = 1;
    bool rtscts = false;
    PortType portType = undetermined;
    OutputQueue outputQueue;
    int wake = -1;  // eventfd that close() signals to interrupt a waiting read
    std::chrono::milliseconds readTimeout{5000};
    // Stalls of the line and incomplete writes, each said once a stretch; only the writer (one
    // thread) touches them.
    LogStretch stalls{nullptr, std::chrono::seconds(10)};
    bool stalled = false;
    std::chrono::steady_clock::time_point stallBegan{};
    std::chrono::steady_clock::duration longestStall{};
    LogStretch writeFailures{nullptr, std::chrono::seconds(10)};
};

}  // namespace serial
