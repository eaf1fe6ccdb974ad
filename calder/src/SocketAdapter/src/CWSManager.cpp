#include "CWSManager.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "CHTTPManager.h"
#include "Configurator.h"
#include "ErrorStruct.h"
#include "ISocketAdapter.h"
#include "OriginRule.h"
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

CWSManager::Session::Session(tcp::socket socket, HandOver handOver, std::chrono::milliseconds limit)
    : m_stream(std::move(socket)), m_handOver(std::move(handOver)), m_limit(limit) {}

void CWSManager::Session::doRead() {
    m_request = {};
    // A client that sends its request slowly, or never, holds only its own connection.
    m_stream.expires_after(m_limit);
    http::async_read(m_stream, m_buffer, m_request,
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
    const std::string host(m_request[http::field::host]);
    if (!socketadapter::originAllowed(origin, host, socketadapter::allowedOrigins())) {
        CALDER_STRETCH_LOG(warn_l, "upgrade refused, origin not allowed: {}", origin);
        refuse();
        return;
    }
    const auto cookie = m_request.find(http::field::cookie);
    if (cookie == m_request.end()) {
        CALDER_STRETCH_LOG(warn_l, "cookie not found in upgrade request");
        return;
    }
    const std::string cookieText(cookie->value());
    m_stream.expires_never();
    auto ws = std::make_shared<CWSInterface::Stream>(m_stream.release_socket());
    // A message is held whole before it is parsed: the REST body limit bounds it.
    ws->read_message_max(CHTTPManager::kMaxRestBody);
    ws->async_accept(m_request, [self = shared_from_this(), ws, cookieText](const boost::system::error_code& error) {
        if (error) {
            CALDER_STRETCH_LOG(warn_l, "websocket handshake failed: {}", error.message());
            return;
        }
        self->m_handOver(std::move(*ws), cookieText);
    });
}

void CWSManager::Session::refuse() {
    auto answer = std::make_shared<http::response<http::string_body>>(http::status::forbidden, m_request.version());
    answer->set(http::field::content_type, "application/json");
    answer->keep_alive(false);
    answer->body() =
        ErrorStructVector{{calder_errors::eForbidden, "Cannot satisfy the request", "Origin not allowed"}}.getErrorList();
    answer->prepare_payload();
    http::async_write(m_stream, *answer,
                      [self = shared_from_this(), answer](const boost::system::error_code&, std::size_t) {
                          boost::system::error_code ignored;
                          self->m_stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                      });
}

CWSManager::CWSManager(Dispatcher* dispatcher)
    : m_dispatcher(dispatcher), m_io(10), m_acceptor(boost::asio::make_strand(m_io)), m_retry(m_io) {}

CWSManager::~CWSManager() {
    stop();
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
}

void CWSManager::start() {
    try {
        const auto port = static_cast<unsigned short>(
            Configurator::instance().get_int(zek::calder::constants::WS_PORT_CONF_KEY, 9002));
        const tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
        boost::system::error_code ec;
        m_acceptor.open(endpoint.protocol(), ec);
        if (ec) throw boost::system::system_error(ec, "open");
        m_acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
        if (ec) throw boost::system::system_error(ec, "set_option");
        m_acceptor.bind(endpoint, ec);
        if (ec) throw boost::system::system_error(ec, "bind");
        m_acceptor.listen(kBacklog, ec);
        if (ec) throw boost::system::system_error(ec, "listen");
        m_port = m_acceptor.local_endpoint().port();
        zek::log::info(ZEK_LOG_LOC, "WebSocket server listening on 127.0.0.1:{}", m_port.load());
        doAccept();
        if (!m_stopped) {
            m_io.run();
        }
    } catch (const std::exception& e) {
        zek::log::error(ZEK_LOG_LOC, "Exception: {} on {}", e.what(), __LINE__);
    }
    m_port = 0;
}

void CWSManager::stop() {
    m_stopped = true;
    m_io.stop();
}

void CWSManager::doAccept() {
    m_acceptor.async_accept(boost::asio::make_strand(m_io), [this](const boost::system::error_code& ec,
                                                                   tcp::socket socket) {
        if (ec) {
            if (ec == boost::asio::error::operation_aborted || !m_acceptor.is_open()) return;
            CALDER_STRETCH_LOG(error_l, "error in accept {}", ec.message());
            // Out of descriptors, say: the next accept may work once connections have closed.
            m_retry.expires_after(acceptRetry);
            m_retry.async_wait([this](const boost::system::error_code& error) {
                if (!error) doAccept();
            });
            return;
        }
        auto session = std::make_shared<Session>(
            std::move(socket),
            [this](CWSInterface::Stream stream, const std::string& cookie) { handOver(std::move(stream), cookie); },
            upgradeTimeout);
        session->doRead();
        doAccept();
    });
}

void CWSManager::handOver(CWSInterface::Stream stream, const std::string& cookie) {
    if (cookie.empty()) {
        return;
    }
    const std::string token = socketadapter::sessionIdFromCookie(cookie);
    const UserInfo info(UserManagement::instance()->getUserGroup(token), token);
    std::make_shared<CWSInterface>(std::move(stream), m_dispatcher, info)->read();
}
