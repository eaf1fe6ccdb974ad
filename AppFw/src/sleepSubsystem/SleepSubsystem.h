#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/BrandelSubsystem.h"

// Sleep and wake-up; asks its clients how long the receiver may sleep.
class SleepSubsystem : public BrandelSubsystem {
public:
    using Callback = std::function<std::optional<unsigned>()>;

    SleepSubsystem();
    const char* name() const override;
    void initialize(Poco::Util::Application& app) override;
    void uninitialize() override;

    int registerSleepClient(Callback callback);
    bool unregisterSleepClient(int id);

private:
    struct ClientInfo {
        int id;
        Callback callback;
    };
    std::mutex _mutex;
    int _nextId = 0;
    std::vector<ClientInfo> _clients;
};
