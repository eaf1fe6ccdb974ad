// The WebSocket entry of the back end: listens on the front web server's Unix socket and, when
// asked for, on the loopback address (never elsewhere), reads each
// connection's upgrade request, and hands the upgraded stream to a CWSInterface, which serves it
// from then on. Only a cookie of a live session is upgraded, and the connections of one session
// and in all are bounded; a connection whose session ends is closed. Everything runs on the one
// thread that calls start().
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "CWSInterface.h"
#include "ErrorStruct.h"
#include "HeldListener.h"

class Dispatcher;

class CWSManager {
  public:
    // One accepted connection until its upgrade: read (asynchronously, within the upgrade
    // time-out), checked, answered by the handshake and handed over.
    class Session : public std::enable_shared_from_this<Session> {
      public:
        Session(socketadapter::HeldListener::Socket socket, CWSManager& manager,
                std::chrono::milliseconds limit);
        void doRead();

      private:
        void onRead(const boost::system::error_code& ec);
        // Answers the refusal (its first record's code as the status) and ends the connection.
        void refuse(const ErrorStructVector& errors);

        boost::beast::basic_stream<boost::asio::generic::stream_protocol> m_stream;
        boost::beast::flat_buffer m_buffer;
        boost::beast::http::request<boost::beast::http::string_body> m_request;
        CWSManager& m_manager;
        std::chrono::milliseconds m_limit;
    };

    explicit CWSManager(Dispatcher* dispatcher);
    ~CWSManager();
    CWSManager(const CWSManager&) = delete;
    CWSManager& operator=(const CWSManager&) = delete;

    // Listens on service.ws_socket and, unless service.tcp is off, on 127.0.0.1 at service.ws_port,
    // and serves until stop(). A door another program holds is said once and tried again every
    // service.port_retry_ms while the other serves; other failures are logged. What one handler
    // throws closes its connection only.
    void start();
    // Callable from any thread, before or during start(); start() then returns.
    void stop();
    // The TCP port listened on once start() has bound it (0 before, and after start).
    unsigned short port() const;

    // How long a connection may take to send its upgrade request, and how often the sessions of
    // the open connections are looked at.
    std::chrono::milliseconds upgradeTimeout{5000};
    std::chrono::milliseconds sessionCheck{1000};

    // The bounds as shipped (service.ws_max_per_session, service.ws_max_total).
    static constexpr std::size_t kDefaultPerSession = 64;
    static constexpr std::size_t kDefaultTotal = 256;

  private:
    // The open connections of one session, and its upgrades under way.
    struct Held {
        std::vector<std::weak_ptr<CWSInterface>> sockets;
        std::size_t pending = 0;
    };
    // Empty when the cookie's session may have one more connection, which is then held for it
    // until handOver or release; otherwise the refusal.
    ErrorStructVector admit(const std::string& cookie, std::string& session);
    void release(const std::string& session);
    void handOver(CWSInterface::Stream stream, const std::string& session);
    // Drops the connections that have closed; true when the session holds none.
    static bool prune(Held& held);
    // Closes the connections of sessions that have ended, and ends their running requests.
    void checkSessions();
    void watchSessions();

    void accepted(socketadapter::HeldListener::Socket socket);

    Dispatcher* m_dispatcher;
    boost::asio::io_context m_io;
    boost::asio::steady_timer m_sessions;
    // The doors, made by start(); the TCP one seen by port() while start() runs.
    std::unique_ptr<socketadapter::HeldListener> m_tcpDoor;
    std::unique_ptr<socketadapter::HeldListener> m_unixDoor;
    std::atomic<socketadapter::HeldListener*> m_tcpSeen{nullptr};
    std::atomic<bool> m_stopped{false};
    // Touched only on the server thread.
    std::map<std::string, Held> m_held;
    std::size_t m_perSession = kDefaultPerSession;
    std::size_t m_total = kDefaultTotal;
};
