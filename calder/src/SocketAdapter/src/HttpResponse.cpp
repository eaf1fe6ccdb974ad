/*
 * Gathers an answer in a buffer and passes it to the session's write queue; abort goes through
 * that same queue, so the socket closes only after the writes asked for before it.
 */
#include "HttpResponse.h"

#include <cstdio>

#include "HttpSession.h"

HttpResponse::HttpResponse(std::shared_ptr<HttpSession> session) : m_session(std::move(session)) {}

void HttpResponse::send(Completion done, std::chrono::microseconds delay) {
    m_sent += m_buffer.size();
    // The swap empties m_buffer, so the next send carries only what was added since.
    std::string bytes;
    bytes.swap(m_buffer);
    m_session->write(std::move(bytes), std::move(done), delay);
}

void HttpResponse::abort() {
    m_buffer.clear();
    // The session holds its queued completions: a weak reference keeps it from holding itself.
    std::weak_ptr<HttpSession> weak = m_session;
    m_session->write({}, [weak](const boost::system::error_code&) {
        if (auto session = weak.lock()) {
            boost::system::error_code ignored;
            session->stream().socket().shutdown(boost::asio::socket_base::shutdown_both, ignored);
            session->stream().socket().close(ignored);
        }
    });
}

std::string chunkHead(std::size_t size) {
    // 255 gives "ff\r\n"; sixteen hex digits, the line end and the terminator take 19 bytes.
    char head[24];
    std::snprintf(head, sizeof head, "%zx\r\n", size);
    return head;
}
