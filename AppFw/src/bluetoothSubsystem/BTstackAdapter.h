#pragma once

#include <mutex>
#include <string>

namespace zek::bluetooth {

// The one adapter to the Bluetooth host stack, shared by all its users. No stack runs on this
// machine yet, so it stays as a fresh adapter is before the stack reports ready.
class BTstackAdapter {
  public:
    static BTstackAdapter& getInstance();

    // The local device address, "00:00:00:00:00:00" until the stack is ready.
    std::string getDeviceAddress() const;
    // The stack's ready step stores the address it read ("{:02X}:..." six bytes).
    void setDeviceAddress(const std::string& address);
    // The stack's state: empty until it reports one, then "init", "ready", "off" or "error".
    std::string getState() const;
    void setState(const std::string& state);

  private:
    BTstackAdapter() = default;
    mutable std::mutex _mutex;
    std::string _localAddressText = "00:00:00:00:00:00";
    std::string _state;
};

}  // namespace zek::bluetooth
