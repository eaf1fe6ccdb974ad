#include "bluetoothSubsystem/BleClient.h"

#include <algorithm>

#include <fmt/format.h>

#include "bluetoothSubsystem/BleProfile.h"
#include "loggers/DebugLogger.h"

namespace zek::bluetooth::ble {

BleClient::BleClient() : BleClient(BTstackAdapter::instance()) {}

BleClient::BleClient(BTstackAdapter& a)
    : adapter(a), logger(DebugLogger::getInstance().getLogger("BluetoothSubsystem")) {}

BleClient::~BleClient() {
    lifeline.cut();
}

void BleClient::setRxStreamingCallback(RxCallback callback) {
    std::lock_guard<std::mutex> lock(mutex);
    rxCallback = std::move(callback);
}

void BleClient::configure(const std::string& newAddress, const std::string& pin, bool newSplr) {
    if (!pin.empty()) {
        // The client pairs as the stack's security manager allows; there is no passkey entry here.
        logger.warning("BLE client: a PIN is not used by the BLE client");
    }
    std::lock_guard<std::mutex> lock(mutex);
    address = newAddress;
    splr = newSplr;
}

void BleClient::start() {
    std::string target;
    bool longRange = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (running) {
            return;
        }
        running = true;
        target = address;
        longRange = splr;
    }
    adapter.setGattCliCallbacks(
        lifeline.bind([](BleClient& c, std::uint16_t handle,
                         const std::vector<BTstackAdapter::gatt_cli_service>& services) {
            c.onConnected(handle, services);
        }),
        lifeline.bind([](BleClient& c, std::uint16_t handle) { c.onDisconnected(handle); }), {});
    adapter.startGattClient(target, longRange);
    logger.notice(fmt::format("BLE client: connecting to {}{}", target, longRange ? " (long range)" : ""));
}

void BleClient::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!running) {
            return;
        }
        running = false;
        rxValueHandle = 0;
    }
    adapter.stopGattClient();
}

bool BleClient::isStreaming() const {
    std::lock_guard<std::mutex> lock(mutex);
    return rxValueHandle != 0;
}

void BleClient::onConnected(std::uint16_t handle,
                            const std::vector<BTstackAdapter::gatt_cli_service>& services) {
    const auto service =
        std::find_if(services.begin(), services.end(), [](const BTstackAdapter::gatt_cli_service& s) {
            return std::equal(profile::kStreamingServiceUuid.begin(), profile::kStreamingServiceUuid.end(),
                              s.uuid128);
        });
    if (service == services.end() ||
        service->endGroupHandle < service->startGroupHandle + profile::kTxCccdOffset) {
        // Tried again when the adapter reconnects.
        logger.warning(fmt::format("BLE client: no streaming service on link 0x{:04x}", handle));
        adapter.closeHciConnection(handle);
        return;
    }
    BTstackAdapter::gatt_client_characteristic_t tx;
    tx.startHandle = static_cast<std::uint16_t>(service->startGroupHandle + profile::kTxValueOffset - 1);
    tx.valueHandle = static_cast<std::uint16_t>(service->startGroupHandle + profile::kTxValueOffset);
    tx.endHandle = static_cast<std::uint16_t>(service->startGroupHandle + profile::kTxCccdOffset);
    tx.properties = 0x10;  // notify
    std::copy(profile::kTxUuid.begin(), profile::kTxUuid.end(), tx.uuid128);
    adapter.enableGattNotifications(tx, lifeline.bind([](BleClient& c, std::uint16_t, std::uint16_t,
                                                         std::uint32_t length, const std::uint8_t* data) {
        RxCallback callback;
        {
            std::lock_guard<std::mutex> lock(c.mutex);
            callback = c.rxCallback;
        }
        if (callback && length > 0) {
            callback(data, length);
        }
    }));
    std::lock_guard<std::mutex> lock(mutex);
    rxValueHandle = static_cast<std::uint16_t>(service->startGroupHandle + profile::kRxValueOffset);
    logger.notice(fmt::format("BLE client: streaming on link 0x{:04x}", handle));
}

void BleClient::onDisconnected(std::uint16_t) {
    std::function<void()> gone;
    {
        std::lock_guard<std::mutex> lock(mutex);
        rxValueHandle = 0;
        gone = linkGoneCallback;
    }
    if (gone) {
        gone();
    }
}

void BleClient::setLinkGoneCallback(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(mutex);
    linkGoneCallback = std::move(callback);
}

void BleClient::sendProgress(std::size_t& held, std::uint64_t& taken) {
    std::uint16_t valueHandle = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        valueHandle = rxValueHandle;
    }
    held = 0;
    taken = 0;
    if (valueHandle != 0) {
        const BTstackAdapter::SendProgress link = adapter.gattProgress(valueHandle);
        held = link.held;
        taken = link.taken;
    }
}

void BleClient::sendStreamingOutData(const std::uint8_t* data, unsigned length) {
    std::uint16_t valueHandle = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        valueHandle = rxValueHandle;
    }
    if (valueHandle == 0 || length == 0) {
        return;
    }
    // Longer writes would be cut by the adapter; the message is queued whole or dropped whole.
    adapter.sendGattData(valueHandle, data, length, std::max<unsigned>(adapter.getGattMaxWriteLength(), 1));
}

}  // namespace zek::bluetooth::ble
