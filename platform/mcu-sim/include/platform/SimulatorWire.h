#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The request protocol between a simulated device's client (DeviceAccess) and the simulator.
// Request: op (1 byte), length (u16 little-endian), payload. Reply: status (1 byte, 0 = done),
// length (u16 little-endian), payload. Each request gets one reply, in order.
namespace platform::wire {

enum Op : std::uint8_t {
    SetSetting = 'S',  // payload: setting, value u32 LE
    GetSetting = 'G',  // payload: setting; reply: value u32 LE
    Transfer = 'T',    // payload: bytes sent; reply: bytes received, as many
    I2c = 'I',         // payload: count, then per message addr u16, flags u16, len u16, data unless read;
                       // reply: the bytes of the read messages, in order
    Lock = 'L',        // reply held back until this client holds the device lock
    Unlock = 'U',
    Control = 'C',  // payload: a text command of the simulator; reply: its answer
};

constexpr std::uint8_t kOk = 0;
constexpr std::uint8_t kRefused = 1;
// A frame the simulator sends unasked, with an empty payload, when the device has data waiting: it
// makes the client's socket readable as a device node's descriptor would be. Clients skip it when
// they wait for a reply.
constexpr std::uint8_t kReadyNotice = 'R';

// Writes a whole frame; false on a broken connection.
bool sendFrame(int fd, std::uint8_t head, const std::vector<std::uint8_t>& payload);
// Reads a whole frame; false on a broken connection or end of stream.
bool receiveFrame(int fd, std::uint8_t& head, std::vector<std::uint8_t>& payload);
// Reads the reply to a request, skipping readiness notices; with a time-out, false (errno
// ETIMEDOUT) when the whole reply has not come within it.
bool receiveReply(int fd, std::uint8_t& status, std::vector<std::uint8_t>& payload,
                  std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// How long a client waits for a reply before it takes the simulator as gone: a device node never
// keeps a transfer waiting. 5 s, or ZEK_MCU_WIRE_TIMEOUT_MS (read once).
std::chrono::milliseconds replyTimeout();

// Connects to / listens on a Unix socket path; long paths are reached through the folder's
// descriptor. -1 (errno set) on failure.
int connectUnix(const std::string& path);
int listenUnix(const std::string& path);

// Sends one Control request to the simulator at the path and returns its answer; throws
// std::runtime_error when it cannot be reached.
std::string control(const std::string& socketPath, const std::string& command);

}  // namespace platform::wire
