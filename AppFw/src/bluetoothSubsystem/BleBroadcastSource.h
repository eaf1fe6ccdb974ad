#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "bluetoothSubsystem/BTstackAdapter.h"
#include "bluetoothSubsystem/BleLifeline.h"

namespace Poco {
class Logger;
}

namespace zek::bluetooth {
class FarselTimePosObserver;
}

namespace zek::bluetooth::ble {

// The base's side of the long-range broadcast: a non-connectable extended advertising set on
// LE Coded carries the name and the FL2 base record (the observer's current position and the
// configured base point), and its periodic advertising carries the port's data in chunks.
class BleBroadcastSource {
  public:
    static constexpr const char* kTxTimerName = "LE broadcast TX timer";
    static constexpr std::uint32_t kTxTimerMs = 250;
    static constexpr std::uint32_t kStartDelayMs = 2000;
    // Data waiting beyond this is dropped, oldest first: the radio carries about 1 kB/s.
    static constexpr std::size_t kMaxPending = 16384;

    explicit BleBroadcastSource(FarselTimePosObserver& observer);
    BleBroadcastSource(FarselTimePosObserver& observer, BTstackAdapter& adapter);
    ~BleBroadcastSource();
    BleBroadcastSource(const BleBroadcastSource&) = delete;
    BleBroadcastSource& operator=(const BleBroadcastSource&) = delete;

    void sendBroadcastData(const std::uint8_t* data, unsigned length);
    // period: of the periodic advertising, in tens of milliseconds.
    void configure(const std::string& name, unsigned period);
    // Radians, radians, metres.
    void setBasePoint(double lat, double lon, double height);
    void start();
    void stop();
    bool isRunning() const;
    // Bytes dropped because the data came faster than the broadcast carries it.
    std::uint64_t droppedBytes() const;

  private:
    BTstackAdapter::AdvData recordData();
    void onTxTimer();

    FarselTimePosObserver& observer;
    BTstackAdapter& adapter;
    Poco::Logger& logger;
    mutable std::mutex mutex;
    std::string name;
    std::uint16_t periodMs = 100;
    double baseLat = 0;
    double baseLon = 0;
    double baseHeight = 0;
    bool running = false;
    bool recordChanged = false;
    std::deque<std::uint8_t> pending;
    std::uint64_t dropped = 0;
    bool dropping = false;
    std::uint8_t sequence = 0;
    unsigned ticks = 0;
    Lifeline<BleBroadcastSource> lifeline{this};
};

}  // namespace zek::bluetooth::ble
