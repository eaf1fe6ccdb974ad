// One HTTP connection of the web back end and the request read on it: the stream, the parsed head
// with whatever was read past it (an upload reads the rest of its body from the stream), the match
// groups of the route, and the queue through which every answer leaves.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/basic_stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>

class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    using Completion = std::function<void(const boost::system::error_code&)>;

    // A TCP connection or one of the front web server's Unix socket.
    using Stream = boost::beast::basic_stream<boost::asio::generic::stream_protocol>;

    explicit HttpSession(Stream stream);
    explicit HttpSession(boost::beast::tcp_stream stream);
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    Stream& stream() { return m_stream; }
    // The connection came in on a Unix socket, which only the front web server can reach.
    bool viaFrontSocket();
    boost::asio::any_io_executor executor() { return m_stream.get_executor(); }
    // The request head being answered, and the bytes read past it.
    boost::beast::http::request_header<>& request() { return m_request; }
    boost::beast::flat_buffer& buffer() { return m_buffer; }
    // The route's match groups (the whole match first).
    std::vector<std::string>& matches() { return m_matches; }
    // A header of the request, empty when absent (names compared without regard to case).
    std::string header(const std::string& name) const;

    // Queues bytes for the connection. Writes leave in the order of the calls, each after the
    // previous one completed, all on the stream's executor; a write that does not complete within
    // the content time-out closes the connection. delay holds this write back (not the thread).
    void write(std::string bytes, Completion done = {},
               std::chrono::microseconds delay = std::chrono::microseconds::zero());
    // Runs once the queue is empty (at once when it is): a server reads the next request then.
    void whenIdle(std::function<void()> next);
    // Drops the writes not yet done and their completions (the server's thread, at shutdown):
    // a completion may hold the session, which would then never be let go.
    void dropPending();
    // Bytes written to the connection so far (the stream's executor, or once nothing else holds
    // the session).
    std::size_t written() const { return m_written; }
    // Some answer was queued (any thread): a failed handler's own answer would follow it.
    bool writeAsked() const { return m_asked.load() > 0; }

    std::chrono::seconds contentTimeout{300};
    // Asked as the answer's head leaves (the stream's executor): true when the server will close
    // the connection after this request, so that the head says "Connection: close" and a front
    // server does not send its next request on it.
    std::function<bool(HttpSession&)> closesAfter;
    // The answer's head said "Connection: close" (the stream's executor, or once nothing else
    // holds the session).
    bool closeSaid() const { return m_closeSaid; }

  private:
    struct Pending {
        std::string bytes;
        Completion done;
        std::chrono::microseconds delay;
    };
    void startNext();
    void markClose(std::string& bytes);
    void onWritten(const boost::system::error_code& ec);

    Stream m_stream;
    boost::beast::http::request_header<> m_request;
    boost::beast::flat_buffer m_buffer;
    std::vector<std::string> m_matches;
    // Touched only on the stream's executor.
    std::deque<Pending> m_queue;
    bool m_writing = false;
    std::size_t m_written = 0;
    std::atomic<std::size_t> m_asked{0};
    bool m_headSent = false;
    bool m_closeSaid = false;
    boost::asio::steady_timer m_timer;
    std::vector<std::function<void()>> m_idle;
};
