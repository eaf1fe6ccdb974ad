#include "bluetoothSubsystem/BTstackAdapter.h"

namespace zek::bluetooth {

BTstackAdapter& BTstackAdapter::getInstance() {
    static BTstackAdapter adapter;
    return adapter;
}

std::string BTstackAdapter::getDeviceAddress() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _localAddressText;
}

void BTstackAdapter::setDeviceAddress(const std::string& address) {
    std::lock_guard<std::mutex> lock(_mutex);
    _localAddressText = address;
}

std::string BTstackAdapter::getState() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _state;
}

void BTstackAdapter::setState(const std::string& state) {
    std::lock_guard<std::mutex> lock(_mutex);
    _state = state;
}

}  // namespace zek::bluetooth
