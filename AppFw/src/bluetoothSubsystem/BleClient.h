#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bluetoothSubsystem/BTstackAdapter.h"
#include "bluetoothSubsystem/BleLifeline.h"

namespace Poco {
class Logger;
}

namespace zek::bluetooth::ble {

// The BLE streaming client: connects to another receiver's streaming service, subscribes to its
// TX value and writes to its RX value, in pieces that fit the link.
class BleClient {
  public:
    using RxCallback = std::function<void(const std::uint8_t* data, unsigned length)>;

    BleClient();
    explicit BleClient(BTstackAdapter& adapter);
    ~BleClient();
    BleClient(const BleClient&) = delete;
    BleClient& operator=(const BleClient&) = delete;

    void setRxStreamingCallback(RxCallback callback);
    // Called when the link to the streaming service has closed.
    void setLinkGoneCallback(std::function<void()> callback);
    // Dropped while no streaming service is connected.
    void sendStreamingOutData(const std::uint8_t* data, unsigned length);
    // What the link holds that the peer has not taken, and what the peer took in all.
    void sendProgress(std::size_t& held, std::uint64_t& taken);
    // splr: long range, the link on LE Coded.
    void configure(const std::string& address, const std::string& pin, bool splr);
    void start();
    void stop();
    // Whether a streaming service is connected and subscribed.
    bool isStreaming() const;

  private:
    void onConnected(std::uint16_t handle, const std::vector<BTstackAdapter::gatt_cli_service>& services);
    void onDisconnected(std::uint16_t handle);

    BTstackAdapter& adapter;
    Poco::Logger& logger;
    mutable std::mutex mutex;
    std::string address;
    bool splr = false;
    bool running = false;
    std::uint16_t rxValueHandle = 0;  // of the peer; 0 while not streaming
    RxCallback rxCallback;
    std::function<void()> linkGoneCallback;
    Lifeline<BleClient> lifeline{this};
};

}  // namespace zek::bluetooth::ble
