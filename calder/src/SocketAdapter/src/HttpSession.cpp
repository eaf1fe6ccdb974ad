/*
 * Holds one connection's stream for one request, with its head, its read buffer and a queue of
 * writes. write posts to the stream's executor, where the writes go out one at a time in the order
 * they were queued. Each completion runs after its own write and before the next begins, and the
 * whenIdle callbacks run when the queue is empty.
 */
#include "HttpSession.h"

#include <sys/socket.h>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/field.hpp>

HttpSession::HttpSession(Stream stream) : m_stream(std::move(stream)), m_timer(m_stream.get_executor()) {}

HttpSession::HttpSession(boost::beast::tcp_stream stream) : HttpSession(Stream(stream.release_socket())) {}

// Tells the Unix door from the TCP one by the family of the local address; a closed socket gives
// false.
bool HttpSession::viaFrontSocket() {
    boost::system::error_code ec;
    const auto local = m_stream.socket().local_endpoint(ec);
    return !ec && local.protocol().family() == AF_UNIX;
}

std::string HttpSession::header(const std::string& name) const {
    const auto it = m_request.find(name);
    return it == m_request.end() ? std::string() : std::string(it->value());
}

void HttpSession::write(std::string bytes, Completion done, std::chrono::microseconds delay) {
    // Counted before the post, so a caller sees the request for a write while nothing is queued
    // yet.
    ++m_asked;
    boost::asio::post(m_stream.get_executor(), [self = shared_from_this(), bytes = std::move(bytes),
                                                done = std::move(done), delay]() mutable {
        self->markClose(bytes);
        self->m_queue.push_back({std::move(bytes), std::move(done), delay});
        if (!self->m_writing) {
            self->startNext();
        }
    });
}

void HttpSession::markClose(std::string& bytes) {
    static constexpr char kStatus[] = "HTTP/1.1 ";
    constexpr std::size_t kStatusSize = sizeof kStatus - 1;
    // The first final head (not a 100 Continue) of this request.
    if (m_headSent || bytes.compare(0, kStatusSize, kStatus) != 0 || bytes.size() <= kStatusSize ||
        bytes[kStatusSize] == '1') {
        return;
    }
    m_headSent = true;
    // Only a match before the blank line counts: the same text in the body is not a header.
    const auto end = bytes.find("\r\n\r\n");
    static constexpr char kClose[] = "\r\nConnection: close\r\n";
    const auto said = bytes.find(kClose);
    if (said != std::string::npos && said < end) {
        m_closeSaid = true;
        return;
    }
    if (!closesAfter || !closesAfter(*this)) {
        return;
    }
    const auto line = bytes.find("\r\n");
    if (line != std::string::npos) {
        // Goes in right behind the status line: after "HTTP/1.1 200 OK" the line end is at 15, so
        // the header starts at 17.
        bytes.insert(line + 2, "Connection: close\r\n");
        m_closeSaid = true;
    }
}

void HttpSession::whenIdle(std::function<void()> next) {
    boost::asio::post(m_stream.get_executor(), [self = shared_from_this(), next = std::move(next)]() mutable {
        if (self->m_writing || !self->m_queue.empty()) {
            self->m_idle.push_back(std::move(next));
        } else {
            next();
        }
    });
}

// The dropped completions and callbacks are destroyed without being called, and with them the
// references they hold.
void HttpSession::dropPending() {
    m_queue.clear();
    m_idle.clear();
    m_timer.cancel();
}

void HttpSession::startNext() {
    if (m_queue.empty()) {
        m_writing = false;
        // Moved out first, so that a callback that changes m_idle does not disturb the loop.
        auto idle = std::move(m_idle);
        m_idle.clear();
        for (auto& f : idle) {
            f();
        }
        return;
    }
    m_writing = true;
    auto go = [self = shared_from_this()] {
        if (self->m_queue.empty()) {
            self->m_writing = false;  // dropped meanwhile
            return;
        }
        self->m_stream.expires_after(self->contentTimeout);
        boost::asio::async_write(self->m_stream, boost::asio::buffer(self->m_queue.front().bytes),
                                 [self](const boost::system::error_code& ec, std::size_t bytes) {
                                     self->m_written += bytes;
                                     self->onWritten(ec);
                                 });
    };
    const auto delay = m_queue.front().delay;
    if (delay.count() > 0) {
        m_timer.expires_after(delay);
        // The error is ignored on purpose: a timer cancelled by dropPending still calls go, which
        // finds the queue empty and clears m_writing.
        m_timer.async_wait([go](const boost::system::error_code&) { go(); });
    } else {
        go();
    }
}

void HttpSession::onWritten(const boost::system::error_code& ec) {
    m_stream.expires_never();
    if (m_queue.empty()) {
        m_writing = false;  // dropped meanwhile
        return;
    }
    auto done = std::move(m_queue.front().done);
    // Removed only now, since the write read the bytes in place. m_writing stays true during done,
    // so a write asked for there queues up behind the others. After an error the remaining entries
    // are still tried, each with its own result.
    m_queue.pop_front();
    if (done) {
        done(ec);
    }
    startNext();
}
