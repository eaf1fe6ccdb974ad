#include "bluetoothSubsystem/BluetoothConnectionController.h"

BluetoothConnectionController::BluetoothConnectionController(const std::string& name, const std::string& term,
                                                             WriteFunction write)
    : ConnectionController(name, term), _write(std::move(write)) {}

BluetoothConnectionController::~BluetoothConnectionController() {
    // Terminals and message output may still write while the port goes away.
    detach();
}

void BluetoothConnectionController::processBuffer(const std::uint8_t* data, unsigned len) {
    if (data == nullptr || len == 0) {
        return;
    }
    _bytesIn.fetch_add(len, std::memory_order_relaxed);
    proc(std::string(reinterpret_cast<const char*>(data), len));
}

void BluetoothConnectionController::processBuffer(const std::string& text) {
    if (text.empty()) {
        return;
    }
    _bytesIn.fetch_add(text.size(), std::memory_order_relaxed);
    proc(text);
}

void BluetoothConnectionController::writeImpl(const std::string& text) {
    if (!_write || text.empty()) {
        return;
    }
    _bytesOut.fetch_add(text.size(), std::memory_order_relaxed);
    _write(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<unsigned>(text.size()));
}
