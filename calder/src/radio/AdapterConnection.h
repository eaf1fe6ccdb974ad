// The byte link to the radio: a TCP connection to a terminal of Brandel ("tcp:" host ":" port)
// or a device file. One command text a write; the answer is read back in 128-byte chunks within
// the time-out.
#pragma once

#include <atomic>
#include <chrono>
#include <string>

class AdapterConnection {
  public:
    // Throws std::runtime_error when the connection or the device cannot be opened.
    AdapterConnection(const std::string& address, std::chrono::milliseconds timeout);
    ~AdapterConnection();
    AdapterConnection(const AdapterConnection&) = delete;
    AdapterConnection& operator=(const AdapterConnection&) = delete;

    // Writes the text and returns the burst that waits once the first byte has come within the
    // time-out; empty for no answer or a short write. Bytes that waited before the write (a late
    // answer to an earlier exchange) are dropped and logged.
    std::string writeModemWithResponse(const std::string& text);
    // The bytes already waiting, without writing or waiting.
    std::string readModem();

    std::chrono::milliseconds timeout;
    int fd = -1;  // written to directly where no answer is collected
    // Set at the manager's stop (from another thread): every later exchange answers nothing at
    // once, so that a long one (a channel list) ends within the exchange under way.
    std::atomic<bool> abandoned{false};

  private:
    std::string collect();
    // The bytes waiting now, taken without waiting for more.
    std::string waiting();
};
