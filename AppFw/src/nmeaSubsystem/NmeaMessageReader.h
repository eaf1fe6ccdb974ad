#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include <Poco/Event.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/NotificationQueue.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>

#include "util/LogStretch.h"

namespace Poco {
class Logger;
}

// Reads the module's NMEA port on its own thread and queues every sentence whose checksum holds,
// time-stamped with the system clock. Reconnects with back-off while running; the queue is
// bounded, the oldest sentence giving way.
class NmeaMessageReader : public Poco::Runnable {
  public:
    static constexpr std::size_t kQueueBound = 256;
    static constexpr std::size_t kQueueWarning = 11;

    explicit NmeaMessageReader(std::shared_ptr<Poco::NotificationQueue> queue);
    ~NmeaMessageReader() override;

    void start();
    void stop();
    void run() override;

    static bool verifyChecksum(const char* buffer, unsigned length);

    // Waits between connection attempts: the first, doubled up to the last.
    void setReconnectDelays(std::chrono::milliseconds first, std::chrono::milliseconds last);

    struct Counters {
        std::uint64_t accepted = 0;
        std::uint64_t badChecksum = 0;
        std::uint64_t overlong = 0;
        std::uint64_t queueDrops = 0;
        std::uint64_t reconnects = 0;
    };
    Counters counters() const;

  private:
    void enqueue(std::string&& sentence);
    void interruptSocket();
    void closeSocket();
    bool waitWhileRunning(std::chrono::milliseconds delay);
    bool connectWhileRunning(Poco::Net::StreamSocket& socket, const Poco::Net::SocketAddress& address);

    std::shared_ptr<Poco::NotificationQueue> _queue;
    Poco::Thread _thread;
    std::atomic<bool> _running{false};
    Poco::Logger& _logger;
    std::mutex _socketMutex;
    std::shared_ptr<Poco::Net::StreamSocket> _socket;
    Poco::Event _wake;
    std::chrono::milliseconds _firstDelay{1000};
    std::chrono::milliseconds _lastDelay{30000};

    std::atomic<std::uint64_t> _accepted{0};
    std::atomic<std::uint64_t> _badChecksum{0};
    std::atomic<std::uint64_t> _overlong{0};
    std::atomic<std::uint64_t> _queueDrops{0};
    std::atomic<std::uint64_t> _reconnects{0};
    // A module that floods the connection, or sends it garbage, would otherwise write a line a
    // sentence: the queue above its level and bad checksums are said once a stretch (reader thread).
    LogStretch _queueAbove;
    LogStretch _badChecksums;
};
