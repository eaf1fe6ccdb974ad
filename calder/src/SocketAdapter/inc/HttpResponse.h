// The answer of a download route, composed here and sent on the session in pieces: each send
// writes everything composed since the last one, and its completion runs on the server's thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

class HttpSession;

class HttpResponse {
  public:
    using Completion = std::function<void(const boost::system::error_code&)>;

    explicit HttpResponse(std::shared_ptr<HttpSession> session);

    void append(std::string_view bytes) { m_buffer.append(bytes); }
    bool empty() const { return m_buffer.empty(); }
    // Bytes handed to the connection so far: none means the client has seen nothing yet.
    std::size_t sent() const { return m_sent; }
    // Writes what is composed after `delay` (a timer: the thread is not held), then runs done.
    void send(Completion done, std::chrono::microseconds delay = std::chrono::microseconds::zero());
    // Drops what is composed and not sent.
    void discard() { m_buffer.clear(); }
    // Closes the connection once the writes before have left: a transfer cut short this way is
    // seen by the client as broken, never as complete.
    void abort();
    const std::shared_ptr<HttpSession>& session() const { return m_session; }

  private:
    std::shared_ptr<HttpSession> m_session;
    std::string m_buffer;
    std::size_t m_sent = 0;
};

// "%x\r\n" of a chunk's size.
std::string chunkHead(std::size_t size);
