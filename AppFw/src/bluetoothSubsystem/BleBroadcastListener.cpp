#include "bluetoothSubsystem/BleBroadcastListener.h"

#include "bluetoothSubsystem/BleProfile.h"
#include "loggers/DebugLogger.h"

namespace zek::bluetooth::ble {

BleBroadcastListener::BleBroadcastListener() : BleBroadcastListener(BTstackAdapter::instance()) {}

BleBroadcastListener::BleBroadcastListener(BTstackAdapter& a)
    : adapter(a), logger(DebugLogger::getInstance().getLogger("BluetoothSubsystem")) {}

BleBroadcastListener::~BleBroadcastListener() {
    lifeline.cut();
}

void BleBroadcastListener::setRxBroadcastCallback(RxCallback callback) {
    std::lock_guard<std::mutex> lock(mutex);
    rxCallback = std::move(callback);
}

void BleBroadcastListener::configure(const std::string& newAddress) {
    std::lock_guard<std::mutex> lock(mutex);
    address = newAddress;
}

void BleBroadcastListener::start() {
    std::string target;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (running) {
            return;
        }
        running = true;
        lastSequence.reset();
        target = address;
    }
    adapter.setPeriodicAdvertisementCallback(
        lifeline.bind([](BleBroadcastListener& l, const std::uint8_t* data, std::uint16_t length,
                         std::int8_t rssi) { l.onData(data, length, rssi); }),
        {});
    adapter.subscribeToPeriodicAdvertisements(target);
    logger.notice("BLE broadcast listener: following " + target);
}

void BleBroadcastListener::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!running) {
            return;
        }
        running = false;
    }
    adapter.unsubscribeFromPeriodicAdvertisements();
}

std::tuple<std::string, std::string, std::int8_t> BleBroadcastListener::getPaState() const {
    std::lock_guard<std::mutex> lock(mutex);
    if (!running) {
        return {"off", address, lastRssi};
    }
    switch (adapter.getPaState()) {
        case BTstackAdapter::PA_STATE::SCANNING:
            return {"scanning", address, lastRssi};
        case BTstackAdapter::PA_STATE::SYNCING:
            return {"syncing", address, lastRssi};
        case BTstackAdapter::PA_STATE::SYNCED:
            return {"synced", address, lastRssi};
        default:
            return {"off", address, lastRssi};
    }
}

void BleBroadcastListener::onData(const std::uint8_t* data, std::uint16_t length, std::int8_t rssi) {
    const auto chunk = profile::decodeBroadcastChunk(data, length);
    RxCallback callback;
    {
        std::lock_guard<std::mutex> lock(mutex);
        lastRssi = rssi;
        // Periodic advertising repeats a chunk until the next one is set.
        if (!running || !chunk || (lastSequence && *lastSequence == chunk->sequence)) {
            return;
        }
        lastSequence = chunk->sequence;
        callback = rxCallback;
    }
    if (callback && chunk->length > 0) {
        callback(chunk->payload, static_cast<unsigned>(chunk->length));
    }
}

}  // namespace zek::bluetooth::ble
