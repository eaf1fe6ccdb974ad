/*
 * Takes connections from up to two listeners and leads each request through head read, handler
 * lookup, gate, body read and handler, as callbacks on one io_context. A request lasts as long as
 * something holds its HttpSession: when the last reference goes, the deleter takes the socket back
 * and either serves the next request on it or closes it after a linger. The registry, shared with
 * those deleters and guarded by its mutex, tells them whether the server is still there. Routes
 * are read without that lock, so they must be registered before start.
 */
#include "HttpServer.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/regex.hpp>

#include "CHTTPInterface.h"
#include "HeldListener.h"
#include "HttpSession.h"
#include "ServerLoop.h"
#include "StretchLog.h"
#include "constants.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Socket = HttpSession::Stream::socket_type;

namespace {

constexpr std::size_t kHeaderLimit = 65536;
// How long a closed connection still swallows what its client sends, so that an answer written
// before the rest of an unread body is not lost to a reset.
constexpr std::chrono::seconds kLinger{2};

// What the server knows of one request when its session is let go.
struct RequestInfo {
    bool handled = false;    // a handler ran
    bool keepAlive = false;  // the client keeps the connection
    bool close = false;      // the connection must end
    // Set by call when the whole body lay in the buffer; false for a body over maxReadBody, which
    // the server leaves unread.
    bool bodyInBuffer = false;
    std::size_t remainAfter = 0;  // buffer bytes past the body when the handler was called
};

// Owns a socket whose session is gone. Each pending read holds the shared pointer, so the object
// frees itself once no read is started any more.
struct Linger {
    explicit Linger(Socket socket) : stream(std::move(socket)) {}
    HttpSession::Stream stream;
    char bytes[4096];
};

// Reads and throws away until the client closes, an error comes or the deadline passes. The
// deadline is set once by lingerClose and not renewed here, so a client that keeps sending cannot
// stretch it.
void drain(const std::shared_ptr<Linger>& linger) {
    linger->stream.async_read_some(asio::buffer(linger->bytes),
                                   [linger](const boost::system::error_code& ec, std::size_t) {
                                       if (ec) {
                                           boost::system::error_code ignored;
                                           linger->stream.socket().close(ignored);
                                           return;
                                       }
                                       drain(linger);
                                   });
}

void lingerClose(Socket socket) {
    if (!socket.is_open()) {
        return;
    }
    auto linger = std::make_shared<Linger>(std::move(socket));
    boost::system::error_code ec;
    // Only the sending half ends here: the client sees the end of the answer while its own bytes
    // are still taken in.
    linger->stream.socket().shutdown(Socket::shutdown_send, ec);
    linger->stream.expires_after(kLinger);
    drain(linger);
}

// The connection takes its next request only when this one was answered and its body read.
bool reusable(const RequestInfo& info, HttpSession& session) {
    // The size check proves that the handler consumed the body and nothing else. With a 10-byte
    // body and 5 bytes of the next request in the buffer, remainAfter is 5; a handler that leaves
    // the body unread leaves 15, and the next head would be parsed out of body bytes.
    return info.handled && info.keepAlive && !info.close && info.bodyInBuffer &&
           session.buffer().size() == info.remainAfter && session.stream().socket().is_open();
}

// A string_view need not end in a zero byte, which strcasecmp needs, hence the copy.
bool headerIs(beast::string_view a, const char* b) {
    const std::string text(a);
    return ::strcasecmp(text.c_str(), b) == 0;
}

}  // namespace

// The callbacks on io capture this as a raw pointer, so a State must outlive every handler that io
// runs.
struct HttpServer::State {
    // Shared with the sessions' deleters, which may run on any thread and after the server is gone.
    struct Registry {
        std::mutex lock;
        // Null once the server is being destroyed; release then only deletes the session.
        State* state = nullptr;
        // True from the moment start has stored its doors until its loop has ended; stop waits on
        // it.
        bool running = false;
        // Never cleared again: a stopped server cannot be started a second time.
        bool stopped = false;
        // Weak, so that the registry keeps no session alive; keyed by the raw pointer because that
        // is all the deleter has left to find its entry.
        std::map<HttpSession*, std::weak_ptr<HttpSession>> sessions;
    };
    struct Route {
        boost::regex pattern;
        std::map<std::string, Handler> methods;
    };

    // First: destroyed last, with the handlers still queued on it.
    asio::io_context io;
    // The TCP door and the front web server's Unix door; set by start under the registry's lock.
    std::shared_ptr<socketadapter::HeldListener> tcpDoor;
    std::shared_ptr<socketadapter::HeldListener> unixDoor;
    std::shared_ptr<Registry> registry = std::make_shared<Registry>();
    std::map<std::string, Route> routes;  // std::string orders by bytes
    std::map<std::string, Handler> defaults;
    Config config;
    ErrorHandler onError;
    // Asked once a handler is found and before the body is read; false ends the connection without
    // calling the handler.
    Gate gate;

    void serve(Socket socket, beast::flat_buffer leftover);
    void readHead(const std::shared_ptr<HttpSession>& session, const std::shared_ptr<RequestInfo>& info);
    void onHead(const std::shared_ptr<HttpSession>& session, const std::shared_ptr<RequestInfo>& info,
                const std::shared_ptr<http::request_parser<http::empty_body>>& parser);
    void readChunked(const std::shared_ptr<HttpSession>& session, const std::shared_ptr<RequestInfo>& info,
                     const std::shared_ptr<http::request_parser<http::empty_body>>& parser,
                     const Handler* handler);
    void readLength(const std::shared_ptr<HttpSession>& session, const std::shared_ptr<RequestInfo>& info,
                    std::size_t length, const Handler* handler);
    void call(const std::shared_ptr<HttpSession>& session, const std::shared_ptr<RequestInfo>& info,
              std::size_t length, const Handler* handler);
    void failed(const std::shared_ptr<HttpSession>& session, const std::shared_ptr<RequestInfo>& info,
                const boost::system::error_code& ec);
    void shutdownAll();
    static void release(const std::shared_ptr<Registry>& registry, const std::shared_ptr<RequestInfo>& info,
                        HttpSession* session);
};

void HttpServer::State::serve(Socket socket, beast::flat_buffer leftover) {
    auto info = std::make_shared<RequestInfo>();
    auto registry_ = registry;
    // The deleter replaces a plain delete, so that letting go of the session is what moves the
    // connection on. It holds the registry and not the State, because it may run when the State is
    // gone.
    std::shared_ptr<HttpSession> session(new HttpSession(HttpSession::Stream(std::move(socket))),
                                         [registry_, info](HttpSession* s) { release(registry_, info, s); });
    session->contentTimeout = config.contentTimeout;
    // Asked by the session when the head of the answer is queued, to tell the client in time that
    // the connection will close.
    session->closesAfter = [info](HttpSession& s) { return !reusable(*info, s); };
    // Bytes that were read behind the previous request on this connection; they begin the next
    // head.
    session->buffer() = std::move(leftover);
    {
        std::lock_guard<std::mutex> guard(registry->lock);
        // Entered before the first read, so that shutdownAll finds the session while it still
        // waits for a head.
        registry->sessions.emplace(session.get(), session);
    }
    readHead(session, info);
}

void HttpServer::State::readHead(const std::shared_ptr<HttpSession>& session,
                                 const std::shared_ptr<RequestInfo>& info) {
    auto parser = std::make_shared<http::request_parser<http::empty_body>>();
    parser->header_limit(kHeaderLimit);
    // The body is not read by this parser: any Content-Length passes the head (a limit of none
    // refuses every length in this Beast).
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    // On a kept connection this also limits the idle wait, since serve begins to read the next
    // head at once.
    session->stream().expires_after(config.headTimeout);
    // The callback holds the session and the parser, which the read uses until it ends. Afterwards
    // the buffer holds only what came behind the head.
    http::async_read_header(session->stream(), session->buffer(), *parser,
                            [this, session, info, parser](const boost::system::error_code& ec, std::size_t) {
                                session->stream().expires_never();
                                if (ec) {
                                    failed(session, info, ec);
                                    return;
                                }
                                onHead(session, info, parser);
                            });
}

// Ends the request on a read or write error. A client that closes an idle kept connection comes
// here too, as an end of stream. onError may keep the session for an answer, but with close set
// the connection is not used again.
void HttpServer::State::failed(const std::shared_ptr<HttpSession>& session,
                               const std::shared_ptr<RequestInfo>& info,
                               const boost::system::error_code& ec) {
    info->close = true;
    if (onError) {
        onError(session, ec);
    }
}

void HttpServer::State::onHead(const std::shared_ptr<HttpSession>& session,
                               const std::shared_ptr<RequestInfo>& info,
                               const std::shared_ptr<http::request_parser<http::empty_body>>& parser) {
    // Copied out of the parser, so that the handler finds the head after the parser is gone.
    session->request() = parser->get().base();
    info->keepAlive = parser->keep_alive();
    const std::string method(session->request().method_string());
    const beast::string_view target = session->request().target();
    // The query is not part of the match: "/a?b=1" gives "/a". Without a question mark, find
    // returns npos and the whole target stays.
    const std::string path(target.substr(0, target.find('?')));

    const Handler* handler = nullptr;
    // Routes are tried in the byte order of their pattern texts, not in the order they were
    // registered. Where two patterns match one path, the smaller text wins; a route without this
    // method is passed over, so a later one can still match.
    for (const auto& [text, route] : routes) {
        const auto it = route.methods.find(method);
        if (it == route.methods.end()) {
            continue;
        }
        boost::smatch match;
        // regex_match must cover the whole path, so a pattern for a prefix needs its own tail such
        // as ".*".
        if (boost::regex_match(path, match, route.pattern)) {
            auto& groups = session->matches();
            groups.clear();
            for (const auto& group : match) {
                // Entry 0 is the whole path, the captured groups follow. A group that took no part
                // in the match gives an empty string, so the indexes stay as in the pattern.
                groups.push_back(group.str());
            }
            handler = &it->second;
            break;
        }
    }
    // Fallback by method alone, for a path that no route takes; matches() is not filled here.
    if (handler == nullptr) {
        const auto it = defaults.find(method);
        if (it != defaults.end()) {
            handler = &it->second;
        }
    }
    if (handler == nullptr) {
        // Nobody answers this method: the connection ends rather than leave the client waiting.
        info->close = true;
        return;
    }
    // Asked before the body is read, so a refused request costs no body read. Its body may still
    // be on the way, so the connection cannot be used again.
    if (gate && !gate(session)) {
        info->close = true;
        return;
    }
    const bool chunked = parser->chunked();
    const std::size_t length =
        parser->content_length() ? static_cast<std::size_t>(*parser->content_length()) : 0;
    // False for no body, for one already in the buffer and for one over maxReadBody. In the last
    // case the handler is called at once with the body still unread.
    const bool bodyToRead =
        chunked || (length > 0 && length <= config.maxReadBody && session->buffer().size() < length);
    const auto expect = session->request().find(http::field::expect);
    // A client that expects this holds its body back until told to go on. It is told even for a
    // length over maxReadBody, since the handler then faces that body itself; readLength passes
    // such a request straight on to call.
    if (expect != session->request().end() && headerIs(expect->value(), "100-continue") &&
        (chunked || session->buffer().size() < length)) {
        // Static, because asio::buffer only points at the bytes and they must last until the write
        // has ended.
        static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        // Written past the session's queue, so it does not count in m_written, from which release
        // learns whether an answer went out.
        asio::async_write(session->stream(), asio::buffer(kContinue),
                          [this, session, info, parser, handler, chunked, length](
                              const boost::system::error_code& ec, std::size_t) {
                              if (ec) {
                                  failed(session, info, ec);
                              } else if (chunked) {
                                  readChunked(session, info, parser, handler);
                              } else {
                                  readLength(session, info, length, handler);
                              }
                          });
        return;
    }
    if (!bodyToRead) {
        call(session, info, length, handler);
    } else if (chunked) {
        readChunked(session, info, parser, handler);
    } else {
        readLength(session, info, length, handler);
    }
}

// Reads one piece and comes back here from its callback, until the buffer holds length bytes or an
// error ends the request.
void HttpServer::State::readLength(const std::shared_ptr<HttpSession>& session,
                                   const std::shared_ptr<RequestInfo>& info, std::size_t length,
                                   const Handler* handler) {
    auto& buffer = session->buffer();
    if (length > config.maxReadBody || buffer.size() >= length) {
        // The deadline was for reading the body; the handler's own time must not run against it.
        session->stream().expires_never();
        call(session, info, length, handler);
        return;
    }
    // Into the session's own buffer: asio's read of a dynamic buffer would fill a copy of it. Room
    // for the whole body at once: growing by doubling would hold two copies on the way.
    buffer.reserve(length + 4096);
    // Renewed for each piece: it limits the client's silence, not the time for the whole body.
    session->stream().expires_after(config.contentTimeout);
    // Never asks for more than the body still lacks, so bytes of a following request stay in the
    // socket. With a length of 100000 and 1000 bytes buffered, the first read takes at most 65536
    // and, if it fills, the next at most 33464.
    const std::size_t room = std::min<std::size_t>(length - buffer.size(), 65536);
    session->stream().async_read_some(
        buffer.prepare(room),
        [this, session, info, length, handler](const boost::system::error_code& ec, std::size_t n) {
            if (ec) {
                session->stream().expires_never();
                failed(session, info, ec);
                return;
            }
            // The bytes read into the prepared room count as buffer content only after commit.
            session->buffer().commit(n);
            readLength(session, info, length, handler);
        });
}

void HttpServer::State::readChunked(const std::shared_ptr<HttpSession>& session,
                                    const std::shared_ptr<RequestInfo>& info,
                                    const std::shared_ptr<http::request_parser<http::empty_body>>& parser,
                                    const Handler* handler) {
    // The new parser takes over the head and the parse state. This works only because the first
    // parser has read no part of the body.
    auto body = std::make_shared<http::request_parser<http::string_body>>(std::move(*parser));
    body->body_limit(config.maxReadBody);
    // One deadline for the whole body, unlike in readLength, because a single async_read takes all
    // the chunks.
    session->stream().expires_after(config.contentTimeout);
    http::async_read(session->stream(), session->buffer(), *body,
                     [this, session, info, body, handler](const boost::system::error_code& ec, std::size_t) {
                         session->stream().expires_never();
                         if (ec == http::error::body_limit) {
                             info->close = true;
                             // The client gets an answer that names the reason; neither the
                             // handler nor onError is called.
                             write(*session, calder_errors::ePayloadTooLarge,
                                   zek::calder::constants::CANNOT_SATISFY, "Request body too large");
                             return;
                         }
                         if (ec) {
                             failed(session, info, ec);
                             return;
                         }
                         // Handlers find every body alike: its Content-Length bytes at the front of the
                         // buffer.
                         auto message = body->release();
                         const std::string& text = message.body();
                         auto& buffer = session->buffer();
                         // Body first, then what was read behind it: 10 bytes of text and 5 of a
                         // following request make 15, and call then finds 5 to remain. Dropping
                         // the tail would lose the start of that request.
                         beast::flat_buffer joined;
                         auto room = joined.prepare(text.size() + buffer.size());
                         asio::buffer_copy(room, asio::buffer(text));
                         asio::buffer_copy(room + text.size(), buffer.data());
                         joined.commit(text.size() + buffer.size());
                         buffer = std::move(joined);
                         session->request() = message.base();
                         // The head must describe the bytes as they now lie in the buffer: no
                         // chunk framing any more, and a length the handler can count on.
                         session->request().erase(http::field::transfer_encoding);
                         session->request().set(http::field::content_length, std::to_string(text.size()));
                         call(session, info, text.size(), handler);
                     });
}

void HttpServer::State::call(const std::shared_ptr<HttpSession>& session,
                             const std::shared_ptr<RequestInfo>& info, std::size_t length,
                             const Handler* handler) {
    info->handled = true;
    // Measured before the handler runs, because the handler consumes from this same buffer and
    // reusable compares against the state it started from.
    info->bodyInBuffer = length <= config.maxReadBody && session->buffer().size() >= length;
    info->remainAfter = info->bodyInBuffer ? session->buffer().size() - length : 0;
    try {
        (*handler)(session);
        // The handler may return before it has answered: the connection waits for as long as
        // something still holds the session.
        return;
    } catch (const std::exception& e) {
        // Not the target: it may carry a one-time download name.
        CALDER_STRETCH_LOG(error_l, "[Ex] {} in a handler of a {} request; answered 500", e.what(),
                           std::string(session->request().method_string()));
    } catch (...) {
        CALDER_STRETCH_LOG(error_l, "[Ex] unknown in a handler of a {} request; answered 500",
                           std::string(session->request().method_string()));
    }
    // The connection ends after this answer: what the handler left of the body is unknown.
    info->close = true;
    // The handler asked for a write before it threw. A second answer behind it would break the
    // byte stream for the client.
    if (session->writeAsked()) {
        return;
    }
    try {
        write(*session, calder_errors::eInternalError, zek::calder::constants::CANNOT_SATISFY,
              "Internal error");
    } catch (...) {
        // Not even the answer could be made: the connection closes without one.
    }
}

// Runs on whichever thread drops the last reference, and so touches the server only under the
// registry's lock and hands the socket to the loop by a post.
void HttpServer::State::release(const std::shared_ptr<Registry>& registry,
                                const std::shared_ptr<RequestInfo>& info, HttpSession* session) {
    bool live = false;
    {
        std::lock_guard<std::mutex> guard(registry->lock);
        registry->sessions.erase(session);
        live = registry->state != nullptr && !registry->stopped;
    }
    if (!live) {
        // No server to go on with: the session is deleted along with its socket, without a linger.
        delete session;
        return;
    }
    // Nothing written means no answer, and a head that said close binds the server, so either one
    // rules out another request here.
    const bool reuse = session->written() > 0 && !session->closeSaid() && reusable(*info, *session);
    // The socket and the unread bytes are taken out first, since deleting the session would
    // destroy them with it.
    Socket socket = session->stream().release_socket();
    beast::flat_buffer rest = std::move(session->buffer());
    delete session;
    // The session was deleted without the lock, so the server may have stopped meanwhile and is
    // looked up again. The lock is held through the post: the destructor needs it to clear the
    // state pointer, so the State cannot go away in between.
    std::lock_guard<std::mutex> guard(registry->lock);
    State* state = registry->state;
    if (state == nullptr || registry->stopped) {
        return;
    }
    asio::post(state->io, [state, socket = std::move(socket), rest = std::move(rest), reuse]() mutable {
        if (reuse) {
            state->serve(std::move(socket), std::move(rest));
        } else {
            lingerClose(std::move(socket));
        }
    });
}

// Closes the doors first so that no new connection comes in, then every open session, then ends
// the loop.
void HttpServer::State::shutdownAll() {
    boost::system::error_code ec;
    {
        std::lock_guard<std::mutex> guard(registry->lock);
        for (const auto& door : {tcpDoor, unixDoor}) {
            if (door) {
                door->close();
            }
        }
    }
    // Strong references are gathered under the lock but used and dropped outside it. Dropping the
    // last one runs release, which takes the same mutex and would deadlock here.
    std::vector<std::shared_ptr<HttpSession>> open;
    {
        std::lock_guard<std::mutex> guard(registry->lock);
        for (const auto& [raw, weak] : registry->sessions) {
            if (auto session = weak.lock()) {
                open.push_back(std::move(session));
            }
        }
    }
    for (const auto& session : open) {
        auto& socket = session->stream().socket();
        socket.shutdown(Socket::shutdown_both, ec);
        socket.close(ec);
        // Queued completions may hold the session that holds them; clearing them breaks that ring.
        session->dropPending();
    }
    io.stop();
}

HttpServer::HttpServer() : m_state(std::make_shared<State>()) {
    // A raw pointer, because the State owns the registry and a shared one would keep both alive
    // for good.
    m_state->registry->state = m_state.get();
}

HttpServer::~HttpServer() {
    stop();
    {
        std::lock_guard<std::mutex> guard(m_state->registry->lock);
        // From here on a deleter that runs late finds no server and does not post to it.
        m_state->registry->state = nullptr;
    }
    // Outside the lock: destroying io destroys the handlers queued on it, and sessions they held
    // go through release, which locks the registry.
    m_state.reset();
}

// Methods of one pattern share a Route, so its expression is compiled once. The same pattern and
// method again replace the handler. A pattern that does not compile throws and leaves the routes
// as they were.
void HttpServer::resource(const std::string& pattern, const std::string& method, Handler handler) {
    auto it = m_state->routes.find(pattern);
    if (it == m_state->routes.end()) {
        it = m_state->routes
                 .emplace(pattern, State::Route{boost::regex(pattern, boost::regex::ECMAScript), {}})
                 .first;
    }
    it->second.methods[method] = std::move(handler);
}

void HttpServer::defaultResource(const std::string& method, Handler handler) {
    m_state->defaults[method] = std::move(handler);
}

// 0 until start has stored the TCP door, and always 0 when config.tcp is off.
unsigned short HttpServer::boundPort() const {
    std::lock_guard<std::mutex> guard(m_state->registry->lock);
    return m_state->tcpDoor ? m_state->tcpDoor->port() : 0;
}

void HttpServer::start() {
    State& state = *m_state;
    auto& registry = *state.registry;
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        // A second start, or one after stop, returns at once without an error.
        if (registry.stopped || registry.running) {
            return;
        }
    }
    // Copied for the loop: changes to the public members after this do not reach the running
    // server.
    state.config = config;
    state.onError = onError;
    state.gate = gate;
    // A fresh connection starts with an empty buffer, a reused one with its leftover bytes.
    const auto accepted = [&state](Socket socket) { state.serve(std::move(socket), {}); };
    // Out of descriptors, say: the door accepts again shortly.
    const auto acceptFailed = [&state](const boost::system::error_code& ec) {
        if (state.onError) {
            state.onError(nullptr, ec);
        }
    };
    std::shared_ptr<socketadapter::HeldListener> tcpDoor, unixDoor;
    if (config.tcp) {
        socketadapter::HeldListener::Where where;
        where.address = config.address;
        where.port = config.port;
        where.door = "calder's HTTP server port " +
                     (config.address.empty() ? std::string("*") : config.address) + ":" +
                     std::to_string(config.port);
        where.reuseAddress = config.reuseAddress;
        where.backlog = asio::socket_base::max_listen_connections;
        // A peer on this machine is taken for the front server, whose client address it believes.
        where.ownLocalPeersOnly = true;
        tcpDoor = std::make_shared<socketadapter::HeldListener>(state.io, where, config.bindRetry, accepted,
                                                                acceptFailed);
    }
    if (!config.socketPath.empty()) {
        socketadapter::HeldListener::Where where;
        where.path = config.socketPath;
        where.group = config.socketGroup;
        where.door = "calder's HTTP server socket " + config.socketPath;
        where.backlog = asio::socket_base::max_listen_connections;
        unixDoor = std::make_shared<socketadapter::HeldListener>(state.io, where, config.bindRetry, accepted,
                                                                 acceptFailed);
    }
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        // stop may have come while the doors were made. Testing stopped and setting running under
        // one lock leaves no gap: either start sees the stop, or stop sees a running server and
        // shuts it down.
        if (registry.stopped) {
            return;
        }
        state.tcpDoor = tcpDoor;
        state.unixDoor = unixDoor;
        registry.running = true;
    }
    // A door another program holds is said and tried again; the server runs on with the other.
    for (const auto& door : {tcpDoor, unixDoor}) {
        if (door) {
            door->open();
        }
    }
    // Keeps the loop from running out of work and returning while no door is open and no
    // connection is active.
    auto work = asio::make_work_guard(state.io);
    try {
        zek::calder::runHandlers(state.io, "HTTP server");
    } catch (...) {
        std::lock_guard<std::mutex> guard(registry.lock);
        // Cleared on a throw as well, or a stop on another thread would wait for a loop that has
        // ended.
        registry.running = false;
        throw;
    }
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.running = false;
}

// Only ends the loop: it waits for nothing, closes no connection and does not mark the server as
// stopped.
void HttpServer::abandon() {
    m_state->io.stop();
}

// Shuts the server down once; later calls return at once. Called from another thread, it waits
// until the shutdown has run or the loop has ended.
void HttpServer::stop() {
    State& state = *m_state;
    auto& registry = *state.registry;
    {
        std::lock_guard<std::mutex> guard(registry.lock);
        if (registry.stopped) {
            return;
        }
        registry.stopped = true;
        // No loop to shut down; the stopped flag alone makes a later start return.
        if (!registry.running) {
            return;
        }
    }
    // Called from one of the loop's own handlers. Waiting here would block the thread that may
    // have to run the posted shutdown.
    if (state.io.get_executor().running_in_this_thread()) {
        state.shutdownAll();
        return;
    }
    // Posted behind the handler that runs now: it returns before the connections close.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    asio::post(state.io, [&state, done] {
        state.shutdownAll();
        done->set_value();
    });
    // Wakes every 50 ms to look at running: if the loop ended by abandon or an exception, the
    // posted shutdown never runs and the future alone would wait forever.
    while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        std::lock_guard<std::mutex> guard(registry.lock);
        if (!registry.running) {
            break;
        }
    }
}
