#include "CWSInterface.h"

#include <algorithm>
#include <ctime>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Configurator.h"
#include "Dispatcher.h"
#include "JSONRequest.h"
#include "RequestTexts.h"
#include "StretchLog.h"
#include "UserManagement.h"
#include "common.h"
#include "constants.h"
#include "logger/log.h"

namespace websocket = boost::beast::websocket;

namespace {
std::string connectionIdOf(const UserInfo& info) {
    return zek::md5HashHex(info.sessionId + std::to_string(static_cast<long long>(std::time(nullptr))));
}

// Well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
bool isUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p++;
        if (c < 0x80) continue;
        int more;
        unsigned lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        for (int i = 0; i < more; ++i, lo = 0x80, hi = 0xBF) {
            if (p >= end || *p < lo || *p > hi) return false;
            ++p;
        }
    }
    return true;
}

// At least one answer of the largest request's size: a client that reads is never cut off.
std::size_t outputLimitOf(long long kib) {
    constexpr long long kLeastKib = 256;
    constexpr long long kMostKib = 1024 * 1024;
    return static_cast<std::size_t>(std::clamp(kib, kLeastKib, kMostKib)) * 1024;
}

}  // namespace

CWSInterface::CWSInterface(Stream&& stream, Dispatcher* dispatcher, const UserInfo& info)
    : IReceiveInterface(info),
      m_dispatcher(dispatcher),
      m_connectionId(connectionIdOf(info)),
      m_stream(std::move(stream)),
      m_writeTimeout(Configurator::instance().get_int("service.ws_write_timeout_ms", 10000)),
      m_outputLimit(outputLimitOf(Configurator::instance().get_int("service.ws_output_limit_kb", 4096))) {}

CWSInterface::~CWSInterface() = default;

void CWSInterface::finishWait(const std::shared_ptr<Wait>& wait, bool ok) {
    if (!wait)
        return;
    std::lock_guard<std::mutex> guard(wait->lock);
    wait->finished = true;
    wait->ok = ok;
    wait->done.notify_all();
}

std::shared_ptr<CWSInterface> CWSInterface::self() {
    return std::static_pointer_cast<CWSInterface>(shared_from_this());
}

void CWSInterface::read() {
    m_stream.async_read(m_buffer, [me = self()](const boost::system::error_code& ec, std::size_t bytes) {
        me->onDataAvailable(ec, bytes);
    });
}

void CWSInterface::onDataAvailable(const boost::system::error_code& ec, std::size_t /*bytes*/) {
    if (ec == websocket::error::closed) {
        m_open = false;
        close();
        return;
    }
    if (ec) {
        const bool endedHere = m_endedHere;
        // Its descriptor goes now, not when the last request that holds this interface ends.
        close();
        if (endedHere) {
            zek::log::debug(ZEK_LOG_LOC, "Connection of an ended session closed");
        } else {
            // A client ends its connection as it likes (a reset, a message too large): said once a
            // stretch, as are the other lines a client causes at will.
            CALDER_STRETCH_LOG(error_l, "error in data receive {}", ec.message());
        }
        return;
    }
    const std::string text = boost::beast::buffers_to_string(m_buffer.data());
    auto request = std::make_shared<JSONRequest>(text);
    m_buffer.consume(m_buffer.size());
    zek::log::debug(ZEK_LOG_LOC, "New Request: {} {}", request->request(), request->url(true));
    if (request->url(true).rfind(zek::calder::constants::TEMPLATE_FULL_OPENPARAMS_PREFIX, 0) == 0) {
        sendError(ErrorStructVector{{calder_errors::eBadRequest, "Cannot satisfy the request", "Invalid request"}},
                  request->url(true));
    } else if (m_dispatcher->checkAuthentication(request, shared_from_this())) {
        m_dispatcher->newJsonRequest(request, shared_from_this(), false);
    }
    read();
}

std::string CWSInterface::answerText(const std::string& body, const std::string& url,
                                     Permission::EPermissionType method) {
    std::string text = "{\"url\":" + request_texts::jsonString(url) + ",\"success\":true";
    if (method == Permission::eptGet) {
        text += ",\"body\":";
        text += body;
    }
    text += '}';
    return text;
}

std::string CWSInterface::errorText(const ErrorStructVector& errors, const std::string& url) {
    rapidjson::Document document;
    document.SetObject();
    auto& alloc = document.GetAllocator();
    document.AddMember("url", rapidjson::Value(url.c_str(), static_cast<rapidjson::SizeType>(url.size()), alloc),
                       alloc);
    document.AddMember("success", false, alloc);
    rapidjson::Value body;
    errors.getRapidJsonError(document, body);
    document.AddMember("body", body, alloc);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return {buffer.GetString(), buffer.GetSize()};
}

bool CWSInterface::sessionEnded() {
    const std::string session = userInfo().sessionId;
    if (session.empty() || UserManagement::instance()->isUserActive(session)) {
        return false;
    }
    if (!m_sessionEnded.exchange(true) && m_dispatcher != nullptr) {
        // Posted: the manager that sends may hold the lock that its abort takes.
        Dispatcher* dispatcher = m_dispatcher;
        boost::asio::post(m_stream.get_executor(),
                          [dispatcher, session] { dispatcher->abortSession(session); });
    }
    return true;
}

void CWSInterface::endSession() {
    // Its requests are ended by the server, once for all of the session's connections.
    m_sessionEnded = true;
    m_endedHere = true;
    close();
}

bool CWSInterface::send(const std::string& body, const std::string& url, Permission::EPermissionType method) {
    if (!m_open) {
        CALDER_STRETCH_LOG(warn_l, "Connection expired, unable to send: {}", url);
        return false;
    }
    // A session that logged out or expired gets no more answers: its subscriptions end.
    if (sessionEnded()) {
        zek::log::debug(ZEK_LOG_LOC, "Session ended, answer dropped: {}", url);
        return false;
    }
    std::string text = answerText(body, url, method);
    zek::log::trace(ZEK_LOG_LOC, "Send to {}: {} bytes", url, text.size());
    return queueWrite(std::move(text), url);
}

bool CWSInterface::sendError(const ErrorStructVector& errors, const std::string& url) {
    if (!m_open) {
        CALDER_STRETCH_LOG(warn_l, "Connection expired, unable to send: {}", url);
        return false;
    }
    std::string text = errorText(errors, url);
    zek::log::trace(ZEK_LOG_LOC, "send error on {} : {}", url, text);
    return queueWrite(std::move(text), url);
}

bool CWSInterface::queueWrite(std::string text, const std::string& url) {
    auto executor = m_stream.get_executor();
    // The server gives each connection a strand of its context: any handler of that context's
    // thread (this connection's or another's) counts as the server thread.
    using Plain = boost::asio::io_context::executor_type;
    const auto* io = executor.target<Plain>();
    const auto* strand = executor.target<boost::asio::strand<Plain>>();
    const bool onServerThread = (io != nullptr && io->running_in_this_thread()) ||
                                (strand != nullptr && strand->get_inner_executor().running_in_this_thread());
    auto wait = onServerThread ? nullptr : std::make_shared<Wait>();
    boost::asio::post(executor, [me = self(), text = std::move(text), wait]() mutable {
        if (!me->m_open) {
            finishWait(wait, false);
            return;
        }
        // Answers from the server thread do not wait for their write: a client that sends and
        // never reads would grow the queue for as long as it sends. It is ended instead; dropping
        // answers would leave it waiting for them.
        if (!me->m_queue.empty() && me->m_queuedBytes + text.size() > me->m_outputLimit) {
            CALDER_STRETCH_LOG(warn_l,
                               "A WebSocket client left {} bytes of answers unread, beyond "
                               "service.ws_output_limit_kb: its connection is closed",
                               me->m_queuedBytes);
            finishWait(wait, false);
            me->close();
            return;
        }
        me->m_queuedBytes += text.size();
        me->m_queue.push_back({std::move(text), std::move(wait)});
        if (!me->m_writing) {
            me->startWrite();
        }
    });
    if (onServerThread) {
        // The server thread never waits for itself: the write leaves after this handler.
        return true;
    }
    std::unique_lock<std::mutex> guard(wait->lock);
    if (!wait->done.wait_for(guard, m_writeTimeout, [&] { return wait->finished; })) {
        guard.unlock();
        // A client that stops reading must not hold this thread: the connection ends.
        CALDER_STRETCH_LOG(error_l, "Exception: write time-out on {}", url);
        m_open = false;
        boost::asio::post(executor, [me = self()] { me->close(); });
        return false;
    }
    return wait->ok;
}

void CWSInterface::startWrite() {
    if (m_queue.empty()) {
        m_writing = false;
        return;
    }
    m_writing = true;
    // A text message must be UTF-8, or the client fails the whole connection: an answer carrying
    // other bytes (a receiver reply, a URL as sent) leaves as a binary message, unchanged.
    m_stream.text(isUtf8(m_queue.front().text));
    m_stream.async_write(boost::asio::buffer(m_queue.front().text),
                         [me = self()](const boost::system::error_code& ec, std::size_t) {
                             if (ec) {
                                 CALDER_STRETCH_LOG(error_l, "Exception: {}", ec.message());
                                 me->m_open = false;
                             }
                             me->finishWrite(!ec);
                         });
}

void CWSInterface::finishWrite(bool ok) {
    auto done = std::move(m_queue.front());
    m_queue.pop_front();
    m_queuedBytes -= done.text.size();
    finishWait(done.wait, ok);
    if (!ok) {
        // Nothing more reaches a failed connection: release the waiting callers.
        while (!m_queue.empty()) {
            finishWrite(false);
        }
        m_writing = false;
        return;
    }
    startWrite();
}

bool CWSInterface::close() {
    m_open = false;
    try {
        boost::system::error_code ec;
        auto& socket = m_stream.next_layer();
        socket.shutdown(boost::asio::socket_base::shutdown_both, ec);
        ec.clear();
        socket.close(ec);
        zek::log::debug(ZEK_LOG_LOC, "Close, error code: {}", ec.message());
    } catch (...) {
        zek::log::error(ZEK_LOG_LOC, "other exception on {}", __LINE__);
    }
    return true;
}
