#include "sleepSubsystem/SleepSubsystem.h"

#include <algorithm>

#include <Poco/Logger.h>

SleepSubsystem::SleepSubsystem() = default;

const char* SleepSubsystem::name() const { return "SleepSubsystem"; }

void SleepSubsystem::initialize(Poco::Util::Application&) {}

void SleepSubsystem::uninitialize() {}

int SleepSubsystem::registerSleepClient(Callback callback) {
    std::lock_guard<std::mutex> lock(_mutex);
    const int id = _nextId++;
    _clients.push_back(ClientInfo{id, std::move(callback)});
    return id;
}

bool SleepSubsystem::unregisterSleepClient(int id) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = std::find_if(_clients.begin(), _clients.end(), [id](const ClientInfo& c) { return c.id == id; });
    if (it == _clients.end()) {
        return false;
    }
    _clients.erase(it);
    return true;
}

void SleepSubsystem::sleep() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_request.count;
        _request.wake.reset();
    }
    Poco::Logger::get("SleepSubsystem").notice("Sleep requested, wake-up from the clients");
}

void SleepSubsystem::sleepUntil(WakeTime wake) {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_request.count;
        _request.wake = wake;
    }
    Poco::Logger::get("SleepSubsystem")
        .notice("Sleep requested until " + std::to_string(wake.time_since_epoch().count()) + " (GPS-scale seconds)");
}

SleepSubsystem::Request SleepSubsystem::lastRequest() {
    std::lock_guard<std::mutex> lock(_mutex);
    return _request;
}
