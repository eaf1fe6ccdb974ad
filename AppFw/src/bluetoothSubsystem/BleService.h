#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "bluetoothSubsystem/BTstackAdapter.h"
#include "bluetoothSubsystem/BleLifeline.h"

namespace Poco {
class Logger;
}

namespace zek::bluetooth::ble {

// The receiver's BLE streaming service (GATT server): phones write TOLK to its RX value and get
// the replies as notifications of its TX value. With a passkey configured, only links paired
// with that passkey are heard and served; without one the service is open, like the classic
// ports without a PIN.
class BleService {
  public:
    // What a served link wrote, with the link's connection handle.
    using RxCallback = std::function<void(std::uint16_t handle, const std::uint8_t* data, unsigned length)>;
    // A link has closed; `last` when none is left.
    using LinkClosedCallback = std::function<void(std::uint16_t handle, bool last)>;

    BleService();
    explicit BleService(BTstackAdapter& adapter);
    ~BleService();
    BleService(const BleService&) = delete;
    BleService& operator=(const BleService&) = delete;

    void setRxStreamingCallback(RxCallback callback);
    void setLinkClosedCallback(LinkClosedCallback callback);
    // Notified to every served link in pieces that fit its MTU.
    void sendStreamingOutData(const std::uint8_t* data, unsigned length);
    // What the served links hold that their peers have not taken (the most one holds), and what
    // their peers took in all.
    void sendProgress(std::size_t& held, std::uint64_t& taken);
    // Takes effect at once on a running service: a changed passkey drops the open links, which
    // were admitted under the old one.
    void configure(const std::string& name, const std::string& pin, bool fl2);
    void start();
    void stop();
    bool isRunning() const;

  private:
    struct Link {
        std::uint16_t mtu = 23;
        bool authenticated = false;
    };

    void advertise();
    void onConnected(std::uint16_t handle);
    void onDisconnected(std::uint16_t handle);
    void onMtu(std::uint16_t handle, std::uint16_t mtu);
    void onPairing(std::uint16_t handle, bool authenticated);
    void onRxWrite(std::uint16_t handle, const std::uint8_t* data, std::uint16_t size);
    std::uint16_t readName(std::uint16_t offset, std::uint8_t* buffer, std::uint16_t size);
    bool servedLocked(const Link& link) const;
    void closeLinks();

    BTstackAdapter& adapter;
    Poco::Logger& logger;
    mutable std::mutex mutex;
    std::string name;
    std::string pin;
    bool fl2 = false;
    bool running = false;
    std::map<std::uint16_t, Link> links;
    RxCallback rxCallback;
    LinkClosedCallback linkClosedCallback;
    Lifeline<BleService> lifeline{this};
};

}  // namespace zek::bluetooth::ble
