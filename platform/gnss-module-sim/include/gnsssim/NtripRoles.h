#pragma once

// The NTRIP functions inside the module: the client (fetches corrections from a caster), the
// server (uploads the module's corrections to a caster) and the caster (serves mount points to
// users). Version 1 and 2 of the protocol, Basic authentication.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gnsssim/Blocks.h"
#include "gnsssim/Module.h"
#include "gnsssim/Tcp.h"

namespace gnsssim {

std::string base64(const std::string& text);

// Status of a role as the NTRIP status blocks report it.
enum class NtripState : std::uint8_t { Idle = 0, Connecting = 1, Connected = 2, Error = 3 };
// The module's ErrorCode values.
enum class NtripError : std::uint8_t {
    None = 0,
    Unauthorized = 2,
    Unreachable = 3,
    NoSuchMountPoint = 4,
    BadReply = 254,
};

class NtripRole {
public:
    using Sink = std::function<void(const std::uint8_t*, std::size_t)>;
    using Source = std::function<std::vector<std::uint8_t>()>;

    // A client hands what it receives to `sink`; a server sends what `source` gives once a
    // second. Connections are retried after `retry`.
    NtripRole(std::string connection, NtripSettings settings, Sink sink, Source source,
              std::chrono::milliseconds retry);
    ~NtripRole();
    NtripRole(const NtripRole&) = delete;
    NtripRole& operator=(const NtripRole&) = delete;

    const NtripSettings& settings() const { return _settings; }
    NtripStatusEntry status() const;
    std::uint64_t bytes() const { return _bytes.load(); }

private:
    void run();
    bool session(int fd);
    bool clientSession(int fd);
    bool serverSession(int fd);
    bool wait(std::chrono::milliseconds d);

    std::string _connection;
    NtripSettings _settings;
    Sink _sink;
    Source _source;
    std::chrono::milliseconds _retry;
    std::atomic<bool> _stop{false};
    std::atomic<int> _fd{-1};
    std::atomic<NtripState> _state{NtripState::Connecting};
    std::atomic<NtripError> _error{NtripError::None};
    std::atomic<std::uint64_t> _bytes{0};
    std::thread _thread;
};

class NtripCaster {
public:
    // `config` is asked for the current mount points and users at every request.
    NtripCaster(const std::string& address, int port, std::function<CasterSettings()> config);
    ~NtripCaster();
    int port() const { return _server.port(); }

private:
    struct Mount;
    void serve(int fd);
    std::shared_ptr<Mount> mount(const std::string& name);
    std::string sourceTable(const CasterSettings& settings) const;

    std::function<CasterSettings()> _config;
    std::mutex _mutex;
    std::list<std::shared_ptr<Mount>> _mounts;
    TcpServer _server;
};

}  // namespace gnsssim
