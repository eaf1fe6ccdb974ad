// The WebSocket entry of the back end: listens on the loopback address only, reads each
// connection's upgrade request, and hands the upgraded stream to a CWSInterface, which serves it
// from then on. Everything runs on the one thread that calls start().
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "CWSInterface.h"

class Dispatcher;

class CWSManager {
  public:
    // One accepted connection until its upgrade: read (asynchronously, within the upgrade
    // time-out), checked, answered by the handshake and handed over.
    class Session : public std::enable_shared_from_this<Session> {
      public:
        using HandOver = std::function<void(CWSInterface::Stream, const std::string& cookie)>;
        Session(boost::asio::ip::tcp::socket socket, HandOver handOver, std::chrono::milliseconds limit);
        void doRead();

      private:
        void onRead(const boost::system::error_code& ec);
        void refuse();

        boost::beast::tcp_stream m_stream;
        boost::beast::flat_buffer m_buffer;
        boost::beast::http::request<boost::beast::http::string_body> m_request;
        HandOver m_handOver;
        std::chrono::milliseconds m_limit;
    };

    explicit CWSManager(Dispatcher* dispatcher);
    ~CWSManager();
    CWSManager(const CWSManager&) = delete;
    CWSManager& operator=(const CWSManager&) = delete;

    // Listens on 127.0.0.1 at service.ws_port and serves until stop(); failures are logged.
    void start();
    // Callable from any thread, before or during start(); start() then returns.
    void stop();
    void doAccept();
    // The port listened on once start() has bound it (0 before, and after a failed start).
    unsigned short port() const { return m_port.load(); }

    // How long a connection may take to send its upgrade request, and the wait after an accept
    // error (out of descriptors, say) before accepting again.
    std::chrono::milliseconds upgradeTimeout{5000};
    std::chrono::milliseconds acceptRetry{100};

  private:
    void handOver(CWSInterface::Stream stream, const std::string& cookie);

    Dispatcher* m_dispatcher;
    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    boost::asio::steady_timer m_retry;
    std::atomic<unsigned short> m_port{0};
    std::atomic<bool> m_stopped{false};
};
