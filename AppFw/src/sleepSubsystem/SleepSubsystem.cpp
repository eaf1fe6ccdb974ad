#include "sleepSubsystem/SleepSubsystem.h"

#include <algorithm>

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
