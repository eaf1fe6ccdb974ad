// Loopback servers for the client interfaces: an HTTP acceptor that reads each request head into
// an HttpSession and hands it to a handler (keeping the connection for the next request), and a
// WebSocket upgrade that hands each stream to a CWSInterface.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "CWSInterface.h"
#include "HttpSession.h"
#include "ISocketAdapter.h"

class LoopbackServer {
  public:
    LoopbackServer() : acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0}), work(io.get_executor()) {}
    virtual ~LoopbackServer() { stop(); }
    void start() {
        accept();
        runner = std::thread([this] { io.run(); });
    }
    void stop() {
        if (runner.joinable()) {
            // What the server thread must let go of itself, done before it stops.
            std::promise<void> quiet;
            boost::asio::post(io, [this, &quiet] {
                beforeStop();
                quiet.set_value();
            });
            quiet.get_future().wait();
            boost::asio::post(io, [this] { acceptor.close(); });
            work.reset();
            io.stop();
            runner.join();
        }
    }
    unsigned short port() const { return acceptor.local_endpoint().port(); }
    int connections = 0;  // accepted so far (server thread only)

  protected:
    virtual void onAccepted(boost::asio::ip::tcp::socket socket) = 0;
    virtual void beforeStop() {}
    void accept() {
        acceptor.async_accept([this](const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket) {
            if (ec) return;
            ++connections;
            onAccepted(std::move(socket));
            accept();
        });
    }
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
    std::thread runner;
};

// Each request head goes to the handler on the server thread; the next one is read once the
// answers queued so far have left.
class HttpHarness : public LoopbackServer {
  public:
    using Handler = std::function<void(const std::shared_ptr<HttpSession>&)>;
    explicit HttpHarness(Handler handler) : handler(std::move(handler)) { start(); }
    ~HttpHarness() override { stop(); }

  private:
    void onAccepted(boost::asio::ip::tcp::socket socket) override {
        auto session = std::make_shared<HttpSession>(boost::beast::tcp_stream(std::move(socket)));
        sessions.push_back(session);
        readNext(session);
    }
    // A session whose answer had not left yet holds its next read (and so itself) until dropped.
    void beforeStop() override {
        for (const auto& weak : sessions)
            if (const auto session = weak.lock()) session->dropPending();
        sessions.clear();
    }
    void readNext(const std::shared_ptr<HttpSession>& session) {
        auto parser = std::make_shared<boost::beast::http::request_parser<boost::beast::http::empty_body>>();
        boost::beast::http::async_read_header(
            session->stream(), session->buffer(), *parser,
            [this, session, parser](const boost::system::error_code& ec, std::size_t) {
                if (ec) return;
                session->request() = parser->get().base();
                handler(session);
                session->whenIdle([this, session] { readNext(session); });
            });
    }
    Handler handler;
    std::vector<std::weak_ptr<HttpSession>> sessions;  // server thread only
};

// Upgrades each connection (its Cookie names the session) and starts a CWSInterface on it.
class WsHarness : public LoopbackServer {
  public:
    explicit WsHarness(Dispatcher* dispatcher) : dispatcher(dispatcher) { start(); }
    ~WsHarness() override { stop(); }
    std::shared_ptr<CWSInterface> interface(std::size_t i) {
        std::lock_guard<std::mutex> guard(lock);
        return i < made.size() ? made[i].lock() : nullptr;
    }
    std::size_t count() {
        std::lock_guard<std::mutex> guard(lock);
        return made.size();
    }

  private:
    void onAccepted(boost::asio::ip::tcp::socket socket) override {
        namespace http = boost::beast::http;
        boost::beast::flat_buffer buffer;
        http::request<http::empty_body> request;
        boost::system::error_code ec;
        http::read(socket, buffer, request, ec);
        if (ec) return;
        CWSInterface::Stream ws(std::move(socket));
        ws.accept(request, ec);
        if (ec) return;
        const auto it = request.find(http::field::cookie);
        const std::string id = socketadapter::sessionIdFromCookie(it == request.end() ? "" : std::string(it->value()));
        auto made_ = std::make_shared<CWSInterface>(std::move(ws), dispatcher,
                                                    UserInfo(UserManagement::instance()->getUserGroup(id), id));
        made_->read();
        std::lock_guard<std::mutex> guard(lock);
        made.push_back(made_);
    }
    Dispatcher* dispatcher;
    std::mutex lock;
    std::vector<std::weak_ptr<CWSInterface>> made;
};
