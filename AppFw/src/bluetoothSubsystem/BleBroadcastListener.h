#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>

#include "bluetoothSubsystem/BTstackAdapter.h"
#include "bluetoothSubsystem/BleLifeline.h"

namespace Poco {
class Logger;
}

namespace zek::bluetooth::ble {

// The rover's side of the long-range broadcast: follows one base's periodic advertising and
// passes each new chunk's payload on once.
class BleBroadcastListener {
  public:
    using RxCallback = std::function<void(const std::uint8_t* data, unsigned length)>;

    BleBroadcastListener();
    explicit BleBroadcastListener(BTstackAdapter& adapter);
    ~BleBroadcastListener();
    BleBroadcastListener(const BleBroadcastListener&) = delete;
    BleBroadcastListener& operator=(const BleBroadcastListener&) = delete;

    void setRxBroadcastCallback(RxCallback callback);
    void configure(const std::string& address);
    void start();
    void stop();
    // "off" while stopped, else the synchronisation's state ("scanning", "syncing", "synced" or
    // "off"); the configured address; the last RSSI.
    std::tuple<std::string, std::string, std::int8_t> getPaState() const;

  private:
    void onData(const std::uint8_t* data, std::uint16_t length, std::int8_t rssi);

    BTstackAdapter& adapter;
    Poco::Logger& logger;
    mutable std::mutex mutex;
    std::string address;
    bool running = false;
    std::int8_t lastRssi = 0;
    std::optional<std::uint8_t> lastSequence;
    RxCallback rxCallback;
    Lifeline<BleBroadcastListener> lifeline{this};
};

}  // namespace zek::bluetooth::ble
