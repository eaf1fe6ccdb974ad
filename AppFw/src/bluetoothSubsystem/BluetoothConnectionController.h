#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "connections/ConnectionController.h"

// A Bluetooth port: its terminal reads what the links received and hands its output to the
// owner's write function, which routes it to the links of the port. The medium is the owner's,
// so the port itself holds no thread.
class BluetoothConnectionController : public ConnectionController {
  public:
    using WriteFunction = std::function<void(const std::uint8_t*, unsigned)>;

    BluetoothConnectionController(const std::string& name, const std::string& term, WriteFunction write);
    ~BluetoothConnectionController() override;

    // Received bytes, or a text as if the peer had sent it.
    void processBuffer(const std::uint8_t* data, unsigned len);
    void processBuffer(const std::string& text);

    std::uint64_t bytesIn() const { return _bytesIn.load(std::memory_order_relaxed); }
    std::uint64_t bytesOut() const { return _bytesOut.load(std::memory_order_relaxed); }

  protected:
    void writeImpl(const std::string& text) override;

  private:
    WriteFunction _write;
    std::atomic<std::uint64_t> _bytesIn{0};
    std::atomic<std::uint64_t> _bytesOut{0};
};
