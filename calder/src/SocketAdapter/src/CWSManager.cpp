/*
 * Takes WebSocket upgrade requests on a loopback TCP port, a Unix socket or both, and turns the
 * admitted ones into CWSInterface objects counted per session. A connection goes from accepted()
 * through doRead() and onRead() to admit(), which reserves a place in m_held; the handshake then
 * ends in handOver(), which turns the place into a socket, or in release(), which gives it back.
 * m_held has no lock, because it is touched from handlers that run on m_io. A timer on the same
 * loop ends the connections of sessions that are no longer active. start() blocks while the loop
 * runs, and stop() makes it return.
 */
#include "CWSManager.h"

#include <algorithm>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "CHTTPManager.h"
#include "Configurator.h"
#include "Dispatcher.h"
#include "ErrorStruct.h"
#include "HeldRefusal.h"
#include "ISocketAdapter.h"
#include "JSONRequest.h"
#include "OriginRule.h"
#include "ServerLoop.h"
#include "ServiceDoors.h"
#include "StretchLog.h"
#include "UserManagement.h"
#include "constants.h"
#include "logger/log.h"

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {
constexpr int kBacklog = 4096;
}

// Nothing but the handler of the pending operation owns a Session. A step that returns without
// starting another operation drops the last reference, which closes the connection. The manager is
// held by reference and has to outlive it.
CWSManager::Session::Session(socketadapter::HeldListener::Socket socket, CWSManager& manager,
                             std::chrono::milliseconds limit)
    : m_stream(std::move(socket)), m_manager(manager), m_limit(limit) {}

void CWSManager::Session::doRead() {
    m_request = {};
    // A client that sends its request slowly, or never, holds only its own connection.
    m_stream.expires_after(m_limit);
    // The deadline covers the reading of the request as a whole, and running out of it reaches
    // onRead() as an error like a reset does.
    http::async_read(
        m_stream, m_buffer, m_request,
        [self = shared_from_this()](const boost::system::error_code& ec, std::size_t) { self->onRead(ec); });
}

// Each line here is one a client without a session can cause at will: said once a stretch.
void CWSManager::Session::onRead(const boost::system::error_code& ec) {
    if (ec) {
        CALDER_STRETCH_LOG(error_l, "error in websocket upgrade request {}", ec.message());
        return;
    }
    if (!websocket::is_upgrade(m_request)) {
        CALDER_STRETCH_LOG(warn_l, "not upgrade request {}", ec.message());
        return;
    }
    // A page of another site must not open a connection with the user's cookie.
    const std::string origin(m_request[http::field::origin]);
    // A header that is not there reads as an empty string, so originAllowed() also decides about
    // clients that send no Origin.
    const std::string host(m_request[http::field::host]);
    if (!socketadapter::originAllowed(origin, host, socketadapter::allowedOrigins())) {
        CALDER_STRETCH_LOG(warn_l, "upgrade refused, origin not allowed: {}", origin);
        refuse(ErrorStructVector{
            {calder_errors::eForbidden, "Cannot satisfy the request", "Origin not allowed"}});
        return;
    }
    const auto cookie = m_request.find(http::field::cookie);
    // A missing cookie is only logged here. admit() then gets an empty cookie and forms the answer
    // the client sees.
    if (cookie == m_request.end()) {
        CALDER_STRETCH_LOG(warn_l, "cookie not found in upgrade request");
    }
    // Nothing is read from a connection without a live session: it is refused before the upgrade.
    std::string session;
    // An empty result means admitted, and a place is then reserved for the session. From here on
    // exactly one of release() and handOver() has to run, or the place stays counted.
    const auto refusal =
        m_manager.admit(cookie == m_request.end() ? std::string() : std::string(cookie->value()), session);
    if (!refusal.empty()) {
        refuse(refusal);
        return;
    }
    m_stream.expires_never();
    auto ws = std::make_shared<CWSInterface::Stream>(m_stream.release_socket());
    // A message is held whole before it is parsed: the REST body limit bounds it.
    ws->read_message_max(CHTTPManager::kMaxRestBody);
    // The handler holds ws, so the stream stays in place until the handshake has ended. The
    // WebSocket takes the socket over from m_stream, whose deadline was lifted just before.
    ws->async_accept(m_request,
                     [self = shared_from_this(), ws, session](const boost::system::error_code& error) {
                         if (error) {
                             CALDER_STRETCH_LOG(warn_l, "websocket handshake failed: {}", error.message());
                             self->m_manager.release(session);
                             return;
                         }
                         self->m_manager.handOver(std::move(*ws), session);
                     });
}

// The HTTP status is the code of the first error, so the list must not be empty. The deadline set
// in doRead() still bounds this write, as it is lifted only after admission. prepare_payload() has
// to follow the body, since it derives the length header from it.
void CWSManager::Session::refuse(const ErrorStructVector& errors) {
    const auto status = http::int_to_status(static_cast<unsigned>(errors.front().code));
    auto answer = std::make_shared<http::response<http::string_body>>(status, m_request.version());
    answer->set(http::field::content_type, "application/json");
    answer->keep_alive(false);
    answer->body() = errors.getErrorList();
    answer->prepare_payload();
    // async_write() works on the answer by reference, so the handler keeps it alive. Shutting down
    // the sending side afterwards tells the client that the body is complete.
    http::async_write(m_stream, *answer,
                      [self = shared_from_this(), answer](const boost::system::error_code&, std::size_t) {
                          boost::system::error_code ignored;
                          self->m_stream.socket().shutdown(boost::asio::socket_base::shutdown_send, ignored);
                      });
}

CWSManager::CWSManager(Dispatcher* dispatcher) : m_dispatcher(dispatcher), m_io(10), m_sessions(m_io) {}

CWSManager::~CWSManager() {
    stop();
}

// Reads an atomic pointer, so another thread may ask while start() is still running. The answer is
// 0 before the TCP door exists, when none is configured, and after start() has ended.
unsigned short CWSManager::port() const {
    const socketadapter::HeldListener* door = m_tcpSeen.load();
    return door == nullptr ? 0 : door->port();
}

void CWSManager::accepted(socketadapter::HeldListener::Socket socket) {
    std::make_shared<Session>(std::move(socket), *this, upgradeTimeout)->doRead();
}

// Runs on the caller's thread until the loop stops. An exception is logged and ends start()
// normally, so the caller cannot tell it from a stop.
void CWSManager::start() {
    try {
        auto& settings = Configurator::instance();
        const auto port =
            static_cast<unsigned short>(settings.get_int(zek::calder::constants::WS_PORT_CONF_KEY, 9002));
        // A value below 1 means the default and not "unlimited": 0 or -5 gives the fallback, while
        // 1 is kept as a limit of one.
        const auto bound = [&](const char* key, std::size_t fallback) {
            const long long value = settings.get_int(key, static_cast<int>(fallback));
            return value < 1 ? fallback : static_cast<std::size_t>(value);
        };
        m_perSession = bound("service.ws_max_per_session", kDefaultPerSession);
        m_total = bound("service.ws_max_total", kDefaultTotal);
        const ServiceDoors doors = serviceDoors(zek::calder::constants::WS_SOCKET_CONF_KEY);
        const auto onAccept = [this](socketadapter::HeldListener::Socket socket) {
            accepted(std::move(socket));
        };
        const auto onAcceptError = [](const boost::system::error_code& ec) {
            CALDER_STRETCH_LOG(error_l, "error in accept {}", ec.message());
        };
        // One Where describes both doors in turn, so the Unix branch has to clear the address and
        // port that the TCP branch filled in. With a strand per connection,
        // CWSInterface::queueWrite() finds the loop through the strand's inner executor.
        socketadapter::HeldListener::Where where;
        where.backlog = kBacklog;
        where.strandPerConnection = true;
        if (doors.tcp) {
            where.address = "127.0.0.1";
            where.port = port;
            where.door = "calder's WebSocket server port 127.0.0.1:" + std::to_string(port);
            m_tcpDoor = std::make_unique<socketadapter::HeldListener>(m_io, where, doors.retry, onAccept,
                                                                      onAcceptError);
            m_tcpSeen = m_tcpDoor.get();
        }
        if (!doors.socketPath.empty()) {
            where.address.clear();
            where.port = 0;
            where.path = doors.socketPath;
            where.group = doors.socketGroup;
            where.door = "calder's WebSocket server socket " + doors.socketPath;
            m_unixDoor = std::make_unique<socketadapter::HeldListener>(m_io, where, doors.retry, onAccept,
                                                                       onAcceptError);
        }
        for (auto* door : {m_tcpDoor.get(), m_unixDoor.get()}) {
            if (door != nullptr)
                door->open();
        }
        // Opening a door does not prove that it is held, so the line appears only for a door that
        // is. start() goes on in either case.
        if (m_tcpDoor && m_tcpDoor->held())
            zek::log::info(ZEK_LOG_LOC, "WebSocket server listening on 127.0.0.1:{}", m_tcpDoor->port());
        if (m_unixDoor && m_unixDoor->held())
            zek::log::info(ZEK_LOG_LOC, "WebSocket server listening on {}", doors.socketPath);
        watchSessions();
        // stop() may have been called while the doors were being opened. The loop is then not
        // entered at all.
        if (!m_stopped) {
            zek::calder::runHandlers(m_io, "WebSocket server");
        }
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {}", e.what(), __LINE__);
    }
    m_tcpSeen = nullptr;
}

// The flag covers a stop that comes before start() reaches its loop, and m_io.stop() one that
// comes while it runs. Neither waits for start() to return.
void CWSManager::stop() {
    m_stopped = true;
    m_io.stop();
}

// Drops sockets that are closed or destroyed and tells whether the entry can go. With one open and
// two closed sockets it leaves one and returns false. With no sockets but one pending handshake it
// also returns false, so the entry survives until that handshake is settled.
bool CWSManager::prune(Held& held) {
    auto& sockets = held.sockets;
    sockets.erase(std::remove_if(sockets.begin(), sockets.end(),
                                 [](const std::weak_ptr<CWSInterface>& weak) {
                                     const auto socket = weak.lock();
                                     return !socket || !socket->isOpen();
                                 }),
                  sockets.end());
    return sockets.empty() && held.pending == 0;
}

ErrorStructVector CWSManager::admit(const std::string& cookie, std::string& session) {
    session = socketadapter::sessionIdFromCookie(cookie);
    // The same check and refusal as a request of the session would meet.
    auto held = std::make_shared<HeldRefusal>(UserInfo(std::string(), session));
    auto request = std::make_shared<JSONRequest>("/ws", "GET", std::string());
    if (m_dispatcher == nullptr || !m_dispatcher->checkAuthentication(request, held)) {
        // onRead() takes an empty list as admission, so a refusal that left no error behind must
        // be given one here. That includes the case without a dispatcher.
        if (held->errors.empty())
            held->errors.push_back(
                {calder_errors::eUnauthorized, "Request not authorized", "Token undefined"});
        return held->errors;
    }
    // Entries are pruned while they are counted, so closed connections take no room. Handshakes
    // still under way count as well, or several at once could pass the limit together: with a
    // limit of 4, three open sockets and one pending make own 4, and the next upgrade is refused.
    std::size_t total = 0, own = 0;
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (prune(it->second)) {
            it = m_held.erase(it);
            continue;
        }
        const std::size_t count = it->second.sockets.size() + it->second.pending;
        total += count;
        own += it->first == session ? count : 0;
        ++it;
    }
    if (own >= m_perSession) {
        CALDER_STRETCH_LOG(
            warn_l, "upgrade refused: the session holds {} WebSockets (service.ws_max_per_session)", own);
        return {{calder_errors::eTooManyRequests, "Cannot satisfy the request",
                 "Too many WebSockets: at most " + std::to_string(m_perSession) + " per session"}};
    }
    if (total >= m_total) {
        CALDER_STRETCH_LOG(warn_l, "upgrade refused: {} WebSockets open (service.ws_max_total)", total);
        return {{calder_errors::eServiceUnavailable, "Cannot satisfy the request",
                 "WebSockets full: at most " + std::to_string(m_total) + " in all"}};
    }
    // Reserved before the handshake starts; this creates the entry for a session's first
    // connection.
    ++m_held[session].pending;
    return {};
}

void CWSManager::release(const std::string& session) {
    const auto it = m_held.find(session);
    if (it == m_held.end())
        return;
    if (it->second.pending > 0)
        --it->second.pending;
    if (prune(it->second))
        m_held.erase(it);
}

// Swaps the pending place for a socket, so the session's count stays the same across the change.
// The map keeps a weak pointer, and it is the handler of the read started last that keeps the
// socket alive once this returns.
void CWSManager::handOver(CWSInterface::Stream stream, const std::string& session) {
    const UserInfo info(UserManagement::instance()->getUserGroup(session), session);
    auto socket = std::make_shared<CWSInterface>(std::move(stream), m_dispatcher, info);
    Held& held = m_held[session];
    if (held.pending > 0)
        --held.pending;
    held.sockets.push_back(socket);
    socket->read();
}

// The timer is set again only after a check has finished, so two checks cannot overlap. A
// cancelled wait ends the chain.
void CWSManager::watchSessions() {
    m_sessions.expires_after(sessionCheck);
    m_sessions.async_wait([this](const boost::system::error_code& ec) {
        if (ec)
            return;
        checkSessions();
        watchSessions();
    });
}

void CWSManager::checkSessions() {
    auto users = UserManagement::instance();
    for (auto it = m_held.begin(); it != m_held.end();) {
        Held& held = it->second;
        // A socket whose handshake was pending when its session ended is not in the list yet. Its
        // entry stays because of the pending count, and a later check finds the socket after
        // handOver() has added it.
        if (!prune(held) && !users->isUserActive(it->first)) {
            // Logged out, expired, pushed out or ended by a password change: nothing more is read
            // from its connections, and its subscriptions end.
            for (const auto& weak : held.sockets) {
                if (const auto socket = weak.lock())
                    socket->endSession();
            }
            held.sockets.clear();
            // The session id is copied into the handler, because the entry that holds it may be
            // erased a few lines below, before the handler runs.
            if (m_dispatcher != nullptr) {
                // Posted: the managers' locks are never waited for inside this loop.
                boost::asio::post(m_io, [dispatcher = m_dispatcher, session = it->first] {
                    dispatcher->abortSession(session);
                });
            }
        }
        // Pruned a second time because the list may just have been cleared; an entry then stays
        // only for a pending handshake.
        if (prune(held)) {
            it = m_held.erase(it);
        } else {
            ++it;
        }
    }
}
