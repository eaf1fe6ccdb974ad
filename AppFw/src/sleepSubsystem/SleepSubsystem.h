#pragma once

#include <chrono>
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

    using WakeTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::seconds>;
    // A sleep request without and with a wake-up time. The power side that would carry it out is
    // not on this machine: the request is kept (the last one) and logged.
    void sleep();
    void sleepUntil(WakeTime wake);
    struct Request {
        unsigned count = 0;
        std::optional<WakeTime> wake;
    };
    Request lastRequest();

private:
    struct ClientInfo {
        int id;
        Callback callback;
    };
    std::mutex _mutex;
    int _nextId = 0;
    std::vector<ClientInfo> _clients;
    Request _request;
};
