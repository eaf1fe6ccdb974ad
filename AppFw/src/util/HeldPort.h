#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include <Poco/Net/ServerSocket.h>

namespace Poco {
class Logger;
}

namespace util {

// The listening port of one door of the receiver. A local port is a name any account can take
// while we are down, so a port another program holds costs only its door: the first failure is
// said in one line at warning level, the door's own thread tries again every retryInterval()
// without a word, and the line that it holds the port again follows once it does. A socket that
// the supervisor handed down for the door (socket activation) is taken in place of a bind, so that
// the port stays ours across our restarts.
class HeldPort {
  public:
    struct Spec {
        // Names the door in log lines: "the TCP terminal port 8002".
        std::string door;
        std::string host;
        std::uint16_t port = 0;
        int backlog = 64;
        // The supervisor's name of the socket (LISTEN_FDNAMES), for one it hands down unbound.
        std::string name;
    };

    // The retry interval is velcor_config.port_retry_ms (3000) when the configuration has it.
    HeldPort(Spec spec, Poco::Logger& logger);
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    // One try unless the port is held already; true when it is held.
    bool hold();
    bool held() const { return _held.load(); }
    // The listening socket once held (an empty one before).
    Poco::Net::ServerSocket socket() const;
    // The port bound once held (the system's choice for port 0), the configured one before.
    std::uint16_t port() const;
    const std::string& door() const { return _spec.door; }
    std::chrono::milliseconds retryInterval() const { return _retry; }
    void setRetryInterval(std::chrono::milliseconds interval) { _retry = interval; }

    // Set before the first hold(): runs on the socket once it listens (socket options).
    std::function<void(Poco::Net::ServerSocket&)> prepare;

  private:
    Spec _spec;
    Poco::Logger& _logger;
    std::chrono::milliseconds _retry{3000};
    mutable std::mutex _mutex;
    Poco::Net::ServerSocket _socket;
    // A socket the supervisor handed down unbound: bound here, in place of a fresh one.
    Poco::Net::ServerSocket _handedDown;
    bool _hasHandedDown = false;
    bool _looked = false;
    std::atomic<bool> _held{false};
    std::uint16_t _boundPort = 0;
    bool _failureSaid = false;
    unsigned _tries = 0;
};

}  // namespace util
