#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <Poco/Runnable.h>

#include "correctionsSubsystem/CorrectionFramer.h"
#include "correctionsSubsystem/cmr/NotificationPublisher.h"
#include "correctionsSubsystem/rtcm2/NotificationPublisher.h"
#include "correctionsSubsystem/rtcm3/NotificationPublisher.h"
#include "util/LogStretch.h"

namespace Poco {
class Logger;
namespace Net {
class StreamSocket;
}
}  // namespace Poco

// Reads the module's correction output over TCP on a thread of its own and posts every checked
// RTCM 3, RTCM 2 and CMR frame on its centre. Reconnects while running, with a growing pause
// after a refused connection or one that ended before a good frame.
class TcpMessageReader : public Poco::Runnable, private CorrectionFramer::Sink {
  public:
    TcpMessageReader(std::string host, std::uint16_t port,
                     RTCMv3::NotificationPublisher::BlockCheck isBlocked = {});
    ~TcpMessageReader() override;
    TcpMessageReader(const TcpMessageReader&) = delete;
    TcpMessageReader& operator=(const TcpMessageReader&) = delete;

    void start();
    // Safe without a thread and more than once; ends a wait or a receive at once.
    void stop();
    void run() override;

    // Pauses between connection attempts: the first, doubled up to the last; the connect time-out.
    void setReconnectDelays(std::chrono::milliseconds first, std::chrono::milliseconds last);
    void setConnectTimeout(std::chrono::milliseconds timeout) { _connectTimeout = timeout; }

    struct Counters {
        CorrectionFramer::Counters framing;
        std::uint64_t connections = 0;
        std::uint64_t failedConnects = 0;
        std::chrono::milliseconds retryDelay{0};  // the last pause before a new attempt
    };
    Counters counters() const;

  private:
    void rtcm3(std::string& frame) override {
        framed();
        rtcm3Publisher.takeMessage(frame);
    }
    void rtcm2(std::string& data) override {
        framed();
        rtcm2Publisher.handleMessage(std::move(data));
    }
    void cmr(std::string& frame) override {
        framed();
        cmrPublisher.handleMessage(std::move(frame));
    }
    void fault(const char* text) override;
    // A good frame: a stretch of faults ends once frames have come for a second, one of ended
    // links once the link has lasted for its merge time.
    void framed() {
        if (_faults.open())
            endFaults(false);
        if (_linkEnds.open())
            sayLinkEnds(_linkEnds.quiet(), "");
    }
    // Says the count of a stretch that has ended, or (now) of the open one.
    void endFaults(bool now);
    // A link that delivered frames has ended ("read error"): once a stretch of such ends.
    void linkEnded();
    void sayLinkEnds(std::uint64_t n, const char* more);

    bool connect(Poco::Net::StreamSocket& socket);
    // Reads until the link ends; whether a good frame arrived.
    bool readConnection(Poco::Net::StreamSocket& socket);
    bool pause(std::chrono::milliseconds delay);
    void closeSocket();
    // One line per change of the link's state, not per attempt.
    void logState(int priority, const std::string& line);

    Poco::Logger& _logger;
    CMR::NotificationPublisher cmrPublisher;
    RTCMv2::NotificationPublisher rtcm2Publisher;
    RTCMv3::NotificationPublisher rtcm3Publisher;
    std::string host;
    std::uint16_t port;
    std::thread thread;
    std::atomic<bool> running{false};
    std::mutex _socketMutex;
    std::shared_ptr<Poco::Net::StreamSocket> socket;
    std::mutex _waitMutex;
    std::condition_variable _wake;
    std::chrono::milliseconds _firstDelay{1000}, _lastDelay{30000}, _connectTimeout{5000};
    std::string _lastState;
    // A module that garbles its correction output has a bad run between every two frames.
    LogStretch _faults;
    // A module that closes its correction output after every frame ends a link a frame, and the
    // reader connects again at once.
    LogStretch _linkEnds{nullptr, std::chrono::minutes(1)};

    mutable std::mutex _countersMutex;
    CorrectionFramer framer{*this};
    Counters _counters;
};
