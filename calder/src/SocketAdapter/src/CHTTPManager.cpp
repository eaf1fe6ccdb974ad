/*
 * Connects the HTTP server to the dispatcher. configureServer sets the server's doors and limits,
 * registers the upload, peek and download routes, and leaves other paths to handleRest. The gate,
 * admit, checks the origin of requests that change something. Uploads and the upload peek pass
 * through admits, which asks the dispatcher about the session first and then the permission; REST
 * requests get the dispatcher's check and are then handed to it with their body and headers.
 */
#include "CHTTPManager.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <cstring>

#include <exception>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

#include "CHTTPInterface.h"
#include "Configurator.h"
#include "Dispatcher.h"
#include "HeldRefusal.h"
#include "HttpSession.h"
#include "JSONRequest.h"
#include "OriginRule.h"
#include "ServiceDoors.h"
#include "UploadRoutes.h"
#include "action_thread.h"
#include "constants.h"
#include "logger/log.h"

namespace http = boost::beast::http;
namespace cst = zek::calder::constants;

namespace {
constexpr const char* kHttpAddressKey = "service.http_address";
constexpr const char* kRemoteAddress = "X-Remote-Addr";

// The address of a TCP peer; an error for one of a Unix socket.
boost::asio::ip::address tcpPeer(HttpSession& session, boost::system::error_code& ec) {
    // The stream's endpoint type is generic, as the server also listens on a Unix socket, so the
    // address has to be copied into a TCP endpoint before it can be read.
    const auto peer = session.stream().socket().remote_endpoint(ec);
    if (ec)
        return {};
    if (peer.protocol().family() == AF_INET || peer.protocol().family() == AF_INET6) {
        boost::asio::ip::tcp::endpoint tcp;
        // The size is checked first so that the copy cannot run past the TCP endpoint's storage;
        // resize then confirms the length that was copied.
        if (peer.size() <= tcp.capacity()) {
            std::memcpy(tcp.data(), peer.data(), peer.size());
            tcp.resize(peer.size());
            return tcp.address();
        }
    }
    ec = boost::asio::error::address_family_not_supported;
    return {};
}
}  // namespace

CHTTPManager::CHTTPManager(Dispatcher* dispatcher)
    : ISocketAdapter(dispatcher), clock([] { return std::chrono::system_clock::now(); }) {}

CHTTPManager::~CHTTPManager() = default;

// Must run before start, since it fills in the configuration the server starts with. Without a
// server it does nothing. The handlers capture this object, so it has to outlive their use by the
// server.
void CHTTPManager::configureServer() {
    if (server == nullptr) {
        return;
    }
    Configurator& settings = Configurator::instance();
    // The front web server reaches the server on its Unix socket, in a folder only our account and
    // the front server's workers may enter; the TCP port only when asked for (tests, tools).
    const ServiceDoors doors = serviceDoors(cst::HTTP_SOCKET_CONF_KEY);
    server->config.tcp = doors.tcp;
    server->config.socketPath = doors.socketPath;
    server->config.socketGroup = doors.socketGroup;
    server->config.bindRetry = doors.retry;
    server->config.port = static_cast<unsigned short>(settings.get_int(cst::HTTP_PORT_CONF_KEY, 9003));
    // Only the front web server, on this machine, may reach the server: it sets X-Remote-Addr.
    std::string address;
    settings.get_string(kHttpAddressKey, address, "127.0.0.1");
    server->config.address = address.empty() ? "127.0.0.1" : address;
    // The same limit that takeBody checks; the two must stay equal, because takeBody expects a
    // body within the limit to be in the buffer already.
    server->config.maxReadBody = kMaxRestBody;

    // The four upload routes, before the REST handlers.
    m_uploads = std::make_unique<UploadRoutes>(
        dispatcher,
        [this](const std::shared_ptr<HttpSession>& session, const Permission& permission) {
            return checkAuthentication(session, permission);
        },
        &CHTTPManager::decodePath);
    addRoute("^/update", "POST", [this](const std::shared_ptr<HttpSession>& s) { m_uploads->firmware(s); });
    addRoute("^/updateMCF", "POST", [this](const std::shared_ptr<HttpSession>& s) { m_uploads->mcf(s); });
    addRoute("^/updatessl", "POST", [this](const std::shared_ptr<HttpSession>& s) { m_uploads->ssl(s); });
    addRoute("^/upload/(.*)$", "POST", [this](const std::shared_ptr<HttpSession>& s) { m_uploads->file(s); });
    addRoute("^/login-peek$", "GET", [this](const std::shared_ptr<HttpSession>& s) { uploadPeek(s); });
    addRoute("^/session-peek$", "GET", [this](const std::shared_ptr<HttpSession>& s) { sessionPeek(s); });
    configureDownloads();

    for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
        const std::string name(method);
        // The method name is captured by value, since the loop's own string is gone long before a
        // request arrives.
        server->defaultResource(
            name, [this, name](const std::shared_ptr<HttpSession>& session) { handleRest(session, name); });
    }
    server->onError = [this](const std::shared_ptr<HttpSession>& session,
                             const boost::system::error_code& ec) {
        // A client that closes its keep-alive connection, or leaves it idle, is no fault; a head
        // begun and not finished is.
        const bool idle = ec == boost::beast::error::timeout && session && session->buffer().size() == 0;
        if (ec == http::error::end_of_stream || ec == boost::asio::error::eof ||
            ec == boost::asio::error::connection_reset || ec == boost::asio::error::operation_aborted ||
            idle) {
            zek::log::debug(ZEK_LOG_LOC, "Connection ended: {}", ec.message());
            return;
        }
        // A client's half-sent heads come here, one each.
        m_requestErrors([&](const std::string& held) {
            zek::log::error(ZEK_LOG_LOC, "Critical error on http request: {}{}", ec.message(), held);
        });
    };
    // Read once here, so a changed list of origins counts only after this method has run again.
    m_allowedOrigins = socketadapter::allowedOrigins();
    server->gate = [this](const std::shared_ptr<HttpSession>& session) { return admit(session); };
}

// Runs as the server's gate. POST, PUT and DELETE need an origin that originAllowed accepts for
// the request's Host; other methods pass unchecked, so a GET route that changed something would
// lack this protection. On false the refusal has already been written.
bool CHTTPManager::admit(const std::shared_ptr<HttpSession>& session) {
    const auto method = session->request().method();
    if (method != http::verb::post && method != http::verb::put && method != http::verb::delete_) {
        return true;
    }
    const std::string origin = session->header("Origin");
    if (socketadapter::originAllowed(origin, session->header("Host"), m_allowedOrigins)) {
        return true;
    }
    m_refusedOrigins([&](const std::string& held) {
        zek::log::warn(ZEK_LOG_LOC, "Origin not allowed: {} {}{}",
                       std::string(session->request().method_string()), origin, held);
    });
    write(*session, calder_errors::eForbidden, cst::CANNOT_SATISFY, "Origin not allowed");
    return false;
}

void CHTTPManager::start() {
    if (server == nullptr) {
        return;
    }
    zek::log::info(ZEK_LOG_LOC, "HTTP Server started: {}", server->config.port);
    // A failed start is logged and not passed on, so the caller sees no exception.
    try {
        server->start();
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "[Ex] {}", e.what());
    } catch (...) {
        zek::log::error(ZEK_LOG_LOC, "[Ex] unknown");
    }
}

void CHTTPManager::abandon() {
    if (server != nullptr) {
        server->abandon();
    }
}

void CHTTPManager::stop() {
    if (server != nullptr) {
        server->stop();
    }
}

unsigned short CHTTPManager::boundPort() const {
    return server == nullptr ? 0 : server->boundPort();
}

// Returns the header's whole value, which may hold several cookies, or an empty text when the
// request has none.
std::string CHTTPManager::getCookie(const std::shared_ptr<HttpSession>& session) const {
    const auto& request = session->request();
    const auto it = request.find(http::field::cookie);
    if (it == request.end()) {
        zek::log::debug(ZEK_LOG_LOC, "cookie: none");
        return {};
    }
    std::string cookie(it->value());
    // The cookie carries the session token: only its presence is logged.
    zek::log::debug(ZEK_LOG_LOC, "cookie: present, {} bytes", cookie.size());
    return cookie;
}

void CHTTPManager::addRoute(const std::string& pattern, const std::string& method, Handler handler) {
    if (server != nullptr) {
        server->resource(pattern, method, std::move(handler));
    }
}

// Percent-decodes one text: "a%20b" becomes "a b", "%2F" becomes "/", and a "+" stays as it is. An
// empty result stands for a failed decoding as well as for an empty text.
std::string CHTTPManager::decodePath(const std::string& text) {
    int length = 0;
    char* decoded = curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length);
    if (decoded == nullptr) {
        return {};
    }
    // Built from the returned length and not up to the first NUL, because "%00" decodes to a NUL
    // byte within the text.
    std::string out(decoded, static_cast<std::size_t>(length));
    curl_free(decoded);
    return out;
}

namespace {
// Cuts the query off, so "/upload/x?y=1" gives "/upload/x". Without a "?" find returns npos and
// the whole target is taken. Percent escapes are left in place.
std::string requestPath(HttpSession& session) {
    const auto target = session.request().target();
    return std::string(target.substr(0, target.find('?')));
}
}  // namespace

// The dispatcher checks the session first; only then is the permission looked up for the group of
// info.user. A missing permission is reported through client, which either writes to the
// connection or, for a peek, holds the errors. With quiet set, hasPermissions is asked in place of
// checkPermissions.
bool CHTTPManager::admits(const std::shared_ptr<HttpSession>& session, const UserInfo& info,
                          const std::string& method, const Permission& permission,
                          const std::shared_ptr<IReceiveInterface>& client, bool quiet) {
    // Built with an empty body, as the question is asked before an upload's body has been read.
    auto request = std::make_shared<JSONRequest>(requestPath(*session), method, std::string());
    if (!dispatcher->checkAuthentication(request, client)) {
        return false;
    }
    const auto group = Permission::getUserFromString(info.user);
    if (quiet ? !permission.hasPermissions(group, request->request())
              : !permission.checkPermissions(group, request->request())) {
        ErrorStructVector errors;
        errors.push_back({calder_errors::eUnauthorized, cst::CANNOT_SATISFY,
                          std::string(cst::INVALID_PERMISSION_FOR) + "file request"});
        client->sendError(errors, request->url(true));
        return false;
    }
    return true;
}

// The check given to UploadRoutes. The CHTTPInterface made here sends a refusal to the client at
// once, so after false the caller must not answer again.
bool CHTTPManager::checkAuthentication(const std::shared_ptr<HttpSession>& session,
                                       const Permission& permission) {
    const UserInfo info = getUserInfo(session);
    return admits(session, info, std::string(session->request().method_string()), permission,
                  std::make_shared<CHTTPInterface>(session, info), false);
}

namespace {
// Answers a peek with an empty 200 or with the held refusal, whose error list goes both into the
// kUploadRefusal header and into the body. The errors must be filled in when admitted is false,
// since an empty list would be answered as an internal error.
void answerPeek(HttpSession& session, bool admitted, const HeldRefusal& held) {
    if (admitted) {
        session.write(CHTTPInterface::composeReply(calder_errors::eOk, {}, {}));
        return;
    }
    const HeaderMap headers{{CHTTPManager::kUploadRefusal, held.errors.getErrorList()},
                            {"Content-Type", "application/json"}};
    session.write(CHTTPInterface::composeErrorReply(held.errors, headers));
}
}  // namespace

// Tells whether an upload would be admitted, without sending one. The request itself is a GET, but
// "POST" is passed on so that the check is the one an upload meets. The refusal is held, so
// answerPeek can give it in the peek's own form.
void CHTTPManager::uploadPeek(const std::shared_ptr<HttpSession>& session) {
    const UserInfo info = getUserInfo(session);
    auto held = std::make_shared<HeldRefusal>(info);
    answerPeek(*session, admits(session, info, "POST", UploadRoutes::permission(), held, true), *held);
}

// Asks only whether the session is accepted; unlike uploadPeek it checks no permission.
void CHTTPManager::sessionPeek(const std::shared_ptr<HttpSession>& session) {
    auto held = std::make_shared<HeldRefusal>(getUserInfo(session));
    auto request = std::make_shared<JSONRequest>(requestPath(*session), "POST", std::string());
    answerPeek(*session, dispatcher->checkAuthentication(request, held), *held);
}

// Moves the request's body out of the session's buffer; a request without a Content-Length has an
// empty one. The whole body must already be in the buffer. On false, body and buffer are left as
// they were.
bool CHTTPManager::takeBody(HttpSession& session, std::string& body) {
    const auto& head = session.request();
    std::size_t length = 0;
    const auto sized = head.find(http::field::content_length);
    if (sized != head.end()) {
        // The server has checked the value.
        length = static_cast<std::size_t>(std::stoull(std::string(sized->value())));
    }
    if (length > kMaxRestBody) {
        return false;
    }
    auto& buffer = session.buffer();
    body.assign(static_cast<const char*>(buffer.data().data()), length);
    // Comes after the copy, as consuming gives up the bytes just read. Only the body's length is
    // taken, so anything behind it stays in the buffer.
    buffer.consume(length);
    return true;
}

// Handles requests that no route took: reads the body, builds a JSONRequest with the client's
// headers and passes it to the dispatcher once the session is accepted. The extra headers are
// added first, so that every reply sent through client carries them, the refusal of a large body
// included.
void CHTTPManager::handleRest(const std::shared_ptr<HttpSession>& session, const std::string& method) {
    const std::string path = requestPath(*session);
    zek::log::debug(ZEK_LOG_LOC, "{} {}", method, path);
    const UserInfo info = getUserInfo(session);
    auto client = std::make_shared<CHTTPInterface>(session, info);
    // No Access-Control-Allow-Origin: the pages are served from this origin, and no page of
    // another one may read the answers.
    client->addExtraHeader("Access-Control-Allow-Methods", "POST, GET, DELETE, PUT");
    client->addExtraHeader("Access-Control-Allow-Headers",
                           "Content-Type, Access-Control-Allow-Headers, Authorization, X-Requested-With");
    client->addExtraHeader("Content-Type", "application/json");

    const auto& head = session->request();
    std::string body;
    if (!takeBody(*session, body)) {
        ErrorStructVector errors;
        errors.push_back({calder_errors::ePayloadTooLarge, cst::CANNOT_SATISFY, "Request body too large"});
        client->sendError(errors, path);
        return;
    }

    auto request = std::make_shared<JSONRequest>(path, method, std::move(body));
    // The client's address as the front server on this machine saw it; a client that reaches the
    // port from elsewhere is known by its own address, whatever it claims.
    boost::system::error_code ec;
    const auto peer = tcpPeer(*session, ec);
    const bool front =
        session->viaFrontSocket() ||
        (!ec && (peer.is_loopback() ||
                 (peer.is_v6() && peer.to_v6().is_v4_mapped() &&
                  boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, peer.to_v6()).is_loopback())));
    for (const auto& field : head) {
        // Header names ignore case, so any spelling of the name has to be caught here; otherwise
        // the client's own claim would stand beside the address added below.
        if (!front && boost::beast::iequals(field.name_string(), kRemoteAddress))
            continue;
        request->addHeader(std::string(field.name_string()), std::string(field.value()));
    }
    if (!front)
        request->addHeader(kRemoteAddress, ec ? std::string() : peer.to_string());
    // On a refusal the request goes no further; the dispatcher has been given client to answer
    // through.
    if (dispatcher->checkAuthentication(request, client)) {
        dispatcher->newJsonRequest(request, client, false);
    }
}
