// The client interface of one WebSocket connection: reads one JSON request a message, hands it to
// the Dispatcher, and writes one message per answer. Every write runs on the WebSocket server
// thread, one at a time, so answers from several threads never interleave with each other or with
// the control frames written during the pending read.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "IReceiveInterface.h"

class Dispatcher;

class CWSInterface : public IReceiveInterface {
  public:
    // Over a TCP connection or one of the front web server's Unix socket.
    using Stream = boost::beast::websocket::stream<boost::asio::generic::stream_protocol::socket>;

    CWSInterface(Stream&& stream, Dispatcher* dispatcher, const UserInfo& info);
    ~CWSInterface() override;

    bool send(const std::string& body, const std::string& url, Permission::EPermissionType method) override;
    bool sendError(const ErrorStructVector& errors, const std::string& url) override;
    bool close() override;
    std::string getId() override { return m_connectionId; }
    void addExtraHeader(const std::string& /*name*/, const std::string& /*value*/) override {}
    using IReceiveInterface::send;

    // Starts the read of the next message; the pending read holds this interface.
    void read();
    void onDataAvailable(const boost::system::error_code& ec, std::size_t bytes);
    // False once the connection has ended (its descriptor is closed then, or about to be).
    bool isOpen() const { return m_open; }
    // The connection's session has ended: nothing more is answered, and the connection closes.
    // Server thread only.
    void endSession();

    // {"url":…,"success":true[,"body":…]}: the body only for GET, inserted as it is.
    static std::string answerText(const std::string& body, const std::string& url, Permission::EPermissionType method);
    static std::string errorText(const ErrorStructVector& errors, const std::string& url);

  private:
    struct Wait {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        bool ok = false;
    };
    struct Pending {
        std::string text;
        std::shared_ptr<Wait> wait;
    };
    std::shared_ptr<CWSInterface> self();
    static void finishWait(const std::shared_ptr<Wait>& wait, bool ok);
    bool queueWrite(std::string text, const std::string& url);
    // True once the connection's session has logged out or expired; its requests are then aborted.
    bool sessionEnded();
    void startWrite();
    void finishWrite(bool ok);

    Dispatcher* m_dispatcher;
    const std::string m_connectionId;
    Stream m_stream;
    boost::beast::flat_buffer m_buffer;
    std::atomic<bool> m_open{true};
    std::atomic<bool> m_sessionEnded{false};
    std::chrono::milliseconds m_writeTimeout;
    // The answer bytes a client may leave unread; beyond it the connection ends.
    std::size_t m_outputLimit;
    // Touched only on the WebSocket server thread.
    std::deque<Pending> m_queue;
    std::size_t m_queuedBytes = 0;
    bool m_writing = false;
    bool m_endedHere = false;
};
